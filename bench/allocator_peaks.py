#!/usr/bin/python3
"""Peak memory of the exports and of the lossless commands, this build against an earlier one.

Parts (each run by every program given, in turn, --runs times; medians and the largest peak reported):
  cine    "-E" and "-I png" on a cine of 900 frames of 640 x 480 made by our video import ("-v") from an
          ffmpeg testsrc2 clip (the cine of bench/frame_export.py)
  rle     "-E" and "-I png" on an RLE file of 450 frames of 640 x 480 RGB, some 418 MB (the file of
          bench/large_file_export.py)
  cines   "-E" on a folder of six copies of that cine, which run side by side
  corpus  "-u", "-n" and "-b" over pydicom's image samples and the variants the transcoding sweep makes of
          them (tests/cli/variant_sweep.py: other codings by dcmtk and GDCM, byte orders, VR encodings,
          colour and palette copies, edge files), some 670 files; a file the command passes over or
          cannot treat is named on standard error, as it would be in any run
Printed per program and command: CPU time (user + system, every thread), wall time and peak resident
memory; then the new program's peak and CPU against the first's. The load average is printed before and
after each part: other work on the machine changes the number of threads that take part in a run, and
so the peaks of a program whose threads each keep memory of their own.

Usage: /usr/bin/python3 bench/allocator_peaks.py OLD [NEW] [--runs 3] [--parts cine,rle,cines,corpus]
OLD and NEW are kestrova programs (NEW defaults to build/cli/kestrova). The files are made by child
processes, so that the programs measured do not inherit this process's memory as their peak, under
$TMPDIR (else /tmp), about 1 GB, and removed at the end. Not part of the test suite.
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from frame_export import make_cine, measure  # the bench beside this one

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUTS = ("*.wmv", "*.png", "*_uc.*", "*_uc", "*_n2.*", "*_n2", "*_be.*", "*_be")


def make(kind, path):
    """Makes one input in a child process: this one must stay small (see the usage)."""
    subprocess.run([sys.executable, os.path.abspath(__file__), "--make", kind, path], check=True,
                   stdout=subprocess.DEVNULL)


def make_in_child(kind, path):
    if kind == "rle":
        from large_file_export import native_file
        twin = path + ".native"
        native_file(twin, 450, 480, 640, 3)
        subprocess.run(["dcmcrle", "+ff", twin, path], check=True)
        os.remove(twin)
    elif kind == "corpus":
        sys.path.insert(0, os.path.join(ROOT, "tests", "cli"))
        from variant_sweep import make_inputs
        make_inputs(path, False, os.cpu_count() or 4, None)


def clear(folder):
    for pattern in OUTPUTS:
        for name in glob.glob(os.path.join(folder, pattern)):
            os.remove(name)


def compare(programs, folder, command, runs):
    """Runs each program on the folder in turn; prints and returns their (CPU, wall, peak, largest peak)."""
    rows = {program: [] for program in programs}
    for _ in range(runs):
        for program in programs:
            clear(folder)
            wall, cpu, peak = measure([program] + command + ["-F", folder], folder)
            rows[program].append((cpu, wall, peak))
    clear(folder)
    figures = []
    for program in programs:
        runs_of = rows[program]
        cpu, wall, peak = (statistics.median(r[k] for r in runs_of) for k in range(3))
        largest = max(r[2] for r in runs_of)
        figures.append((cpu, wall, peak, largest))
        print("  %-44s %-7s %7.2f s CPU %7.2f s wall %6.0f MB peak (largest %4.0f)"
              % (program, " ".join(command), cpu, wall, peak, largest))
    if len(figures) > 1:
        first, last = figures[0], figures[-1]
        print("  %-44s %-7s peak %.2f of the first's, CPU %.2f" % ("", " ".join(command), last[2] / first[2],
                                                                  last[0] / first[0]))
    return figures


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new", nargs="?", default=os.path.join(ROOT, "build", "cli", "kestrova"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--parts", default="cine,rle,cines,corpus")
    args = parser.parse_args()
    programs = [os.path.abspath(args.old), os.path.abspath(args.new)]
    parts = args.parts.split(",")
    base = tempfile.mkdtemp(prefix="kestrova-bench-peaks-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        cine = None
        if {"cine", "cines"} & set(parts):
            folder = os.path.join(base, "cine")
            os.makedirs(folder)
            cine = make_cine(programs[-1], folder, 900, "640x480")
        for part in parts:
            print("%s (%s)" % (part, load()))
            if part == "cine":
                print("  900 frames of 640x480, JPEG Baseline, %.0f MB" % (os.path.getsize(cine) / 1e6))
                for command in (["-E"], ["-I", "png"]):
                    compare(programs, os.path.dirname(cine), command, args.runs)
            elif part == "rle":
                folder = os.path.join(base, "rle")
                os.makedirs(folder)
                make("rle", os.path.join(folder, "large.dcm"))
                print("  450 frames of 640x480 RGB, RLE, %.0f MB"
                      % (os.path.getsize(os.path.join(folder, "large.dcm")) / 1e6))
                for command in (["-E"], ["-I", "png"]):
                    compare(programs, folder, command, args.runs)
                shutil.rmtree(folder)
            elif part == "cines":
                folder = os.path.join(base, "cines")
                os.makedirs(folder)
                for k in range(1, 7):
                    shutil.copy(cine, os.path.join(folder, "cine%d.dcm" % k))
                print("  six copies of the cine")
                compare(programs, folder, ["-E"], args.runs)
                shutil.rmtree(folder)
            elif part == "corpus":
                folder = os.path.join(base, "corpus")
                make("corpus", folder)
                print("  %d files, %.0f MB" % (len(os.listdir(folder)), sum(
                    os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)) / 1e6))
                for command in (["-u"], ["-n"], ["-b"]):
                    compare(programs, folder, command, args.runs)
                shutil.rmtree(folder)
            else:
                sys.exit("unknown part " + part)
        print(load())
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--make":
        make_in_child(sys.argv[2], sys.argv[3])
    else:
        main()
