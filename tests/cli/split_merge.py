#!/usr/bin/python3
"""Fixtures and checks of the split ("-s") and merge ("-j") commands, judged by pydicom (with GDCM)
and dcmdump.

Usage:
    split_merge.py make-split FOLDER    multi-frame files of every coding, and single-frame files
    split_merge.py check-split FOLDER   every output of "-s" against its source, frame by frame
    split_merge.py make-merge FOLDER    series made from MR_small_implicit and CT_small (see below)
    split_merge.py check-merge FOLDER   every merged file against the files it was made of
    split_merge.py make-failing FOLDER  two series of CT_small: a1-a3, a2 holding 1 000 000 empty items
                                        in a sequence (past the groups a study tree reads), then b1-b3
    split_merge.py check-failing FOLDER b1-b3 merged, and nothing else written
    split_merge.py check-otherform FOLDER  EXPLICIT, IMPLICIT and SHORT of tree_fixtures.py's "otherform"
                                        merged, in the VR form the data set of EXPLICIT is in

Every check prints one line per file and "OK" at the end when nothing was wrong.
"""
import glob
import os
import shutil
import struct
import subprocess
import sys

import warnings

import numpy as np
import pydicom
from dicomdir_check import stored_syntax
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
faults = []
warnings.simplefilter("ignore")  # "us" is the lower-case modality the merge must accept


def fault(text):
    faults.append(text)
    print("FAULT", text)


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


def dcmdump_ok(path):
    result = subprocess.run(["dcmdump", "-q", "+U8", path], capture_output=True, text=True)
    return result.returncode == 0 and "E:" not in result.stderr and "W:" not in result.stderr


def multiframe(path, frames, bits, rgb=False):
    """A native explicit VR little endian multi-frame file of grey (or RGB) ramps that differ per frame."""
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    rows, columns = 24, 20
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_implicit_VR, ds.is_little_endian = False, True
    for keyword in ("WindowCenter", "WindowWidth", "SmallestImagePixelValue", "LargestImagePixelValue"):
        if keyword in ds:
            delattr(ds, keyword)
    ds.Rows, ds.Columns, ds.NumberOfFrames = rows, columns, frames
    ds.BitsAllocated = 16 if bits > 8 else 8
    ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits - 1, 0
    y, x = np.mgrid[0:rows, 0:columns]
    if rgb:
        # Smooth, so that coding it lossy twice stays close to the first coding.
        stack = np.stack([x * 4 + y * 3 + f * 20 for f in range(frames)])
        ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "RGB", 0
        stack = np.stack([stack, stack // 2 + 60, 200 - stack // 2], axis=-1)
    else:
        stack = np.stack([(x * 7 + y * 13 + f * 29) % (1 << bits) for f in range(frames)])
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    dtype = "<u2" if ds.BitsAllocated == 16 else "u1"
    ds.PixelData = stack.astype(dtype).tobytes()
    ds.save_as(path, write_like_original=False)


def palette(source, target):
    """The file's 8-bit grey values as palette indices, with three different 16-bit tables."""
    ds = pydicom.dcmread(source)
    ds.PhotometricInterpretation = "PALETTE COLOR"
    lut = np.arange(256)
    for colour, table in (("Red", lut * 257), ("Green", (255 - lut) * 257), ("Blue", (lut * 97 % 256) * 257)):
        setattr(ds, colour + "PaletteColorLookupTableDescriptor", [256, 0, 16])
        ds[colour + "PaletteColorLookupTableDescriptor"].VR = "US"
        setattr(ds, colour + "PaletteColorLookupTableData", table.astype("<u2").tobytes())
        ds[colour + "PaletteColorLookupTableData"].VR = "OW"
    ds.save_as(target, write_like_original=False)


def rgb12(target):
    """Two frames of 12-bit colour in 16 bits, native."""
    ds = pydicom.dcmread(os.path.join(DATA, "SC_rgb_rle_16bit_2frame.dcm"))
    arr = (ds.pixel_array >> 4).astype("<u2")
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.BitsStored, ds.HighBit, ds.PlanarConfiguration = 12, 11, 0
    ds.PixelData = arr.tobytes()
    ds.save_as(target, write_like_original=False)


def pixel_module(ds):
    """Group 0028 but the frame count and the group length: what a split or merge must keep."""
    return {e.tag: (e.VR, e.value) for e in ds if e.tag.group == 0x0028 and e.tag.element not in (0, 8)}


def make_split(folder):
    for name in ("rtdose.dcm", "rtdose_expb.dcm", "rtdose_rle.dcm", "SC_rgb_rle_2frame.dcm",
                 "SC_rgb_rle_16bit_2frame.dcm", "CT_small.dcm", "MR_small_implicit.dcm"):
        shutil.copy(os.path.join(DATA, name), os.path.join(folder, name))
    # Names without or with more than one dot.
    shutil.copy(os.path.join(DATA, "rtdose.dcm"), os.path.join(folder, "a.b.dcm"))
    shutil.copy(os.path.join(DATA, "SC_rgb_rle_2frame.dcm"), os.path.join(folder, "MF"))
    # Files that must end cleanly without output: cut short, a frame count far beyond the data, bit
    # depths that contradict each other.
    with open(os.path.join(DATA, "rtdose.dcm"), "rb") as f:
        whole = f.read()
    with open(os.path.join(folder, "bad_truncated.dcm"), "wb") as f:
        f.write(whole[: len(whole) - 10000])
    for name, keyword, value in (("bad_frames.dcm", "NumberOfFrames", 2147483647), ("bad_bits.dcm", "BitsStored", 40)):
        ds = pydicom.dcmread(os.path.join(DATA, "rtdose.dcm"))
        setattr(ds, keyword, value)
        ds.save_as(os.path.join(folder, name))
    tmp = os.path.join(folder, "tmp")
    os.mkdir(tmp)
    multiframe(os.path.join(tmp, "g16.dcm"), 3, 16)
    multiframe(os.path.join(tmp, "g12.dcm"), 3, 12)
    multiframe(os.path.join(tmp, "g8.dcm"), 3, 8)
    multiframe(os.path.join(tmp, "rgb8.dcm"), 2, 8, rgb=True)
    shutil.copy(os.path.join(tmp, "g16.dcm"), os.path.join(folder, "native16.dcm"))
    run("dcmcjpeg", "+e1", os.path.join(tmp, "g16.dcm"), os.path.join(folder, "jpeg_sv1.dcm"))
    run("dcmcjpeg", "+eb", os.path.join(tmp, "g8.dcm"), os.path.join(folder, "jpeg_baseline.dcm"))
    run("dcmcjpeg", "+eb", os.path.join(tmp, "rgb8.dcm"), os.path.join(folder, "jpeg_baseline_rgb.dcm"))
    run("gdcmconv", "--j2k", os.path.join(tmp, "g12.dcm"), os.path.join(folder, "j2k.dcm"))
    run("gdcmconv", "--jpegls", os.path.join(tmp, "g16.dcm"), os.path.join(folder, "jpegls.dcm"))
    run("dcmcrle", os.path.join(tmp, "rgb8.dcm"), os.path.join(folder, "rle_rgb.dcm"))
    # Codings whose frames once came back in another form: 8-bit grey JPEG 2000 (as three samples),
    # palette colour in every lossless coding (as RGB) and 12-bit lossy colour (cut to 8 bits).
    run("gdcmconv", "--j2k", os.path.join(tmp, "g8.dcm"), os.path.join(folder, "j2k_grey8.dcm"))
    palette(os.path.join(tmp, "g8.dcm"), os.path.join(tmp, "pal.dcm"))
    run("gdcmconv", "--jpeg", os.path.join(tmp, "pal.dcm"), os.path.join(folder, "palette_jpeg_lossless.dcm"))
    run("gdcmconv", "--jpegls", os.path.join(tmp, "pal.dcm"), os.path.join(folder, "palette_jpegls.dcm"))
    run("gdcmconv", "--j2k", os.path.join(tmp, "pal.dcm"), os.path.join(folder, "palette_j2k.dcm"))
    rgb12(os.path.join(tmp, "rgb12.dcm"))
    run("dcmcjpeg", "+ee", os.path.join(tmp, "rgb12.dcm"), os.path.join(folder, "ybr12_jpeg_extended.dcm"))
    # Colour deeper than 8 bits and 1-bit frames that do not end on a byte: native, carried exactly.
    ds = pydicom.dcmread(os.path.join(DATA, "SC_rgb_rle_16bit_2frame.dcm"))
    ds.decompress()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.save_as(os.path.join(folder, "rgb16_native.dcm"), write_like_original=False)
    multiframe(os.path.join(tmp, "bits.dcm"), 3, 8)
    ds = pydicom.dcmread(os.path.join(tmp, "bits.dcm"))
    ds.Rows, ds.Columns = 5, 7
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = 1, 1, 0
    bits = np.stack([(np.arange(35).reshape(5, 7) * (f + 3)) % 3 == 0 for f in range(3)]).astype(np.uint8)
    ds.PixelData = pack_bits(bits.ravel())
    ds.save_as(os.path.join(folder, "bit1.dcm"), write_like_original=False)
    shutil.rmtree(tmp)


def psnr(a, b, bits):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(((1 << bits) - 1) ** 2 / mse)


def dcmdjpeg_pixels(path, tmp):
    out = os.path.join(tmp, "decoded.dcm")
    run("dcmdjpeg", path, out)
    return pydicom.dcmread(out).pixel_array


def check_split(folder):
    tmp = os.path.join(folder, ".check")
    os.makedirs(tmp, exist_ok=True)
    outputs = set(glob.glob(os.path.join(folder, "*-frame*.dcm")))
    sources = sorted(p for p in glob.glob(os.path.join(folder, "*")) if os.path.isfile(p) and p not in outputs)
    for source in sources:
        base = os.path.basename(source)
        stem = base[: base.rfind(".")] if base.rfind(".") > 0 else base
        mine = sorted(p for p in outputs if os.path.basename(p).startswith(stem + "-frame"))
        if base.startswith("bad_"):
            print(base, len(mine), "files")
            if mine:
                fault(base + ": split")
            continue
        ds = pydicom.dcmread(source)
        frames = int(ds.get("NumberOfFrames", 1) or 1)
        print(base, frames, "frames,", len(mine), "files")
        if frames < 2:
            if mine:
                fault(base + ": single-frame file was split")
            continue
        if len(mine) == 0:
            continue  # the C++ test says which files must have outputs
        if [os.path.basename(p) for p in mine] != ["%s-frame%03d.dcm" % (stem, i + 1) for i in range(frames)]:
            fault(base + ": names " + str([os.path.basename(p) for p in mine]))
            continue
        syntax = ds.file_meta.TransferSyntaxUID
        source_pixels = ds.pixel_array
        if syntax == "1.2.840.10008.1.2.4.50":
            source_pixels = dcmdjpeg_pixels(source, tmp)
            if frames == 1:
                source_pixels = source_pixels[np.newaxis]
        for i, path in enumerate(mine):
            out = pydicom.dcmread(path)
            if not dcmdump_ok(path):
                fault(path + ": dcmdump complains")
            if int(out.get("NumberOfFrames", 1)) != 1 or int(out.InstanceNumber) != i + 1:
                fault(path + ": frames %s, instance %s" % (out.get("NumberOfFrames"), out.InstanceNumber))
            if out.file_meta.TransferSyntaxUID != syntax:
                fault(path + ": syntax " + out.file_meta.TransferSyntaxUID)
            if pixel_module(out) != pixel_module(ds) and syntax not in ("1.2.840.10008.1.2.4.50",):
                fault(path + ": pixel module changed")
            if out.SOPInstanceUID != ds.SOPInstanceUID or out.SeriesInstanceUID != ds.SeriesInstanceUID:
                fault(path + ": identifiers changed")
            if syntax == "1.2.840.10008.1.2.4.50":
                # Lossy: our coding of the decoded frame, decoded by dcmdjpeg, against the source frame.
                value = psnr(dcmdjpeg_pixels(path, tmp), source_pixels[i], 8)
                if value < 40:
                    fault(path + ": %.1f dB" % value)
            elif not np.array_equal(out.pixel_array, source_pixels[i]):
                fault(path + ": pixels differ from frame %d" % (i + 1))
    shutil.rmtree(tmp)

POSITION = "-123.4567\\-98.76543\\12.34%d"         # 26 characters
ORIENTATION = "0.999999\\0.000001\\0.000000\\0.00000\\0.99999\\0.00000"  # 50 characters


def series_file(path, source, number, modality=None, position=True, rows=None, **keys):
    ds = pydicom.dcmread(os.path.join(DATA, source))
    ds.InstanceNumber = number
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.ImageOrientationPatient = ORIENTATION.split("\\")
    ds.ImagePositionPatient = (POSITION % number).split("\\")
    ds.SliceLocation = str(number)
    if not position:
        del ds.ImagePositionPatient
    if modality:
        ds.Modality = modality
    # Every file's pixels differ, so the frame order shows.
    pixels = np.roll(ds.pixel_array, number * 3, axis=1)
    if rows:
        pixels = pixels[:rows, :rows].copy()
        ds.Rows = ds.Columns = rows
    ds.PixelData = pixels.tobytes()
    for keyword, value in keys.items():
        setattr(ds, keyword, value)
    ds.save_as(path)


def make_merge(folder):
    def sub(name):
        path = os.path.join(folder, name)
        os.makedirs(path, exist_ok=True)
        return path

    for number in (3, 1, 2):
        series_file(os.path.join(sub("mr"), "mr%d.dcm" % number), "MR_small_implicit.dcm", number)
        series_file(os.path.join(sub("ct"), "ct%d.dcm" % number), "CT_small.dcm", number)
        series_file(os.path.join(sub("us"), "us%d.dcm" % number), "CT_small.dcm", number, modality="us")
        series_file(os.path.join(sub("mg"), "mg%d.dcm" % number), "CT_small.dcm", number, modality="MG")
        series_file(os.path.join(sub("nopos"), "np%d.dcm" % number), "CT_small.dcm", number,
                    position=number != 2)
        series_file(os.path.join(sub("hostile"), "h%d.dcm" % number), "CT_small.dcm", number)
    # Two sizes in one folder are two series, and a third size one file's series, merged with nothing;
    # a localizer series of the same study beside them.
    for number in (1, 2):
        series_file(os.path.join(sub("mixed"), "big%d.dcm" % number), "MR_small.dcm", number)
        series_file(os.path.join(sub("mixed"), "small%d.dcm" % number), "MR_small.dcm", number + 2, rows=32)
    series_file(os.path.join(sub("mixed"), "lone5.dcm"), "MR_small.dcm", 5, rows=16)
    localizer_series = generate_uid()
    for number in (1, 2, 3):
        series_file(os.path.join(sub("loc"), "ax%d.dcm" % number), "CT_small.dcm", number)
    for number in (1, 2):
        series_file(os.path.join(sub("loc"), "scout%d.dcm" % number), "CT_small.dcm", number,
                    SeriesInstanceUID=localizer_series, SeriesNumber=9, ImageType=["ORIGINAL", "PRIMARY", "LOCALIZER"])
    # Colour deeper than 8 bits: its stored samples are carried whole (frame images would hold 8-bit
    # colour).
    for number in (1, 2):
        ds = pydicom.dcmread(os.path.join(DATA, "SC_rgb_rle_16bit_2frame.dcm"))
        ds.decompress()
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.is_implicit_VR, ds.is_little_endian = False, True
        ds.InstanceNumber = number
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.save_as(os.path.join(sub("rgb16"), "rgb%d.dcm" % number), write_like_original=False)
    # Series whose frames once came back in another form: palette colour in JPEG-LS (as RGB) and 8-bit
    # grey in JPEG 2000 (as three samples).
    for number in (1, 2):
        grey = os.path.join(folder, "g8-%d.tmp" % number)
        series_file(grey, "CT_small.dcm", number, BitsAllocated=8, BitsStored=8, HighBit=7, PixelRepresentation=0,
                    PixelData=(np.arange(128 * 128) * (number + 1) % 251).astype(np.uint8).tobytes())
        run("gdcmconv", "--j2k", grey, os.path.join(sub("grey8j2k"), "g%d.dcm" % number))
        palette(grey, grey)
        run("gdcmconv", "--jpegls", grey, os.path.join(sub("paljls"), "p%d.dcm" % number))
        os.remove(grey)
    # Files of another pixel layout in the series are left out, not converted.
    for number in (1, 2, 3, 4):
        keys = {}
        if number == 3:
            keys = {"BitsAllocated": 8, "BitsStored": 8, "HighBit": 7, "PixelRepresentation": 0,
                    "PixelData": bytes(64 * 64)}
        if number == 4:
            keys = {"SamplesPerPixel": 3, "PhotometricInterpretation": "RGB", "PlanarConfiguration": 0,
                    "BitsAllocated": 8, "BitsStored": 8, "HighBit": 7, "PixelRepresentation": 0,
                    "PixelData": bytes(64 * 64 * 3)}
        series_file(os.path.join(sub("layout"), "l%d.dcm" % number), "MR_small.dcm", number, **keys)
    for name in ("rtdose.dcm", "rtdose_1frame.dcm"):
        shutil.copy(os.path.join(DATA, name), os.path.join(sub("dose"), name))
    # Members that do not load or decode beside three good ones.
    hostile = sub("hostile")
    with open(os.path.join(hostile, "h3.dcm"), "rb") as f:
        whole = f.read()
    with open(os.path.join(hostile, "truncated.dcm"), "wb") as f:
        f.write(whole[: len(whole) - 3000])
    with open(os.path.join(hostile, "notdicom.dcm"), "wb") as f:
        f.write(b"not a DICOM file\n" * 50)
    series_file(os.path.join(hostile, "h9.dcm"), "CT_small.dcm", 9, BitsStored=20)


def patched_frame(path, patch):
    """The file with patch(frame bytes) applied to the coded stream of its first frame."""
    ds = pydicom.dcmread(path)
    frames = [bytearray(f) for f in generate_pixel_data_frame(ds.PixelData, int(ds.get("NumberOfFrames", 1)))]
    patch(frames[0])
    ds.PixelData = encapsulate([bytes(f) for f in frames])
    ds.save_as(path)


def shorter_header(frame, marker):
    """The stream's frame header (SOF marker) claims half the rows the data set has."""
    at = frame.find(marker)
    rows = struct.unpack_from(">H", frame, at + 5)[0]
    struct.pack_into(">H", frame, at + 5, rows // 2)


def segment_past_frame(frame):
    """The RLE header's second segment starts past the end of its frame."""
    struct.pack_into("<I", frame, 8, len(frame) + 100)


# Series coded alike, each with one member "-u" cannot decode (its stream's header or segment table
# contradicts the pixel module): folder, member names in order, gdcmconv's coding, the damaged member
# (whose first frame is damaged), dcmtk's decompressor and the merged file with the members it holds.
DAMAGED = {
    "rle": (["IMG1", "IMG2", "IMG3"], "--rle", 1, "dcmdrle", "IMG1 (2 Frames).dcm", ["IMG1", "IMG3"]),
    "jpeg": (["A1", "A2", "A3"], "--jpeg", 0, "dcmdjpeg", "A2 (2 Frames).dcm", ["A2", "A3"]),
    # The damaged member holds a second frame that decodes.
    "jpegls": (["x.y.dcm", "x.y2.dcm", "x.y3.dcm"], "--jpegls", 2, "dcmdjpls", "x.y (2 Frames).dcm",
               ["x.y.dcm", "x.y2.dcm"]),
}


def make_damaged(folder):
    """The series of DAMAGED (RGB RLE, 8-bit grey JPEG lossless and JPEG-LS), and beside them a series
    merged through images (its files are not coded alike): native scan.dcm, then RLE scan2.dcm of two
    frames, the first of which does not decode."""
    def coded(path, number, option, frames=1):
        native = path + ".native"
        if option == "--rle" or option == "--raw":
            ds = pydicom.dcmread(os.path.join(DATA, "SC_rgb_rle.dcm"))
            ds.decompress()
            ds.PixelData = b"".join(np.roll(ds.pixel_array, (number + f) * 7, axis=1).tobytes() for f in range(frames))
            ds.NumberOfFrames, ds.InstanceNumber, ds.SeriesInstanceUID = frames, number, series
            ds.SOPInstanceUID = generate_uid()
            ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
            ds.save_as(native)
        else:
            pixels = (np.arange(128 * 128 * frames) * (number + 2) % 251).astype(np.uint8)
            series_file(native, "CT_small.dcm", number, SeriesInstanceUID=series, BitsAllocated=8, BitsStored=8,
                        HighBit=7, PixelRepresentation=0, NumberOfFrames=frames, PixelData=pixels.tobytes())
        run("gdcmconv", option, native, path)
        os.remove(native)

    patches = {"--rle": segment_past_frame, "--jpeg": lambda f: shorter_header(f, b"\xff\xc3"),
               "--jpegls": lambda f: shorter_header(f, b"\xff\xf7")}
    for sub, (names, option, damaged, *_) in DAMAGED.items():
        os.makedirs(os.path.join(folder, sub))
        series = generate_uid()
        for number, name in enumerate(names, 1):
            path = os.path.join(folder, sub, name)
            coded(path, number, option, 2 if sub == "jpegls" and number - 1 == damaged else 1)
            if number - 1 == damaged:
                patched_frame(path, patches[option])
    os.makedirs(os.path.join(folder, "mixed"))
    series = generate_uid()
    coded(os.path.join(folder, "mixed", "scan.dcm"), 1, "--raw")
    coded(os.path.join(folder, "mixed", "scan2.dcm"), 2, "--rle", 2)
    patched_frame(os.path.join(folder, "mixed", "scan2.dcm"), segment_past_frame)


def second_frame(path):
    """The pixels of the file's second frame alone (its first does not decode)."""
    ds = pydicom.dcmread(path)
    ds.PixelData = encapsulate([list(generate_pixel_data_frame(ds.PixelData, 2))[1]])
    ds.NumberOfFrames = 1
    return ds.pixel_array


def check_damaged(folder):
    """The merged file of each series of make_damaged holds the frames of the members that decode, read by
    pydicom, by dcmtk's decompressor and by gdcmconv."""
    check_merge(folder, {sub: [(merged, kept, None if sub == "rle" else 0x9113)]
                         for sub, (_, _, _, _, merged, kept) in DAMAGED.items()})
    tmp = os.path.join(folder, ".check")
    os.makedirs(tmp, exist_ok=True)
    out = os.path.join(tmp, "decoded.dcm")
    for sub, (_, _, _, tool, merged, kept) in DAMAGED.items():
        path = os.path.join(folder, sub, merged)
        if not os.path.exists(path):
            continue  # named by check_merge
        expected = [f for name in kept for f in frames_of(pydicom.dcmread(os.path.join(folder, sub, name)))]
        for command in ([tool, path, out], ["gdcmconv", "--raw", path, out]):
            if subprocess.run(command, capture_output=True, timeout=300).returncode != 0:
                fault("%s refuses %s" % (command[0], path))
                continue
            got = frames_of(pydicom.dcmread(out))
            print(sub, command[0], len(got), "frames")
            if len(got) != len(expected) or any(not np.array_equal(a, b) for a, b in zip(expected, got)):
                fault("%s: %s gives other frames" % (path, command[0]))
    mixed = os.path.join(folder, "mixed")
    written = sorted(p for p in os.listdir(mixed) if "Frames)" in p)
    if written != ["scan (2 Frames).dcm"]:
        fault("mixed: written %s" % written)
    else:
        got = frames_of(pydicom.dcmread(os.path.join(mixed, written[0])))
        expected = [pydicom.dcmread(os.path.join(mixed, "scan.dcm")).pixel_array,
                    second_frame(os.path.join(mixed, "scan2.dcm"))]
        print("mixed", len(got), "frames")
        if len(got) != 2 or any(not np.array_equal(a, b) for a, b in zip(expected, got)):
            fault("mixed: other frames")
    shutil.rmtree(tmp)


# Expected merged files per folder: name, source files in frame order, per-frame sequence kind.
MERGES = {
    "mr": [("mr1 (3 Frames).dcm", ["mr1.dcm", "mr2.dcm", "mr3.dcm"], 0x9113)],
    "ct": [("ct1 (3 Frames).dcm", ["ct1.dcm", "ct2.dcm", "ct3.dcm"], 0x9113)],
    "us": [("us1 (3 Frames).dcm", ["us1.dcm", "us2.dcm", "us3.dcm"], 0x930E)],
    "mg": [("mg1 (3 Frames).dcm", ["mg1.dcm", "mg2.dcm", "mg3.dcm"], None)],
    "nopos": [("np1 (3 Frames).dcm", ["np1.dcm", "np2.dcm", "np3.dcm"], None)],
    "mixed": [("big1 (2 Frames).dcm", ["big1.dcm", "big2.dcm"], 0x9113),
              ("small1 (2 Frames).dcm", ["small1.dcm", "small2.dcm"], 0x9113)],
    "loc": [("ax1 (3 Frames).dcm", ["ax1.dcm", "ax2.dcm", "ax3.dcm"], 0x9113),
            ("scout1 (2 Frames).dcm", ["scout1.dcm", "scout2.dcm"], 0x9113)],
    "dose": [("rtdose (16 Frames).dcm", ["rtdose.dcm", "rtdose_1frame.dcm"], None)],
    "hostile": [("h1 (3 Frames).dcm", ["h1.dcm", "h2.dcm", "h3.dcm"], 0x9113)],
    "rgb16": [("rgb1 (4 Frames).dcm", ["rgb1.dcm", "rgb2.dcm"], None)],
    "grey8j2k": [("g1 (2 Frames).dcm", ["g1.dcm", "g2.dcm"], 0x9113)],
    "paljls": [("p1 (2 Frames).dcm", ["p1.dcm", "p2.dcm"], 0x9113)],
    "layout": [("l1 (2 Frames).dcm", ["l1.dcm", "l2.dcm"], 0x9113)],
}


def frames_of(ds):
    pixels = ds.pixel_array
    return list(pixels) if int(ds.get("NumberOfFrames", 1) or 1) > 1 else [pixels]


def dumped_lengths(path):
    """Lengths dcmdump gives for (5200,9230) and its items."""
    text = subprocess.run(["dcmdump", "+L", path], capture_output=True, text=True).stdout
    sequence, items = None, []
    for line in text.splitlines():
        if line.startswith("(5200,9230)"):
            sequence = int(line.split("#")[-1].split(",")[0])
        elif line.startswith("(") and sequence is not None:
            break
        elif line.startswith("  (fffe,e000)") and sequence is not None:
            items.append(int(line.split("#")[-1].split(",")[0]))
    return sequence, items


def make_failing(folder):
    os.makedirs(folder, exist_ok=True)
    for prefix in ("a", "b"):
        series = generate_uid()
        for number in (1, 2, 3):
            series_file(os.path.join(folder, "%s%d.dcm" % (prefix, number)), "CT_small.dcm", number,
                        SeriesInstanceUID=series)
    # Each item costs a few bytes on disk and an element object in memory.
    path = os.path.join(folder, "a2.dcm")
    ds = pydicom.dcmread(path)
    ds.RadiopharmaceuticalInformationSequence = [pydicom.Dataset()]
    ds.save_as(path)
    with open(path, "rb") as f:
        data = f.read()
    one = b"\x54\x00\x16\x00SQ\x00\x00\x08\x00\x00\x00\xfe\xff\x00\xe0\x00\x00\x00\x00"
    many = (b"\x54\x00\x16\x00SQ\x00\x00\xff\xff\xff\xff" + b"\xfe\xff\x00\xe0\x00\x00\x00\x00" * 1000000 +
            b"\xfe\xff\xdd\xe0\x00\x00\x00\x00")
    with open(path, "wb") as f:
        f.write(data.replace(one, many, 1))


def check_merge(folder, expected=None):
    for sub, merges in sorted((expected or MERGES).items()):
        path = os.path.join(folder, sub)
        written = sorted(p for p in os.listdir(path) if "Frames)" in p)
        if written != sorted(m[0] for m in merges):
            fault("%s: written %s" % (sub, written))
            continue
        for name, sources, kind in merges:
            out_path = os.path.join(path, name)
            out = pydicom.dcmread(out_path)
            print(sub, name, out.NumberOfFrames, "frames")
            if not dcmdump_ok(out_path):
                fault(name + ": dcmdump complains")
            inputs = [pydicom.dcmread(os.path.join(path, s)) for s in sources]
            expected = [f for ds in inputs for f in frames_of(ds)]
            got = frames_of(out)
            if int(out.NumberOfFrames) != len(expected) or len(got) != len(expected):
                fault("%s: %s frames for %d" % (name, out.NumberOfFrames, len(expected)))
                continue
            for i, (a, b) in enumerate(zip(expected, got)):
                if a.dtype != b.dtype or not np.array_equal(a, b):
                    fault("%s: frame %d differs" % (name, i + 1))
            if out.file_meta.TransferSyntaxUID != stored_syntax(os.path.join(path, sources[0])):
                fault(name + ": syntax changed")
            if pixel_module(out) != pixel_module(inputs[0]):
                fault(name + ": pixel module changed")
            for tag in (0x00200013, 0x00200032, 0x00200037, 0x00201041):
                if tag in out:
                    fault("%s: top-level %08X kept" % (name, tag))
            if kind is None:
                if "PerFrameFunctionalGroupsSequence" in out:
                    fault(name + ": per-frame groups written")
                continue
            groups = out.get("PerFrameFunctionalGroupsSequence", [])
            if len(groups) != len(expected):
                fault("%s: %d per-frame items" % (name, len(groups)))
                continue
            per_frame = [ds for ds in inputs for _ in frames_of(ds)]
            for item, ds in zip(groups, per_frame):
                tags = [int(e.tag) for e in item]
                if tags != sorted(tags) or (0x00200000 | kind) not in item or 0x00209116 not in item:
                    fault("%s: item tags %s" % (name, [hex(t) for t in tags]))
                    continue
                position = item[0x00200000 | kind][0].ImagePositionPatient
                orientation = item.PlaneOrientationSequence[0].ImageOrientationPatient
                if list(position) != list(ds.ImagePositionPatient) or list(orientation) != list(ds.ImageOrientationPatient):
                    fault(name + ": item values differ from the source's")
            # A 26-byte position and a 50-byte orientation: 132 bytes an item explicit, 124 implicit.
            if sub in ("ct", "mr"):
                item = 124 if inputs[0].is_implicit_VR else 132
                sequence, items = dumped_lengths(out_path)
                if sequence != (item + 8) * len(expected) or items != [item] * len(expected):
                    fault("%s: lengths %s %s" % (name, sequence, items))


if __name__ == "__main__":
    command, folder = sys.argv[1], sys.argv[2]
    {"make-split": make_split, "check-split": check_split, "make-merge": make_merge,
     "check-merge": check_merge, "make-failing": make_failing, "make-damaged": make_damaged,
     "check-damaged": check_damaged,
     "check-otherform": lambda where: check_merge(os.path.dirname(where), {
         os.path.basename(where): [("EXPLICIT (3 Frames).dcm", ["EXPLICIT", "IMPLICIT", "SHORT"], 0x9113)]}),
     "check-failing": lambda where: check_merge(os.path.dirname(where), {
         os.path.basename(where): [("b1 (3 Frames).dcm", ["b1.dcm", "b2.dcm", "b3.dcm"], 0x9113)]})}[command](folder)
    if faults:
        sys.exit(1)
    print("OK")
