#!/usr/bin/python3
"""Runs every transcoding switch of the kestrova program over pydicom's image samples, the variants made of
each native one (other codings by dcmtk and GDCM, other byte orders and VR encodings, a 4\\3 pixel aspect
ratio, YBR_FULL and palette copies) and edge files made with pydicom, and judges every output with dcmtk,
GDCM and pydicom.

Usage: variant_sweep.py KESTROVA [--known FILE] [--jobs N] [--keep DIR] [--cache DIR] [--all-samples]
                          [--only GLOB] [--group K/N]

The inputs are made once into the cache folder (sweep_inputs.py) and the verdicts on outputs kept there
(verdict_memo.py): a run whose outputs are byte for byte those judged before takes their verdicts. With
--group K/N only the K-th of N shares of the inputs (K from 0) is run and judged: the N shares together
run and judge exactly what the whole sweep does, each in a fraction of its time.

What a switch must do to each input:
- "-b"/"-l" (and "-B") and "-n"/"-p" round trips, "-u" and "-x" (and "-X") give the input's pixels; a
  compressed input's pixels are what dcmtk or GDCM decode from it (within 3 when its coding is lossy JPEG,
  which decoders round differently). "-x" output is decoded by dcmdjpeg.
- "-z" output decodes with dcmdjpeg above 40 dB (a picture no JPEG coding keeps that well: no worse than
  dcmtk's own coding at the same quality), is labelled by its precision (baseline to 8 stored bits and for
  colour, extended to 12, lossless above: then exact) and, when lossy, says so.
- dcmdump reads every output.
- A file already in the target form gets no output and no line; a file the switch cannot code (1-bit
  samples for both, 32-bit samples for "-x", 32-bit grey for "-z") is named on standard error and kept as
  it was.
Every output and every line is checked against this; a file no independent reader decodes is not judged.

Prints one line per failing (input, switch) and a summary. The known-failures file lists faults not mended
yet, one per line: "input<TAB>switch<TAB>reason", each a shell pattern ("#" starts a comment). A failing
pair whose every reason matches a line is counted apart; the exit status is 1 when any other pair fails.
A line that matches nothing is reported so that it can be removed.
"""
import argparse
import concurrent.futures
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space
from pydicom.uid import ExplicitVRLittleEndian

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nested_pixel_data  # noqa: E402  (the icon fixtures of the transcoding tests; shared, not copied)
import transcode_check  # noqa: E402  (the judge of the transcoding tests; shared, not copied)
import sweep_inputs  # noqa: E402  (the inputs, made once)
import verdict_memo  # noqa: E402  (the verdicts, made once)

warnings.simplefilter("ignore")

DATA = "/usr/lib/python3/dist-packages/pydicom/data"
TEST_FILES = os.path.join(DATA, "test_files")

IMPLICIT = "1.2.840.10008.1.2"
EXPLICIT = "1.2.840.10008.1.2.1"
BIG = "1.2.840.10008.1.2.2"
JPEG_BASELINE = "1.2.840.10008.1.2.4.50"
JPEG_EXTENDED = "1.2.840.10008.1.2.4.51"
JPEG_LOSSLESS = "1.2.840.10008.1.2.4.70"
JPEG_LOSSY = {"1.2.840.10008.1.2.4.%d" % n for n in list(range(50, 57)) + list(range(60, 65))}
JPEG_LOSSLESS_ALL = {"1.2.840.10008.1.2.4.%d" % n for n in (57, 58, 59, 65, 66, 70)}
RLE = "1.2.840.10008.1.2.5"
JPEG_LS = {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"}
JPEG_2000 = {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"}
COMPRESSED = JPEG_LOSSY | JPEG_LOSSLESS_ALL | JPEG_LS | JPEG_2000 | {RLE}

# Decoders round lossy JPEG differently, and a colour-model conversion rounds: the allowed difference then.
NEAR = 3
LOSSY_PSNR = 40.0
DEFAULT_QUALITY = 96  # of "-z" without "-q"


def run(argv, timeout=300):
    try:
        done = subprocess.run(argv, capture_output=True, timeout=timeout)
        return done.returncode, done.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return -1, "timed out"


def with_suffix(name, suffix):
    """The program's output name: the suffix goes before the extension of the file name."""
    stem, ext = os.path.splitext(name)
    return stem + suffix + ext if ext else name + suffix


# ---------------------------------------------------------------- inputs

def sample_files(all_samples):
    """pydicom's image samples: every one in test_files, and with all_samples every charset and
    DICOMDIR-tree file too; otherwise one charset file and one DICOMDIR-tree file per modality (the
    others share their form)."""
    picked = []
    modalities = set()
    for folder, _, files in sorted(os.walk(DATA)):
        names = sorted(files)
        if folder.startswith(os.path.join(TEST_FILES, "dicomdirtests")) or folder.endswith("charset_files"):
            modality = re.sub(r"[0-9].*", "", os.path.basename(folder))
            if not all_samples:
                names = names[:1] if modality not in modalities else []
            modalities.add(modality)
        elif folder != TEST_FILES:
            continue
        for name in names:
            path = os.path.join(folder, name)
            try:
                ds = pydicom.dcmread(path, force=True, stop_before_pixels=False)
                if "PixelData" not in ds or "Rows" not in ds:
                    continue
            except Exception:
                continue
            rel = os.path.relpath(path, TEST_FILES if folder.startswith(TEST_FILES) else DATA)
            stem = os.path.splitext(rel)[0].replace(os.sep, "-").replace("dicomdirtests-", "dd-")
            picked.append((stem + ".dcm", path))
    return picked


def explicit_copy(src, dst):
    """dcmtk's explicit VR little endian copy: pydicom reads every byte order correctly from it."""
    rc, err = run(["dcmconv", "+te", src, dst])
    return rc == 0 and os.path.exists(dst)


def set_native(ds, arr):
    """Makes ds an explicit VR little endian data set holding arr (frames, rows, columns, samples)."""
    arr = np.ascontiguousarray(arr)
    ds.PixelData = arr.astype(arr.dtype.newbyteorder("<")).tobytes()
    element = ds["PixelData"]
    element.VR = "OB" if ds.BitsAllocated <= 8 else "OW"
    element.is_undefined_length = False
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    if arr.ndim == 4 or (arr.ndim == 3 and ds.SamplesPerPixel == 1):
        ds.NumberOfFrames = arr.shape[0]
    if ds.SamplesPerPixel > 1:
        ds.PlanarConfiguration = 0


def drop(ds, *keywords):
    for keyword in keywords:
        if keyword in ds:
            delattr(ds, keyword)


GREY_VALUE_ELEMENTS = ("SmallestImagePixelValue", "LargestImagePixelValue", "PixelPaddingValue",
                       "SmallestPixelValueInSeries", "LargestPixelValueInSeries", "WindowCenter", "WindowWidth",
                       "RescaleIntercept", "RescaleSlope", "RescaleType", "ModalityLUTSequence",
                       "VOILUTSequence", "WindowCenterWidthExplanation")


def sample(name):
    return pydicom.dcmread(os.path.join(TEST_FILES, name))


def make_edge_files(folder, wanted=lambda name: True):
    """Files pydicom's samples lack: deep colour, signed grey, palette, multi-frame, aspect ratio, a JPEG
    stream whose data set says planar and a JPEG-LS file with a JPEG-LS icon. Writes those wanted; returns
    the names of all of them."""
    made = []

    def save(ds, name):
        if wanted(name):
            ds.save_as(os.path.join(folder, name), write_like_original=False)
        made.append(name)

    # Colour deeper than 8 bits, stored natively.
    for source, name in (("SC_rgb_rle_16bit.dcm", "edge-rgb16.dcm"), ("SC_rgb_rle_16bit_2frame.dcm", "edge-rgb16-2f.dcm"),
                         ("SC_rgb_rle_32bit.dcm", "edge-rgb32.dcm"), ("SC_rgb_rle_32bit_2frame.dcm", "edge-rgb32-2f.dcm")):
        ds = sample(source)
        set_native(ds, ds.pixel_array)
        save(ds, name)

    # Signed grey: 8 bits; 12 bits in 16, sign-extended; and 12 bits whose words also hold values up to 4095
    # (bits above Bits Stored in use), which the lossless roads must keep.
    ct = sample("CT_small.dcm")
    values = ct.pixel_array.astype(np.int64)
    scaled = (values - values.min()) / max(1, values.max() - values.min())
    ds = sample("CT_small.dcm")
    drop(ds, *GREY_VALUE_ELEMENTS)
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 1
    set_native(ds, np.round(scaled * 255 - 128).astype(np.int8))
    save(ds, "edge-signed8.dcm")
    for top, name in ((2047, "edge-signed12.dcm"), (4095, "edge-signed12-high.dcm")):
        ds = sample("CT_small.dcm")
        drop(ds, *GREY_VALUE_ELEMENTS)
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 1
        set_native(ds, np.round(scaled * (top + 2048) - 2048).astype(np.int16))
        save(ds, name)

    # Multi-frame grey and colour.
    ds = sample("MR_small.dcm")
    mr = ds.pixel_array
    set_native(ds, np.stack([mr, mr[::-1], mr.T]))
    save(ds, "edge-mr-3f.dcm")
    ds = sample("SC_rgb_rle.dcm")
    rgb = ds.pixel_array
    set_native(ds, np.stack([rgb, rgb[::-1], 255 - rgb]))
    save(ds, "edge-rgb-3f.dcm")

    # Palette colour with plain 8-bit tables and with segmented tables.
    indices = np.round(scaled * 255).astype(np.uint8)
    for palette, name in (("hotiron", "edge-palette-plain.dcm"), ("spring", "edge-palette-segmented.dcm")):
        ds = sample("CT_small.dcm")
        drop(ds, *GREY_VALUE_ELEMENTS)
        ds.PhotometricInterpretation = "PALETTE COLOR"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
        tables = pydicom.dcmread(os.path.join(DATA, "palettes", palette + ".dcm"))
        for element in tables.group_dataset(0x0028):
            ds.add(element)
        set_native(ds, indices)
        save(ds, name)

    # The aspect ratio of the fault report.
    ds = sample("CT_small.dcm")
    ds.PixelAspectRatio = [2, 1]
    save(ds, "edge-aspect21.dcm")

    # A JPEG-LS file whose Icon Image Sequence holds JPEG-LS pixel data: every output codes the icon as the file.
    if wanted("edge-icon-jpeg-ls.dcm"):
        with tempfile.TemporaryDirectory() as tmp:
            nested_pixel_data.make(tmp, tmp)
            shutil.copyfile(os.path.join(tmp, "grey.dcm"), os.path.join(folder, "edge-icon-jpeg-ls.dcm"))
    made.append("edge-icon-jpeg-ls.dcm")

    # A JPEG stream is always interleaved, whatever Planar Configuration the data set gives.
    ds = sample("SC_rgb_jpeg_gdcm.dcm")
    ds.PlanarConfiguration = 1
    if wanted("edge-jpeg-planar1.dcm"):
        ds.save_as(os.path.join(folder, "edge-jpeg-planar1.dcm"))
    made.append("edge-jpeg-planar1.dcm")
    return made


PALETTE_LUT = np.arange(256)


def make_copies(folder, name):
    """The aspect-ratio, YBR_FULL and palette copies of one native file; returns the names made."""
    made = []
    with tempfile.TemporaryDirectory() as tmp:
        little = os.path.join(tmp, "le.dcm")
        if not explicit_copy(os.path.join(folder, name), little):
            return made
        stem = os.path.splitext(name)[0]

        ds = pydicom.dcmread(little)
        ds.PixelAspectRatio = [4, 3]
        ds.save_as(os.path.join(folder, stem + "+aspect43.dcm"))
        made.append(stem + "+aspect43.dcm")

        ds = pydicom.dcmread(little)
        photometric = str(ds.get("PhotometricInterpretation", "")).strip()
        if ds.SamplesPerPixel == 3 and ds.BitsAllocated == 8 and photometric == "RGB":
            ybr = convert_color_space(ds.pixel_array, "RGB", "YBR_FULL")
            ds.PhotometricInterpretation = "YBR_FULL"
            set_native(ds, ybr)
            ds.save_as(os.path.join(folder, stem + "+ybr.dcm"))
            made.append(stem + "+ybr.dcm")
        elif (ds.SamplesPerPixel == 1 and ds.BitsAllocated in (8, 16) and ds.BitsStored > 1
              and photometric.startswith("MONOCHROME")):
            values = ds.pixel_array.astype(np.int64)
            if ds.BitsAllocated == 8 and ds.PixelRepresentation == 0:
                indices = values.astype(np.uint8)
            else:
                low, high = values.min(), values.max()
                indices = np.round((values - low) * 255 / max(1, high - low)).astype(np.uint8)
            drop(ds, *GREY_VALUE_ELEMENTS)
            ds.PhotometricInterpretation = "PALETTE COLOR"
            ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
            # Three different smooth 16-bit tables: a swapped or misread table shows, and a lossy coding of
            # the colour picture stays close.
            for colour, table in (("Red", PALETTE_LUT * 257), ("Green", (255 - PALETTE_LUT) * 257),
                                  ("Blue", np.round(32767.5 + 32767.5 * np.sin(PALETTE_LUT / 40.0)).astype(int))):
                setattr(ds, colour + "PaletteColorLookupTableDescriptor", [256, 0, 16])
                ds[colour + "PaletteColorLookupTableDescriptor"].VR = "US"
                setattr(ds, colour + "PaletteColorLookupTableData", table.astype("<u2").tobytes())
                ds[colour + "PaletteColorLookupTableData"].VR = "OW"
            set_native(ds, indices)
            ds.save_as(os.path.join(folder, stem + "+palette.dcm"))
            made.append(stem + "+palette.dcm")
    return made


# The codings made of every native input: (tag, command before source and target). Aspect-ratio copies get
# fewer: the aspect step comes after every decoder alike.
ASPECT_CODINGS = ("jpeg-lossless", "rle", "big-endian")
MAKERS = [
    ("jpeg-lossless", ["dcmcjpeg", "+e1"]),
    ("jpeg-baseline", ["dcmcjpeg", "+eb"]),
    ("jpeg-extended", ["dcmcjpeg", "+ee"]),
    ("rle", ["dcmcrle"]),
    ("jpeg-ls", ["dcmcjpls"]),
    ("gdcm-j2k", ["gdcmconv", "--j2k"]),
    ("gdcm-jpeg-ls", ["gdcmconv", "--jpegls"]),
    ("jpeg-ls-near", ["dcmcjpls", "--encode-nearlossless"]),
    ("gdcm-jpeg-ls-near", ["gdcmconv", "--jpegls", "--lossy", "--allowed-error", "2"]),
    ("gdcm-j2k-lossy", ["gdcmconv", "--j2k", "--lossy"]),
    ("big-endian", ["dcmconv", "+tb"]),
    ("implicit", ["dcmconv", "+ti"]),
]
# Made for the anonymisation sweep only: a lossier JPEG 2000 than the transcoding sweep's, which
# anonymisation must keep too. Its tag is its own: two makers of one tag would write one file at once.
EXTRA_MAKERS = [
    ("gdcm-j2k-q80", ["gdcmconv", "--j2k", "--lossy", "-q", "80"]),
]


def make_variant(job):
    folder, name, tag, command = job
    target = os.path.splitext(name)[0] + "+" + tag + ".dcm"
    path = os.path.join(folder, target)
    rc, err = run(command + [os.path.join(folder, name), path])
    # GDCM reports some refusals only on standard error.
    if rc != 0 or not os.path.exists(path) or (command[0] == "gdcmconv" and "Error" in err):
        if os.path.exists(path):
            os.remove(path)
        return tag, None
    return tag, target


def header_info(path):
    with open(path, "rb") as f:
        part10 = f.read(132)[128:132] == b"DICM"
    ds = transcode_check.read(path)
    syntax = str(ds.file_meta.TransferSyntaxUID)
    little = ds.is_little_endian
    native = not little or syntax not in COMPRESSED
    try:
        # A native file pydicom cannot make pixels of (bad values in the pixel module) gets no variants.
        base = native and ds.pixel_array is not None
    except Exception:
        base = False
    return {
        "syntax": syntax,
        "little": little,
        "part10": part10,
        "native": native,
        "base": base,
        # A file dcmtk cannot read either may be passed over.
        "readable": run(["dcmdump", path])[0] == 0,
        "bits_allocated": int(ds.get("BitsAllocated", 0) or 0),
        "bits_stored": int(ds.get("BitsStored", 0) or 0),
        "signed": int(ds.get("PixelRepresentation", 0) or 0) == 1,
        "photometric": str(ds.get("PhotometricInterpretation", "")).strip(),
        "samples": int(ds.get("SamplesPerPixel", 1) or 1),
    }


def make_corpus(folder, all_samples, jobs, only=None, makers=MAKERS):
    """Fills folder with the inputs: the sample and edge files (those only names, when given), the copies
    of each native one and the variants the makers make of them. Returns {"names": every file made,
    "origin": {name: the sample or edge file it was made of}, "maker": {variant: its maker's tag},
    "skips": [[the file a maker refused, its tag]]}."""
    os.makedirs(folder)

    def wanted(name):
        return not only or any(fnmatch.fnmatch(name, pattern) for pattern in only)

    names = []
    for name, path in sample_files(all_samples):
        if wanted(name):
            shutil.copyfile(path, os.path.join(folder, name))
            names.append(name)
    names += [n for n in make_edge_files(folder, wanted) if wanted(n)]
    origin = {n: n for n in names}
    maker = {}
    skips = []
    with concurrent.futures.ProcessPoolExecutor(jobs) as pool:
        infos = dict(zip(names, pool.map(header_info, [os.path.join(folder, n) for n in names])))
        natives = [n for n in names if infos[n]["base"]]
        for native, batch in zip(natives, pool.map(make_copies, [folder] * len(natives), natives)):
            origin.update((made, native) for made in batch)
        sources = [n for n in origin if n in natives or n not in names]  # the natives and their copies
        jobs_list = [(folder, n, tag, command) for n in sources for tag, command in makers
                     if "+aspect43" not in n or tag in ASPECT_CODINGS]
        for job, (tag, target) in zip(jobs_list, pool.map(make_variant, jobs_list)):
            if target:
                origin[target] = origin[job[1]]
                maker[target] = tag
            else:
                skips.append([job[1], tag])
    return {"names": sorted(origin), "origin": origin, "maker": maker, "skips": skips}


def make_inputs(folder, all_samples, jobs, only=None):
    """Fills folder with the inputs (make_corpus); returns their names and the makers' skips by tag."""
    corpus = make_corpus(folder, all_samples, jobs, only)
    skips = {}
    for _, tag in corpus["skips"]:
        skips[tag] = skips.get(tag, 0) + 1
    return corpus["names"], skips


# ---------------------------------------------------------------- judging

def view(path):
    """The pixels of a native explicit little endian file as (frames, rows, columns, samples) int64, colour
    in RGB (YBR converted, palette expanded), with the bit depth of its values."""
    ds = pydicom.dcmread(path)
    arr = transcode_check.pixels(ds)
    photometric = str(ds.get("PhotometricInterpretation", "")).strip()
    bits = int(ds.BitsStored)
    samples = int(ds.SamplesPerPixel)
    if photometric == "PALETTE COLOR":
        arr = apply_color_lut(arr, ds)
        bits = int(ds.RedPaletteColorLookupTableDescriptor[2])
        samples = 3
    frames = int(ds.get("NumberOfFrames", 1) or 1)
    arr = np.asarray(arr).astype(np.int64).reshape(frames, int(ds.Rows), int(ds.Columns), samples)
    return {"arr": arr, "photometric": photometric, "bits": bits, "signed": int(ds.PixelRepresentation) == 1}


def decode(path, decoder, tmp, references=None):
    """Decodes path into native explicit little endian with dcmtk or GDCM; (view, None) or (None, why).
    decoder "native" reads a native file through dcmconv. references: {decoder: (decoded file or None,
    why)} of path, made before (the sweeps' inputs keep them), taken instead of decoding again."""
    if references is not None and decoder in references:
        target, why = references[decoder]
        if target is None:
            return None, why
    else:
        decoder = "dcmconv" if decoder == "native" else decoder
        target = os.path.join(tmp, "%s-%d.dcm" % (decoder, len(os.listdir(tmp))))
        command = {"dcmconv": ["dcmconv", "+te"], "dcmdjpeg": ["dcmdjpeg"], "dcmdrle": ["dcmdrle"],
                   "dcmdjpls": ["dcmdjpls"], "gdcmconv": ["gdcmconv", "--raw"]}[decoder]
        rc, err = run(command + [path, target])
        # A GDCM decode that printed an error may hand out uninitialised pixels.
        if rc != 0 or not os.path.exists(target) or (decoder == "gdcmconv" and "Error" in err):
            return None, "%s: %s" % (decoder, (err.strip().splitlines() or ["exit %d" % rc])[-1])
    try:
        return dict(view(target), path=target), None
    except Exception as e:
        return None, "%s output: %s: %s" % ("dcmconv" if decoder == "native" else decoder, type(e).__name__, e)


def decoders_for(syntax, little):
    if not little or syntax not in COMPRESSED:
        return ["native"]
    if syntax in JPEG_LOSSY or syntax in JPEG_LOSSLESS_ALL:
        return ["dcmdjpeg", "gdcmconv"]
    if syntax == RLE:
        return ["dcmdrle", "gdcmconv"]
    if syntax in JPEG_LS:
        return ["dcmdjpls", "gdcmconv"]
    return ["gdcmconv"]


def difference(got, ref, reduce):
    """The largest difference of got's pixels from ref's, or a text saying why they cannot be compared.
    reduce: got may hold ref's samples cut to their top bits (lossy 8-bit coding of deeper samples)."""
    a, b = got["arr"], ref["arr"]
    if a.shape != b.shape:
        return "shape %s, reference %s" % (a.shape[1:] if a.shape[0] == 1 else a.shape,
                                             b.shape[1:] if b.shape[0] == 1 else b.shape)
    # Expanded palette tables hold 16-bit colour; a picture made of them holds its top 8 bits.
    if ref["photometric"] == "PALETTE COLOR" and got["photometric"] != "PALETTE COLOR" and got["bits"] < ref["bits"]:
        b = b >> (ref["bits"] - got["bits"])
    elif reduce and cut_to_fewer_bits(got, ref):
        shift = ref["bits"] - got["bits"]
        b = (b if not ref["signed"] else b + (1 << (ref["bits"] - 1))) >> shift
    size = int(np.max(np.abs(a - b))) if a.size else 0
    if size and not reduce and ref["signed"] and got["signed"] and ref["bits"] < 32:
        mask = (1 << ref["bits"]) - 1
        low = b & mask
        extended = np.where(low >> (ref["bits"] - 1) != 0, low - (1 << ref["bits"]), low)
        # Some decoders leave signed samples without their sign extension: the same values, extended.
        if np.array_equal(b, low) and np.array_equal(a, extended):
            return 0
        # Words that agree in their Bits Stored but not above them: the sign extension (or the values that
        # use the bits above) did not survive.
        bits = min(ref["bits"], got["bits"])
        mask = (1 << bits) - 1
        if not np.any((a & mask) != (b & mask)):
            return "words differ by up to %d above their %d stored bits, which agree" % (size, bits)
    return size


def tolerance(got, ref, lossy_input):
    limit = NEAR if lossy_input else 0
    if got["photometric"] != ref["photometric"]:
        limit = NEAR
    return limit


def lossy_quality(got, ref):
    """PSNR of a lossy decode against a reference, whose samples are first cut to the decode's depth when
    they are deeper (lossy 8-bit coding of deeper colour); a text when they cannot be compared."""
    size = difference(got, ref, True)
    if isinstance(size, str):
        return size
    a, b = got["arr"], ref["arr"]
    if cut_to_fewer_bits(got, ref):
        b = ((b + (1 << (ref["bits"] - 1))) if ref["signed"] else b) >> (ref["bits"] - got["bits"])
    elif got["signed"] and ref["signed"] and got["bits"] <= ref["bits"] and got["bits"] < 32:
        # A lossy coding holds Bits Stored only: a decoder may hand the samples out without their sign
        # extension, so both sides (whose values fit) are read as signed values of that many bits.
        a, b = sign_extended(a, got["bits"]), sign_extended(b, got["bits"])
    return transcode_check.psnr(a, b, float(np.max(b) - np.min(b)) or 1.0)


def cut_to_fewer_bits(got, ref):
    """got holds ref's samples cut to their top bits: it has fewer bits and ref's values do not fit in them
    (a reference decoder may only have widened Bits Stored, as GDCM does for some JPEG 2000 streams)."""
    if got["bits"] >= ref["bits"] or not ref["arr"].size:
        return False
    low, high = (-(1 << (got["bits"] - 1)), (1 << (got["bits"] - 1)) - 1) if ref["signed"] else (0, (1 << got["bits"]) - 1)
    return int(ref["arr"].min()) < low or int(ref["arr"].max()) > high


def sign_extended(arr, bits):
    low = arr.astype(np.int64) & ((1 << bits) - 1)
    return np.where(low >> (bits - 1) != 0, low - (1 << bits), low)


def dcmtk_quality(ref, syntax, tmp):
    """PSNR of dcmtk's baseline or extended coding, at the program's default quality, of a reference."""
    coded = os.path.join(tmp, "dcmtk-%d.dcm" % len(os.listdir(tmp)))
    process = "+ee" if syntax == JPEG_EXTENDED else "+eb"
    rc, _ = run(["dcmcjpeg", process, "+q", str(DEFAULT_QUALITY), ref["path"], coded])
    if rc != 0 and ref["photometric"] == "PALETTE COLOR":
        # dcmtk codes no segmented palette: its coding of the same colours as 8-bit RGB stands in.
        rc, _ = run(["dcmcjpeg", process, "+q", str(DEFAULT_QUALITY), rgb_copy(ref, tmp), coded])
    if rc != 0:
        return None
    decoded, _ = decode(coded, "dcmdjpeg", tmp)
    quality = decoded and lossy_quality(decoded, ref)
    return quality if isinstance(quality, float) else None


def rgb_copy(ref, tmp):
    """A native 8-bit RGB file of a palette reference's expanded colours (top 8 bits of each)."""
    ds = pydicom.dcmread(ref["path"])
    arr = ref["arr"] >> max(0, ref["bits"] - 8)
    for keyword in [e.keyword for e in ds if e.tag.group == 0x0028 and 0x1100 <= e.tag.element <= 0x1223]:
        delattr(ds, keyword)
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "RGB", 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = arr.astype(np.uint8).tobytes()
    path = os.path.join(tmp, "rgb-%d.dcm" % len(os.listdir(tmp)))
    ds.save_as(path)
    return path


def judge_output(output, refs, lossy_input, kind, syntaxes, tmp):
    """Reasons output fails, or []. kind: "native", "lossless" (JPEG, decoded by dcmdjpeg) or "lossy"."""
    rc, err = run(["dcmdump", output])
    errors = [line for line in err.splitlines() if line.startswith("E:")]
    if rc != 0 or errors:
        return ["dcmdump: " + ((errors or err.strip().splitlines() or ["exit %d" % rc])[0])]
    try:
        problems = [transcode_check.check(output, output, syntax, "none") for syntax in syntaxes]
        if all(problems):
            return [problems[0]]
        ds = transcode_check.read(output)
    except Exception as e:
        return ["%s: %s" % (type(e).__name__, e)]
    reasons = []
    syntax = str(ds.file_meta.get("TransferSyntaxUID", ""))
    if syntax in (JPEG_BASELINE, JPEG_EXTENDED):
        methods = ds.get("LossyImageCompressionMethod", [])
        methods = [methods] if isinstance(methods, str) else list(methods)
        if ds.get("LossyImageCompression") != "01" or "ISO_10918_1" not in methods:
            reasons.append("lossy but (0028,2110) %r, (0028,2114) %r" % (ds.get("LossyImageCompression"), methods))
    # A lossless label promises the input's pixels; "-z" takes them as Bits Stored defines them, so bits
    # its input used above Bits Stored need not come back when it coded lossless (signed samples that
    # would wrap in lossy JPEG).
    stored_bits_only = kind == "lossy" and syntax in JPEG_LOSSLESS_ALL
    if stored_bits_only:
        kind = "lossless"
    got, why = decode(output, "native" if kind == "native" else "dcmdjpeg", tmp)
    if got is None:
        return reasons + [why]
    if kind == "lossy":
        best = None
        for ref in refs:
            quality = lossy_quality(got, ref)
            if isinstance(quality, str):
                best = best or quality
                continue
            if quality > LOSSY_PSNR:
                return reasons
            # A picture no JPEG coding keeps at 40 dB (fine detail in colour) passes when it comes out no
            # worse than dcmtk's own coding of the same pixels at the same quality.
            own = dcmtk_quality(ref, syntax, tmp)
            if own is not None and quality >= own - 1.0:
                return reasons
            text = "dcmdjpeg PSNR %.1f dB" % quality + ("" if own is None else " (dcmtk's own coding: %.1f dB)" % own)
            best = best if isinstance(best, tuple) and best[0] > quality else (quality, text)
        return reasons + [best[1] if isinstance(best, tuple) else str(best)]
    best = None
    for ref in refs:
        size = difference(got, ref, False)
        if not isinstance(size, str) and size <= tolerance(got, ref, lossy_input):
            return reasons
        if stored_bits_only and isinstance(size, str) and size.startswith("words differ by up to"):
            return reasons
        if best is None or (isinstance(size, int) and (isinstance(best, str) or size < best)):
            best = size
    where = "" if kind == "native" else " (dcmdjpeg)"
    return reasons + [("pixels differ by up to %d%s" % (best, where)) if isinstance(best, int) else best + where]


def lossy_labels(info, ref):
    """The labels a "-z" output may carry: baseline for colour (cut to 8 bits) and up to 8 stored bits,
    extended for 9 to 12, lossless above; samples that use more bits than Bits Stored may be coded at a
    precision that holds them."""
    bits = info["bits_stored"]
    # Signed grey that lossy JPEG would bring back at the other end of its range is coded lossless.
    wraps = [JPEG_LOSSLESS] if info["signed"] and info["samples"] == 1 else []
    if info["samples"] > 1 or info["photometric"] == "PALETTE COLOR" or bits <= 8:
        return [JPEG_BASELINE] + wraps
    if bits > 12:
        return [JPEG_LOSSLESS]
    arr = ref["arr"]
    low, high = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if info["signed"] else (0, (1 << bits) - 1)
    beyond = arr.size and (arr.min() < low or arr.max() > high)
    return [JPEG_EXTENDED] + ([JPEG_LOSSLESS] if beyond or wraps else [])


def judge_input(job):
    """Judges every output of one input against its references ({decoder: (decoded file or None, why)}),
    taking the memo's verdict where it holds one for the same bytes and asks; returns (failures, judged
    count, unjudged: bool, why no reader decodes it)."""
    path, info, digest, references, outputs, memo = job
    failures = []
    decodable = any(target for target, _ in references.values())
    whys = [why for target, why in references.values() if target is None]
    lossy_input = info["syntax"] in JPEG_LOSSY
    refs = None
    with tempfile.TemporaryDirectory() as tmp:
        for label, output, kind, syntaxes in outputs:
            key = memo.key("variant", memo.digest(output), digest, kind, syntaxes)
            reasons = memo.get(key, output, path)
            if reasons is None:
                if not decodable:
                    rc, err = run(["dcmdump", output])
                    reasons = [] if rc == 0 else ["dcmdump: exit %d" % rc]
                else:
                    if refs is None:
                        refs = [ref for ref, _ in (decode(path, d, tmp, references) for d in references) if ref]
                    reasons = judge_output(output, refs, lossy_input, kind, syntaxes or lossy_labels(info, refs[0]),
                                           tmp)
                memo.put(key, reasons, output, path)
            failures += [(label, reason) for reason in reasons]
    return failures, len(outputs), not decodable, whys


# ---------------------------------------------------------------- runs

LINE = re.compile(r"^The file (.*) (copied|converted) to (.*) file successfully\.$")


class Switch:
    def __init__(self, letter, suffix, kind, syntaxes, wanted, refused=lambda info: False):
        self.letter, self.suffix, self.kind, self.syntaxes = letter, suffix, kind, syntaxes
        self.wanted, self.refused = wanted, refused


def jpeg_refuses(i, lossy):
    """JPEG codes at least 2 bits a sample; 32-bit samples have no JPEG coding (lossy: 32-bit grey)."""
    return i["bits_allocated"] == 1 or (i["bits_allocated"] == 32 and (i["samples"] == 1 or not lossy))


SWITCHES = {
    "z": Switch("z", "_jp", "lossy", None,
                lambda i: i["syntax"] not in JPEG_LOSSY and not jpeg_refuses(i, True),
                lambda i: i["syntax"] not in JPEG_LOSSY and jpeg_refuses(i, True)),
    "x": Switch("x", "_jpl", "lossless", [JPEG_LOSSLESS],
                lambda i: i["syntax"] not in JPEG_LOSSLESS_ALL and not jpeg_refuses(i, False),
                lambda i: i["syntax"] not in JPEG_LOSSLESS_ALL and jpeg_refuses(i, False)),
    "u": Switch("u", "_uc", "native", [EXPLICIT], lambda i: not i["native"]),
    "b": Switch("b", "_be", "native", [BIG], lambda i: i["little"]),
    "l": Switch("l", "_le", "native", [EXPLICIT], lambda i: not i["little"]),
    "n": Switch("n", "_n2", "native", ["nema2"], lambda i: True),
    "p": Switch("p", "_p10", "native", [IMPLICIT, EXPLICIT], lambda i: not i["part10"]),
}


def run_kestrova(kestrova, switch, folder, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    try:
        done = subprocess.run([kestrova, switch, "-F", folder], cwd=cwd, env=env, capture_output=True, timeout=300)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        return -1, (e.stdout or b"").decode(errors="replace"), "timed out"


def same_bytes(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kestrova")
    parser.add_argument("--known", help="file of known failures: input, switch and reason patterns")
    parser.add_argument("--jobs", type=int, default=sweep_inputs.cores())
    parser.add_argument("--keep", help="work in this folder and keep it")
    parser.add_argument("--cache", help="folder of the inputs and verdicts made once, shared by runs (default: "
                                        "KESTROVA_TEST_CACHE, else one of this run's own)")
    parser.add_argument("--all-samples", action="store_true")
    parser.add_argument("--only", action="append",
                        help="pattern of the sample and edge file names to keep, variants made of them (repeatable)")
    parser.add_argument("--group", help="K/N: run and judge only the K-th of N shares of the inputs")
    parser.add_argument("--verbose", action="store_true", help="list known failures and timings too")
    args = parser.parse_args()
    kestrova = os.path.abspath(args.kestrova)
    group = None
    if args.group:
        k, n = (int(v) for v in args.group.split("/"))
        if not 0 <= k < n:
            parser.error("--group K/N needs 0 <= K < N")
        group = (k, n)

    known = []  # (input, switch, reason) patterns
    if args.known:
        with open(args.known) as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    fields = [field.strip() for field in line.split("\t") if field.strip()]
                    known.append(tuple((fields + ["*", "*"])[:3]))

    if args.keep:
        shutil.rmtree(args.keep, ignore_errors=True)
        os.makedirs(args.keep)
        work = os.path.abspath(args.keep)
    else:
        work = tempfile.mkdtemp(prefix="kestrova-sweep-")
    started = time.monotonic()
    failures = []  # (input, switch, reason)
    try:
        cache = sweep_inputs.cache_folder(args.cache) or os.path.join(work, "cache")
        made = sweep_inputs.inputs(cache, args.jobs, args.all_samples)
        memo = verdict_memo.VerdictMemo(cache)
        tags = [tag for tag, _ in MAKERS]
        names = made.share(made.names(tags, args.only), group)
        skips = made.skips_of(names, tags)
        infos = {n: made.entries[n]["info"] for n in names}
        made_at = time.monotonic()

        # One run per switch over a folder of all the inputs; two upper-case ones replace in place (and get
        # copies).
        runs = [("-" + letter, letter) for letter in "zxubln"] + [("-X", "x"), ("-B", "b")]
        results = {}

        def one_run(switch):
            folder = os.path.join(work, "run" + switch)
            made.place(names, folder, copy=switch[1].isupper())
            return switch, folder, run_kestrova(kestrova, switch, folder, work)

        with concurrent.futures.ThreadPoolExecutor(4) as threads:
            for switch, folder, result in threads.map(one_run, [r[0] for r in runs]):
                results[switch] = (folder, result)

        # Round trips: "-l" over what "-b" wrote, "-p" over what "-n" wrote.
        second = {}
        for first, then in (("-b", "-l"), ("-n", "-p")):
            folder = os.path.join(work, "run" + first + then)
            os.makedirs(folder)
            for name in names:
                written = os.path.join(results[first][0], with_suffix(name, SWITCHES[first[1]].suffix))
                if os.path.exists(written):
                    shutil.copyfile(written, os.path.join(folder, os.path.basename(written)))
            second[first + "/" + then] = (folder, run_kestrova(kestrova, then, folder, work))
        ran_at = time.monotonic()

        outputs = {name: [] for name in names}  # name -> [(label, output, kind, syntaxes)]

        def check_run(label, folder, result, entries):
            """entries: (input name, file name in folder, output expected, refusal expected, switch)."""
            rc, out, err = result
            if rc != 0:
                failures.append(("(run)", label, "exit %d: %s" % (rc, err.strip()[-400:])))
            lines = {}
            for line in out.split("\r\n"):
                match = LINE.match(line)
                if match:
                    lines[match.group(1)] = match.group(2)
            replace = label[1].isupper() and "/" not in label
            listed = set(os.listdir(folder))
            accounted = set()
            for name, file, wanted, refused, sw in entries:
                source = os.path.join(folder, file)
                accounted.add(file)
                output = source if replace else os.path.join(folder, with_suffix(file, sw.suffix))
                has_line = source in lines
                written = has_line if replace else os.path.exists(output)
                accounted.add(os.path.basename(output))
                if wanted:
                    if not written:
                        said = [l for l in err.splitlines() if source in l]
                        failures.append((name, label, "no output; " + (said[0].replace(source, name) if said
                                                                         else "nothing on stderr")))
                        continue
                    if not has_line:
                        failures.append((name, label, "output written without its line"))
                    outputs[name].append((label, output, sw.kind, sw.syntaxes))
                else:
                    if written or has_line:
                        failures.append((name, label, "written although it needs no conversion" if not refused
                                         else "written although its samples cannot be coded"))
                    elif (made.changed(source, name) if "/" not in label else
                          not same_bytes(source, os.path.join(results[label.split("/")[0]][0], file))):
                        failures.append((name, label, "input changed"))
                    if refused and not written and source not in err:
                        failures.append((name, label, "refused without naming the file on stderr"))
            for stray in sorted(listed - accounted):
                failures.append((stray, label, "unexpected file written"))

        for switch, letter in runs:
            folder, result = results[switch]
            sw = SWITCHES[letter]
            check_run(switch, folder, result,
                      [(n, n, sw.wanted(infos[n]) and infos[n]["readable"], sw.refused(infos[n]), sw) for n in names])
        for label, (folder, result) in second.items():
            first, then = label.split("/")
            sw = SWITCHES[then[1]]
            entries = []
            for name in names:
                file = with_suffix(name, SWITCHES[first[1]].suffix)
                if os.path.exists(os.path.join(folder, file)):
                    entries.append((name, file, True, False, sw))
            check_run(label, folder, result, entries)

        # The inputs are linked into the runs' folders: a run that wrote over one wrote over the cache's.
        for name in names:
            if made.changed(made.path(name), name):
                failures.append((name, "(inputs)", "input changed"))
                made.spoil()
        jobs = [(made.path(n), infos[n], made.entries[n]["sha256"], made.references(n), outputs[n], memo)
                for n in names]
        judged = 0
        unjudged = []
        with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
            for name, (found, count, no_reference, _) in zip(names, pool.map(judge_input, jobs, chunksize=4)):
                judged += count
                if no_reference:
                    # No other reader decodes it: passing it over is no fault.
                    unjudged.append(name)
                    failures = [f for f in failures if f[0] != name or not f[2].startswith("no output")]
                failures += [(name, label, reason) for label, reason in found]
        judged_at = time.monotonic()

        failing = {}
        for name, label, reason in failures:
            failing.setdefault((name, label), []).append(reason)
        used = set()

        def is_known(key):
            for reason in failing[key]:
                lines = [k for k in known if fnmatch.fnmatchcase(key[0], k[0]) and
                         fnmatch.fnmatchcase(key[1], k[1]) and fnmatch.fnmatchcase(reason, k[2])]
                if not lines:
                    return False
                used.update(lines)
            return True

        known_failing = sorted(k for k in failing if is_known(k))
        new = sorted(k for k in failing if k not in known_failing)
        for key in new:
            print("FAIL %s %s: %s" % (key[0], key[1], " | ".join(failing[key])))
        if args.verbose:
            for key in known_failing:
                print("known %s %s: %s" % (key[0], key[1], " | ".join(failing[key])))
        for line in known:
            # A share of the inputs answers only for the lines that name one of its inputs.
            if line not in used and (not group or any(fnmatch.fnmatchcase(n, line[0]) for n in names)):
                print("no longer seen, remove from the known failures: %s" % "\t".join(line))
        print("%d inputs (%d variants made; maker skips: %s), %d outputs judged; %d inputs no other reader "
              "decodes (%s)" % (len(names), len(names) - len([n for n in names if "+" not in n]),
                                ", ".join("%s %d" % kv for kv in sorted(skips.items())) or "none", judged,
                                len(unjudged), ", ".join(unjudged) or "-"))
        print("%d failing pairs, %d of them known; %.0f s (inputs %.0f, runs %.0f, judging %.0f)" % (
            len(failing), len(known_failing), judged_at - started, made_at - started, ran_at - made_at,
            judged_at - ran_at))
        return 1 if new else 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
