#!/usr/bin/python3
"""Fixtures and judges for the pixel side of "-a": what element rows and rectangle rows do to the pixel data.

anon_pixels.py fixtures FOLDER
    Writes one file per pixel layout and coding that anonymisation once decoded and coded again: lossy JPEG
    (grey, YBR_FULL colour, 12-bit grey, 12-bit YBR_FULL_422), lossy JPEG 2000 (14 and 16 stored bits), palette colour in JPEG
    lossless, JPEG-LS and JPEG 2000, YBR_FULL in RLE, 8-bit grey JPEG 2000 with a VOI LUT, 8-bit OB
    native, 16- and 32-bit colour in RLE, 1-bit data (one frame, and three frames that share bytes),
    near-lossless JPEG-LS and high-throughput JPEG 2000 (from the stream given as the second argument; the
    native file of its pattern is written beside FOLDER as htj2k-rgb8.reference.dcm), and two headers that
    claim more frames, or larger ones, than the file holds.
anon_pixels.py kept INPUT OUTPUT
    The output's pixel data element holds the input's bytes under the same VR, its transfer syntax is the
    input's, and every element of group 0028 is the input's.
anon_pixels.py painted PARAMS INPUT OUTPUT [--native] [--reference FILE]
    The output decodes (dcmtk or GDCM, independently of the program) to the input's frames with the
    rectangle rows painted (the value of each rectangle's top-left pixel) wherever the input's coding is
    lossless; a lossy one stays within a few levels outside the rectangles and says it is lossy. Group 0028
    is the input's (a lossy coding adds only its lossy marks), and so is the transfer syntax, except with
    --native, where the output must be explicit VR little endian (lossy JPEG colour then labelled RGB, as
    it decodes). A reference file stands for the input's frames where no other reader decodes them.
Prints "ok" or the differences.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset
from pydicom.encaps import encapsulate
from pydicom.pixel_data_handlers.util import convert_color_space, pack_bits

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anon_check  # noqa: E402  (the rows of a parameter file and the painting, shared)
import split_merge  # noqa: E402  (the palette copy, shared)
import variant_sweep  # noqa: E402  (independent decoding through dcmtk and GDCM, shared)

warnings.simplefilter("ignore")

TEST_FILES = variant_sweep.TEST_FILES
EXPLICIT = "1.2.840.10008.1.2.1"
DEFLATED = "1.2.840.10008.1.2.1.99"
LOSSY_MARKS = {0x00282110, 0x00282112, 0x00282114}
MARGIN = 24  # pixels around a rectangle that a lossy coding may change
LOSSY_PSNR = 30.0


def run(argv):
    done = subprocess.run(argv, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), done.stderr.decode(errors="replace")))


def native(ds, arr):
    ds.file_meta.TransferSyntaxUID = EXPLICIT
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.PixelData = arr.tobytes()
    ds["PixelData"].VR = "OB" if ds.BitsAllocated <= 8 else "OW"


def grey8(stem, folder):
    """MR_small's frame as 8-bit grey, native explicit little endian with OB pixel data."""
    ds = pydicom.dcmread(os.path.join(TEST_FILES, "MR_small.dcm"))
    values = ds.pixel_array.astype(np.int64)
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    for keyword in ("SmallestImagePixelValue", "LargestImagePixelValue", "WindowCenter", "WindowWidth"):
        if keyword in ds:
            delattr(ds, keyword)
    native(ds, (values * 255 // max(1, values.max())).astype(np.uint8))
    path = os.path.join(folder, stem)
    ds.save_as(path)
    return path


def make_fixtures(folder, htj2k_stream):
    with tempfile.TemporaryDirectory() as tmp:
        grey = grey8("grey8-ob.dcm", folder)
        pal = os.path.join(tmp, "palette.dcm")
        split_merge.palette(grey, pal)
        run(["gdcmconv", "--jpeg", pal, os.path.join(folder, "palette-jpeg-lossless.dcm")])
        run(["gdcmconv", "--jpegls", pal, os.path.join(folder, "palette-jpeg-ls.dcm")])
        run(["gdcmconv", "--j2k", pal, os.path.join(folder, "palette-j2k.dcm")])
        run(["dcmcjpeg", "+eb", grey, os.path.join(folder, "grey8-jpeg-baseline.dcm")])

        ds = pydicom.dcmread(grey)
        voi = Dataset()
        voi.LUTDescriptor = [256, 0, 8]
        voi.LUTData = list(range(255, -1, -1))
        voi["LUTData"].VR = "US"
        ds.VOILUTSequence = [voi]
        ds.save_as(os.path.join(tmp, "voi.dcm"))
        run(["gdcmconv", "--j2k", os.path.join(tmp, "voi.dcm"), os.path.join(folder, "grey8-voi-j2k.dcm")])

        ds = pydicom.dcmread(os.path.join(TEST_FILES, "SC_rgb.dcm") if os.path.exists(
            os.path.join(TEST_FILES, "SC_rgb.dcm")) else os.path.join(TEST_FILES, "ExplVR_BigEnd.dcm"))
        rgb = ds.pixel_array
        ds.PhotometricInterpretation = "YBR_FULL"
        ds.PlanarConfiguration = 0
        native(ds, convert_color_space(rgb, "RGB", "YBR_FULL"))
        ds.save_as(os.path.join(tmp, "ybr.dcm"))
        run(["dcmcrle", os.path.join(tmp, "ybr.dcm"), os.path.join(folder, "ybr-rle.dcm")])

        ds = pydicom.dcmread(os.path.join(TEST_FILES, "MR_small.dcm"))
        arr = ds.pixel_array.astype(np.uint16) & 0x0FFF
        ds.BitsStored, ds.HighBit = 12, 11
        native(ds, arr)
        ds.save_as(os.path.join(tmp, "grey12.dcm"))
        run(["dcmcjpeg", "+ee", os.path.join(tmp, "grey12.dcm"), os.path.join(folder, "grey12-jpeg-extended.dcm")])
        # 12-bit colour, coded by dcmtk as 12-bit YBR_FULL_422.
        ds = pydicom.dcmread(os.path.join(TEST_FILES, "SC_rgb_rle_16bit.dcm"))
        arr = (ds.pixel_array >> 4).astype(np.uint16)
        ds.BitsStored, ds.HighBit, ds.PlanarConfiguration = 12, 11, 0
        native(ds, arr)
        ds.save_as(os.path.join(tmp, "rgb12.dcm"))
        run(["dcmcjpeg", "+ee", os.path.join(tmp, "rgb12.dcm"), os.path.join(folder, "ybr12-jpeg-extended.dcm")])
        run(["dcmcjpls", "+en", grey, os.path.join(folder, "jpeg-ls-near.dcm")])

        for name in ("SC_rgb_jpeg_dcmtk.dcm", "693_J2KI.dcm", "JPEG2000.dcm", "SC_rgb_rle_16bit.dcm",
                     "SC_rgb_rle_32bit_2frame.dcm", "liver_1frame.dcm", "MR_small_jpeg_ls_lossless.dcm",
                     "GDCMJ2K_TextGBR.dcm"):
            shutil.copyfile(os.path.join(TEST_FILES, name), os.path.join(folder, name))

        # Three 5 x 7 frames of one bit: every frame but the first starts inside a byte.
        ds = pydicom.dcmread(os.path.join(TEST_FILES, "liver_1frame.dcm"))
        bits = (np.add.outer(np.arange(5), np.arange(7))[np.newaxis] + np.arange(3)[:, None, None]) % 3 == 0
        ds.Rows, ds.Columns, ds.NumberOfFrames = 5, 7, 3
        for keyword in ("PerFrameFunctionalGroupsSequence", "SharedFunctionalGroupsSequence"):
            if keyword in ds:
                delattr(ds, keyword)
        ds.PixelData = pack_bits(bits.astype(np.uint8))
        ds.save_as(os.path.join(folder, "bits1-3frames.dcm"))

        # Limits stored under the VR the pixel representation does not name, as some writers store them:
        # an explicit file keeps the VR it was written with.
        ds = pydicom.dcmread(os.path.join(TEST_FILES, "MR_small.dcm"))
        ds["SmallestImagePixelValue"].VR = "US"
        ds["LargestImagePixelValue"].VR = "US"
        ds.save_as(os.path.join(folder, "limits-us-signed.dcm"))

        # Headers that describe more frames than the file holds: what they claim is never read.
        for name, keyword, value in (("claims-frames.dcm", "NumberOfFrames", 2147483647),
                                     ("claims-rows.dcm", "Rows", 60000)):
            ds = pydicom.dcmread(os.path.join(TEST_FILES, "MR_small.dcm"))
            setattr(ds, keyword, value)
            ds.save_as(os.path.join(folder, name))

        # No other reader here decodes the high-throughput coding: its reference is the native file of the
        # pattern its stream codes, written beside the folder.
        rows, cols = 11, 13
        path = os.path.join(folder, "htj2k-rgb8.dcm")
        run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata",
                                          "wrap_htj2k.py"), htj2k_stream, path, str(rows), str(cols), "3", "8"])
        ds = pydicom.dcmread(path)
        y, x, c = np.meshgrid(np.arange(rows), np.arange(cols), np.arange(3), indexing="ij")
        native(ds, ((x * 20 + c * 50 + y * 7) & 255).astype(np.uint8))
        ds.save_as(os.path.join(os.path.dirname(os.path.abspath(folder)), "htj2k-rgb8.reference.dcm"))


def pixel_module(ds):
    # A group length is the writer's to keep right, not a value of the module.
    return {e.tag: (e.VR, e.value) for e in ds if e.tag.group == 0x0028 and e.tag.element != 0}


def check_kept(source, target, errors):
    a = pydicom.dcmread(source)
    b = pydicom.dcmread(target)
    # A deflated data set is read inflated, and written so: its elements are what is compared.
    if str(a.file_meta.TransferSyntaxUID) != str(b.file_meta.TransferSyntaxUID) and not (
            str(a.file_meta.TransferSyntaxUID) == DEFLATED and str(b.file_meta.TransferSyntaxUID) == EXPLICIT):
        errors.append("transfer syntax %s became %s" % (a.file_meta.TransferSyntaxUID, b.file_meta.TransferSyntaxUID))
    if "PixelData" in a:
        if "PixelData" not in b:
            errors.append("pixel data gone")
        else:
            if a["PixelData"].VR != b["PixelData"].VR:
                errors.append("pixel data VR %s became %s" % (a["PixelData"].VR, b["PixelData"].VR))
            if a.PixelData != b.PixelData:
                errors.append("pixel data bytes differ (%d and %d bytes)" % (len(a.PixelData), len(b.PixelData)))
    before, after = pixel_module(a), pixel_module(b)
    for tag in sorted(set(before) | set(after)):
        if before.get(tag) != after.get(tag):
            errors.append("%s: %s became %s" % (tag, before.get(tag), after.get(tag)))


class NotDecoded(RuntimeError):
    def __init__(self, text, input_side):
        super().__init__(text)
        self.input_side = input_side


def decoded(path, tmp, input_side, references=None):
    """The frames of a file as another reader decodes them (dcmtk first, then GDCM); references: its
    decodes made before (variant_sweep.decode)."""
    head = pydicom.dcmread(path, stop_before_pixels=True)
    reasons = []
    for decoder in variant_sweep.decoders_for(str(head.file_meta.TransferSyntaxUID), head.is_little_endian):
        view, why = variant_sweep.decode(path, decoder, tmp, references)
        if view:
            return view["arr"]
        reasons.append(why)
    raise NotDecoded("%s: %s" % ("input" if input_side else "output", "; ".join(reasons)), input_side)


def check_painted(params, source, target, options, errors, references=None):
    """references: the input's decodes made before (variant_sweep.decode), when there are any."""
    want_native = "--native" in options
    reference = options[options.index("--reference") + 1] if "--reference" in options else source
    single, multi = [], []
    for row in anon_check.rows_of(params):
        if row[0].lower() in ("r", "ri", "rv") and len(row) == 5:
            rect = tuple(int(v) for v in row[1:])
            if row[0].lower() != "rv":
                single.append(rect)
            if row[0].lower() != "ri":
                multi.append(rect)
    a = pydicom.dcmread(source)
    b = pydicom.dcmread(target)
    syntax = str(a.file_meta.TransferSyntaxUID)
    lossy = syntax in anon_check.LOSSY or syntax in variant_sweep.JPEG_LOSSY
    wanted_syntax = EXPLICIT if want_native or syntax == DEFLATED else syntax
    if str(b.file_meta.TransferSyntaxUID) != wanted_syntax:
        errors.append("transfer syntax %s, not %s" % (b.file_meta.TransferSyntaxUID, wanted_syntax))
    before, after = pixel_module(a), pixel_module(b)
    # Lossy JPEG colour decodes to R, G, B: written uncompressed, the samples are labelled so.
    relabelled = want_native and syntax in variant_sweep.JPEG_LOSSY and after.get(0x00280004) == ("CS", "RGB")
    for tag in sorted(set(before) | set(after)):
        if before.get(tag) != after.get(tag) and not (lossy and tag in LOSSY_MARKS) and not (
                relabelled and tag == 0x00280004):
            errors.append("%s: %s became %s" % (tag, before.get(tag), after.get(tag)))
    if lossy and str(b.get("LossyImageCompression", "")) != "01":
        errors.append("a lossy coding without (0028,2110) 01")
    with tempfile.TemporaryDirectory() as tmp:
        old = decoded(reference, tmp, True, references if reference == source else None)
        new = decoded(target, tmp, False)
    if old.shape != new.shape:
        errors.append("frames %s became %s" % (old.shape, new.shape))
        return
    rects = single if old.shape[0] == 1 else multi
    photometric = str(a.get("PhotometricInterpretation", "")).strip()
    if photometric.startswith("MONOCHROME") and int(a.BitsStored) < int(a.BitsAllocated):
        # Only the stored bits are the sample: readers differ in how they extend them. Signed samples are
        # extended from their own sign bit, so a lossy error across zero stays small instead of wrapping.
        mask = (1 << int(a.BitsStored)) - 1
        old, new = old & mask, new & mask
        if int(a.PixelRepresentation) == 1:
            sign = 1 << (int(a.BitsStored) - 1)
            old, new = (old ^ sign) - sign, (new ^ sign) - sign
    expected = anon_check.painted(old, rects)
    if photometric.endswith("_422") and not lossy:
        # A chroma pair that reaches outside a rectangle keeps its chroma, painted Y or not: those pixels
        # inside are not the corner's colour, and are judged on nothing.
        for x1, y1, x2, y2 in rects:
            left, right = max(0, min(x1, x2)), max(x1, x2)
            top, bottom = max(0, min(y1, y2)), max(y1, y2)
            for x in (left, right):
                if (x == left and x % 2 == 1) or (x == right and x % 2 == 0):
                    expected[:, top:bottom + 1, x] = new[:, top:bottom + 1, x]
    if lossy:
        # Away from the rectangles (the coder's blocks and wavelets that hold their edges smear) the picture
        # stays, as a lossy coding keeps it.
        away = np.ones(old.shape, bool)
        for x1, y1, x2, y2 in (single if old.shape[0] == 1 else multi):
            left, right = min(x1, x2), max(x1, x2)
            top, bottom = min(y1, y2), max(y1, y2)
            away[:, max(0, top - MARGIN):max(0, bottom + MARGIN + 1), max(0, left - MARGIN):max(0, right + MARGIN + 1)] = False
        if away.any():
            span = max(1, int(old.max()) - int(old.min()))
            error = np.mean((expected[away].astype(np.float64) - new[away]) ** 2)
            psnr = 99.0 if error == 0 else 10 * np.log10(span * span / error)
            if psnr < LOSSY_PSNR:
                errors.append("away from the rectangles the lossy coding keeps %.1f dB only" % psnr)
    elif not np.array_equal(expected, new):
        diff = np.argwhere(expected != new)
        errors.append("%d samples differ from the painted input, first at %s: %s expected, %s found" % (
            len(diff), diff[0].tolist(), expected[tuple(diff[0])], new[tuple(diff[0])]))


def main():
    errors = []
    if sys.argv[1] == "fixtures":
        make_fixtures(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "kept":
        check_kept(sys.argv[2], sys.argv[3], errors)
    elif sys.argv[1] == "painted":
        check_painted(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:], errors)
    print("\n".join(errors) if errors else "ok")


if __name__ == "__main__":
    main()
