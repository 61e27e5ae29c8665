#!/usr/bin/python3
"""The exports of a long cine timed against ffmpeg doing the same work from the very same JPEG streams.

`kestrova -E -F` (WMV) and `kestrova -I png -F` (one PNG per frame) on JPEG Baseline multi-frame files made
by our own video import ("-v") from an ffmpeg testsrc2 clip, one file per frame count; beside each run
ffmpeg decodes the frames' JPEG streams and codes them as wmv2 at 4 Mbit/s in ASF ("-E") or as one PNG a
frame ("-I png"). The two programs run in turn, --runs times each, and the medians are reported: CPU time
(user + system; the judge, as other work on the machine stretches wall time), CPU per frame, wall time
and peak resident memory, then our CPU ratio to ffmpeg and, per command, how our CPU per frame at the
largest frame count compares with that at the smallest (the cost of a frame must not grow with the file).
The load average before and after is printed: figures from a busy machine are noisier.

Last, "-I png" on one and on four copies of a 300-frame cine, which run side by side: the peak of four
against that of one.

Usage: /usr/bin/python3 bench/frame_export.py [path/to/kestrova] [--frames 100,900] [--size 640x480]
                                              [--runs 5] [--parts cine,copies]
The clips, DICOM files and outputs live under $TMPDIR (else /tmp) and are removed at the end. Not part of
the test suite.
"""
import argparse
import glob
import os
import shutil
import statistics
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


def measure(command, cwd, quiet=False):
    """(wall s, CPU s, peak MB) of one run; with quiet, a run that writes to standard error fails too."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode("latin-1")
    if status != 0 or (quiet and err):
        sys.exit("failed: %s\n%s" % (" ".join(command), err))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def clear(folder, pattern):
    for name in glob.glob(os.path.join(folder, pattern)):
        os.remove(name)


class Side:
    """One program's runs of one task: its command, where it writes, what it leaves."""

    def __init__(self, command, folder, outputs):
        self.command, self.folder, self.outputs = command, folder, outputs
        self.runs = []

    def run(self):
        clear(self.folder, self.outputs)
        self.runs.append(measure(self.command, self.folder))
        self.count = len(glob.glob(os.path.join(self.folder, self.outputs)))

    def median(self, k):
        return statistics.median(run[k] for run in self.runs)


def compare(label, frames, ours, theirs, runs):
    """Runs the two sides in turn and prints their medians; returns our and their CPU per frame."""
    for _ in range(runs):
        ours.run()
        theirs.run()
    clear(ours.folder, ours.outputs)
    clear(theirs.folder, theirs.outputs)
    cpu = ours.median(1), theirs.median(1)
    print("%-7s %5d frames | kestrova %7.2f s CPU %6.2f ms a frame %6.2f s wall %5.0f MB peak (%d outputs) | "
          "ffmpeg %7.2f s CPU %6.2f ms a frame %6.2f s wall %5.0f MB peak (%d outputs) | CPU ratio %.2f"
          % (label, frames, cpu[0], 1000 * cpu[0] / frames, ours.median(0), ours.median(2), ours.count,
             cpu[1], 1000 * cpu[1] / frames, theirs.median(0), theirs.median(2), theirs.count, cpu[0] / cpu[1]))
    return cpu[0] / frames, cpu[1] / frames


def cine_part(kestrova, base, counts, size, runs):
    """Both exports of a cine of each frame count against ffmpeg, then the growth of a frame's cost."""
    per_frame = {}
    for frames in counts:
        ours_dir = os.path.join(base, "ours%d" % frames)
        theirs_dir = os.path.join(base, "theirs%d" % frames)
        os.makedirs(ours_dir)
        os.makedirs(theirs_dir)
        dicom = make_cine(kestrova, ours_dir, frames, size)
        count = jpeg_streams(dicom, os.path.join(theirs_dir, "cine.mjpeg"))
        print("cine: %d frames of %s, JPEG Baseline, %.0f MB" % (count, size, os.path.getsize(dicom) / 1e6))
        ffmpeg = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mjpeg", "-i", "cine.mjpeg"]
        tasks = [
            ("-E", Side([kestrova, "-E", "-F", ours_dir], ours_dir, "*.wmv"),
             Side(ffmpeg + ["-c:v", "wmv2", "-b:v", "4M", "-f", "asf", "cine.wmv"], theirs_dir, "*.wmv")),
            ("-I png", Side([kestrova, "-I", "png", "-F", ours_dir], ours_dir, "*.png"),
             Side(ffmpeg + ["-pix_fmt", "rgb24", "cine_%04d.png"], theirs_dir, "*.png")),
        ]
        for label, ours, theirs in tasks:
            per_frame.setdefault(label, []).append((frames, compare(label, frames, ours, theirs, runs)))
        shutil.rmtree(ours_dir)
        shutil.rmtree(theirs_dir)
    if len(counts) > 1:
        for label, rows in per_frame.items():
            (few, (ours_few, theirs_few)), (many, (ours_many, theirs_many)) = rows[0], rows[-1]
            print("%-7s CPU a frame at %d frames against %d: kestrova %.2f, ffmpeg %.2f"
                  % (label, many, few, ours_many / ours_few, theirs_many / theirs_few))


def copies_part(kestrova, base, size):
    """"-I png" on one and on four copies of a cine: the peak of the files side by side."""
    copies = os.path.join(base, "copies")
    os.makedirs(copies)
    short = make_cine(kestrova, copies, 300, size)
    one = measure([kestrova, "-I", "png", "-F", copies], copies)
    clear(copies, "*.png")
    for k in range(2, 5):
        shutil.copy(short, os.path.join(copies, "cine%d.dcm" % k))
    four = measure([kestrova, "-I", "png", "-F", copies], copies)
    print("-I png on 300 frames: one file %.2f s wall, %.0f MB peak; four copies side by side %.2f s wall, "
          "%.0f MB peak (%.2f times one)" % (one[0], one[2], four[0], four[2], four[2] / one[2]))
    shutil.rmtree(copies)


PARTS = {
    "cine": lambda args, base: cine_part(args.kestrova, base, args.frames, args.size, args.runs),
    "copies": lambda args, base: copies_part(args.kestrova, base, args.size),
}


def main():
    parser = argparse.ArgumentParser(description="The frame exports timed against ffmpeg.")
    parser.add_argument("kestrova", nargs="?", default=os.path.join(ROOT, "build", "cli", "kestrova"))
    parser.add_argument("--frames", default="100,900", help="frame counts of the cines, comma-separated")
    parser.add_argument("--size", default="640x480")
    parser.add_argument("--runs", type=int, default=5, help="runs of each side, in turn; medians reported")
    parser.add_argument("--parts", default=",".join(PARTS), help="which parts: " + ", ".join(PARTS))
    args = parser.parse_args()
    # Absolute, since the programs run inside the folders they write to.
    args.kestrova = os.path.abspath(args.kestrova)
    args.frames = [int(n) for n in args.frames.split(",")]
    base = tempfile.mkdtemp(prefix="kestrova-bench-frames-", dir=os.environ.get("TMPDIR", "/tmp"))
    print("load average %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count()))
    try:
        for part in args.parts.split(","):
            PARTS[part](args, base)
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("load average %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--streams":
        write_streams(sys.argv[2], sys.argv[3])
    else:
        main()
