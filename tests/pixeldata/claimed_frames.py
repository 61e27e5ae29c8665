#!/usr/bin/python3
"""Files whose Number of Frames claims far more frames than their pixel data holds, their honest
twins, and the check of a merge that must go past such a file.

Usage:
    claimed_frames.py make FOLDER     FOLDER/lie/ and FOLDER/honest/, each with jpeg.dcm (one 512 x 512
                                      JPEG Baseline frame), rle.dcm (one 512 x 512 RLE frame), and
                                      jpegls.dcm and j2k.dcm (one 512 x 512 16-bit frame coded by
                                      dcmcjpls and gdcmconv); the lie files claim 8000 frames, the
                                      honest ones 1.
                                      FOLDER/merge/a/: a series of two 64 x 64 JPEG files, the first
                                      claiming 999 999 999 frames; FOLDER/merge/b/: the same series
                                      honest
                                      FOLDER/other/: multi.dcm (3 JPEG frames of two items each),
                                      multi_no_table.dcm (the same with an empty offset table),
                                      no_items.dcm (claims 1 frame, holds only the offset table),
                                      native.dcm (3 native frames), bot_hole.dcm (3 JPEG frames of two
                                      items each by the offset table, the second's both empty),
                                      last_only.dcm (3 JPEG frames, the first two items empty)
    claimed_frames.py hostile FOLDER  files whose pixel module claims more than their coded streams
                                      carry, each named for its lie:
                                      jpeg_empty.dcm, rle_empty.dcm: 100 x 100 RGB, 20 000 frames, one
                                      fragment and 19 999 empty ones;
                                      samples_jpeg.dcm, samples_jpegls.dcm, samples_j2k.dcm,
                                      samples_rle.dcm: a 128 x 128 CT coded by dcmtk or GDCM, Samples
                                      per Pixel 65535;
                                      bits.dcm: a 64 x 64 JPEG Baseline frame, Bits Allocated 32767;
                                      rows.dcm: a 1024 x 1024 JPEG Baseline frame, Rows 65535;
                                      rows_jpegls.dcm, rows_j2k.dcm: a 512 x 512 16-bit frame coded by
                                      dcmcjpls and gdcmconv, Rows 65535;
                                      rle_segments.dcm: 10 RLE frames of 4000 x 4000 16-bit RGB whose
                                      segment headers give five empty segments and a few KB for the
                                      sixth;
                                      cols.dcm, cols_jpegls.dcm, cols_j2k.dcm: as the rows files,
                                      Columns 65535;
                                      precision_jpegls.dcm: the 12-bit JPEG-LS frame, Bits Allocated 8.
                                      FOLDER/honest_ct/: the CT in each of those codings, unchanged.
    claimed_frames.py sizes FOLDER SIDE [FRAMES [FRAME_SIDE]]
                                      a 16 x 16 frame coded by dcmcjpeg (baseline, progressive,
                                      lossless) and dcmcjpls, its frame header and the pixel module
                                      then claiming SIDE x SIDE: FOLDER/baseline.dcm,
                                      progressive.dcm, lossless.dcm, jpegls.dcm, arithmetic.dcm (the
                                      baseline frame labelled arithmetic-coded) and frames.dcm (FRAMES
                                      baseline frames, default 10, claiming FRAME_SIDE x FRAME_SIDE,
                                      default SIDE / 2)
    claimed_frames.py floors FOLDER   honest frames that code to nearly the least their size needs:
                                      an all-zero 2048 x 2048 grey frame and an all-77 RGB one coded by
                                      dcmcjpeg, dcmcjpls and gdcmconv in every process, subsampling
                                      and interleave they offer (FOLDER/<coding>_grey.dcm, _rgb.dcm)
    claimed_frames.py j2k_sizes FOLDER SIDE...
                                      a 70 x 70 RGB noise frame coded by gdcmconv (a 17 KB file),
                                      its size marker (one tile) and the pixel module then claiming
                                      SIDE x SIDE, its coded bytes all 0xFF so that no packet of
                                      them decodes: FOLDER/j2k_SIDE.dcm for each SIDE, and two
                                      instances of it in one series, FOLDER/series_SIDE/; and at the
                                      frame's own size FOLDER/j2k_frames_1_of_3.dcm and
                                      j2k_frames_2_of_3.dcm: three frames, the last one or two with
                                      those coded bytes, j2k_frames_1_of_2.dcm: two frames, the last
                                      with them, and FOLDER/j2k_honest.dcm, the frame alone
    claimed_frames.py merged FOLDER   prints the frame count of every merged file under FOLDER
    claimed_frames.py decoded CODED NATIVE ...
                                      prints nothing when dcmtk (dcmdjpeg, dcmdjpls) decodes CODED to
                                      the pixels pydicom reads from NATIVE (and each further pair),
                                      else what differs
    claimed_frames.py same A B ...    prints nothing when pydicom reads the same pixels from A and B
                                      (and from each further pair), else what differs
"""
import glob
import io
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
import pydicom
from PIL import Image
from pydicom.encaps import encapsulate
from pydicom.uid import ExplicitVRLittleEndian, JPEGBaseline8Bit, RLELossless, generate_uid

import annotation_fixtures


def image(size, frames, syntax, series=None, study=None, number=1, fragments=None):
    ds = annotation_fixtures.image(size, size, 1)
    ds.file_meta.TransferSyntaxUID = syntax
    if series:
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.InstanceNumber = number
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
    ds.NumberOfFrames = frames
    pixels = ((np.arange(size * size).reshape(size, size) + number * 40) % 251).astype(np.uint8)
    if syntax == ExplicitVRLittleEndian:
        ds.PixelData = np.concatenate([pixels] * frames).tobytes()
    elif fragments is not None:
        ds.PixelData = fragments
    else:
        ds.PixelData = encapsulate([coded_frame(pixels, syntax)])
    if syntax != ExplicitVRLittleEndian:
        ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    return ds


def coded_frame(pixels, syntax):
    if syntax == RLELossless:
        from pydicom.pixel_data_handlers.rle_handler import rle_encode_frame
        return rle_encode_frame(pixels)
    coded = io.BytesIO()
    Image.fromarray(pixels).save(coded, "JPEG", quality=90)
    return coded.getvalue()


# How dcmtk and GDCM code a native file: each tool reads its input and writes its output path.
CODERS = {
    "jpeg": ["dcmcjpeg", "+e1"],
    "jpegls": ["dcmcjpls"],
    "j2k": ["gdcmconv", "--j2k"],
    "rle": ["dcmcrle"],
}


def coded_by_tool(native_path, coding, out_path):
    command = CODERS[coding]
    if command[0] == "gdcmconv":
        subprocess.run(command + ["-i", native_path, "-o", out_path], check=True, capture_output=True)
    else:
        subprocess.run(command + [native_path, out_path], check=True, capture_output=True)
    return pydicom.dcmread(out_path)


def grey16(folder):
    """A native 512 x 512 16-bit frame that codes small."""
    ds = annotation_fixtures.image(512, 512, 1)
    ds.BitsStored, ds.HighBit = 12, 11
    ds.PixelData = ((np.add.outer(np.arange(512), np.arange(512)) * 3) % 4096).astype(np.uint16).tobytes()
    path = os.path.join(folder, "grey16.dcm")
    ds.save_as(path, write_like_original=False)
    return path


def make(folder):
    for sub, claimed in (("lie", 8000), ("honest", 1)):
        os.makedirs(os.path.join(folder, sub))
        for name, syntax in (("jpeg.dcm", JPEGBaseline8Bit), ("rle.dcm", RLELossless)):
            ds = image(512, claimed, syntax)
            ds.save_as(os.path.join(folder, sub, name), write_like_original=False)
    native = grey16(folder)
    for coding in ("jpegls", "j2k"):
        path = os.path.join(folder, "honest", coding + ".dcm")
        ds = coded_by_tool(native, coding, path)
        ds.NumberOfFrames = 8000
        ds.save_as(os.path.join(folder, "lie", coding + ".dcm"), write_like_original=False)
    os.remove(native)
    for sub, claimed in (("a", 999999999), ("b", 1)):
        os.makedirs(os.path.join(folder, "merge", sub))
        series, study = generate_uid(), generate_uid()
        for number in (1, 2):
            ds = image(64, claimed if number == 1 else 1, JPEGBaseline8Bit, series, study, number)
            ds.save_as(os.path.join(folder, "merge", sub, "f%d.dcm" % number), write_like_original=False)
    os.makedirs(os.path.join(folder, "other"))
    frames = [coded_frame(np.full((64, 64), 30 * k, np.uint8), JPEGBaseline8Bit) for k in range(3)]
    multi = image(64, 3, JPEGBaseline8Bit, fragments=encapsulate(frames, fragments_per_frame=2))
    multi.save_as(os.path.join(folder, "other", "multi.dcm"), write_like_original=False)
    halves = [part for f in frames for part in (f[:len(f) // 2 & ~1], f[len(f) // 2 & ~1:])]
    image(64, 3, JPEGBaseline8Bit, fragments=items(halves)).save_as(
        os.path.join(folder, "other", "multi_no_table.dcm"), write_like_original=False)
    halves[2:4] = [b"", b""]
    second = 16 + len(halves[0]) + len(halves[1])
    image(64, 3, JPEGBaseline8Bit, fragments=items(halves, (0, second, second + 16))).save_as(
        os.path.join(folder, "other", "bot_hole.dcm"), write_like_original=False)
    image(64, 3, JPEGBaseline8Bit, fragments=items([b"", b"", frames[2]])).save_as(
        os.path.join(folder, "other", "last_only.dcm"), write_like_original=False)
    no_items = image(64, 1, JPEGBaseline8Bit, fragments=b"\xfe\xff\x00\xe0\x00\x00\x00\x00")
    no_items.save_as(os.path.join(folder, "other", "no_items.dcm"), write_like_original=False)
    image(64, 3, ExplicitVRLittleEndian).save_as(os.path.join(folder, "other", "native.dcm"),
                                                 write_like_original=False)


def rgb_frame(syntax):
    pixels = np.zeros((100, 100, 3), np.uint8)
    pixels[..., 0] = np.arange(100)[:, None]
    pixels[..., 1] = np.arange(100)[None, :]
    pixels[..., 2] = 90
    if syntax == RLELossless:
        from pydicom.pixel_data_handlers.rle_handler import rle_encode_frame
        return rle_encode_frame(pixels)
    coded = io.BytesIO()
    Image.fromarray(pixels).save(coded, "JPEG", quality=90)
    return coded.getvalue()


def items(fragments, table=()):
    """Encapsulated pixel data: an offset table of the given entries, then one item per fragment (empty
    ones too)."""
    padded = [f + b"\0" * (len(f) % 2) for f in fragments]
    offsets = struct.pack("<%dI" % len(table), *table)
    return b"".join([b"\xfe\xff\x00\xe0" + struct.pack("<I", len(offsets)) + offsets] +
                    [b"\xfe\xff\x00\xe0" + struct.pack("<I", len(f)) + f for f in padded])


def rgb_with_empty_fragments(path, syntax, frames):
    ds = annotation_fixtures.image(100, 100, 1)
    ds.file_meta.TransferSyntaxUID = syntax
    ds.SamplesPerPixel, ds.PlanarConfiguration = 3, 0
    ds.PhotometricInterpretation = "YBR_FULL_422" if syntax == JPEGBaseline8Bit else "RGB"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
    ds.NumberOfFrames = frames
    ds.PixelData = items([rgb_frame(syntax)] + [b""] * (frames - 1))
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def jpeg_grey(side, path, **lies):
    ds = image(side, 1, JPEGBaseline8Bit)
    for name, value in lies.items():
        setattr(ds, name, value)
    ds.save_as(path, write_like_original=False)


def rle_segments(path):
    """Ten fragments each naming six segments, the first five empty: the frame (4000 x 4000 RGB of 16
    bits, 96 MB, 960 MB for the ten: within the tests' address-space limit) comes from a few KB."""
    ds = annotation_fixtures.image(1, 1, 1)
    ds.Rows = ds.Columns = 4000
    ds.file_meta.TransferSyntaxUID = RLELossless
    ds.SamplesPerPixel, ds.PlanarConfiguration, ds.PhotometricInterpretation = 3, 0, "RGB"
    ds.NumberOfFrames = 10
    header = struct.pack("<16I", 6, *([64] * 6), *([0] * 9))
    fragment = header + bytes([0x81, 0x40]) * 2400
    ds.PixelData = items([fragment] * 10)
    ds["PixelData"].VR = "OB"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def hostile(folder):
    os.makedirs(os.path.join(folder, "honest_ct"))
    rgb_with_empty_fragments(os.path.join(folder, "jpeg_empty.dcm"), JPEGBaseline8Bit, 20000)
    rgb_with_empty_fragments(os.path.join(folder, "rle_empty.dcm"), RLELossless, 20000)
    native = os.path.join(folder, "ct.dcm")
    shutil.copy(os.path.join(annotation_fixtures.DATA, "CT_small.dcm"), native)
    for coding in CODERS:
        ds = coded_by_tool(native, coding, os.path.join(folder, "honest_ct", coding + ".dcm"))
        ds.SamplesPerPixel = 65535
        ds.save_as(os.path.join(folder, "samples_%s.dcm" % coding), write_like_original=False)
    os.remove(native)
    native = grey16(folder)
    for coding in ("jpegls", "j2k"):
        path = os.path.join(folder, "rows_%s.dcm" % coding)
        ds = coded_by_tool(native, coding, path)
        ds.Rows = 65535
        ds.save_as(path, write_like_original=False)
        ds.Rows, ds.Columns = 512, 65535
        ds.save_as(os.path.join(folder, "cols_%s.dcm" % coding), write_like_original=False)
        if coding == "jpegls":
            # A 12-bit stream in a module of 8-bit samples.
            ds.Columns = 512
            ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
            ds.save_as(os.path.join(folder, "precision_jpegls.dcm"), write_like_original=False)
    os.remove(native)
    jpeg_grey(64, os.path.join(folder, "bits.dcm"), BitsAllocated=32767)
    jpeg_grey(1024, os.path.join(folder, "rows.dcm"), Rows=65535)
    jpeg_grey(1024, os.path.join(folder, "cols.dcm"), Columns=65535)
    rle_segments(os.path.join(folder, "rle_segments.dcm"))


def native_constant(path, side, samples, value):
    ds = annotation_fixtures.image(1, 1, 1)
    ds.Rows = ds.Columns = side
    ds.SamplesPerPixel = samples
    if samples == 3:
        ds.PhotometricInterpretation, ds.PlanarConfiguration = "RGB", 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
    ds.PixelData = np.full((side, side, samples), value, np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)
    return path


# Every process, subsampling and interleave the tools offer, for grey (g), colour (c) or both.
FLOOR_CODERS = (
    ("jpeg_lossless", "gc", ["dcmcjpeg", "+e1"]), ("jpeg_lossless_pt4", "g", ["dcmcjpeg", "+el", "+pt", "4"]),
    ("jpeg_baseline", "gc", ["dcmcjpeg", "+eb"]), ("jpeg_baseline_411", "c", ["dcmcjpeg", "+eb", "+n1"]),
    ("jpeg_extended", "g", ["dcmcjpeg", "+ee"]), ("jpeg_spectral", "g", ["dcmcjpeg", "+es"]),
    ("jpeg_progressive", "gc", ["dcmcjpeg", "+ep"]),
    ("jpegls", "g", ["dcmcjpls"]), ("jpegls_near", "g", ["dcmcjpls", "+en", "+md", "10"]),
    ("jpegls_line", "c", ["dcmcjpls", "+il"]), ("jpegls_sample", "c", ["dcmcjpls", "+is"]),
    ("jpegls_none", "c", ["dcmcjpls", "+in"]),
    ("gdcm_jpeg", "gc", ["gdcmconv", "-J"]), ("gdcm_jpeg_lossy", "g", ["gdcmconv", "-J", "-Y"]),
    ("gdcm_jpegls", "gc", ["gdcmconv", "-L"]),
)


def floors(folder):
    os.makedirs(folder)
    for samples, value, kind in ((1, 0, "g"), (3, 77, "c")):
        native = native_constant(os.path.join(folder, "native.dcm"), 2048, samples, value)
        for name, kinds, command in FLOOR_CODERS:
            if kind not in kinds:
                continue
            out = os.path.join(folder, "%s_%s.dcm" % (name, "grey" if kind == "g" else "rgb"))
            if command[0] == "gdcmconv":
                subprocess.run(command + ["-i", native, "-o", out], check=True, capture_output=True)
            else:
                subprocess.run(command + [native, out], check=True, capture_output=True)
        os.remove(native)


def claimed_side(stream, side):
    """The stream with its frame header (the first SOFn or SOF55) claiming side x side."""
    at = 2
    while stream[at + 1] not in (0xC0, 0xC1, 0xC2, 0xC3, 0xF7):
        at += 2 + struct.unpack(">H", stream[at + 2:at + 4])[0]
    return stream[:at + 5] + struct.pack(">HH", side, side) + stream[at + 9:]


def sizes(folder, side, frames="10", frame_side=None):
    os.makedirs(folder)
    side, frames = int(side), int(frames)
    frame_side = int(frame_side) if frame_side else side // 2
    native = native_constant(os.path.join(folder, "native.dcm"), 16, 1, 0)
    made = {}
    for name, command in (("baseline", ["dcmcjpeg", "+eb"]), ("progressive", ["dcmcjpeg", "+ep"]),
                          ("lossless", ["dcmcjpeg", "+e1"]), ("jpegls", ["dcmcjpls"])):
        path = os.path.join(folder, name + ".dcm")
        subprocess.run(command + [native, path], check=True, capture_output=True)
        ds = pydicom.dcmread(path)
        made[name] = ds, next(pydicom.encaps.generate_pixel_data_frame(ds.PixelData))
    os.remove(native)

    def claiming(name, coding, claimed, count=1, arithmetic=False):
        ds, stream = made[coding]
        stream = claimed_side(stream, claimed)
        if arithmetic:
            at = stream.index(b"\xff\xc0")
            stream = stream[:at + 1] + b"\xc9" + stream[at + 2:]
        ds.Rows = ds.Columns = claimed
        ds.NumberOfFrames = count
        ds.PixelData = encapsulate([stream] * count)
        ds.save_as(os.path.join(folder, name + ".dcm"), write_like_original=False)

    for name in made:
        claiming(name, name, side)
    claiming("arithmetic", "baseline", side, arithmetic=True)
    claiming("frames", "baseline", frame_side, frames)


def j2k_with_size(stream, side):
    """The J2K code stream with its size marker claiming side x side in one tile."""
    assert stream[:4] == b"\xff\x4f\xff\x51"
    x0, y0 = struct.unpack(">II", stream[16:24])
    return stream[:8] + struct.pack(">IIIIII", side, side, x0, y0, side, side) + stream[32:]


def j2k_undecodable(stream):
    """The code stream with the bytes of its tile (SOD to the tile-part's end) all 0xFF: every packet
    header then reads as a code-block length of more than 32 bits, which no decoder takes."""
    sot = stream.index(b"\xff\x90")
    end = sot + struct.unpack(">I", stream[sot + 6:sot + 10])[0]
    sod = stream.index(b"\xff\x93", sot) + 2
    return stream[:sod] + b"\xff" * (end - sod) + stream[end:]


def rgb_noise(path, side, seed):
    """A native side x side RGB frame of noise."""
    ds = annotation_fixtures.image(side, side, 1)
    ds.SamplesPerPixel, ds.PlanarConfiguration, ds.PhotometricInterpretation = 3, 0, "RGB"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
    ds.PixelData = np.random.default_rng(seed).integers(0, 256, (side, side, 3), dtype=np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)


def j2k_sizes(folder, *sides):
    os.makedirs(folder)
    native = os.path.join(folder, "native.dcm")
    rgb_noise(native, 70, 7)
    honest = os.path.join(folder, "j2k_honest.dcm")
    ds = coded_by_tool(native, "j2k", honest)
    os.remove(native)
    stream = next(pydicom.encaps.generate_pixel_data_frame(ds.PixelData))
    damaged = j2k_undecodable(stream)
    for side in sides:
        ds.Rows = ds.Columns = int(side)
        ds.PixelData = encapsulate([j2k_with_size(damaged, int(side))])
        ds.save_as(os.path.join(folder, "j2k_%s.dcm" % side), write_like_original=False)
        series = os.path.join(folder, "series_%s" % side)
        os.makedirs(series)
        for number in (1, 2):
            ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
            ds.InstanceNumber = number
            ds.save_as(os.path.join(series, "f%d.dcm" % number), write_like_original=False)
    ds.Rows = ds.Columns = 70
    for count, bad in ((3, 1), (3, 2), (2, 1)):
        ds.NumberOfFrames = count
        ds.PixelData = encapsulate([stream] * (count - bad) + [damaged] * bad)
        ds.save_as(os.path.join(folder, "j2k_frames_%d_of_%d.dcm" % (bad, count)), write_like_original=False)


def siz_claiming(stream, width, height):
    """The J2K code stream with its size marker (SIZ) claiming width x height, its tiles as they were."""
    at = stream.index(b"\xff\x51")
    return stream[:at + 6] + struct.pack(">II", width, height) + stream[at + 14:]


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def jp2_file(stream, width, height, components, bits):
    """The code stream in a JP2 file: signature, file type, header (image header, colour) and code stream."""
    header = box(b"ihdr", struct.pack(">IIHBBBB", height, width, components, bits - 1, 7, 0, 0)) + \
        box(b"colr", struct.pack(">BBBI", 1, 0, 0, 17 if components == 1 else 16))
    return (box(b"jP  ", b"\r\n\x87\n") + box(b"ftyp", b"jp2 " + struct.pack(">I", 0) + b"jp2 ") +
            box(b"jp2h", header) + box(b"jp2c", stream))


def reach(folder):
    """Frames whose coded image is far larger than Rows x Columns, and ones only a little larger:
    FOLDER/j2k_60000.dcm: pydicom's JPEG2000.dcm (1024 x 256, tiles of 256 x 1024) with its size marker
    claiming 60000 x 60000; j2k_60000_jp2.dcm: the same stream in a JP2 file;
    jpegls_65535.dcm: a 150 x 150 RGB noise frame coded by dcmcjpls (some 64 KB), its frame header claiming
    65535 x 65535;
    jpegls_taller.dcm: a 64 x 64 grey frame whose JPEG-LS stream (dcmcjpls) codes 64 x 80, the frame's
    rows and 16 more; jpegls_taller_native.dcm: the 64 x 80 image it codes;
    jpeg_taller.dcm: the same with a JPEG lossless stream (dcmcjpeg)."""
    os.makedirs(folder)
    ds = pydicom.dcmread(os.path.join(annotation_fixtures.DATA, "JPEG2000.dcm"))
    stream = next(pydicom.encaps.generate_pixel_data_frame(ds.PixelData))
    claimed = siz_claiming(stream, 60000, 60000)
    ds.PixelData = encapsulate([claimed])
    ds.save_as(os.path.join(folder, "j2k_60000.dcm"), write_like_original=False)
    ds.PixelData = encapsulate([jp2_file(claimed, 60000, 60000, 1, int(ds.BitsStored))])
    ds.save_as(os.path.join(folder, "j2k_60000_jp2.dcm"), write_like_original=False)

    native = os.path.join(folder, "native.dcm")
    rgb_noise(native, 150, 5)
    path = os.path.join(folder, "jpegls_65535.dcm")
    ds = coded_by_tool(native, "jpegls", path)
    ds.PixelData = encapsulate([claimed_side(next(pydicom.encaps.generate_pixel_data_frame(ds.PixelData)), 65535)])
    ds.save_as(path, write_like_original=False)

    ds = annotation_fixtures.image(80, 64, 1)
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
    ds.PixelData = ((np.arange(80 * 64).reshape(80, 64) * 7) % 251).astype(np.uint8).tobytes()
    ds.save_as(os.path.join(folder, "jpegls_taller_native.dcm"), write_like_original=False)
    for coding, name in (("jpegls", "jpegls_taller.dcm"), ("jpeg", "jpeg_taller.dcm")):
        path = os.path.join(folder, name)
        ds = coded_by_tool(os.path.join(folder, "jpegls_taller_native.dcm"), coding, path)
        ds.Rows = 64
        ds.save_as(path, write_like_original=False)
    os.remove(native)


def merged(folder):
    for path in sorted(glob.glob(os.path.join(folder, "**", "* Frames).dcm"), recursive=True)):
        ds = pydicom.dcmread(path)
        print(os.path.relpath(path, folder), ds.pixel_array.shape[0] if ds.pixel_array.ndim == 3 else 1)


def same(*paths):
    for first, second in zip(paths[::2], paths[1::2]):
        a, b = pydicom.dcmread(first).pixel_array, pydicom.dcmread(second).pixel_array
        if a.shape != b.shape or not np.array_equal(a, b):
            print("%s %s differs from %s %s" % (first, a.shape, second, b.shape))


def decoded(*paths):
    for coded, native in zip(paths[::2], paths[1::2]):
        syntax = pydicom.dcmread(coded, stop_before_pixels=True).file_meta.TransferSyntaxUID
        tool = "dcmdjpls" if syntax in ("1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81") else "dcmdjpeg"
        reference = native + ".dcmtk"
        subprocess.run([tool, coded, reference], check=True, capture_output=True, timeout=300)
        a, b = pydicom.dcmread(reference).pixel_array, pydicom.dcmread(native).pixel_array
        os.remove(reference)
        if a.shape != b.shape or not np.array_equal(a, b):
            print("%s %s decodes other than %s %s" % (coded, a.shape, native, b.shape))


if __name__ == "__main__":
    {"make": make, "hostile": hostile, "sizes": sizes, "floors": floors, "j2k_sizes": j2k_sizes,
     "reach": reach, "merged": merged, "same": same, "decoded": decoded}[sys.argv[1]](*sys.argv[2:])
