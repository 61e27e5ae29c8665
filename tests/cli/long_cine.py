#!/usr/bin/python3
"""Multi-frame JPEG Baseline files for the exports that decode one frame at a time.

Usage:
  long_cine.py cine FILE FRAMES WIDTH HEIGHT [PAD_MB]
                                               a colour cine (YBR_FULL_422, as the video import writes
                                               it): a flat field whose bright square moves by frame;
                                               with PAD_MB, a private element of that many MB makes the
                                               file that large whatever its frames hold
  long_cine.py damaged FILE FRAMES BAD         a grey cine whose frame BAD (1-based) has its stream cut
                                               in half, ending in EOI
  long_cine.py frame FILE INDEX PICTURE        prints "same" when the picture (any PIL format) holds
                                               frame INDEX (0-based) of the file as PIL decodes its
                                               stream, within the JPEG decoders' rounding, else what
                                               differs
Frames are coded by PIL (libjpeg); every frame differs from the one before it.
"""
import io
import sys

import numpy as np
import pydicom
from PIL import Image
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import JPEGBaseline8Bit, generate_uid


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


def cine(path, frames, width, height, pad_mb=0):
    streams = [jpeg(frame_pixels(i, width, height, True)) for i in range(frames)]
    ds = data_set(width, height, frames, True)
    if pad_mb:
        ds.add_new(0x00090010, "LO", "KESTROVA TEST")
        ds.add_new(0x00091001, "OB", bytes(pad_mb << 20))
    save(ds, path, streams)


def damaged(path, frames, bad):
    streams = [jpeg(frame_pixels(i, 64, 48, False)) for i in range(frames)]
    cut = streams[bad - 1]
    streams[bad - 1] = cut[:len(cut) // 2] + b"\xff\xd9"
    save(data_set(64, 48, frames, False), path, streams)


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


def main():
    command = sys.argv[1]
    if command == "cine":
        cine(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]),
             int(sys.argv[6]) if len(sys.argv) > 6 else 0)
    elif command == "damaged":
        damaged(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif command == "frame":
        print(frame(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
