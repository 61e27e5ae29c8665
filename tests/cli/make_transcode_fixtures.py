#!/usr/bin/python3
"""Makes the small files the transcoding tests run through the program, from pydicom's samples.

Usage: make_transcode_fixtures.py FOLDER

Writes into FOLDER (explicit VR little endian unless the name says otherwise):
    rle16.dcm, rle16_2f.dcm, rle32.dcm    pydicom's 16- and 32-bit RGB RLE samples, as they are
    nat16.dcm, nat32_2f.dcm              native copies of 16-bit RGB and 32-bit RGB (two frames)
    nat16p.dcm                           16-bit RGB with planar configuration 1
    nat16be.dcm                          16-bit RGB in explicit VR big endian (dcmconv)
    jpl16.dcm, jls16.dcm, j2k16.dcm      16-bit RGB as JPEG lossless (gdcmconv), JPEG-LS (dcmcjpls) and
                                         JPEG 2000 (gdcmconv)
    ct21.dcm, ct43.dcm                   CT_small with Pixel Aspect Ratio 2\\1 and 4\\3
    ct21be.dcm                           ct21.dcm in explicit VR big endian (dcmconv)
    ct21jpl.dcm                          ct21.dcm as JPEG lossless (dcmcjpeg)
    s12high.dcm                          signed 12 bits stored whose words hold 0..4095
    s12neg.dcm                           signed 12 bits stored, negative values sign-extended
    u12.dcm                              unsigned 12 bits stored of 16 allocated
    u12lossy.dcm                         u12.dcm that already says it was coded lossy (JPEG 2000)
    ybr.dcm, ybrbe.dcm, ybrrle.dcm       8-bit YBR_FULL, two frames: native, explicit VR big endian (dcmconv)
                                         and RLE (dcmcrle)
    ybrj2k.dcm                           its first frame as JPEG 2000 without a component transform
                                         (gdcmconv -K)
    nopixels.dcm                         CT_small's image attributes without its Pixel Data
    bit1.dcm, bit1be.dcm                 1-bit grey, three frames of 5 x 7 (frames not byte-aligned), and
                                         its explicit VR big endian copy (dcmconv)
    argb.dcm, cmyk.dcm, cmykp.dcm        8-bit ARGB and CMYK of 9 x 7, CMYK also with planar configuration 1
"""
import os
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.numpy_handler import pack_bits
from pydicom.pixel_data_handlers.util import convert_color_space
from pydicom.uid import ExplicitVRLittleEndian

DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")


def native(ds):
    ds.decompress()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_implicit_VR = False
    ds.is_little_endian = True
    return ds


def save(ds, folder, name):
    ds.save_as(os.path.join(folder, name), write_like_original=False)


def with_words(ds, words, bits_stored, signed):
    ds.BitsStored = bits_stored
    ds.HighBit = bits_stored - 1
    ds.PixelRepresentation = 1 if signed else 0
    for keyword in ("SmallestImagePixelValue", "LargestImagePixelValue", "WindowCenter", "WindowWidth"):
        if keyword in ds:
            delattr(ds, keyword)
    ds.PixelData = words.astype("<u2").tobytes()
    return ds


def main():
    folder = sys.argv[1]
    for name, source in (("rle16.dcm", "SC_rgb_rle_16bit.dcm"), ("rle16_2f.dcm", "SC_rgb_rle_16bit_2frame.dcm"),
                         ("rle32.dcm", "SC_rgb_rle_32bit.dcm")):
        save(pydicom.dcmread(os.path.join(DATA, source)), folder, name)
    save(native(pydicom.dcmread(os.path.join(DATA, "SC_rgb_rle_16bit.dcm"))), folder, "nat16.dcm")
    save(native(pydicom.dcmread(os.path.join(DATA, "SC_rgb_rle_32bit_2frame.dcm"))), folder, "nat32_2f.dcm")

    # Read back from the file: pydicom's in-memory decompression holds the samples by plane.
    ds = pydicom.dcmread(os.path.join(folder, "nat16.dcm"))
    planes = ds.pixel_array.transpose(2, 0, 1)  # rows x columns x samples into one plane per sample
    ds.PlanarConfiguration = 1
    ds.PixelData = np.ascontiguousarray(planes).astype("<u2").tobytes()
    save(ds, folder, "nat16p.dcm")
    subprocess.run(["dcmconv", "+tb", os.path.join(folder, "nat16.dcm"), os.path.join(folder, "nat16be.dcm")],
                   check=True)
    for name, command in (("jpl16.dcm", ["gdcmconv", "--jpeg"]), ("jls16.dcm", ["dcmcjpls"]),
                          ("j2k16.dcm", ["gdcmconv", "--j2k"])):
        subprocess.run(command + [os.path.join(folder, "nat16.dcm"), os.path.join(folder, name)], check=True)

    for name, ratio in (("ct21.dcm", [2, 1]), ("ct43.dcm", [4, 3])):
        ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
        ds.PixelAspectRatio = ratio
        save(ds, folder, name)
    subprocess.run(["dcmconv", "+tb", os.path.join(folder, "ct21.dcm"), os.path.join(folder, "ct21be.dcm")],
                   check=True)
    subprocess.run(["dcmcjpeg", "+e1", os.path.join(folder, "ct21.dcm"), os.path.join(folder, "ct21jpl.dcm")],
                   check=True)

    ct = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    words = ct.pixel_array.astype(np.int32)
    save(with_words(pydicom.dcmread(os.path.join(DATA, "CT_small.dcm")), words & 0x0FFF, 12, True), folder,
         "s12high.dcm")
    spread = np.clip(words - 1024, -2048, 2047).astype(np.int16).view(np.uint16)
    save(with_words(pydicom.dcmread(os.path.join(DATA, "CT_small.dcm")), spread, 12, True), folder, "s12neg.dcm")
    u12 = with_words(pydicom.dcmread(os.path.join(DATA, "CT_small.dcm")), words & 0x0FFF, 12, False)
    save(u12, folder, "u12.dcm")
    u12.LossyImageCompression = "01"
    u12.LossyImageCompressionMethod = "ISO_15444_1"
    save(u12, folder, "u12lossy.dcm")

    ybr = native(pydicom.dcmread(os.path.join(DATA, "SC_rgb_rle_2frame.dcm")))
    save(ybr, folder, "ybr_rgb.dcm")
    # Read back from the file, as above.
    ybr = pydicom.dcmread(os.path.join(folder, "ybr_rgb.dcm"))
    ybr.PixelData = convert_color_space(ybr.pixel_array, "RGB", "YBR_FULL").tobytes()
    ybr.PhotometricInterpretation = "YBR_FULL"
    save(ybr, folder, "ybr.dcm")
    os.remove(os.path.join(folder, "ybr_rgb.dcm"))
    subprocess.run(["dcmconv", "+tb", os.path.join(folder, "ybr.dcm"), os.path.join(folder, "ybrbe.dcm")], check=True)
    subprocess.run(["dcmcrle", os.path.join(folder, "ybr.dcm"), os.path.join(folder, "ybrrle.dcm")], check=True)
    ybr.NumberOfFrames = 1
    ybr.PixelData = ybr.PixelData[:len(ybr.PixelData) // 2]
    save(ybr, folder, "ybr1.dcm")
    subprocess.run(["gdcmconv", "-K", os.path.join(folder, "ybr1.dcm"), os.path.join(folder, "ybrj2k.dcm")],
                   check=True)
    os.remove(os.path.join(folder, "ybr1.dcm"))

    # Four-sample colour, 8 bits, an odd size: each sample of its own value so a swap shows.
    samples = np.random.default_rng(4).integers(0, 256, size=(7, 9, 4), dtype=np.uint8)
    for name, photometric, planar in (("argb.dcm", "ARGB", 0), ("cmyk.dcm", "CMYK", 0), ("cmykp.dcm", "CMYK", 1)):
        four = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
        for keyword in ("SmallestImagePixelValue", "LargestImagePixelValue", "WindowCenter", "WindowWidth",
                        "RescaleIntercept", "RescaleSlope"):
            if keyword in four:
                delattr(four, keyword)
        four.Rows, four.Columns = samples.shape[:2]
        four.SamplesPerPixel, four.PhotometricInterpretation, four.PlanarConfiguration = 4, photometric, planar
        four.BitsAllocated, four.BitsStored, four.HighBit, four.PixelRepresentation = 8, 8, 7, 0
        four.PixelData = (samples.transpose(2, 0, 1) if planar else samples).tobytes()
        four["PixelData"].VR = "OB"
        save(four, folder, name)

    bare = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    del bare.PixelData
    save(bare, folder, "nopixels.dcm")

    bits = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    for keyword in ("SmallestImagePixelValue", "LargestImagePixelValue", "WindowCenter", "WindowWidth",
                    "RescaleIntercept", "RescaleSlope"):
        if keyword in bits:
            delattr(bits, keyword)
    bits.Rows, bits.Columns, bits.NumberOfFrames = 5, 7, 3
    bits.BitsAllocated, bits.BitsStored, bits.HighBit, bits.PixelRepresentation = 1, 1, 0, 0
    pattern = (np.arange(3 * 5 * 7) * 7 % 3 == 0).astype(np.uint8)
    bits.PixelData = pack_bits(pattern)
    bits["PixelData"].VR = "OB"
    save(bits, folder, "bit1.dcm")
    subprocess.run(["dcmconv", "+tb", os.path.join(folder, "bit1.dcm"), os.path.join(folder, "bit1be.dcm")],
                   check=True)


main()
