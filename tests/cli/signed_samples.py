#!/usr/bin/python3
"""Grey samples whose value is only some of their bits: fixtures and independent judges of the pictures
and videos made of them.

Usage:
    signed_samples.py make FOLDER         the fixtures below in FOLDER
    signed_samples.py twins FOLDER EXT    every picture (EXT "png", "bmp", ...) or video (EXT "wmv") of a
                                          file of each twin pair has the pixels of its twin's
    signed_samples.py dcmtk FOLDER        every PNG picture of the judged files within 1 of dcmtk's
                                          picture of the same frame, given the window over the values'
                                          range (padding left out) that numpy reads from the samples,
                                          and no modality transform (-M)
Prints nothing when everything matches.

Twin pairs, each a file and its twin with the same values (signed ones sign-extended in the twin):
    r12        signed 12 bits stored in 16, a ramp from -200 to 900 with a Pixel Padding Value of -2000
               on a band of pixels, stored with zeros above Bits Stored
    r15        signed 15 bits stored in 16, the whole range, zeros above
    r9         signed 9 bits stored in 16, bits above that do not repeat the sign
    be12       r12 in explicit VR big endian
    mf12       three frames of signed 12 bits, pixels twice as high as wide, zeros above
    hb15       signed 12 bits ending at bit 15 (High Bit 15) over low bits in use, against the values at
               bit 0 and sign-extended
    u12        unsigned 12 bits stored in 16 under bits in use (at random)
    pal12      PALETTE COLOR indices of 12 bits stored in 16 under bits in use, tables of 4096 entries
    jls15      r15 coded by dcmcjpls (JPEG-LS lossless), against r15's twin
    jpl12      mf12 coded by dcmcjpeg (JPEG lossless, first-order prediction), against mf12's twin
    s24        signed 24 bits stored in 32, a ramp from -3 000 000 to 5 000 000, zeros above
Judged by dcmtk: r12, r15, r9, hb15, u12, jls15 and s24 as stored, a signed 8-bit value stored in 16
bits with zeros above (s8), a signed 12-bit file with a Modality LUT Sequence (mlut), and signed
samples of values from -1000 to 2000 with a band of Pixel Padding Value -2000 written as US 0xF830
(not CT, whose padding is read as SS anyway): 16 bits (pad16) and 12 bits with zeros above (pad12) in
explicit VR, and 12 bits in implicit VR (pad12i), where Pixel Representation makes the value SS.
"""
import glob
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.sequence import Sequence
from PIL import Image

warnings.simplefilter("ignore")

PAIRS = ["r12", "r15", "r9", "be12", "mf12", "hb15", "u12", "pal12", "jls15", "jpl12", "s24"]
JUDGED = ["r12_stored", "r15_stored", "r9_stored", "hb15_stored", "u12_stored", "jls15_stored", "s24_stored",
          "s8_stored", "mlut_stored", "pad16_stored", "pad12_stored", "pad12i_stored"]


def grey_file(rows, cols, bits, signed, words, frames=1, high_bit=None, allocated=16):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = pydicom.uid.generate_uid()
    meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = pydicom.uid.generate_uid(), pydicom.uid.generate_uid()
    ds.Modality, ds.PatientName, ds.PatientSex, ds.StudyDate = "OT", "Twin^Samples", "F", "20240102"
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = rows, cols, 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored = allocated, bits
    ds.HighBit = bits - 1 if high_bit is None else high_bit
    ds.PixelRepresentation = int(signed)
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.PixelData = np.asarray(words, dtype="<u%d" % (allocated // 8)).tobytes()
    return ds


def ramp(shape, lo, hi):
    return np.linspace(lo, hi, int(np.prod(shape))).round().astype(np.int64).reshape(shape)


def stored(values, bits, above=0, low_bit=0, below=0, allocated=16):
    """Samples holding the values in `bits` bits from low_bit up, `above` and `below` in the others."""
    field = ((1 << bits) - 1) << low_bit
    return (((values.astype(np.int64) << low_bit) & field) | (above & ~field & ((1 << allocated) - 1))
            | (below & ((1 << low_bit) - 1))).astype(np.uint16 if allocated == 16 else np.uint32)


def extended(values, allocated=16):
    return (values.astype(np.int64) & ((1 << allocated) - 1)).astype(np.uint16 if allocated == 16 else np.uint32)


def save(ds, folder, name):
    ds.save_as(os.path.join(folder, name + ".dcm"), write_like_original=False)


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise SystemExit("%s failed: %s" % (command[0], done.stderr.strip()))


def make(folder):
    def twin(name, ds_stored, ds_twin):
        save(ds_stored, folder, name + "_stored")
        save(ds_twin, folder, name + "_twin")

    r12 = ramp((64, 96), -200, 900)
    r12[20:24, :] = -2000
    a, b = grey_file(64, 96, 12, True, stored(r12, 12)), grey_file(64, 96, 12, True, extended(r12))
    for ds in (a, b):
        ds.PixelPaddingValue = -2000
        ds["PixelPaddingValue"].VR = "SS"
    twin("r12", a, b)
    r15 = ramp((64, 96), -(1 << 14), (1 << 14) - 1)
    twin("r15", grey_file(64, 96, 15, True, stored(r15, 15)), grey_file(64, 96, 15, True, extended(r15)))
    r9 = ramp((48, 80), -256, 255)
    twin("r9", grey_file(48, 80, 9, True, stored(r9, 9, above=0x5A00)), grey_file(48, 80, 9, True, extended(r9)))

    be = pydicom.dcmread(os.path.join(folder, "r12_stored.dcm"))
    be.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRBigEndian
    be.is_little_endian = False
    be.PixelData = np.frombuffer(be.PixelData, "<u2").astype(">u2").tobytes()
    save(be, folder, "be12_stored")
    save(pydicom.dcmread(os.path.join(folder, "r12_twin.dcm")), folder, "be12_twin")

    mf = ramp((3, 40, 48), -1500, 1800)
    mf[1] = mf[1][::-1]
    a, b = (grey_file(40, 48, 12, True, words, frames=3) for words in (stored(mf, 12), extended(mf)))
    for ds in (a, b):
        ds.PixelAspectRatio = [2, 1]
    twin("mf12", a, b)

    hb = ramp((64, 96), -2048, 2047)
    twin("hb15", grey_file(64, 96, 12, True, stored(hb, 12, low_bit=4, below=0x9), high_bit=15),
         grey_file(64, 96, 12, True, extended(hb)))
    u12 = ramp((64, 96), 5, 4095)
    above = np.random.default_rng(12).integers(0, 16, size=u12.shape) << 12
    twin("u12", grey_file(64, 96, 12, False, stored(u12, 12) | above.astype(np.uint16)),
         grey_file(64, 96, 12, False, u12.astype(np.uint16)))

    pal = ramp((48, 64), 0, 4095)
    a, b = (grey_file(48, 64, 12, False, words) for words in (stored(pal, 12) | above[:48, :64].astype(np.uint16),
                                                              pal.astype(np.uint16)))
    for ds in (a, b):
        ds.PhotometricInterpretation = "PALETTE COLOR"
        for colour, lut in (("Red", np.arange(4096) * 16), ("Green", 65535 - np.arange(4096) * 16),
                            ("Blue", (np.arange(4096) % 256) * 256)):
            setattr(ds, colour + "PaletteColorLookupTableDescriptor", [4096, 0, 16])
            ds[colour + "PaletteColorLookupTableDescriptor"].VR = "US"
            setattr(ds, colour + "PaletteColorLookupTableData", lut.astype("<u2").tobytes())
            ds[colour + "PaletteColorLookupTableData"].VR = "OW"
    twin("pal12", a, b)

    # Coded copies of samples with zeros above, which their decoders give back so.
    run(["dcmcjpls", os.path.join(folder, "r15_stored.dcm"), os.path.join(folder, "jls15_stored.dcm")])
    save(pydicom.dcmread(os.path.join(folder, "r15_twin.dcm")), folder, "jls15_twin")
    run(["dcmcjpeg", "+e1", os.path.join(folder, "mf12_stored.dcm"), os.path.join(folder, "jpl12_stored.dcm")])
    save(pydicom.dcmread(os.path.join(folder, "mf12_twin.dcm")), folder, "jpl12_twin")

    s24 = ramp((48, 64), -3000000, 5000000)
    twin("s24", grey_file(48, 64, 24, True, stored(s24, 24, allocated=32), allocated=32),
         grey_file(48, 64, 24, True, extended(s24, allocated=32), allocated=32))

    values = ramp((64, 96), -1000, 2000)
    values[30:34, :] = -2000
    for name, bits, implicit in (("pad16", 16, False), ("pad12", 12, False), ("pad12i", 12, True)):
        ds = grey_file(64, 96, bits, True, stored(values, bits))
        ds.PixelPaddingValue = 0xF830
        ds["PixelPaddingValue"].VR = "US"
        if implicit:
            ds.file_meta.TransferSyntaxUID = pydicom.uid.ImplicitVRLittleEndian
            ds.is_implicit_VR = True
        save(ds, folder, name + "_stored")

    s8 = ramp((48, 64), -128, 127)
    save(grey_file(48, 64, 8, True, stored(s8, 8)), folder, "s8_stored")
    mlut = ramp((64, 64), -2048, 2047)
    ds = grey_file(64, 64, 12, True, stored(mlut, 12))
    item = pydicom.Dataset()
    item.LUTDescriptor = [4096, -2048 & 0xFFFF, 16]
    item["LUTDescriptor"].VR = "US"
    item.ModalityLUTType = "HU"
    item.LUTData = list(range(0, 4096 * 4, 4))
    item["LUTData"].VR = "US"
    ds.ModalityLUTSequence = Sequence([item])
    save(ds, folder, "mlut_stored")


def pixels(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.int64)


def video_frames(path):
    done = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          capture_output=True, timeout=300)
    if done.returncode != 0:
        return None
    return np.frombuffer(done.stdout, np.uint8)


def outputs(folder, name, ext):
    if ext == "wmv":
        return [os.path.join(folder, name + ".wmv")]
    return sorted(glob.glob(os.path.join(folder, glob.escape(name) + "_dcm*." + ext)))


def twins(folder, ext):
    for pair in PAIRS:
        mine, theirs = outputs(folder, pair + "_stored", ext), outputs(folder, pair + "_twin", ext)
        if not mine or len(mine) != len(theirs):
            print("%s: %d outputs against %d of its twin" % (pair, len(mine), len(theirs)))
            continue
        for a, b in zip(mine, theirs):
            if ext == "wmv":
                fa, fb = video_frames(a), video_frames(b)
                same = fa is not None and fb is not None and fa.shape == fb.shape and np.array_equal(fa, fb)
            else:
                pa, pb = pixels(a), pixels(b)
                same = pa.shape == pb.shape and np.array_equal(pa, pb)
            if not same:
                print("%s differs from %s" % (os.path.basename(a), os.path.basename(b)))


def dcmtk_tool(path):
    syntax = str(pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID)
    return "dcml2pnm" if syntax in ("1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81") else "dcmj2pnm"


def stored_values(path, scratch):
    """The values of the file's samples, its padding left out: Bits Stored bits ending at High Bit, signed
    by Pixel Representation, read in numpy from the native samples (dcmtk decodes coded ones). The Pixel
    Padding Value is the value of its low Bits Stored bits, read as a sample's are: -2000 written as US
    0xF830 on signed samples is -2000."""
    ds = pydicom.dcmread(path)
    if ds.file_meta.TransferSyntaxUID.is_compressed:
        native = os.path.join(scratch, "native.dcm")
        decoder = "dcmdjpls" if dcmtk_tool(path) == "dcml2pnm" else "dcmdjpeg"
        subprocess.run([decoder, path, native], check=True, capture_output=True, timeout=300)
        ds = pydicom.dcmread(native)
    order = "<" if ds.is_little_endian else ">"
    words = np.frombuffer(ds.PixelData, "%su%d" % (order, ds.BitsAllocated // 8)).astype(np.int64)
    bits, low = int(ds.BitsStored), int(ds.HighBit) + 1 - int(ds.BitsStored)

    def value(numbers):
        numbers = numbers & ((1 << bits) - 1)
        return (numbers ^ (1 << (bits - 1))) - (1 << (bits - 1)) if ds.PixelRepresentation == 1 else numbers

    values = value(words >> low)
    if "PixelPaddingValue" in ds:
        values = values[values != value(int(ds.PixelPaddingValue))]
    return values


def dcmtk(folder):
    """The default window is the values' range: centre min + (max - min) / 2 (toward zero), width
    max - min + 1, given to dcmtk (+Ww)."""
    with tempfile.TemporaryDirectory() as scratch:
        reference = os.path.join(scratch, "dcmtk.png")
        for name in JUDGED:
            path = os.path.join(folder, name + ".dcm")
            values = stored_values(path, scratch)
            lo, hi = int(values.min()), int(values.max())
            window = [str(lo + (hi - lo) // 2), str(hi - lo + 1)]
            pictures = outputs(folder, name, "png")
            if not pictures:
                print("%s: no picture" % name)
            for frame, picture in enumerate(pictures, 1):
                command = [dcmtk_tool(path), "+on", "+Ww"] + window + ["-M", "+F", str(frame), path, reference]
                done = subprocess.run(command, capture_output=True, text=True, timeout=300)
                if done.returncode != 0:
                    print("%s failed on %s: %s" % (command[0], name, done.stderr.strip()))
                    continue
                got, want = pixels(picture)[:, :, 0], pixels(reference)[:, :, 0]
                if got.shape != want.shape or np.abs(got - want).max() > 1:
                    print("%s differs from dcmtk's picture by up to %s" % (
                        os.path.basename(picture), "?" if got.shape != want.shape else np.abs(got - want).max()))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "twins":
        twins(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "dcmtk":
        dcmtk(sys.argv[2])
    else:
        raise SystemExit("unknown command " + sys.argv[1])
