#!/usr/bin/python3
"""`kestrova -m` timed against the number of rows of its parameter file: 1024, 4096 and 16384 insert
rows (private elements), then as many modify rows and as many remove rows, each on one copy of pydicom's
MR_small.dcm. The cost should follow the rows: four times the rows, about four times the time, never
sixteen. Each time is the best of three runs; checks with pydicom that every inserted element is there.

Usage: /usr/bin/python3 bench/modify_rows.py [path/to/kestrova]
Works under $TMPDIR (else /tmp) and removes what it made. Not part of the test suite.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import pydicom

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "MR_small.dcm")


def run(kestrova, rows_file, target):
    best = None
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([kestrova, "-m", rows_file, "-F", target], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    kestrova = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "cli", "kestrova")
    base = tempfile.mkdtemp(prefix="kestrova-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        for count in (1024, 4096, 16384):
            elements = range(0x1000, 0x1000 + count)
            for operation in ("i", "m", "r"):
                folder = os.path.join(base, "%s%d" % (operation, count))
                os.makedirs(folder)
                target = os.path.join(folder, "a.dcm")
                if operation == "i":
                    shutil.copy(SAMPLE, target)
                else:
                    # The elements the rows name are there already.
                    shutil.copy(os.path.join(base, "i%d" % count, "a_mod.dcm"), target)
                rows = os.path.join(folder, "rows.txt")
                with open(rows, "w") as f:
                    for e in elements:
                        f.write("%s 0011 %04X LO v%d\n" % (operation, e, e) if operation != "r"
                                else "r 0011 %04X\n" % e)
                seconds = run(kestrova, rows, target)
                ds = pydicom.dcmread(os.path.join(folder, "a_mod.dcm"))
                held = sum(1 for e in ds if e.tag.group == 0x0011)
                expected = 0 if operation == "r" else count
                status = "ok" if held == expected else "WRONG: %d elements of group 0011" % held
                print("%s %6d rows: %7.3f s  %s" % (operation, count, seconds, status))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
