#!/usr/bin/python3
"""Runs "-a" of the kestrova program over the inputs of the variant sweep (pydicom's image samples, their
dcmtk and GDCM codings, lossy JPEG 2000 and near-lossless JPEG-LS copies too, other byte orders and VR
encodings, deep colour, 1-bit, palette and YBR copies, edge files) and judges every output with pydicom,
dcmtk and GDCM:
- element rows only: every input is written, its pixel data element byte for byte and under its VR, its
  transfer syntax and every pixel module attribute as read;
- a rectangle row too: every input whose frames decode is written in its own transfer syntax, or
  uncompressed where that syntax has no coder here (standard error then names the file); outside the
  rectangle its frames equal the input's wherever the coding is lossless, and its pixel module is the
  input's (a lossy coding adds its lossy marks).

Usage: anon_sweep.py KESTROVA [--jobs N] [--keep DIR] [--cache DIR] [--only GLOB] [--group K/N]
The inputs and verdicts are made once into the cache folder, as the variant sweep's (variant_sweep.py).
With --group K/N only the K-th of N shares of the inputs is run and judged.
Prints one line per failing input and a summary; the exit status is 1 when any input fails.
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import anon_pixels  # noqa: E402  (the judges of one file, shared)
import sweep_inputs  # noqa: E402  (the inputs, made once)
import variant_sweep  # noqa: E402  (the inputs' makers, shared)
import verdict_memo  # noqa: E402  (the verdicts, made once)

ELEMENT_ROWS = "0010 0010 PN Anonymous\n0010 0020 LO 000000\n0010 0030\n0008 0050\n"
# A rectangle that crosses every frame's edge on most inputs, and one inside it from another corner.
RECTANGLE_ROWS = ELEMENT_ROWS + "r 1 2 40 30\nr 12 9 3 4\n"
LINE = re.compile(r"^The file (.*) anonymized successfully\.$")


def run_anon(kestrova, params, folder, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([kestrova, "-a", params, "-F", folder], cwd=cwd, env=env, capture_output=True, timeout=300)
    lines = set()
    for line in done.stdout.decode(errors="replace").split("\r\n"):
        match = LINE.match(line)
        if match:
            lines.add(os.path.basename(match.group(1)))
    return done.returncode, lines, done.stderr.decode(errors="replace")


def judge(job):
    """The reasons one input's two outputs fail, or the memo's verdict on the same bytes and asks."""
    name, source, digest, references, kept_folder, painted_folder, params, native, memo = job
    output = variant_sweep.with_suffix(name, "_anon")
    kept = os.path.join(kept_folder, output)
    target = os.path.join(painted_folder, output)
    with open(params, "rb") as f:
        rows = f.read().decode(errors="replace")
    key = memo.key("anon", digest, memo.digest(kept), memo.digest(target), rows, native)
    reasons = memo.get(key, kept, target, source, output)
    if reasons is not None:
        return name, reasons
    reasons = []
    errors = []
    anon_pixels.check_kept(source, kept, errors)
    reasons += ["element rows: " + e for e in errors]
    if os.path.exists(target):
        errors = []
        try:
            anon_pixels.check_painted(params, source, target, ["--native"] if native else [], errors, references)
        except anon_pixels.NotDecoded as e:
            if not e.input_side:
                errors.append(str(e))
        except Exception as e:  # a judge that fails is a finding, not a crash of the sweep
            errors.append("%s: %s" % (type(e).__name__, e))
        reasons += ["rectangle: " + e for e in errors]
    memo.put(key, reasons, kept, target, source, output)
    return name, reasons


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kestrova")
    parser.add_argument("--jobs", type=int, default=sweep_inputs.cores())
    parser.add_argument("--keep", help="work in this folder and keep it")
    parser.add_argument("--cache", help="folder of the inputs and verdicts made once, shared by runs (default: "
                                        "KESTROVA_TEST_CACHE, else one of this run's own)")
    parser.add_argument("--only", action="append", help="pattern of the sample and edge file names to keep")
    parser.add_argument("--group", help="K/N: run and judge only the K-th of N shares of the inputs")
    args = parser.parse_args()
    group = tuple(int(v) for v in args.group.split("/")) if args.group else None
    kestrova = os.path.abspath(args.kestrova)

    if args.keep:
        shutil.rmtree(args.keep, ignore_errors=True)
        os.makedirs(args.keep)
        work = os.path.abspath(args.keep)
    else:
        work = tempfile.mkdtemp(prefix="kestrova-anon-sweep-")
    started = time.monotonic()
    failures = {}
    try:
        cache = sweep_inputs.cache_folder(args.cache) or os.path.join(work, "cache")
        made = sweep_inputs.inputs(cache, args.jobs)
        memo = verdict_memo.VerdictMemo(cache)
        names = made.share(made.names(None, args.only), group)
        made_at = time.monotonic()
        runs = {}
        for label, rows in (("kept", ELEMENT_ROWS), ("painted", RECTANGLE_ROWS)):
            folder = os.path.join(work, label)
            # The outputs go beside the inputs, which are links to the cache's files.
            made.place(names, folder)
            params = os.path.join(work, label + ".txt")
            with open(params, "w") as f:
                f.write(rows)
            runs[label] = (folder, params) + run_anon(kestrova, params, folder, work)
        ran_at = time.monotonic()

        kept_folder, _, rc, kept_lines, kept_err = runs["kept"]
        painted_folder, params, rc2, painted_lines, painted_err = runs["painted"]
        for label, code in (("kept", rc), ("painted", rc2)):
            if code != 0:
                failures.setdefault("(run)", []).append("%s: exit %d" % (label, code))
        native = set()
        for line in painted_err.splitlines():
            if "was written uncompressed" in line:
                native.update(n for n in names if os.path.join(painted_folder, n) in line)
        jobs = []
        for name in names:
            if name not in kept_lines:
                said = [l for l in kept_err.splitlines() if os.path.join(kept_folder, name) in l]
                # A file no other reader reads either may be passed over, once named; so may one whose pixel
                # data no other reader decodes (a frame header that cannot be read is refused on every road).
                decodable = any(target for target, _ in made.references(name).values())
                if not said or (made.entries[name]["info"]["readable"] and decodable):
                    failures.setdefault(name, []).append("element rows: not written; " +
                                                         (said[0] if said else "nothing said"))
                continue
            if name not in painted_lines and not any(os.path.join(painted_folder, name) in l
                                                     for l in painted_err.splitlines()):
                failures.setdefault(name, []).append("rectangle: neither written nor named on standard error")
            jobs.append((name, made.path(name), made.entries[name]["sha256"], made.references(name), kept_folder,
                         painted_folder, params, name in native, memo))
        # A run that wrote over an input wrote over the cache's file.
        for name in names:
            if made.changed(made.path(name), name):
                failures.setdefault(name, []).append("input changed")
                made.spoil()
        with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
            for name, reasons in pool.map(judge, jobs, chunksize=4):
                if reasons:
                    failures.setdefault(name, []).extend(reasons)
        judged_at = time.monotonic()
        for name in sorted(failures):
            print("FAIL %s: %s" % (name, " | ".join(failures[name])))
        passed_over = sorted(n for n in names if n not in painted_lines)
        print("%d inputs, %d written uncompressed with a rectangle, %d passed over with a rectangle (%s)" % (
            len(names), len(native), len(passed_over), ", ".join(passed_over) or "-"))
        print("%d failing inputs; %.0f s (inputs %.0f, runs %.0f, judging %.0f)" % (
            len(failures), judged_at - started, made_at - started, ran_at - made_at, judged_at - ran_at))
        return 1 if failures else 0
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
