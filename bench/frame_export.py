#!/usr/bin/python3
"""The exports of a long cine timed: `kestrova -E -F` (WMV) and `kestrova -I png -F` (one PNG per frame)
on a JPEG Baseline multi-frame file made by our own video import ("-v") from an ffmpeg testsrc2 clip, next
to ffmpeg doing the same work from the very JPEG streams of that file: their JPEG decode and a wmv2 encode
at 4 Mbit/s in ASF for "-E", their JPEG decode and a PNG encode of every frame for "-I png".

Usage: /usr/bin/python3 bench/frame_export.py [path/to/kestrova] [frames] [WIDTHxHEIGHT]
Default: 1800 frames of 640x480 (about 100 MB of DICOM). Prints for each side its wall time, CPU time
(user + system), peak resident memory and the number of outputs, then our ratios. Our peak must not grow
with the frame count: run it with 150 and 1500 frames to see. Last, "-I png" on one and on four copies of
a 300-frame cine of the same size, which run side by side: the peak of four against that of one. The clip, the DICOM file and the outputs
live under $TMPDIR (else /tmp) and are removed at the end. Not part of the test suite.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_cine(kestrova, folder, frames, size):
    clip = os.path.join(folder, "cine.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=%s:r=30" % size,
                    "-frames:v", str(frames), "-c:v", "mpeg4", "-q:v", "3", clip], check=True)
    subprocess.run([kestrova, "-v", "-F", folder], check=True, stdout=subprocess.DEVNULL)
    os.remove(clip)
    return os.path.join(folder, "cine.dcm")


def jpeg_streams(dicom, path):
    """The frames' JPEG streams one after another: what ffmpeg's mjpeg reader takes. Read in a child
    process: a program started later inherits the peak memory of the process that starts it."""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--streams", dicom, path], check=True,
                         capture_output=True, text=True).stdout
    return int(out)


def write_streams(dicom, path):
    import pydicom
    from pydicom.encaps import generate_pixel_data_frame
    data = pydicom.dcmread(dicom)
    count = int(data.get("NumberOfFrames", 1))
    with open(path, "wb") as out:
        for frame in generate_pixel_data_frame(data.PixelData, count):
            out.write(frame)
    print(count)


def measure(command, cwd):
    start = time.perf_counter()
    proc = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode("latin-1")
    if status != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), err))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def report(label, ours, theirs, ours_out, theirs_out):
    print("%-8s kestrova %7.2f s wall %7.2f s CPU %7.0f MB peak (%d outputs) | ffmpeg %7.2f s wall %7.2f s CPU "
          "%7.0f MB peak (%d outputs) | ratio wall %.2f CPU %.2f peak %.2f"
          % (label, ours[0], ours[1], ours[2], ours_out, theirs[0], theirs[1], theirs[2], theirs_out,
             ours[0] / theirs[0], ours[1] / theirs[1], ours[2] / theirs[2]))


def main():
    # Absolute, since the programs run inside the folders they write to.
    kestrova = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "cli", "kestrova")
    frames = int(sys.argv[2]) if len(sys.argv) > 2 else 1800
    size = sys.argv[3] if len(sys.argv) > 3 else "640x480"
    base = tempfile.mkdtemp(prefix="kestrova-bench-frames-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        ours_dir = os.path.join(base, "ours")
        theirs_dir = os.path.join(base, "theirs")
        os.makedirs(ours_dir)
        os.makedirs(theirs_dir)
        dicom = make_cine(kestrova, ours_dir, frames, size)
        streams = os.path.join(theirs_dir, "cine.mjpeg")
        count = jpeg_streams(dicom, streams)
        print("cine: %d frames of %s, JPEG Baseline, %.0f MB" % (count, size, os.path.getsize(dicom) / 1e6))

        ours = measure([kestrova, "-E", "-F", ours_dir], ours_dir)
        theirs = measure(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mjpeg", "-i", streams, "-c:v", "wmv2",
                          "-b:v", "4M", "-f", "asf", "cine.wmv"], theirs_dir)
        report("-E", ours, theirs, len(glob.glob(os.path.join(ours_dir, "*.wmv"))),
               len(glob.glob(os.path.join(theirs_dir, "*.wmv"))))

        ours = measure([kestrova, "-I", "png", "-F", ours_dir], ours_dir)
        theirs = measure(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mjpeg", "-i", streams, "-pix_fmt",
                          "rgb24", "cine_%04d.png"], theirs_dir)
        report("-I png", ours, theirs, len(glob.glob(os.path.join(ours_dir, "*.png"))),
               len(glob.glob(os.path.join(theirs_dir, "*.png"))))

        copies = os.path.join(base, "copies")
        os.makedirs(copies)
        short = make_cine(kestrova, copies, 300, size)
        one = measure([kestrova, "-I", "png", "-F", copies], copies)
        for name in glob.glob(os.path.join(copies, "*.png")):
            os.remove(name)
        for k in range(2, 5):
            shutil.copy(short, os.path.join(copies, "cine%d.dcm" % k))
        four = measure([kestrova, "-I", "png", "-F", copies], copies)
        print("-I png on 300 frames: one file %.2f s wall, %.0f MB peak; four copies side by side %.2f s wall, "
              "%.0f MB peak (%.2f times one)" % (one[0], one[2], four[0], four[2], four[2] / one[2]))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--streams":
        write_streams(sys.argv[2], sys.argv[3])
    else:
        main()
