#!/usr/bin/python3
"""Multi-frame JPEG Baseline files for the exports that decode one frame at a time.

Usage:
  long_cine.py cine FILE FRAMES WIDTH HEIGHT [grey] [PAD_MB]
                                               a colour cine (YBR_FULL_422, as the video import writes
                                               it; MONOCHROME2 with grey): a flat field whose bright
                                               square moves by frame; with PAD_MB, a private element of
                                               that many MB makes the file that large whatever its
                                               frames hold
  long_cine.py native FILE FRAMES WIDTH HEIGHT an RGB file of native frames (frame k the cine's square
                                               at k), written a frame at a time
  long_cine.py damaged FILE FRAMES BAD         a grey cine whose frame BAD (1-based) has its stream cut
                                               in half, ending in EOI
  long_cine.py rle FILE FRAMES WIDTH HEIGHT    an RGB RLE file that RLE hardly shrinks (a tiled pattern
                                               of random bytes, frame k's levels raised by 7 k), its
                                               frames in one item each; WIDTH x HEIGHT a multiple of 128
  long_cine.py rleframe FILE INDEX PICTURE     prints "same" when the picture holds frame INDEX of such
                                               a file exactly (its window spans every level), else what
                                               differs
  long_cine.py offset FILE INDEX               prints where in the file the value of frame INDEX's
                                               (0-based) item begins, in a file of one item a frame
  long_cine.py frame FILE INDEX PICTURE        prints "same" when the picture (any PIL format) holds
                                               frame INDEX (0-based) of the file as PIL decodes its
                                               stream, within the JPEG decoders' rounding, else what
                                               differs
Frames are coded by PIL (libjpeg); every frame differs from the one before it.
"""
import io
import struct
import sys

import numpy as np
import pydicom
from PIL import Image
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, JPEGBaseline8Bit, RLELossless, generate_uid


def frame_pixels(index, width, height, colour):
    shape = (height, width, 3) if colour else (height, width)
    pixels = np.full(shape, 60, dtype=np.uint8)
    side = max(8, min(width, height) // 4)
    x = (index * 7) % max(1, width - side)
    y = (index * 3) % max(1, height - side)
    pixels[y:y + side, x:x + side] = 220
    if colour:
        pixels[..., 2] = 140
    return pixels


def jpeg(pixels):
    out = io.BytesIO()
    Image.fromarray(pixels).save(out, format="JPEG", quality=90, subsampling=1 if pixels.ndim == 3 else 0)
    return out.getvalue()


def data_set(width, height, frames, colour):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = JPEGBaseline8Bit
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.4"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.PatientName = "Cine^Long"
    ds.PatientID = "CINE"
    ds.Modality = "XA"
    ds.Rows = height
    ds.Columns = width
    ds.NumberOfFrames = frames
    ds.FrameTime = "40"
    ds.SamplesPerPixel = 3 if colour else 1
    if colour:
        ds.PlanarConfiguration = 0
    ds.PhotometricInterpretation = "YBR_FULL_422" if colour else "MONOCHROME2"
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    return ds


def save(ds, path, streams):
    ds.PixelData = encapsulate(streams, has_bot=True)
    ds["PixelData"].is_undefined_length = True
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


def cine(path, frames, width, height, colour=True, pad_mb=0):
    streams = [jpeg(frame_pixels(i, width, height, colour)) for i in range(frames)]
    ds = data_set(width, height, frames, colour)
    if pad_mb:
        ds.add_new(0x00090010, "LO", "KESTROVA TEST")
        ds.add_new(0x00091001, "OB", bytes(pad_mb << 20))
    save(ds, path, streams)


def damaged(path, frames, bad):
    streams = [jpeg(frame_pixels(i, 64, 48, False)) for i in range(frames)]
    cut = streams[bad - 1]
    streams[bad - 1] = cut[:len(cut) // 2] + b"\xff\xd9"
    save(data_set(64, 48, frames, False), path, streams)


def item_offset(path, index):
    element = pydicom.dcmread(path).get_item("PixelData")
    at = 0
    # The Basic Offset Table's item, then one item a frame.
    for _ in range(index + 1):
        at += 8 + struct.unpack_from("<I", element.value, at + 4)[0]
    return element.value_tell + at + 8


def frame(path, index, picture):
    ds = pydicom.dcmread(path)
    streams = generate_pixel_data_frame(ds.PixelData, int(ds.NumberOfFrames))
    stream = next(s for i, s in enumerate(streams) if i == index)
    expected = np.asarray(Image.open(io.BytesIO(stream)).convert("RGB")).astype(int)
    got = np.asarray(Image.open(picture).convert("RGB")).astype(int)
    if got.shape != expected.shape:
        return "shape %s, expected %s" % (got.shape, expected.shape)
    worst = int(np.abs(got - expected).max())
    # The export maps 255 to 254 through the 128/256 window; decoders round a level apart.
    return "same" if worst <= 3 else "differs by up to %d" % worst


def rle_pixels(index, width, height):
    tile = np.random.default_rng(11).integers(0, 256, (16, 16, 3), dtype=np.uint8)
    base = np.tile(tile, (height // 16 + 1, width // 16 + 1, 1))[:height, :width]
    return (base.astype(np.int64) + 7 * index) % 256


def rle_frame(pixels):
    """Each colour plane one segment of literal runs of 128 bytes."""
    segments = []
    for c in range(3):
        plane = pixels[..., c].astype(np.uint8).reshape(-1, 128)
        runs = np.hstack([np.full((plane.shape[0], 1), 127, np.uint8), plane])
        segments.append(runs.tobytes())
    offsets = [64, 64 + len(segments[0]), 64 + len(segments[0]) + len(segments[1])]
    header = struct.pack("<16I", 3, *offsets, *([0] * 12))
    return header + b"".join(segments)


def save_rgb_header(path, frames, width, height, syntax):
    """The data set of an RGB file without its pixel data, which the caller writes after it a frame at a time:
    the pixel data, the last element, follows the data set's other elements."""
    ds = data_set(width, height, frames, True)
    ds.file_meta.TransferSyntaxUID = syntax
    ds.PhotometricInterpretation = "RGB"
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    ds.save_as(path, write_like_original=False)


def rle(path, frames, width, height):
    save_rgb_header(path, frames, width, height, RLELossless)
    item = b"\xfe\xff\x00\xe0"
    with open(path, "ab") as out:
        out.write(b"\xe0\x7f\x10\x00OB\x00\x00\xff\xff\xff\xff" + item + b"\x00\x00\x00\x00")
        for k in range(frames):
            coded = rle_frame(rle_pixels(k, width, height))
            out.write(item + struct.pack("<I", len(coded)) + coded)
        out.write(b"\xfe\xff\xdd\xe0\x00\x00\x00\x00")


def native(path, frames, width, height):
    save_rgb_header(path, frames, width, height, ExplicitVRLittleEndian)
    length = frames * width * height * 3
    with open(path, "ab") as out:
        out.write(b"\xe0\x7f\x10\x00OB\x00\x00" + struct.pack("<I", length + length % 2))
        for k in range(frames):
            out.write(frame_pixels(k, width, height, True).tobytes())
        out.write(b"\0" * (length % 2))


def rle_frame_check(path, index, picture):
    ds = pydicom.dcmread(path, stop_before_pixels=True)
    expected = rle_pixels(index, int(ds.Columns), int(ds.Rows))
    got = np.asarray(Image.open(picture).convert("RGB")).astype(np.int64)
    if got.shape != expected.shape:
        return "shape %s, expected %s" % (got.shape, expected.shape)
    worst = int(np.abs(got - expected).max())
    return "same" if worst == 0 else "differs by up to %d" % worst


def main():
    command = sys.argv[1]
    if command == "rle":
        rle(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif command == "rleframe":
        print(rle_frame_check(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    elif command == "cine":
        extra = sys.argv[6:]
        colour = "grey" not in extra
        pad = [int(a) for a in extra if a != "grey"]
        cine(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), colour, pad[0] if pad else 0)
    elif command == "native":
        native(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif command == "damaged":
        damaged(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif command == "offset":
        print(item_offset(sys.argv[2], int(sys.argv[3])))
    elif command == "frame":
        print(frame(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
