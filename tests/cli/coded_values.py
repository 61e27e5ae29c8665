#!/usr/bin/python3
"""Codings that write grey samples at another precision than the input's, palette colour through the lossy
codings, and 8-bit grey in JPEG 2000: fixtures and independent judges of what the program wrote.

Usage:
    coded_values.py make FOLDER
        signed/r13.dcm    a signed 13-bit ramp in 16 bits, -4096 to 4095, stored with zeros above High Bit
        signed/jls15.dcm  signed 15 bits in 16, mostly negative, coded by dcmcjpls (JPEG-LS lossless), whose
                          decoders give its samples with zeros above High Bit
        jpl/jpl13.dcm, jpl/jpl15.dcm   both coded by dcmcjpeg (JPEG lossless), which decode so too
        palette/pal8.dcm, palette/pal16.dcm   PALETTE COLOR indices of 8 and 16 bits, tables of 16-bit entries
        grey8/grey8.dcm   8-bit MONOCHROME2
    coded_values.py values SOURCES [OUTPUTS SUFFIX [painted|near]]...
        every OUTPUTS/NAME<SUFFIX>.dcm holds the values of SOURCES/NAME.dcm, as pydicom decodes it and as
        dcmtk (JPEG, JPEG-LS) or GDCM (JPEG 2000) decodes it to native samples, each read with the Bits
        Stored, High Bit and Pixel Representation of the file it is in; with "painted", outside the
        rectangle 0 0 9 9; with "near" (a lossy coding), within 1/64 of the values' range
    coded_values.py palette SOURCES [OUTPUTS SUFFIX]...
        every OUTPUTS/NAME<SUFFIX>.dcm is unsigned three-sample colour without palette tables, whose colours
        pydicom decodes above 40 dB against those the source's tables give its indices
    coded_values.py grey8 SOURCES [OUTPUTS SUFFIX PHOTOMETRIC]...
        every OUTPUTS/NAME<SUFFIX>.dcm is labelled PHOTOMETRIC with three samples per pixel, each frame's
        JPEG 2000 code stream has three components, and pydicom decodes three components within 2 of each
        other and above 40 dB against the source's grey
Prints nothing when everything matches.
"""
import os
import subprocess
import sys
import tempfile
import warnings

import gdcm
import numpy as np
import pydicom
from pydicom.encaps import generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pixeldata"))
sys.path.insert(0, HERE)
from dicom_files import new_secondary_capture  # noqa: E402
import palette_tables  # noqa: E402

warnings.simplefilter("ignore")
# GDCM, pydicom's decoder here, questions the label of near-lossless JPEG-LS coded with no error allowed;
# what it decodes is judged.
gdcm.Trace.ErrorOff()


def grey_file(path, values, bits, signed):
    ds = new_secondary_capture(ExplicitVRLittleEndian)
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.PatientName, ds.PatientID = "Coded^Values", "CV1"
    ds.Rows, ds.Columns = values.shape
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated = 8 if bits <= 8 else 16
    ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits - 1, int(signed)
    ds.PixelData = (values.astype(np.int64) & ((1 << bits) - 1)).astype(
        np.uint8 if bits <= 8 else "<u2").tobytes()
    ds.save_as(path, write_like_original=False)


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise SystemExit("%s failed: %s" % (command[0], done.stderr.strip()))


def make(folder):
    for sub in ("signed", "jpl", "palette", "grey8"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    signed, jpl = os.path.join(folder, "signed"), os.path.join(folder, "jpl")
    r13 = np.linspace(-4096, 4095, 64 * 64).round().astype(np.int64).reshape(64, 64)
    grey_file(os.path.join(signed, "r13.dcm"), r13, 13, True)
    noise = np.random.default_rng(15).integers(-400, 400, (128, 128))
    v15 = (np.add.outer(np.arange(128), np.arange(128)) * 100 - 16384 + noise).clip(-16384, 16383)
    with tempfile.TemporaryDirectory() as scratch:
        native = os.path.join(scratch, "n15.dcm")
        grey_file(native, v15, 15, True)
        run(["dcmcjpls", native, os.path.join(signed, "jls15.dcm")])
        run(["dcmcjpeg", "+e1", native, os.path.join(jpl, "jpl15.dcm")])
    run(["dcmcjpeg", "+e1", os.path.join(signed, "r13.dcm"), os.path.join(jpl, "jpl13.dcm")])

    palette = os.path.join(folder, "palette")
    palette_tables.mapped_file("pal8.dcm", palette, 8, 16, 0, 256)
    palette_tables.mapped_file("pal16.dcm", palette, 16, 16, 100, 1000)

    grey = np.add.outer(np.arange(48) * 3, np.arange(64) * 2) + np.random.default_rng(8).integers(0, 40, (48, 64))
    grey_file(os.path.join(folder, "grey8", "grey8.dcm"), grey.clip(0, 255), 8, False)


def as_values(ds, samples):
    """The values of samples as the data set reads them."""
    bits, low = int(ds.BitsStored), int(ds.HighBit) + 1 - int(ds.BitsStored)
    words = np.asarray(samples).reshape(-1).astype(np.int64) & ((1 << int(ds.BitsAllocated)) - 1)
    values = (words >> low) & ((1 << bits) - 1)
    if ds.PixelRepresentation == 1:
        values = (values ^ (1 << (bits - 1))) - (1 << (bits - 1))
    return values


def native_values(path):
    ds = pydicom.dcmread(path)
    return as_values(ds, np.frombuffer(ds.PixelData, "<u2" if ds.BitsAllocated == 16 else np.uint8))


def independent_decoder(path, scratch):
    """The values dcmtk or GDCM decodes the coded file to, read with the header it writes; or a message."""
    syntax = str(pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID)
    native = os.path.join(scratch, "native.dcm")
    if syntax.startswith("1.2.840.10008.1.2.4.9"):
        name, command = "GDCM", ["gdcmconv", "--raw", path, native]
    else:
        tool = "dcmdjpls" if syntax.startswith("1.2.840.10008.1.2.4.8") else "dcmdjpeg"
        name, command = "dcmtk", [tool, path, native]
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if done.returncode != 0 or not os.path.isfile(native):
        return name, "%s failed: %s" % (command[0], done.stderr.strip())
    values = native_values(native)
    os.remove(native)
    return name, values


def pydicom_values(path):
    ds = pydicom.dcmread(path)
    return as_values(ds, ds.pixel_array)


def values(sources, *cases):
    cases = list(cases)
    with tempfile.TemporaryDirectory() as scratch:
        while cases:
            outputs, suffix = cases[0], cases[1]
            extra = cases[2] if len(cases) > 2 and cases[2] in ("painted", "near") else ""
            cases = cases[3 if extra else 2:]
            for name in sorted(n for n in os.listdir(sources) if n.endswith(".dcm")):
                want = pydicom_values(os.path.join(sources, name)).reshape(-1)
                path = os.path.join(outputs, name[:-4] + suffix + ".dcm")
                if not os.path.isfile(path):
                    print("%s: not written" % path)
                    continue
                keep = np.ones(want.shape, bool)
                tolerance = (int(want.max()) - int(want.min())) // 64 if extra == "near" else 0
                if extra == "painted":
                    columns = int(pydicom.dcmread(path, stop_before_pixels=True).Columns)
                    keep.reshape(-1, columns)[:10, :10] = False
                for judge, got in (("pydicom", pydicom_values(path)), independent_decoder(path, scratch)):
                    if isinstance(got, str):
                        print("%s: %s" % (path, got))
                    elif got.shape != want.shape:
                        print("%s: %s reads %d samples, not %d" % (path, judge, got.size, want.size))
                    elif ((np.abs(got - want) > tolerance) & keep).any():
                        off = (np.abs(got - want) > tolerance) & keep
                        first = np.argmax(off)
                        print("%s: %s reads %d values otherwise, the first %d for %d" % (
                            path, judge, int(off.sum()), got[first], want[first]))


def outputs_of(sources, cases, width):
    """(source path, output path, extra arguments) of every case of `width` arguments."""
    for at in range(0, len(cases), width):
        outputs, suffix = cases[at], cases[at + 1]
        for name in sorted(n for n in os.listdir(sources) if n.endswith(".dcm")):
            yield os.path.join(sources, name), os.path.join(outputs, name[:-4] + suffix + ".dcm"), cases[at + 2:at + width]


def psnr(got, want):
    mse = np.mean((got.astype(np.float64) - want) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def palette(sources, *cases):
    from pydicom.pixel_data_handlers.util import convert_color_space
    for source, path, _ in outputs_of(sources, cases, 2):
        if not os.path.isfile(path):
            print("%s: not written" % path)
            continue
        ds = pydicom.dcmread(path)
        photometric = str(ds.PhotometricInterpretation)
        if ds.SamplesPerPixel != 3 or ds.PixelRepresentation != 0 or photometric == "PALETTE COLOR":
            print("%s: %s, %d samples, pixel representation %d" % (
                path, photometric, ds.SamplesPerPixel, ds.PixelRepresentation))
            continue
        tables = [k for k in ("PaletteColorLookupTableDescriptor", "PaletteColorLookupTableData")
                  for c in palette_tables.COLOURS if c + k in ds]
        if tables:
            print("%s: keeps palette tables" % path)
        got = ds.pixel_array
        # The JPEG 2000 decoder undoes YBR_RCT and YBR_ICT itself.
        if photometric in ("YBR_FULL", "YBR_FULL_422"):
            got = convert_color_space(got, photometric, "RGB")
        want = palette_tables.expected_colours(pydicom.dcmread(source))
        if got.shape != want.shape or psnr(got, want) <= 40.0:
            print("%s: colours %s against the palette's" % (
                path, "of shape %s" % (got.shape,) if got.shape != want.shape else "at %.1f dB" % psnr(got, want)))


def components(frame):
    """Csiz of a JPEG 2000 code stream's SIZ marker segment."""
    at = frame.find(b"\xff\x51")
    return int.from_bytes(frame[at + 38:at + 40], "big") if at >= 0 else 0


def grey8(sources, *cases):
    for source, path, (photometric,) in outputs_of(sources, cases, 3):
        if not os.path.isfile(path):
            print("%s: not written" % path)
            continue
        ds = pydicom.dcmread(path)
        if ds.SamplesPerPixel != 3 or ds.PhotometricInterpretation != photometric:
            print("%s: %s with %d samples per pixel" % (path, ds.PhotometricInterpretation, ds.SamplesPerPixel))
        counts = {components(frame) for frame in generate_pixel_data_frame(ds.PixelData)}
        if counts != {3}:
            print("%s: code streams of %s components" % (path, sorted(counts)))
        got = ds.pixel_array.astype(np.int64)
        want = pydicom.dcmread(source).pixel_array.astype(np.int64)
        if got.shape != want.shape + (3,):
            print("%s: pydicom reads %s" % (path, got.shape))
            continue
        spread = max(np.abs(got[..., 0] - got[..., 1]).max(), np.abs(got[..., 1] - got[..., 2]).max())
        if spread > 2 or psnr(got[..., 1], want) <= 40.0:
            print("%s: components up to %d apart, %.1f dB against the grey" % (path, spread, psnr(got[..., 1], want)))


if __name__ == "__main__":
    {"make": make, "values": values, "palette": palette, "grey8": grey8}[sys.argv[1]](*sys.argv[2:])
