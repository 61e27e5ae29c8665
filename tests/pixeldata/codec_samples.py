#!/usr/bin/python3
"""Writes the JPEG 2000 and JPEG-LS frames of pydicom's sample files and the pixels
pydicom (decoding through GDCM) gives for them.

Usage: codec_samples.py OUTDIR

For each sample: OUTDIR/<name>.<frame>.bin (the frame's code stream, fragments joined),
OUTDIR/<name>.raw (pydicom's pixel_array of all frames: samples interleaved by pixel,
little endian, 1 byte for 8 bits allocated, else 2) and one line in OUTDIR/manifest.txt:
    name codec frames rows columns samples bits_allocated planar lossless signed
codec is j2k or jls. A sample GDCM cannot decode is listed with frames 0 and no raw file.

Besides pydicom's samples: generated native files compressed by dcmtk's dcmcjpls with
each JPEG-LS interleave mode (none, line, sample), named dcmcjpls_*; their reference is
the native file's pixels.
"""
import contextlib
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.encaps import generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian

from dicom_files import new_secondary_capture

warnings.simplefilter("ignore")
SAMPLES = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
CODECS = {
    "1.2.840.10008.1.2.4.80": ("jls", 1), "1.2.840.10008.1.2.4.81": ("jls", 0),
    "1.2.840.10008.1.2.4.90": ("j2k", 1), "1.2.840.10008.1.2.4.91": ("j2k", 0),
    "1.2.840.10008.1.2.4.201": ("j2k", 1), "1.2.840.10008.1.2.4.202": ("j2k", 1),
    "1.2.840.10008.1.2.4.203": ("j2k", 0),
}


@contextlib.contextmanager
def gdcm_errors(report):
    """GDCM prints its failures on the process's own stderr, and may still hand back
    a buffer it never filled: what it printed is appended to report."""
    saved = os.dup(2)
    with tempfile.TemporaryFile() as log:
        os.dup2(log.fileno(), 2)
        try:
            yield
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            log.seek(0)
            report.append(log.read())


def native_file(path, pixels, bits, planar=0):
    """A native explicit little endian Secondary Capture file of these pixels."""
    ds = new_secondary_capture(ExplicitVRLittleEndian)
    ds.Rows, ds.Columns = pixels.shape[0], pixels.shape[1]
    colour = pixels.ndim == 3
    ds.SamplesPerPixel = 3 if colour else 1
    ds.PhotometricInterpretation = "RGB" if colour else "MONOCHROME2"
    if colour:
        ds.PlanarConfiguration = planar
    ds.BitsAllocated = 8 if bits <= 8 else 16
    ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits - 1, 0
    data = pixels.transpose(2, 0, 1) if colour and planar else pixels
    ds.PixelData = np.ascontiguousarray(data).astype("<u1" if bits <= 8 else "<u2").tobytes()
    ds.save_as(path, write_like_original=False)


def dcmtk_streams(out, lines):
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:21, 0:27]
    rgb = np.stack([(x * 9 + y) % 256, (y * 12) % 256, (x * y) % 256], axis=2).astype(np.uint8)
    rgb[5:9, 3:20] = rng.integers(0, 256, (4, 17, 3), dtype=np.uint8)
    grey12 = ((x * 150 + y * 40) % 4096).astype(np.uint16)
    cases = [("rgb_none", rgb, 8, "+in"), ("rgb_line", rgb, 8, "+il"), ("rgb_sample", rgb, 8, "+is"),
             ("grey12", grey12, 12, "+il")]
    for tag, pixels, bits, mode in cases:
        name = "dcmcjpls_" + tag
        src = os.path.join(out, name + ".src.dcm")
        dst = os.path.join(out, name + ".dcm")
        native_file(src, pixels, bits)
        subprocess.run(["dcmcjpls", mode, src, dst], check=True)
        ds = pydicom.dcmread(dst)
        frame = next(generate_pixel_data_frame(ds.PixelData, 1))
        with open(os.path.join(out, name + ".0.bin"), "wb") as f:
            f.write(frame)
        with open(os.path.join(out, name + ".raw"), "wb") as f:
            f.write(pixels.astype("<u1" if bits <= 8 else "<u2").tobytes())
        lines.append(f"{name} jls 1 {ds.Rows} {ds.Columns} {ds.SamplesPerPixel} {ds.BitsAllocated} "
                     f"{int(getattr(ds, 'PlanarConfiguration', 0) or 0)} 1 0")


def main(out):
    lines = []
    dcmtk_streams(out, lines)
    for name in sorted(os.listdir(SAMPLES)):
        path = os.path.join(SAMPLES, name)
        if not os.path.isfile(path):
            continue
        try:
            ds = pydicom.dcmread(path)
            syntax = str(ds.file_meta.TransferSyntaxUID)
        except Exception:
            continue
        if syntax not in CODECS or "PixelData" not in ds:
            continue
        codec, lossless = CODECS[syntax]
        # Read before decoding: pydicom may adjust attributes to what the stream says.
        signed = int(getattr(ds, "PixelRepresentation", 0) or 0)
        planar = int(getattr(ds, "PlanarConfiguration", 0) or 0)
        frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
        base = os.path.splitext(name)[0]
        for i, frame in enumerate(generate_pixel_data_frame(ds.PixelData, frames)):
            with open(os.path.join(out, f"{base}.{i}.bin"), "wb") as f:
                f.write(frame)
        decoded = frames
        errors = []
        try:
            with gdcm_errors(errors):
                arr = ds.pixel_array
            # A failure GDCM reports only on stderr leaves uninitialised pixels, which
            # may even come out the same twice: any error text rejects the answer, and
            # a second decode must give the same one.
            with gdcm_errors(errors):
                ds2 = pydicom.dcmread(path)
                if not np.array_equal(arr, ds2.pixel_array):
                    raise ValueError("not repeatable")
            if any(b"error" in e.lower() or b"failure" in e.lower() for e in errors):
                raise ValueError("GDCM reported an error")
        except Exception:
            decoded = 0
        if decoded:
            dtype = "<u1" if ds.BitsAllocated == 8 else ("<i2" if arr.dtype.kind == "i" else "<u2")
            with open(os.path.join(out, base + ".raw"), "wb") as f:
                f.write(np.ascontiguousarray(arr).astype(dtype).tobytes())
        lines.append(f"{base} {codec} {decoded} {ds.Rows} {ds.Columns} {ds.SamplesPerPixel} "
                     f"{ds.BitsAllocated} {planar} {lossless} {signed}")
    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
