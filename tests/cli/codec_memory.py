#!/usr/bin/python3
"""JPEG 2000 and JPEG-LS files whose decoding takes far more memory than their bytes, and damaged ones.

Usage:
  codec_memory.py make FOLDER
      j2k_large.dcm, jls_large.dcm: one 16384 x 16384 frame of 16-bit grey in a few hundred bytes. The
      JPEG 2000 stream is one tile without wavelet levels whose one packet is empty (every sample the DC
      level, 32768); the JPEG-LS stream codes every line as one run of zeros, byte for byte as CharLS
      codes it. Decoding either takes more than 512 MB. jpeg_codec.dcm: a progressive JPEG of 8-bit grey at
      10240 x 10240 (a frame of 100 MB, coded by PIL), whose coefficients libjpeg holds whole (200 MB) before
      it gives a line. j2k_damaged.dcm, jls_damaged.dcm: pydicom's
      JPEG2000.dcm and MR_small_jpeg_ls_lossless.dcm with their coded data overwritten by FF bytes,
      which no decoder takes.
      The two streams are first made at 64 x 64 and decoded by pydicom (through GDCM): a stream that
      does not decode there stops the fixture.
  codec_memory.py encoders FOLDER
      native16.dcm: 1024 x 1024 16-bit grey, a ramp with noise, uncompressed; j2k16.dcm, rle16.dcm: the
      same coded by GDCM (gdcmconv) in JPEG 2000 lossless and in RLE. Coding it in JPEG 2000 takes the
      encoder some 60 MB.
  codec_memory.py wide FOLDER
      wide16.dcm: 65535 x 2 16-bit grey noise, uncompressed; wide16_jls.dcm: the same coded by dcmcjpls in
      JPEG-LS lossless. CharLS codes either through line buffers of 256 KiB, twice the largest table it
      builds when it is loaded.
"""
import io
import os
import struct
import subprocess
import sys
import warnings

import numpy as np
import pydicom
from pydicom.encaps import encapsulate, generate_pixel_data_frame
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata"))
from dicom_files import new_secondary_capture  # noqa: E402

warnings.simplefilter("ignore")
DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
SIDE, CODEC_SIDE = 16384, 10240
J2K, JLS, PROGRESSIVE = "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.55"
# The run lengths of JPEG-LS run mode, by run index (T.87 table A.7).
RUN_BITS = [0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15]


def j2k_flat(side):
    """SOC, SIZ (one 16-bit unsigned component, one tile), COD (LRCP, one layer, no wavelet levels,
    64 x 64 code-blocks, 5-3 reversible), QCD (no quantisation), one tile-part of one empty packet, EOC."""
    siz = struct.pack(">HHHIIIIIIIIHBBB", 0xFF51, 41, 0, side, side, 0, 0, side, side, 0, 0, 1, 15, 1, 1)
    cod = struct.pack(">HHBBHBBBBBB", 0xFF52, 12, 0, 0, 1, 0, 0, 4, 4, 0, 1)
    qcd = struct.pack(">HHBB", 0xFF5C, 4, 0x40, 16 << 3)
    packet = b"\x00"
    sot = struct.pack(">HHHIBB", 0xFF90, 10, 0, 12 + 2 + len(packet), 0, 1)
    return b"\xff\x4f" + siz + cod + qcd + sot + b"\xff\x93" + packet + b"\xff\xd9"


def jls_zero(side):
    """An all-zero 16-bit image in JPEG-LS: each line is one run of the sample before it, coded as the
    '1' bits of the run-length segments it fills and one more for the part left at the line's end; after
    an FF byte the next byte carries 7 bits. The parameters segment holds 16-bit samples' defaults."""
    out = bytearray()
    bits = count = 0

    def put(bit):
        nonlocal bits, count
        bits, count = bits << 1 | bit, count + 1
        if count == (7 if out and out[-1] == 0xFF else 8):
            out.append(bits)
            bits = count = 0

    index = 0
    for _ in range(side):
        left = side
        while left >= 1 << RUN_BITS[index]:
            put(1)
            left -= 1 << RUN_BITS[index]
            index = min(index + 1, 31)
        if left:
            put(1)
    if count:
        out.append(bits << ((7 if out and out[-1] == 0xFF else 8) - count))
    if out and out[-1] == 0xFF:
        out.append(0)
    header = b"\xff\xd8" + struct.pack(">HHBHHBBBB", 0xFFF7, 11, 16, side, side, 1, 1, 0x11, 0)
    header += struct.pack(">HHBHHHHH", 0xFFF8, 13, 1, 65535, 18, 67, 276, 64)
    header += struct.pack(">HHBBBBBB", 0xFFDA, 8, 1, 1, 0, 0, 0, 0)
    return header + bytes(out) + b"\xff\xd9"


def progressive(side):
    """A progressive JPEG of 8-bit grey: steps of 64 pixels rising to the right and down."""
    steps = np.arange(side) // 64
    picture = Image.fromarray(np.add.outer(steps, steps).astype(np.uint8), "L")
    out = io.BytesIO()
    picture.save(out, "JPEG", progressive=True, quality=90)
    return out.getvalue()


def grey16(syntax, side, stream, bits=16):
    ds = new_secondary_capture(syntax)
    ds.Rows = ds.Columns = side
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    ds.PixelData = encapsulate([stream + b"\0" * (len(stream) % 2)])
    ds["PixelData"].is_undefined_length = True
    ds.is_little_endian, ds.is_implicit_VR = True, False
    return ds


def encoders(folder):
    os.makedirs(folder, exist_ok=True)
    ds = new_secondary_capture(ExplicitVRLittleEndian)
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.PatientName, ds.PatientID = "Codec^Memory", "CM1"
    ds.Rows = ds.Columns = 1024
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    y, x = np.mgrid[0:1024, 0:1024]
    noise = np.random.default_rng(90).integers(0, 200, (1024, 1024))
    ds.PixelData = ((x * 40 + y * 20 + noise) % 65536).astype("<u2").tobytes()
    native = os.path.join(folder, "native16.dcm")
    ds.save_as(native, write_like_original=False)
    coded(["gdcmconv", "--j2k", native, os.path.join(folder, "j2k16.dcm")])
    coded(["gdcmconv", "--rle", native, os.path.join(folder, "rle16.dcm")])


def wide(folder):
    os.makedirs(folder, exist_ok=True)
    ds = new_secondary_capture(ExplicitVRLittleEndian)
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Rows, ds.Columns = 2, 65535
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.PixelData = np.random.default_rng(80).integers(0, 65536, (2, 65535)).astype("<u2").tobytes()
    native = os.path.join(folder, "wide16.dcm")
    ds.save_as(native, write_like_original=False)
    coded(["dcmcjpls", native, os.path.join(folder, "wide16_jls.dcm")])


def coded(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (command[0], done.stderr.strip()))


def damaged(name, syntax, path):
    """The sample with the bytes after its stream's last header marker, up to its end marker, all FF."""
    ds = pydicom.dcmread(os.path.join(DATA, name))
    stream = next(generate_pixel_data_frame(ds.PixelData, 1))
    start = stream.index(b"\xff\x93" if syntax == J2K else b"\xff\xda")
    start += 2 if syntax == J2K else 2 + struct.unpack(">H", stream[start + 2:start + 4])[0]
    end = stream.rindex(b"\xff\xd9")
    ds.PixelData = encapsulate([stream[:start] + b"\xff" * (end - start) + stream[end:]])
    ds.save_as(path)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    for syntax, code, value in ((J2K, j2k_flat, 32768), (JLS, jls_zero, 0)):
        small = grey16(syntax, 64, code(64))
        small.file_meta.TransferSyntaxUID = syntax
        pixels = small.pixel_array
        if pixels.shape != (64, 64) or not np.all(pixels == value):
            sys.exit("the %s stream does not decode to %d" % (syntax, value))
        prefix = "j2k" if syntax == J2K else "jls"
        grey16(syntax, SIDE, code(SIDE)).save_as(os.path.join(folder, prefix + "_large.dcm"), write_like_original=False)
    grey16(PROGRESSIVE, CODEC_SIDE, progressive(CODEC_SIDE), 8).save_as(os.path.join(folder, "jpeg_codec.dcm"),
                                                                         write_like_original=False)
    damaged("JPEG2000.dcm", J2K, os.path.join(folder, "j2k_damaged.dcm"))
    damaged("MR_small_jpeg_ls_lossless.dcm", JLS, os.path.join(folder, "jls_damaged.dcm"))


if __name__ == "__main__":
    {"make": make, "encoders": encoders, "wide": wide}[sys.argv[1]](*sys.argv[2:])
