"""Judges the videos the export wrote.

usage: video_export_check.py probe VIDEO ...
    prints per video "NAME codec format WxH frames rate"; the rate only from six frames on ("-" below:
    ASF keeps times in milliseconds, and ffprobe needs a few frames to tell the rate from them)
usage: video_export_check.py psnr VIDEO PICTURE
    prints the PSNR in dB of the video's first frame (ffmpeg's decoding) against the picture (PNG, cropped
    to the video's size)
usage: video_export_check.py same VIDEO VIDEO
    prints "same" when ffmpeg decodes both videos to the same frames, else "different"
usage: video_export_check.py palette16 FILE
    writes a 64 x 48 16-bit PALETTE COLOR file of smooth indices into 1 000-entry tables
usage: video_export_check.py lutpsnr VIDEO DICOM
    prints the PSNR in dB of the video's first frame against pydicom's apply_color_lut of the file's
    pixels (the tables' top 8 bits)
"""
import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image


def probe(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=format_name",
                          "-of", "json", video], capture_output=True, text=True, check=True).stdout
    info = json.loads(out)
    s = info["streams"][0]
    rate = s["r_frame_rate"] if int(s["nb_read_frames"]) >= 6 else "-"
    return "%s %s %s %dx%d %s %s" % (os.path.basename(video), s["codec_name"], info["format"]["format_name"],
                                    s["width"], s["height"], s["nb_read_frames"], rate)


def frames(video):
    s = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "json",
                                   video], capture_output=True, text=True, check=True).stdout)["streams"][0]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, s["height"], s["width"], 3)


def palette16(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import image_export  # noqa: E402  (its palette file, shared, not copied)
    ds = image_export.palette_file(16)
    y, x = np.mgrid[0:48, 0:64]
    ds.Rows, ds.Columns = 48, 64
    ds.PixelData = ((x * 12 + y * 4) % 1000).astype(np.uint16).tobytes()
    image_export.save(ds, path)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "probe":
        for video in args:
            print(probe(video))
    elif mode == "psnr":
        first = frames(args[0])[0].astype(np.float64)
        picture = np.asarray(Image.open(args[1]).convert("RGB"), np.float64)[:first.shape[0], :first.shape[1]]
        mse = np.mean((first - picture) ** 2)
        print("%.1f" % (99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)))
    elif mode == "palette16":
        palette16(args[0])
    elif mode == "lutpsnr":
        import pydicom
        from pydicom.pixel_data_handlers.util import apply_color_lut
        first = frames(args[0])[0].astype(np.float64)
        ds = pydicom.dcmread(args[1])
        reference = (apply_color_lut(ds.pixel_array, ds) >> 8).astype(np.float64)
        reference = reference[:first.shape[0], :first.shape[1]]
        mse = np.mean((first - reference) ** 2)
        print("%.1f" % (99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)))
    elif mode == "same":
        a, b = frames(args[0]), frames(args[1])
        print("same" if a.shape == b.shape and np.array_equal(a, b) else "different")


main()
