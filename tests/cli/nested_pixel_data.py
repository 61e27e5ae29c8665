#!/usr/bin/python3
"""Fixtures and judge of pixel data inside sequences (Icon Image Sequence) through the transcoding switches.

Usage:
    nested_pixel_data.py make FOLDER EXPECTED
        FOLDER/grey.dcm: 16-bit grey JPEG-LS with an 8-bit grey JPEG-LS icon; FOLDER/rgb.dcm: RGB JPEG-LS
        with an RGB JPEG-LS icon; FOLDER/cut.dcm: grey.dcm whose icon stream is cut in half;
        FOLDER/huge.dcm: grey.dcm whose icon claims 65535 x 65535 pixels; FOLDER/planar.dcm: native RGB
        (explicit VR little endian) with a native RGB icon stored plane by plane (Planar Configuration 1);
        FOLDER/j2k.dcm: RGB JPEG 2000 (GDCM's) with an RGB icon coded by Pillow's JPEG 2000 coder through
        its reversible colour transform, labelled YBR_RCT; FOLDER/signed.dcm: rgb.dcm with a native icon of
        signed 8-bit grey over its whole range (many samples at -128 and 127, which lossy JPEG of their
        two's complement patterns makes neighbours). The icons' samples (but signed.dcm's) go to
        EXPECTED/<name>.npy.
    nested_pixel_data.py check OUTPUT ICON.npy
        the output's icon is coded as its transfer syntax says (native or encapsulated); a coded colour
        icon says Planar Configuration 0 (its decoders give the samples interleaved); a colour icon is
        labelled as its samples are held: RGB, YBR_FULL_422 in lossy JPEG, YBR_RCT or YBR_ICT for a
        JPEG 2000 stream through a colour transform; dcmdjpeg, dcmdrle or dcmdjpls (by the syntax) and
        GDCM decode the whole file; the icon decoded (by dcmtk, or by GDCM for JPEG 2000), its samples
        read as its Planar Configuration lays them out, equals ICON.npy (lossy JPEG: above 30 dB)
    nested_pixel_data.py leftout OUTPUT
        the output's Icon Image Sequence holds no item, and dcmdump and GDCM read the file
Prints nothing when everything matches.
"""
import io
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from PIL import Image
from pydicom.dataset import Dataset
from pydicom.encaps import encapsulate, generate_pixel_data_frame

warnings.simplefilter("ignore")
SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
NATIVE = ("1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2")
LOSSY = ("1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51")


def dcmtk_decoder(syntax):
    """The dcmtk tool that decodes a file of the encapsulated syntax; None for JPEG 2000, which it lacks."""
    if syntax == "1.2.840.10008.1.2.5":
        return "dcmdrle"
    if syntax in ("1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"):
        return "dcmdjpls"
    if syntax in ("1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"):
        return None
    return "dcmdjpeg"


def native_file(path, arr):
    """An explicit VR little endian copy of MR_small holding arr (rows, columns[, 3])."""
    ds = pydicom.dcmread(os.path.join(SAMPLES, "MR_small.dcm"))
    ds.Rows, ds.Columns = arr.shape[:2]
    colour = arr.ndim == 3
    ds.SamplesPerPixel = 3 if colour else 1
    ds.PhotometricInterpretation = "RGB" if colour else "MONOCHROME2"
    if colour:
        ds.PlanarConfiguration = 0
    bits = arr.dtype.itemsize * 8
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = bits, bits, bits - 1, 0
    # MR_small's signed extremes would contradict the unsigned samples.
    for keyword in ("SmallestImagePixelValue", "LargestImagePixelValue"):
        if keyword in ds:
            delattr(ds, keyword)
    ds.PixelData = arr.tobytes()
    ds["PixelData"].VR = "OW" if bits == 16 else "OB"
    ds.save_as(path, write_like_original=False)


def jpeg_ls(folder, name, arr):
    """The file of arr coded by dcmcjpls."""
    native = os.path.join(folder, name + "-native.dcm")
    coded = os.path.join(folder, name + "-jls.dcm")
    native_file(native, arr)
    subprocess.run(["dcmcjpls", native, coded], check=True)
    os.remove(native)
    return coded


def make(folder, expected):
    y, x = np.mgrid[0:40, 0:50]
    iy, ix = np.mgrid[0:16, 0:16]
    grey_icon = ((ix * 13 + iy * 7) % 256).astype(np.uint8)
    rgb_icon = np.stack([ix * 15, iy * 15, (ix + iy) * 7], -1).astype(np.uint8)
    mains = {"grey": ((x * 700 + y * 300) % 60000).astype(np.uint16),
             "rgb": np.stack([x * 5, y * 6, (x + y) * 2], -1).astype(np.uint8)}
    icons = {"grey": grey_icon, "rgb": rgb_icon}
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("grey", "rgb", "cut", "huge"):
            source = "rgb" if name == "rgb" else "grey"
            main = pydicom.dcmread(jpeg_ls(tmp, name, mains[source]))
            icon = pydicom.dcmread(jpeg_ls(tmp, name + "-icon", icons[source]))
            item = Dataset()
            for keyword in ("SamplesPerPixel", "PhotometricInterpretation", "PlanarConfiguration", "Rows", "Columns",
                            "BitsAllocated", "BitsStored", "HighBit", "PixelRepresentation"):
                if keyword in icon:
                    setattr(item, keyword, getattr(icon, keyword))
            data = icon.PixelData
            if name == "cut":
                frame = next(generate_pixel_data_frame(data))
                data = encapsulate([frame[:len(frame) // 2 // 2 * 2]])
            if name == "huge":
                item.Rows = item.Columns = 65535
            item.PixelData = data
            item["PixelData"].VR = "OB"
            item["PixelData"].is_undefined_length = True
            main.IconImageSequence = [item]
            main.save_as(os.path.join(folder, name + ".dcm"))
            if name in icons:
                np.save(os.path.join(expected, name + ".npy"), icons[name])
        # The icon's samples plane by plane: every red one, then every green one, then every blue one.
        main = os.path.join(folder, "planar.dcm")
        native_file(main, mains["rgb"])
        ds = pydicom.dcmread(main)
        item = Dataset()
        item.SamplesPerPixel, item.PhotometricInterpretation, item.PlanarConfiguration = 3, "RGB", 1
        item.Rows, item.Columns = rgb_icon.shape[:2]
        item.BitsAllocated, item.BitsStored, item.HighBit, item.PixelRepresentation = 8, 8, 7, 0
        item.PixelData = rgb_icon.transpose(2, 0, 1).tobytes()
        item["PixelData"].VR = "OB"
        ds.IconImageSequence = [item]
        ds.save_as(main, write_like_original=False)
        np.save(os.path.join(expected, "planar.npy"), rgb_icon)
        # A JPEG 2000 colour icon whose stream holds its samples through the reversible colour transform.
        main = os.path.join(folder, "j2k.dcm")
        native_file(os.path.join(tmp, "j2k-native.dcm"), mains["rgb"])
        subprocess.run(["gdcmconv", "--j2k", os.path.join(tmp, "j2k-native.dcm"), main], check=True)
        ds = pydicom.dcmread(main)
        stream = io.BytesIO()
        Image.fromarray(rgb_icon).save(stream, "JPEG2000", irreversible=False, mct=1, no_jp2=True)
        item = Dataset()
        item.SamplesPerPixel, item.PhotometricInterpretation, item.PlanarConfiguration = 3, "YBR_RCT", 0
        item.Rows, item.Columns = rgb_icon.shape[:2]
        item.BitsAllocated, item.BitsStored, item.HighBit, item.PixelRepresentation = 8, 8, 7, 0
        item.PixelData = encapsulate([stream.getvalue() + b"\0" * (len(stream.getvalue()) % 2)])
        item["PixelData"].VR = "OB"
        item["PixelData"].is_undefined_length = True
        ds.IconImageSequence = [item]
        ds.save_as(main)
        np.save(os.path.join(expected, "j2k.npy"), rgb_icon)
        # Signed grey over its whole range, as native samples: a lossy coding would wrap some of them.
        main = pydicom.dcmread(os.path.join(folder, "rgb.dcm"))
        waves = 1.4 * 127 * np.sin(2 * np.pi * (ix + 2 * iy) / 16) + np.random.default_rng(3).normal(0, 2, ix.shape)
        signed_icon = waves.round().clip(-128, 127).astype(np.int8).view(np.uint8)
        item = Dataset()
        item.SamplesPerPixel, item.PhotometricInterpretation = 1, "MONOCHROME2"
        item.Rows, item.Columns = signed_icon.shape
        item.BitsAllocated, item.BitsStored, item.HighBit, item.PixelRepresentation = 8, 8, 7, 1
        item.PixelData = signed_icon.tobytes()
        item["PixelData"].VR = "OB"
        main.IconImageSequence = [item]
        main.save_as(os.path.join(folder, "signed.dcm"))


def run(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    return done.returncode == 0 and "Error" not in done.stderr, (done.stderr.strip().splitlines() or [""])[-1]


def icon_array(ds):
    item = ds.IconImageSequence[0]
    shape = (item.Rows, item.Columns) + ((3,) if item.SamplesPerPixel == 3 else ())
    arr = np.frombuffer(item.PixelData, np.uint8)[:int(np.prod(shape))]
    if item.SamplesPerPixel == 3 and item.get("PlanarConfiguration", 0) == 1:
        return arr.reshape(3, item.Rows, item.Columns).transpose(1, 2, 0)
    return arr.reshape(shape)


def colour_transform(stream):
    """Whether a JPEG 2000 code stream codes its components through a colour transform (its COD marker's
    multiple component transformation byte)."""
    at = stream.find(b"\xff\x52")
    return at >= 0 and len(stream) > at + 8 and stream[at + 8] != 0


def check(output, expected_path):
    expected = np.load(expected_path).astype(np.int64)
    ds = pydicom.dcmread(output)
    syntax = str(ds.file_meta.TransferSyntaxUID)
    element = ds.IconImageSequence[0]["PixelData"]
    if (syntax in NATIVE) == element.is_undefined_length:
        print("%s: icon %s in a file of %s" % (output, "encapsulated" if element.is_undefined_length else "native",
                                               syntax))
        return
    item = ds.IconImageSequence[0]
    if element.is_undefined_length and item.SamplesPerPixel == 3 and item.get("PlanarConfiguration", 0) != 0:
        print("%s: coded icon says Planar Configuration %s" % (output, item.PlanarConfiguration))
    if item.SamplesPerPixel == 3:
        label = "YBR_FULL_422" if syntax in LOSSY else "RGB"
        if syntax in ("1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91") and \
                colour_transform(next(generate_pixel_data_frame(item.PixelData))):
            label = "YBR_RCT or YBR_ICT"
        if item.PhotometricInterpretation not in label.split(" or "):
            print("%s: colour icon labelled %s, not %s" % (output, item.PhotometricInterpretation, label))
    with tempfile.TemporaryDirectory() as tmp:
        decoded = output
        raw = os.path.join(tmp, "gdcm.dcm")
        tool = dcmtk_decoder(syntax)
        if syntax not in NATIVE and tool is not None:
            decoded = os.path.join(tmp, "dcmtk.dcm")
            ok, why = run([tool, output, decoded])
            if not ok:
                print("%s: %s: %s" % (output, tool, why))
                return
        ok, why = run(["gdcmconv", "--raw", output, raw])
        if not ok:
            print("%s: gdcmconv: %s" % (output, why))
            return
        if syntax not in NATIVE and tool is None:
            decoded = raw
        got = icon_array(pydicom.dcmread(decoded)).astype(np.int64)
    if got.shape != expected.shape:
        print("%s: icon shape %s, not %s" % (output, got.shape, expected.shape))
    elif syntax in LOSSY:
        mse = np.mean((got - expected) ** 2)
        psnr = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
        if psnr < 30:
            print("%s: icon at %.1f dB" % (output, psnr))
    elif not np.array_equal(got, expected):
        print("%s: icon differs by up to %d" % (output, np.abs(got - expected).max()))


def left_out(output):
    ds = pydicom.dcmread(output)
    if len(ds.get("IconImageSequence", [])) != 0:
        print("%s: the icon to be left out is still there" % output)
    for argv in (["dcmdump", output], ["gdcminfo", output]):
        if subprocess.run(argv, capture_output=True).returncode != 0:
            print("%s: %s fails" % (output, argv[0]))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    else:
        left_out(sys.argv[2])
