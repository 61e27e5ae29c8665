#!/usr/bin/python3
"""Runs a program and prints how it ended and its peak memory.

Usage: peak_memory.py FOLDER LIMIT_KB PROGRAM ARGS...

Runs PROGRAM in FOLDER, its address space limited to LIMIT_KB kB when that is not 0 (as `ulimit -v`
would), and prints its exit code (minus the signal number when a signal ended it), its peak resident
memory in kB, then its standard output and standard error. A run still going after five minutes is
killed (exit code -9) and says so.

It imports nothing heavy: the program inherits the peak memory of the process that starts it.
"""
import resource
import subprocess
import sys


def main(folder, limit, *command):
    limit = int(limit) * 1024

    def bound():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    try:
        done = subprocess.run(command, cwd=folder, capture_output=True, preexec_fn=bound, timeout=300)
        code, out, err = done.returncode, done.stdout or b"", done.stderr or b""
    except subprocess.TimeoutExpired as late:
        code, out, err = -9, late.stdout or b"", (late.stderr or b"") + b"\n(killed after 300 s)"
    print(code)
    print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
    sys.stdout.write(out.decode("latin-1") + "\n" + err.decode("latin-1"))


if __name__ == "__main__":
    main(*sys.argv[1:])
