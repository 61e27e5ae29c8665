#!/usr/bin/python3
"""The picture export timed: `kestrova -I png -f` and `kestrova -I jpeg -f` over the tree of main_road.py
next to dcmtk's `dcmj2pnm +Fa +on` (PNG) and `+Fa +oj` (JPEG), all frames of every file, run over the same
files with `xargs -P$(nproc)`.

Usage: /usr/bin/python3 bench/image_export.py [path/to/kestrova] [megabytes]
Builds the tree (default 120 MB) under $TMPDIR (else /tmp), prints each time, the ratio, our peak resident
memory and the number of pictures each side wrote. The tree is removed at the end. Not part of the test
suite.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import main_road  # noqa: E402  (the tree maker)


def run_ours(kestrova, kind, tree):
    start = time.perf_counter()
    process = subprocess.Popen([kestrova, "-I", kind, "-f", tree], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    return elapsed, usage.ru_maxrss / 1024.0, out.decode("utf-8", "replace").count("converted successfully")


def run_dcmtk(option, suffix, files, tree):
    # dcmj2pnm names every frame after the output base: <file>.<suffix>, <file>.1.<suffix>, ...
    listing = "\n".join(files).encode()
    start = time.perf_counter()
    subprocess.run(["xargs", "-P%d" % os.cpu_count(), "-I{}", "dcmj2pnm", "+Fa", option, "{}", "{}.ref"],
                   input=listing, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    written = len(glob.glob(os.path.join(tree, "**", "*.ref*"), recursive=True))
    return elapsed, written


def clean(tree, pattern):
    for path in glob.glob(os.path.join(tree, "**", pattern), recursive=True):
        os.remove(path)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    kestrova = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "cli", "kestrova")
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    base = tempfile.mkdtemp(prefix="kestrova-bench-export-", dir=os.environ.get("TMPDIR", "/tmp"))
    tree = os.path.join(base, "tree")
    try:
        size = main_road.build_tree(tree, megabytes)
        files = main_road.inputs_of(tree)
        print("tree: %d files, %.0f MB" % (len(files), size / 1e6))
        for kind, option, suffix in (("png", "+on", "png"), ("jpeg", "+oj", "jpg")):
            ours, peak, lines = run_ours(kestrova, kind, tree)
            pictures = len(glob.glob(os.path.join(tree, "**", "*." + suffix), recursive=True))
            clean(tree, "*." + suffix)
            theirs, written = run_dcmtk(option, suffix, files, tree)
            clean(tree, "*.ref*")
            print("-I %-4s: kestrova %6.2f s (%d files, %d pictures, peak %.0f MB); dcmj2pnm %s under xargs "
                  "-P%d %6.2f s (%d pictures); ratio %.2f" % (kind, ours, lines, pictures, peak, option,
                                                              os.cpu_count(), theirs, written, theirs / ours))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
