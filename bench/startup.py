#!/usr/bin/python3
"""Start-up time of `kestrova -c` next to dcmtk's `dcmdump --version`.

Usage: /usr/bin/python3 bench/startup.py [path/to/kestrova] [runs]
Each program is started `runs` times (default 300) with its output going to /dev/null; the script prints
the median, the 10th and the 90th percentile of the wall-clock time of one run, in milliseconds.
Not part of the test suite.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def measure(argv, runs):
    times = []
    for _ in range(5):  # warm the page cache first
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append((time.perf_counter() - start) * 1000.0)
    times.sort()
    return statistics.median(times), times[len(times) // 10], times[(len(times) * 9) // 10]


def main():
    kestrova = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "cli", "kestrova")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    if not os.access(kestrova, os.X_OK):
        sys.exit(f"no program at {kestrova}: build first (scripts/build)")
    programs = [("kestrova -c", [kestrova, "-c"])]
    dcmdump = shutil.which("dcmdump")
    if dcmdump:
        programs.append(("dcmdump --version", [dcmdump, "--version"]))
    print(f"{'program':<20} {'median ms':>10} {'p10 ms':>8} {'p90 ms':>8}   ({runs} runs each)")
    for name, argv in programs:
        median, p10, p90 = measure(argv, runs)
        print(f"{name:<20} {median:>10.2f} {p10:>8.2f} {p90:>8.2f}")


if __name__ == "__main__":
    main()
