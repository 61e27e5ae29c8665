#!/usr/bin/python3
"""Many small files: this build against an earlier one over trees of 2 000 and 20 000 small DICOM files.

Usage: /usr/bin/python3 bench/many_files.py OLD [NEW] [--pairs N] [--sizes 2000,20000] [--commands t,x,y,a,d]
OLD and NEW are kestrova programs (NEW defaults to build/cli/kestrova). For each size a tree of that many
files is written under $TMPDIR (else /tmp) with pydicom: MR_small's 64 x 64 image, a new SOP Instance UID
per file, 100 files a folder. Each command runs over the tree with "-f", the old and the new program in
turn, `pairs` times (default 5; the first of each pair alternates, so neither always meets a warmer cache);
after every run what it wrote is removed, so each run sees the same tree. Prints, per command and size, the
median wall-clock seconds and processor seconds of each program, the median of the pairs' new/old ratios of
wall-clock time, and whether the two printed the same number of lines. The files are removed at the end.
Not part of the test suite.
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import pydicom
from pydicom.uid import generate_uid

warnings.simplefilter("ignore")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "MR_small.dcm")
PER_FOLDER = 100
RUN_ALARM = 1800  # seconds: a run that takes longer is a hang, not a measurement


def write_tree(tree, count):
    template = pydicom.dcmread(SAMPLE)
    for i in range(count):
        folder = os.path.join(tree, "s%04d" % (i // PER_FOLDER))
        if i % PER_FOLDER == 0:
            os.makedirs(folder)
            template.SeriesInstanceUID = generate_uid()
        template.SOPInstanceUID = generate_uid()
        template.file_meta.MediaStorageSOPInstanceUID = template.SOPInstanceUID
        template.InstanceNumber = i % PER_FOLDER + 1
        template.save_as(os.path.join(folder, "IM%05d.dcm" % i))


def snapshot(tree):
    return {os.path.join(folder, name) for folder, _, names in os.walk(tree) for name in names}


def clean(tree, inputs):
    for path in snapshot(tree) - inputs:
        os.remove(path)


def run_once(program, args, tree, inputs):
    """Wall-clock seconds, processor seconds and lines printed of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    process = subprocess.Popen([program] + args + ["-f", tree], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        out, _ = process.communicate(timeout=RUN_ALARM)
    except subprocess.TimeoutExpired:
        process.kill()
        sys.exit("%s %s did not end within %d s" % (program, " ".join(args), RUN_ALARM))
    elapsed = time.perf_counter() - start
    # communicate() reaped the child: its processor time is now among the children's.
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    usage = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    clean(tree, inputs)
    if process.returncode != 0:
        sys.exit("%s %s ended with %d" % (program, " ".join(args), process.returncode))
    return elapsed, usage, out.count(b"\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("old")
    parser.add_argument("new", nargs="?", default=os.path.join(ROOT, "build", "cli", "kestrova"))
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--sizes", default="2000,20000")
    parser.add_argument("--commands", default="t,x,y,a,d")
    options = parser.parse_args()
    for program in (options.old, options.new):
        if not os.access(program, os.X_OK):
            sys.exit("no program at %s" % program)
    base = tempfile.mkdtemp(prefix="kestrova-many-", dir=os.environ.get("TMPDIR", "/tmp"))
    parameters = os.path.join(base, "anon.txt")
    with open(parameters, "w") as f:
        f.write("0010 0010 PN Anonymous\n0010 0020 LO 000000\n")
    commands = {"t": ["-t"], "x": ["-x"], "y": ["-y"], "a": ["-a", parameters], "d": ["-d"]}
    try:
        print("%-8s %6s %9s %9s %8s %8s %9s %s" % ("command", "files", "old s", "new s", "old cpu", "new cpu",
                                                  "new/old", "lines"))
        for size in (int(s) for s in options.sizes.split(",")):
            tree = os.path.join(base, "tree%d" % size)
            write_tree(tree, size)
            inputs = snapshot(tree)
            for key in options.commands.split(","):
                args = commands[key]
                run_once(options.new, args, tree, inputs)  # warm the page cache
                old, new, ratios = [], [], []
                for pair in range(options.pairs):
                    order = (options.old, options.new) if pair % 2 == 0 else (options.new, options.old)
                    results = {program: run_once(program, args, tree, inputs) for program in order}
                    old.append(results[options.old])
                    new.append(results[options.new])
                    ratios.append(results[options.new][0] / results[options.old][0])
                same = "same" if {r[2] for r in old} == {r[2] for r in new} else "DIFFER"
                print("%-8s %6d %9.2f %9.2f %8.2f %8.2f %9.3f %s" % (
                    " ".join(a for a in args if a != parameters), size,
                    statistics.median(r[0] for r in old), statistics.median(r[0] for r in new),
                    statistics.median(r[1] for r in old), statistics.median(r[1] for r in new),
                    statistics.median(ratios), same), flush=True)
            shutil.rmtree(tree)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
