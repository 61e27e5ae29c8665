"""Judges the DICOM files the video import wrote against the videos they came from.

usage: video_check.py VIDEO DICOM [VIDEO DICOM ...]

For each pair: ffprobe counts the video's frames and gives their size; ffmpeg decodes them to rgb24.
pydicom (with GDCM) must read the file as JPEG Baseline YBR_FULL_422 True Color Secondary Capture with
that frame count, Rows and Columns, and every frame, turned to RGB, must be within 35 dB PSNR of
ffmpeg's frame; dcmj2pnm must decode every frame. Prints "ok NAME frames=N time=T" or the faults found.
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import convert_color_space


def probe(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames,width,height", "-of", "json", video],
                         capture_output=True, text=True, check=True).stdout
    stream = json.loads(out)["streams"][0]
    return int(stream["nb_read_frames"]), int(stream["width"]), int(stream["height"])


def reference_frames(video, width, height):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-map", "0:v:0", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, height, width, 3)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def check(video, dicom):
    faults = []
    count, width, height = probe(video)
    ds = pydicom.dcmread(dicom)
    if ds.file_meta.TransferSyntaxUID != "1.2.840.10008.1.2.4.50":
        faults.append("transfer syntax %s" % ds.file_meta.TransferSyntaxUID)
    if ds.PhotometricInterpretation != "YBR_FULL_422":
        faults.append("photometric %s" % ds.PhotometricInterpretation)
    frames = int(ds.NumberOfFrames)
    if frames != count:
        faults.append("frames %d, ffprobe %d" % (frames, count))
    if (ds.Rows, ds.Columns) != (height, width):
        faults.append("size %dx%d, video %dx%d" % (ds.Columns, ds.Rows, width, height))
    sop = "1.2.840.10008.5.1.4.1.1.7.4" if frames > 1 else "1.2.840.10008.5.1.4.1.1.7"
    if ds.SOPClassUID != sop:
        faults.append("SOP class %s" % ds.SOPClassUID)
    pixels = ds.pixel_array
    if frames == 1:
        pixels = pixels[np.newaxis]
    # pydicom 2.3 hands back YBR samples for YBR_FULL_422.
    rgb = np.stack([convert_color_space(f, "YBR_FULL", "RGB") for f in pixels])
    reference = reference_frames(video, width, height)
    lowest = 99.0
    for i in range(min(len(rgb), len(reference))):
        value = psnr(rgb[i], reference[i])
        lowest = min(lowest, value)
        if value < 35:
            faults.append("frame %d PSNR %.1f dB" % (i, value))
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run(["dcmj2pnm", "+Fa", "+on", dicom, os.path.join(scratch, "f")],
                                capture_output=True, text=True)
        written = len(os.listdir(scratch))
        if result.returncode != 0 or written != frames:
            faults.append("dcmj2pnm %d frames: %s" % (written, result.stderr.strip()))
    if faults:
        return "FAULT %s: %s" % (os.path.basename(dicom), "; ".join(faults))
    return "ok %s frames=%d time=%s psnr>=%.0f" % (os.path.basename(dicom), frames, ds.get("FrameTime", "none"),
                                                   lowest)


def main():
    args = sys.argv[1:]
    for video, dicom in zip(args[0::2], args[1::2]):
        try:
            print(check(video, dicom))
        except Exception as error:  # a file the readers refuse is a fault of the file
            print("FAULT %s: %s" % (os.path.basename(dicom), error))


main()
