#!/usr/bin/python3
"""Files whose header miscounts or misdescribes their pixel data, and pydicom's judge of what a command wrote.

Usage:
    header_agreement.py make FOLDER   ct_nf0.dcm, ct_nfneg.dcm (CT_small, native, Number of Frames "0" and
                                      "-1"), jls_nf0.dcm, jls_nfneg.dcm (MR_small_jpeg_ls_lossless, the same
                                      counts), rgb_spp1.dcm (SC_rgb_small_odd with Samples per Pixel 1) and
                                      bit.dcm (liver_1frame, 1-bit samples)
    header_agreement.py check FILE... one line per file pydicom refuses, whose Number of Frames is no count
                                      of frames, whose pixel array is not that many frames of Rows x Columns
                                      x Samples per Pixel, or whose photometric interpretation needs other
                                      samples per pixel
"""
import os
import re
import sys
import warnings

import pydicom
from pydicom.dataelem import RawDataElement
from pydicom.tag import Tag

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


def check(*paths):
    for path in paths:
        try:
            found = fault(path)
        except Exception as error:  # noqa: BLE001 (any refusal of the reader is the fault)
            found = "pydicom: %s" % str(error)[:200]
        if found:
            print("%s: %s" % (os.path.basename(path), found))


if __name__ == "__main__":
    {"make": make, "check": check}[sys.argv[1]](*sys.argv[2:])
