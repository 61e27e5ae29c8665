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
        noise/noise8.dcm, noise/noise16.dcm, noise/rgb8.dcm   uniform noise over every value: 8- and 16-bit
                          grey, 128 x 128, and 8-bit RGB, 64 x 64, which code larger than their samples
        noisejls/...      the same three coded by dcmcjpls (JPEG-LS lossless)
        wrap/full12.dcm   signed 12 bits over their whole range, 512 x 512: a ramp from -2048 to 2047 above
                          smooth waves clipped at both ends below, with noise, so that many samples sit at
                          -2048 and 2047 (which lossy JPEG of the two's complement patterns makes neighbours)
                          and the values cross 0 everywhere
        wrap/full8.dcm    the same in signed 8 bits, 128 x 128
        wrap/ct12.dcm     signed 12 bits well inside their range (air at -1000, tissue around 40, bone at
                          1200), 128 x 128
        lossyjpeg/full12j.dcm, lossyjpeg/full8j.dcm, lossyjpeg/ct12j.dcm   the like in lossy JPEG (extended
                          12-bit, baseline 8-bit), coded by dcmcjpeg from the two's complement patterns
                          labelled unsigned, then labelled signed again
    coded_values.py values SOURCES [OUTPUTS SUFFIX [painted|near]]...
        every OUTPUTS/NAME<SUFFIX>.dcm holds the values of SOURCES/NAME.dcm, as pydicom decodes it and as
        dcmtk (JPEG, JPEG-LS) or GDCM (JPEG 2000) decodes it to native samples, each read with the Bits
        Stored, High Bit and Pixel Representation of the file it is in; with "painted", outside the
        rectangle 0 0 9 9; with "near" (a lossy coding), within 1/64 of the values' range
    coded_values.py wrap SOURCES [OUTPUTS SUFFIX [painted]]...
        every OUTPUTS/NAME<SUFFIX>.dcm of a lossy JPEG request on signed samples: pydicom, dcmtk (dcmdjpeg)
        and GDCM (gdcmconv --raw) read no value at the other end of its range (none more than a quarter of
        the range away from the source's); files named full* are coded lossless, their values exact where
        the source is not lossy itself (within 1/64 of the range where it is), and ct* lossy (within
        1/64); the transfer syntax names the process of every frame's stream (SOF0 8-bit baseline, SOF0
        or SOF1 extended, SOF3 lossless), and Lossy Image Compression (0028,2110) and its method
        (0028,2114) are those of the source for a lossless output, "01" and one more ISO_10918_1 for a
        lossy one; with "painted", outside the rectangle 0 0 9 9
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

    noise = os.path.join(folder, "noise")
    os.makedirs(noise, exist_ok=True)
    rng = np.random.default_rng(80)
    grey_file(os.path.join(noise, "noise8.dcm"), rng.integers(0, 256, (128, 128)), 8, False)
    grey_file(os.path.join(noise, "noise16.dcm"), rng.integers(0, 65536, (128, 128)), 16, False)
    rgb = new_secondary_capture(ExplicitVRLittleEndian)
    rgb.StudyInstanceUID, rgb.SeriesInstanceUID = generate_uid(), generate_uid()
    rgb.PatientName, rgb.PatientID = "Coded^Values", "CV1"
    rgb.Rows = rgb.Columns = 64
    rgb.SamplesPerPixel, rgb.PhotometricInterpretation, rgb.PlanarConfiguration = 3, "RGB", 0
    rgb.BitsAllocated, rgb.BitsStored, rgb.HighBit, rgb.PixelRepresentation = 8, 8, 7, 0
    rgb.PixelData = rng.integers(0, 256, (64, 64, 3)).astype(np.uint8).tobytes()
    rgb.save_as(os.path.join(noise, "rgb8.dcm"), write_like_original=False)
    coded = os.path.join(folder, "noisejls")
    os.makedirs(coded, exist_ok=True)
    for name in ("noise8.dcm", "noise16.dcm", "rgb8.dcm"):
        run(["dcmcjpls", os.path.join(noise, name), os.path.join(coded, name)])

    wrap, lossy = os.path.join(folder, "wrap"), os.path.join(folder, "lossyjpeg")
    for sub in (wrap, lossy):
        os.makedirs(sub, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for name, values, bits, process in (("full12", full_range(512, 12, 1), 12, None),
                                            ("full8", full_range(128, 8, 2), 8, None),
                                            ("ct12", ct_like(128, 3), 12, None),
                                            ("full12j", full_range(256, 12, 4), 12, "+ee"),
                                            ("full8j", full_range(128, 8, 5), 8, "+eb"),
                                            ("ct12j", ct_like(128, 6), 12, "+ee")):
            if process is None:
                grey_file(os.path.join(wrap, name + ".dcm"), values, bits, True)
                continue
            # dcmcjpeg codes signed samples otherwise (rescaled to unsigned): it is given their patterns.
            patterns = os.path.join(scratch, name + ".dcm")
            grey_file(patterns, values, bits, False)
            path = os.path.join(lossy, name + ".dcm")
            run(["dcmcjpeg", process, patterns, path])
            ds = pydicom.dcmread(path)
            ds.PixelRepresentation = 1
            ds.save_as(path)


def full_range(size, bits, seed):
    """Signed values over their whole range: a ramp above, waves clipped at both ends below, with noise."""
    lo, hi = -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    y, x = np.mgrid[0:size, 0:size] / size
    waves = 1.4 * hi * np.sin(2 * np.pi * (1.5 * x + y)) * np.cos(np.pi * y)
    values = np.where(y < 0.5, lo + (hi - lo) * x, waves)
    values = values + np.random.default_rng(seed).normal(0, (hi - lo) / 400, (size, size))
    return values.round().clip(lo, hi).astype(np.int64)


def ct_like(size, seed):
    """Signed 12-bit values well inside their range: air, tissue with a slope through 0, and bone."""
    y, x = np.mgrid[0:size, 0:size] - size / 2
    values = np.where(x ** 2 + y ** 2 < (0.43 * size) ** 2, 40 + 50 * x / size, -1000.0)
    values = np.where((x + size / 6) ** 2 + (y - size / 10) ** 2 < (size / 12) ** 2, 1200, values)
    values = values + np.random.default_rng(seed).normal(0, 15, values.shape)
    return values.round().astype(np.int64)


def as_values(ds, samples):
    """The values of samples as the data set reads them."""
    bits, low = int(ds.BitsStored), int(ds.HighBit) + 1 - int(ds.BitsStored)
    words = np.asarray(samples).reshape(-1).astype(np.int64) & ((1 << int(ds.BitsAllocated)) - 1)
    values = (words >> low) & ((1 << bits) - 1)
    if ds.PixelRepresentation == 1:
        values = (values ^ (1 << (bits - 1))) - (1 << (bits - 1))
    return values


def native_values(path):
    """The values of a native file, colour samples interleaved by pixel whatever its planar configuration."""
    ds = pydicom.dcmread(path)
    samples = np.frombuffer(ds.PixelData, "<u2" if ds.BitsAllocated == 16 else np.uint8)
    if int(ds.get("SamplesPerPixel", 1)) > 1 and int(ds.get("PlanarConfiguration", 0)) == 1:
        samples = samples.reshape(int(ds.SamplesPerPixel), -1).T
    return as_values(ds, samples)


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
                    header = pydicom.dcmread(path, stop_before_pixels=True)
                    keep.reshape(int(header.Rows), int(header.Columns), -1)[:10, :10] = False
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


JPEG_PROCESSES = {"1.2.840.10008.1.2.4.50": {(0xC0, 8)}, "1.2.840.10008.1.2.4.51": {(0xC0, 8), (0xC1, 8), (0xC1, 12)},
                  "1.2.840.10008.1.2.4.70": {(0xC3, p) for p in range(2, 17)}}


def frame_process(frame):
    """(SOF marker, precision) of a JPEG stream's frame header."""
    at = 2
    while at + 4 <= len(frame) and frame[at] == 0xFF:
        marker, length = frame[at + 1], int.from_bytes(frame[at + 2:at + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            return marker, frame[at + 4]
        at += 2 + length
    return None


def quiet_pydicom_values(path):
    """pydicom_values, with GDCM's messages on standard error left out: its libraries report each build
    they try on a 12-bit lossy stream before the one that decodes it, and what it decodes is judged."""
    sys.stderr.flush()
    kept = os.dup(2)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 2)
    try:
        return pydicom_values(path)
    finally:
        os.dup2(kept, 2)
        os.close(kept)


def lossy_label(ds):
    """Lossy Image Compression (0028,2110) and the list of its methods (0028,2114)."""
    methods = ds.get("LossyImageCompressionMethod")
    if methods is None:
        methods = []
    elif not isinstance(methods, pydicom.multival.MultiValue):
        methods = [methods]
    return ds.get("LossyImageCompression"), [str(m) for m in methods]


def wrap(sources, *cases):
    cases = list(cases)
    with tempfile.TemporaryDirectory() as scratch:
        while cases:
            outputs, suffix = cases[0], cases[1]
            painted = len(cases) > 2 and cases[2] == "painted"
            cases = cases[3 if painted else 2:]
            for name in sorted(n for n in os.listdir(sources) if n.endswith(".dcm")):
                source = pydicom.dcmread(os.path.join(sources, name))
                path = os.path.join(outputs, name[:-4] + suffix + ".dcm")
                if not os.path.isfile(path):
                    print("%s: not written" % path)
                    continue
                ds = pydicom.dcmread(path)
                syntax = str(ds.file_meta.TransferSyntaxUID)
                lossless = syntax == "1.2.840.10008.1.2.4.70"
                if name.startswith("full") != lossless:
                    print("%s: coded in %s" % (path, syntax))
                processes = {frame_process(f) for f in generate_pixel_data_frame(ds.PixelData)}
                if not processes <= JPEG_PROCESSES.get(syntax, set()):
                    print("%s: streams of processes %s under %s" % (path, sorted(processes), syntax))
                label, before = lossy_label(ds), lossy_label(source)
                want = before if lossless else ("01", before[1] + ["ISO_10918_1"])
                if label != want:
                    print("%s: (0028,2110) and (0028,2114) %s where %s was wanted" % (path, label, want))
                values = quiet_pydicom_values(os.path.join(sources, name)).reshape(-1)
                span = int(values.max()) - int(values.min())
                exact = lossless and not source.file_meta.TransferSyntaxUID.is_compressed
                tolerance = 0 if exact else span // 64
                keep = np.ones(values.shape, bool)
                if painted:
                    keep.reshape(-1, int(ds.Columns))[:10, :10] = False
                for judge, got in (("pydicom", quiet_pydicom_values(path)), independent_decoder(path, scratch),
                                   gdcm_values(path, scratch)):
                    if isinstance(got, str):
                        print("%s: %s" % (path, got))
                        continue
                    if got.shape != values.shape:
                        print("%s: %s reads %d samples, not %d" % (path, judge, got.size, values.size))
                        continue
                    error = np.abs(got - values) * keep
                    if error.max() > tolerance:
                        print("%s: %s reads %d values more than %d off, %d more than a quarter of the range"
                              % (path, judge, int((error > tolerance).sum()), tolerance,
                                 int((error > span // 4).sum())))


def gdcm_values(path, scratch):
    """The values GDCM decodes the coded file to, read with the header it writes; or a message."""
    native = os.path.join(scratch, "gdcm.dcm")
    done = subprocess.run(["gdcmconv", "--raw", path, native], capture_output=True, text=True, timeout=300)
    if done.returncode != 0 or not os.path.isfile(native):
        return "GDCM", "gdcmconv failed: %s" % done.stderr.strip()
    values = native_values(native)
    os.remove(native)
    return "GDCM", values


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
    {"make": make, "values": values, "palette": palette, "grey8": grey8, "wrap": wrap}[sys.argv[1]](*sys.argv[2:])
