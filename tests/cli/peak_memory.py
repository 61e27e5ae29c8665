#!/usr/bin/python3
"""Runs a program and prints how it ended, its peak memory and its processor time.

Usage: peak_memory.py FOLDER LIMIT_KB PROGRAM ARGS...

Runs PROGRAM in FOLDER, its address space limited to LIMIT_KB kB when that is not 0 (as `ulimit -v`
would), and prints its exit code (minus the signal number when a signal ended it), its peak resident
memory in kB, its minor page faults, the processor time it took in seconds (user and system, every
thread), then its standard output and standard error. Under a limit glibc's allocator keeps one arena:
each thread's own arena reserves 64 MB of address space whether it is used or not, so the limit judges
the program's memory, not how many cores the machine has. A run that has not ended within ALARM seconds
is killed and reported as exit code -1000, so that a run that hangs fails its test at once.

It imports nothing heavy: the program inherits the peak memory of the process that starts it.
"""
import os
import resource
import subprocess
import sys

ALARM = 300


def main(folder, limit, *command):
    limit = int(limit) * 1024

    def bound():
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    env = dict(os.environ, MALLOC_ARENA_MAX="1") if limit else None
    try:
        done = subprocess.run(command, cwd=folder, capture_output=True, preexec_fn=bound, timeout=ALARM, env=env)
    except subprocess.TimeoutExpired as stopped:
        print(-1000)
        print(0)
        print(0)
        print(0)
        sys.stdout.write("did not end within %d s\n%s" % (ALARM, (stopped.stderr or b"").decode("latin-1")))
        return
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    print(done.returncode)
    print(usage.ru_maxrss)
    print(usage.ru_minflt)
    print("%.3f" % (usage.ru_utime + usage.ru_stime))
    sys.stdout.write(done.stdout.decode("latin-1") + "\n" + done.stderr.decode("latin-1"))


if __name__ == "__main__":
    main(*sys.argv[1:])
