#!/usr/bin/python3
"""Inputs of the leak check: every coding the program reads, grey and colour, single- and multi-frame,
icons, and files that fail on the way, with pictures and a video for the import commands.

Usage: leak_inputs.py FOLDER
    FOLDER/dicom: pydicom's samples in native little and big endian, RLE, JPEG baseline and extended,
    JPEG-LS, JPEG 2000 (one multi-frame colour RLE file), a NEMA2 data set (implicit VR, no
    preamble or meta group), a JPEG lossless copy made by
    dcmcjpeg, files with icons (one whose icon stream is cut short), and a file cut short; signed 12-bit
    grey over its whole range, which lossy JPEG would wrap (signed_full.dcm); an H.264 video
    (video.dcm); three-frame JPEG and RLE files whose second frame codes colour under a grey header
    (mixed_jpeg.dcm, mixed_rle.dcm);
    FOLDER/pictures: two PNG pictures of one size; FOLDER/videos: a five-frame MPEG-4 clip;
    FOLDER/memory: a JPEG 2000 frame whose decoding takes more than 512 MB, beside MR_small_RLE.dcm;
    FOLDER/changed: a six-frame JPEG cine beside MR_small.dcm, and FOLDER/changed.offset, where the
    cine's fourth frame begins in it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

import pydicom
from pydicom.dataset import FileMetaDataset

import codec_memory
import coded_values
import header_agreement
import long_cine
import nested_pixel_data

SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
COPIED = ("MR_small.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm", "MR_small_jp2klossless.dcm",
          "MR_small_jpeg_ls_lossless.dcm", "JPGExtended.dcm", "SC_rgb_jpeg_dcmtk.dcm", "SC_rgb_rle_2frame.dcm",
          "MR_truncated.dcm")


def make(folder):
    dicom, pictures, videos = (os.path.join(folder, name) for name in ("dicom", "pictures", "videos"))
    for path in (dicom, pictures, videos):
        os.makedirs(path)
    for name in COPIED:
        shutil.copy(os.path.join(SAMPLES, name), dicom)
    subprocess.run(["dcmcjpeg", os.path.join(SAMPLES, "MR_small.dcm"), os.path.join(dicom, "jpeg_lossless.dcm")],
                   check=True)
    nema = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
    nema.file_meta, nema.preamble = FileMetaDataset(), None
    nema.is_implicit_VR, nema.is_little_endian = True, True
    nema.save_as(os.path.join(dicom, "nema2.dcm"), write_like_original=True)
    with tempfile.TemporaryDirectory() as icons:
        nested_pixel_data.make(icons, icons)
        for name in ("grey.dcm", "rgb.dcm", "cut.dcm"):
            shutil.copy(os.path.join(icons, name), os.path.join(dicom, "icon_" + name))
    for name, colour in (("a.png", (200, 40, 90)), ("b.png", (20, 140, 60))):
        Image.new("RGB", (24, 16), colour).save(os.path.join(pictures, name))
    coded_values.grey_file(os.path.join(dicom, "signed_full.dcm"), coded_values.full_range(64, 12, 1), 12, True)
    with tempfile.TemporaryDirectory() as scratch:
        stream = header_agreement.video_streams(scratch, ("h264",))["h264"]
        header_agreement.video_file(os.path.join(dicom, "video.dcm"), header_agreement.series_member(
            pydicom.uid.generate_uid(), 1), "1.2.840.10008.1.2.4.102", stream)
        header_agreement.later_frames(scratch)
        for name in ("mixed_jpeg.dcm", "mixed_rle.dcm"):
            shutil.copy(os.path.join(scratch, name), dicom)
        codec_memory.make(scratch)
        os.makedirs(os.path.join(folder, "memory"))
        shutil.copy(os.path.join(scratch, "j2k_large.dcm"), os.path.join(folder, "memory"))
    changed = os.path.join(folder, "changed")
    os.makedirs(changed)
    long_cine.cine(os.path.join(changed, "cine.dcm"), 6, 64, 48, False)
    with open(os.path.join(folder, "changed.offset"), "w") as offset:
        offset.write(str(long_cine.item_offset(os.path.join(changed, "cine.dcm"), 3)))
    shutil.copy(os.path.join(SAMPLES, "MR_small_RLE.dcm"), os.path.join(folder, "memory"))
    shutil.copy(os.path.join(SAMPLES, "MR_small.dcm"), changed)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=32x24:r=5",
                    "-frames:v", "5", "-c:v", "mpeg4", os.path.join(videos, "clip.mp4")], check=True)


if __name__ == "__main__":
    make(sys.argv[1])
