#!/usr/bin/python3
"""Files whose header miscounts or misdescribes their pixel data, and pydicom's judge of what a command wrote.

Usage:
    header_agreement.py make FOLDER   ct_nf0.dcm, ct_nfneg.dcm (CT_small, native, Number of Frames "0" and
                                      "-1"), jls_nf0.dcm, jls_nfneg.dcm (MR_small_jpeg_ls_lossless, the same
                                      counts), rgb_spp1.dcm (SC_rgb_small_odd with Samples per Pixel 1),
                                      bit.dcm (liver_1frame, 1-bit samples); one series of three native 8 x 8
                                      files of two frames: spp3.dcm (MONOCHROME2 with Samples per Pixel 3 and
                                      the bytes that takes), spp0.dcm (Samples per Pixel 0) and partner.dcm
                                      (sound); ybr_spp1.dcm (SC_rgb_jpeg_dcmtk, a colour JPEG frame, with
                                      Samples per Pixel 1), jpeg_mono.dcm (the same relabelled MONOCHROME2),
                                      jls_mono.dcm (SC_rgb_small_odd coded by dcmcjpls, relabelled so);
                                      deflated.dcm (CT_small in Deflated Image Frame Compression) and
                                      bare.dcm (the same without preamble and "DICM")
    header_agreement.py check FILE... one line per file pydicom refuses, whose Number of Frames is no count
                                      of frames, whose pixel array is not that many frames of Rows x Columns
                                      x Samples per Pixel, or whose photometric interpretation needs other
                                      samples per pixel
    header_agreement.py make-tables FOLDER
                                      jls_a.dcm, jls_b.dcm: one series of two JPEG-LS files of 4 frames of
                                      32 x 32 16-bit grey (coded by dcmcjpls), each frame one fragment, an
                                      empty Basic Offset Table, the Extended Offset Table and its lengths
                                      (pydicom's encapsulate_extended), and in jls_a (7FE0,0003) with the
                                      fragments' total length; rle.dcm: such frames in RLE (dcmcrle);
                                      jls_headless.dcm: such a JPEG-LS file of a series of its own whose
                                      table counts its offsets without the items' 8-byte headers
    header_agreement.py check-tables FILE...
                                      one line per file whose (7FE0,0001)/(7FE0,0002) are not either both
                                      absent or, beside an empty Basic Offset Table, the offset and length of
                                      each frame's one fragment, or whose (7FE0,0003) is not the fragments'
                                      total length
    header_agreement.py check-kept PRISTINE FILE...
                                      one line per file, an input of PRISTINE carried under a suffix
                                      (name_uid.dcm, name_mod.dcm, name_anon.dcm), whose
                                      (7FE0,0001)/(7FE0,0002)/(7FE0,0003) are not byte for byte those of
                                      its input; an input whose table is not true (jls_headless) must have
                                      lost it instead
"""
import os
import re
import struct
import subprocess
import sys
import warnings
import zlib

import numpy as np
import pydicom
from pydicom.dataelem import RawDataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, encapsulate_extended, generate_pixel_data_fragment, generate_pixel_data_frame
from pydicom.filebase import DicomBytesIO
from pydicom.tag import Tag
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

warnings.simplefilter("ignore")

DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
SAMPLES_NEEDED = {"MONOCHROME1": 1, "MONOCHROME2": 1, "PALETTE COLOR": 1, "RGB": 3, "YBR_FULL": 3,
                  "YBR_FULL_422": 3, "YBR_ICT": 3, "YBR_RCT": 3}


def make(folder):
    for base, source in (("ct", "CT_small.dcm"), ("jls", "MR_small_jpeg_ls_lossless.dcm")):
        for kind, count in (("nf0", b"0 "), ("nfneg", b"-1")):
            ds = pydicom.dcmread(os.path.join(DATA, source))
            ds[0x00280008] = RawDataElement(Tag(0x00280008), "IS", len(count), count, 0, False, True)
            ds.save_as(os.path.join(folder, "%s_%s.dcm" % (base, kind)))
    ds = pydicom.dcmread(os.path.join(DATA, "SC_rgb_small_odd.dcm"))
    ds.SamplesPerPixel = 1
    ds.save_as(os.path.join(folder, "rgb_spp1.dcm"))
    pydicom.dcmread(os.path.join(DATA, "liver_1frame.dcm")).save_as(os.path.join(folder, "bit.dcm"))
    series = generate_uid()
    for number, (name, samples) in enumerate((("spp3", 3), ("spp0", 0), ("partner", 1)), 1):
        ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
        for keyword in ("WindowCenter", "WindowWidth", "SmallestImagePixelValue", "LargestImagePixelValue",
                        "RescaleIntercept", "RescaleSlope"):
            if keyword in ds:
                delattr(ds, keyword)
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.is_implicit_VR, ds.is_little_endian = False, True
        ds.SeriesInstanceUID, ds.InstanceNumber = series, number
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.Rows = ds.Columns = 8
        ds.NumberOfFrames, ds.SamplesPerPixel, ds.PhotometricInterpretation = 2, samples, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
        ds.PixelData = bytes((i * 37) % 256 for i in range(2 * 64 * max(samples, 1)))
        ds.save_as(os.path.join(folder, name + ".dcm"), write_like_original=False)
    for name, photometric in (("ybr_spp1", None), ("jpeg_mono", "MONOCHROME2")):
        ds = pydicom.dcmread(os.path.join(DATA, "SC_rgb_jpeg_dcmtk.dcm"))
        ds.SamplesPerPixel = 1
        if photometric:
            ds.PhotometricInterpretation = photometric
        ds.save_as(os.path.join(folder, name + ".dcm"))
    colour = os.path.join(folder, "jls_mono.dcm")
    subprocess.run(["dcmcjpls", os.path.join(DATA, "SC_rgb_small_odd.dcm"), colour], check=True, capture_output=True)
    ds = pydicom.dcmread(colour)
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.save_as(colour)
    deflated(os.path.join(folder, "deflated.dcm"))
    with open(os.path.join(folder, "deflated.dcm"), "rb") as whole:
        bare = whole.read()[132:]
    with open(os.path.join(folder, "bare.dcm"), "wb") as out:
        out.write(bare)


def deflated(path):
    """CT_small with its frame deflated, in Deflated Image Frame Compression (1.2.840.10008.1.2.8.1),
    which pydicom does not know: written under the JPEG lossless UID, of the same length, then renamed."""
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    coder = zlib.compressobj(9, zlib.DEFLATED, -15)
    ds.PixelData = encapsulate([coder.compress(ds.PixelData) + coder.flush()])
    ds["PixelData"].VR = "OB"
    stand_in, uid = b"1.2.840.10008.1.2.4.70", b"1.2.840.10008.1.2.8.1\0"
    ds.file_meta.TransferSyntaxUID = stand_in.decode()
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.save_as(path, write_like_original=False)
    with open(path, "rb") as written:
        data = written.read()
    assert data.count(stand_in) == 1
    with open(path, "wb") as out:
        out.write(data.replace(stand_in, uid))


def fault(path):
    ds = pydicom.dcmread(path)
    frames = 1
    if "NumberOfFrames" in ds:
        raw = ds.get_item(0x00280008).value
        text = (raw.decode("latin-1") if isinstance(raw, bytes) else str(raw)).strip()
        if not re.fullmatch(r"\+?0*[1-9][0-9]*", text):
            return "Number of Frames %r is no count of frames" % text
        frames = int(text)
    samples = int(ds.SamplesPerPixel)
    photometric = str(ds.PhotometricInterpretation).strip()
    if SAMPLES_NEEDED.get(photometric, samples) != samples:
        return "%s with %d samples per pixel" % (photometric, samples)
    shape = ((frames,) if frames > 1 else ()) + (ds.Rows, ds.Columns) + ((samples,) if samples > 1 else ())
    if ds.pixel_array.shape != shape:
        return "pydicom reads %s, the header says %s" % (ds.pixel_array.shape, shape)
    return None


OFFSETS, LENGTHS, TOTAL = Tag(0x7FE00001), Tag(0x7FE00002), Tag(0x7FE00003)
FRAMES, SIDE = 4, 32


def native(path, study, series, number):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = generate_uid()
    ds.PatientName, ds.PatientID, ds.Modality = "Tables^Test", "T1", "OT"
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.InstanceNumber = study, series, number
    ds.Rows = ds.Columns = SIDE
    ds.NumberOfFrames, ds.SamplesPerPixel, ds.PhotometricInterpretation = FRAMES, 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    y, x = np.mgrid[0:SIDE, 0:SIDE]
    ds.PixelData = np.stack([(x * 97 + y * 31 + f * 1000 + number) % 4096 for f in range(FRAMES)]).astype("<u2").tobytes()
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.save_as(path, write_like_original=False)


def with_table(source, path, coder, total, headless=False):
    subprocess.run([coder, source, path], check=True, capture_output=True)
    ds = pydicom.dcmread(path)
    frames = [f + b"\0" * (len(f) % 2) for f in generate_pixel_data_frame(ds.PixelData, FRAMES)]
    ds.PixelData, offsets, lengths = encapsulate_extended(frames)
    if headless:
        # Each offset short of the 8-byte item headers before it: a table that points into the fragments.
        offsets = struct.pack("<%dQ" % FRAMES, *[sum(len(f) for f in frames[:i]) for i in range(FRAMES)])
    ds.ExtendedOffsetTable, ds.ExtendedOffsetTableLengths = offsets, lengths
    if total:
        ds.add_new(TOTAL, "UV", sum(len(f) for f in frames))
    ds.save_as(path)


def make_tables(folder):
    study, series = generate_uid(), generate_uid()
    for number, name in enumerate(("jls_a", "jls_b", "rle", "jls_headless"), 1):
        source = os.path.join(folder, name + ".native")
        coder = "dcmcrle" if name == "rle" else "dcmcjpls"
        native(source, study, series if name in ("jls_a", "jls_b") else generate_uid(), number)
        with_table(source, os.path.join(folder, name + ".dcm"), coder, name == "jls_a", name == "jls_headless")
        os.remove(source)


def fragments(ds):
    data = DicomBytesIO(ds.PixelData)
    data.is_little_endian = True
    # The first item is the Basic Offset Table.
    return list(generate_pixel_data_fragment(data))


def table_fault(path):
    ds = pydicom.dcmread(path, force=True)
    present = [tag for tag in (OFFSETS, LENGTHS, TOTAL) if tag in ds]
    if not present:
        return None
    # A NEMA2 data set has no meta group: implicit VR little endian, native.
    syntax = ds.file_meta.get("TransferSyntaxUID") if "file_meta" in dir(ds) else None
    if syntax is None or not syntax.is_compressed:
        return "%s beside native pixel data" % present
    items = fragments(ds)
    table, frames = items[0], items[1:]
    if OFFSETS in ds or LENGTHS in ds:
        if OFFSETS not in ds or LENGTHS not in ds:
            return "only one of (7FE0,0001) and (7FE0,0002)"
        if table:
            return "a Basic Offset Table of %d bytes beside the Extended Offset Table" % len(table)
        count = int(ds.get("NumberOfFrames", 1) or 1)
        offsets = struct.unpack("<%dQ" % (len(ds[OFFSETS].value) // 8), ds[OFFSETS].value)
        lengths = struct.unpack("<%dQ" % (len(ds[LENGTHS].value) // 8), ds[LENGTHS].value)
        if len(frames) != count:
            return "%d fragments for %d frames" % (len(frames), count)
        want = [sum(8 + len(f) for f in frames[:i]) for i in range(count)]
        if list(offsets) != want or list(lengths) != [len(f) for f in frames]:
            return "table %s/%s, fragments at %s of %s bytes" % (offsets, lengths, want, [len(f) for f in frames])
    if TOTAL in ds:
        total = ds[TOTAL].value
        total = struct.unpack("<Q", total)[0] if isinstance(total, bytes) else int(total)
        joined = sum(len(f) for f in frames)
        if total not in (joined, joined - 1):
            return "(7FE0,0003) %d for %d bytes of fragments" % (total, joined)
    return None


def kept_fault(pristine, path):
    name = re.sub(r"_(uid|mod|anon)\.dcm$", ".dcm", os.path.basename(path))
    source = pydicom.dcmread(os.path.join(pristine, name))
    ds = pydicom.dcmread(path)
    if name == "jls_headless.dcm":
        return "its table, not true in the input, was kept" if OFFSETS in ds else None
    for tag in (OFFSETS, LENGTHS, TOTAL):
        if tag in source and (tag not in ds or ds[tag].value != source[tag].value):
            return "%s %s" % (tag, "lost" if tag not in ds else "changed")
    return None


def check(*paths, judge=None):
    for path in paths:
        try:
            found = (judge or fault)(path)
        except Exception as error:  # noqa: BLE001 (any refusal of the reader is the fault)
            found = "pydicom: %s" % str(error)[:200]
        if found:
            print("%s: %s" % (os.path.basename(path), found))


def check_tables(*paths):
    check(*paths, judge=table_fault)


if __name__ == "__main__":
    if sys.argv[1] == "check-kept":
        check(*sys.argv[3:], judge=lambda path: kept_fault(sys.argv[2], path))
    else:
        {"make": make, "check": check, "make-tables": make_tables, "check-tables": check_tables}[sys.argv[1]](*sys.argv[2:])
