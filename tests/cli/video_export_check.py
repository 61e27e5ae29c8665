"""Judges the videos the export wrote.

usage: video_export_check.py probe VIDEO ...
    prints per video "NAME codec format WxH frames rate"; the rate only from six frames on ("-" below:
    ASF keeps times in milliseconds, and ffprobe needs a few frames to tell the rate from them)
usage: video_export_check.py same VIDEO VIDEO
    prints "same" when ffmpeg decodes both videos to the same frames, else "different"
usage: video_export_check.py palette16 FILE
    writes a 64 x 48 16-bit PALETTE COLOR file of smooth indices into 1 000-entry tables
usage: video_export_check.py lutpsnr VIDEO DICOM
    prints the PSNR in dB of the video's first frame against pydicom's apply_color_lut of the file's
    pixels (the tables' top 8 bits)
usage: video_export_check.py frames VIDEO DICOM
    prints "N frames" and then each frame of the video (ffmpeg's decoding) that is not above 30 dB against
    a numpy rendering of pydicom's frame of the same number (cropped to the video's size)
usage: video_export_check.py text PLAIN BURNT
    prints "N frames" and then each frame whose top-left quarter (where the patient and frame lines stand)
    the burnt video does not change against the plain one
"""
import json
import os
import subprocess
import sys

import numpy as np
import pydicom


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
def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def first(value):
    return float(value[0] if isinstance(value, pydicom.multival.MultiValue) else value)


def rendered(ds):
    """Every frame as 8-bit RGB: grey through the file's window (its first one), else through the range
    of the frame's values; MONOCHROME1 inverted; colour as stored."""
    arr = ds.pixel_array
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    if frames == 1:
        arr = arr[None]
    if ds.SamplesPerPixel == 3:
        return arr.astype(np.uint8)
    values = arr.astype(np.float64) * float(getattr(ds, "RescaleSlope", 1) or 1) + \
        float(getattr(ds, "RescaleIntercept", 0) or 0)
    out = []
    for v in values:
        if "WindowCenter" in ds:
            c, w = first(ds.WindowCenter), first(ds.WindowWidth)
            low, high = c - w / 2, c + w / 2
        else:
            low, high = v.min(), max(v.max(), v.min() + 1)
        g = np.clip((v - low) / (high - low) * 255.0, 0, 255)
        if ds.PhotometricInterpretation == "MONOCHROME1":
            g = 255 - g
        out.append(np.repeat(g[:, :, None], 3, axis=2))
    return np.stack(out)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "probe":
        for video in args:
            print(probe(video))
    elif mode == "palette16":
        palette16(args[0])
    elif mode == "lutpsnr":
        from pydicom.pixel_data_handlers.util import apply_color_lut
        frame0 = frames(args[0])[0].astype(np.float64)
        ds = pydicom.dcmread(args[1])
        reference = (apply_color_lut(ds.pixel_array, ds) >> 8).astype(np.float64)
        reference = reference[:frame0.shape[0], :frame0.shape[1]]
        mse = np.mean((frame0 - reference) ** 2)
        print("%.1f" % (99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)))
    elif mode == "same":
        a, b = frames(args[0]), frames(args[1])
        print("same" if a.shape == b.shape and np.array_equal(a, b) else "different")
    elif mode == "frames":
        video, want = frames(args[0]), rendered(pydicom.dcmread(args[1]))
        print("%d frames" % len(video))
        for i, got in enumerate(video):
            if i >= len(want):
                print("frame %d: no frame %d in the file" % (i, i))
                continue
            db = psnr(got, want[i][:got.shape[0], :got.shape[1]])
            if db <= 30.0:
                print("frame %d: %.1f dB" % (i, db))
    elif mode == "text":
        plain, burnt = frames(args[0]), frames(args[1])
        print("%d frames" % len(burnt))
        h, w = plain.shape[1] // 4, plain.shape[2] // 2
        for i, (p, b) in enumerate(zip(plain, burnt)):
            # Coding noise moves a sample by a few steps; text lights it far away from the picture.
            lit = np.any(np.abs(p[:h, :w].astype(np.int64) - b[:h, :w]) > 60, axis=2).sum()
            if lit < 30:
                print("frame %d: %d pixels changed" % (i, lit))


main()
