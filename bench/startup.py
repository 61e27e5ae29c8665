#!/usr/bin/python3
"""Start-up time of `kestrova -c` next to dcmtk's `dcmdump --version`.

Usage: /usr/bin/python3 bench/startup.py [path/to/kestrova] [runs]
Each program is started `runs` times (default 300) with its output going to /dev/null; the script prints
the median, the 10th and the 90th percentile of the wall-clock time of one run and the mean processor
time (user + system) of one run, in milliseconds. /bin/true is the floor: what starting any process costs
here. The processor time changes less than the wall-clock time when the machine is busy.
Not part of the test suite.
"""
import os
import resource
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
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append((time.perf_counter() - start) * 1000.0)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) * 1000.0 / runs
    times.sort()
    return statistics.median(times), times[len(times) // 10], times[(len(times) * 9) // 10], cpu


def main():
    kestrova = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "cli", "kestrova")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    if not os.access(kestrova, os.X_OK):
        sys.exit(f"no program at {kestrova}: build first (scripts/build)")
    programs = [("/bin/true", ["/bin/true"]), ("kestrova -c", [kestrova, "-c"])]
    dcmdump = shutil.which("dcmdump")
    if dcmdump:
        programs.append(("dcmdump --version", [dcmdump, "--version"]))
    print(f"{'program':<20} {'median ms':>10} {'p10 ms':>8} {'p90 ms':>8} {'cpu ms':>8}   ({runs} runs each)")
    for name, argv in programs:
        median, p10, p90, cpu = measure(argv, runs)
        print(f"{name:<20} {median:>10.2f} {p10:>8.2f} {p90:>8.2f} {cpu:>8.2f}")


if __name__ == "__main__":
    main()
