#!/usr/bin/python3
"""The main road timed: `kestrova -x -f` over a tree of real-looking images next to dcmtk's `dcmcjpeg +e1`
and GDCM's `gdcmconv -J` (both JPEG lossless, selection value 1: the same transfer syntax
1.2.840.10008.1.2.4.70 as ours) over the same files with `xargs -P$(nproc)`; then `kestrova -b -f` over a
few large multi-frame files, for its peak memory.

Usage: /usr/bin/python3 bench/main_road.py [path/to/kestrova] [megabytes] [--large MB] [--before OLD]
Builds a tree of at least `megabytes` (default 220) MB under $TMPDIR (else /tmp): pydicom's CT, MR and RGB
samples scaled up with dcmtk's dcmscale, each copy shifted so no two files hold the same pixels, several
hundred single-frame files in sub-folders and a few multi-frame ones. Each timing is the best of three runs
(the machine may be shared). Prints each time, the ratios, our peak resident memory and CPU use, and whether
every output of ours decodes with dcmdjpeg to the input's pixels. `--large MB` sets the size of each of the
four large files (default 300, 0 leaves them out). `--before OLD` times another build of kestrova the same
way and checks that both write the same bytes. The files are removed at the end. Not part of the test suite.
"""
import argparse
import concurrent.futures
import copy
import filecmp
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
import pydicom
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

warnings.simplefilter("ignore")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"


def scaled(work, name, factor):
    out = os.path.join(work, "base-%s-%d.dcm" % (name, factor))
    subprocess.run(["dcmscale", "+Sxf", str(factor), "+Syf", str(factor), os.path.join(SAMPLES, name), out],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ds = pydicom.dcmread(out)
    return ds, ds.pixel_array


def write_copy(base, index, path, frames=1):
    template, arr = base
    ds = copy.deepcopy(template)
    # Shift every copy (and every frame) so that no two hold the same pixels.
    stack = [np.roll(arr, (index * 7 + f * 3, index * 5 + f), axis=(0, 1)) for f in range(frames)]
    pixels = np.stack(stack) if frames > 1 else stack[0]
    ds.PixelData = pixels.tobytes()
    if frames > 1:
        ds.NumberOfFrames = frames
    elif "NumberOfFrames" in ds:
        del ds.NumberOfFrames
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return os.path.getsize(path)


def build_tree(tree, megabytes):
    work = os.path.join(tree, "..", "bases")
    os.makedirs(work, exist_ok=True)
    bases = [scaled(work, "CT_small.dcm", 4), scaled(work, "MR_small.dcm", 8),
             scaled(work, "SC_rgb_jpeg_dcmd.dcm", 2), scaled(work, "CT_small.dcm", 2)]
    total, index = 0, 0
    # A few multi-frame files first, then single frames until the size is reached.
    for i in range(4):
        folder = os.path.join(tree, "multi")
        os.makedirs(folder, exist_ok=True)
        total += write_copy(bases[i % 2], i, os.path.join(folder, "MF%03d.dcm" % i), frames=24)
    while total < megabytes * 1024 * 1024:
        folder = os.path.join(tree, "series%02d" % (index // 40))
        os.makedirs(folder, exist_ok=True)
        total += write_copy(bases[index % len(bases)], index, os.path.join(folder, "IM%04d.dcm" % index))
        index += 1
    shutil.rmtree(work)
    return total


def inputs_of(tree):
    files = []
    for folder, _, names in os.walk(tree):
        files += [os.path.join(folder, n) for n in sorted(names) if "_jpl." not in n and "_be." not in n]
    return sorted(files)


def remove_outputs(tree):
    for folder, _, names in os.walk(tree):
        for n in names:
            if "_jpl." in n or "_be." in n:
                os.remove(os.path.join(folder, n))


def best_of(runs, once):
    """The fastest of `runs` calls of once() (each returns a tuple starting with seconds)."""
    return min((once() for _ in range(runs)), key=lambda result: result[0])


def run_kestrova(kestrova, switch, tree):
    """Seconds, peak resident MB, CPU use in per cent of one core, and the lines written."""
    remove_outputs(tree)
    start = time.perf_counter()
    process = subprocess.Popen([kestrova, switch, "-f", tree], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("%s %s failed" % (kestrova, switch))
    cpu = 100.0 * (usage.ru_utime + usage.ru_stime) / elapsed
    return elapsed, usage.ru_maxrss / 1024.0, cpu, out.decode("utf-8", "replace").count("successfully")


def run_xargs(argv_head, files, out_folder, cores):
    if os.path.exists(out_folder):
        shutil.rmtree(out_folder)
    os.makedirs(out_folder)
    listing = "".join("%s\0%s\0" % (f, os.path.join(out_folder, "%05d.dcm" % i)) for i, f in enumerate(files))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(["xargs", "-0", "-n2", "-P%d" % cores] + argv_head, input=listing.encode(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    # xargs waits for its children, so their CPU time is counted in its own.
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    shutil.rmtree(out_folder)
    return elapsed, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def write_large(folder, megabytes, count):
    """Multi-frame 16-bit CT-like files of about `megabytes` MB each, every frame different."""
    os.makedirs(folder, exist_ok=True)
    template = pydicom.dcmread(os.path.join(SAMPLES, "CT_small.dcm"))
    side = 512
    frames = max(1, megabytes * 1024 * 1024 // (side * side * 2))
    base = np.resize(template.pixel_array, (side, side)).astype(np.int16)
    for i in range(count):
        ds = copy.deepcopy(template)
        stack = np.empty((frames, side, side), dtype=np.int16)
        for f in range(frames):
            stack[f] = np.roll(base, (f + i * 11, f * 3), axis=(0, 1))
        ds.Rows, ds.Columns, ds.NumberOfFrames = side, side, frames
        ds.PixelData = stack.tobytes()
        del stack
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.save_as(os.path.join(folder, "LARGE%d.dcm" % i), write_like_original=False)
    return frames


def same_outputs(tree, kestrova, before, keep):
    """Runs both builds' -x over the tree and compares every output byte by byte; the differing paths.
    The before build's outputs wait in `keep`, outside the tree, so the second run does not see them."""
    files = inputs_of(tree)
    outputs = [os.path.splitext(f)[0] + "_jpl.dcm" for f in files]
    os.makedirs(keep, exist_ok=True)
    run_kestrova(before, "-x", tree)
    kept = {}
    for i, o in enumerate(outputs):
        if os.path.exists(o):
            kept[o] = os.path.join(keep, "%05d.dcm" % i)
            shutil.move(o, kept[o])
    run_kestrova(kestrova, "-x", tree)
    differing = [o for o in outputs if (o in kept) != os.path.exists(o) or
                 (o in kept and not filecmp.cmp(o, kept[o], shallow=False))]
    shutil.rmtree(keep)
    return differing


def check_one(pair):
    source, output = pair
    with tempfile.TemporaryDirectory() as tmp:
        decoded = os.path.join(tmp, "d.dcm")
        run = subprocess.run(["dcmdjpeg", output, decoded], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if run.returncode != 0:
            return "%s: dcmdjpeg failed: %s" % (output, run.stderr.decode(errors="replace").strip())
        a = pydicom.dcmread(decoded).pixel_array
        reference = pydicom.dcmread(source)
        b = reference.pixel_array
        # Only the stored bits are pixel data: dcmdjpeg leaves the bits above High Bit of signed samples
        # clear where the source had them set, so compare what the Bits Stored hold.
        mask = (1 << int(reference.BitsStored)) - 1
        if a.shape != b.shape or not np.array_equal(a.astype(np.int64) & mask, b.astype(np.int64) & mask):
            return "%s: pixels differ from %s" % (output, source)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kestrova", nargs="?", default=os.path.join(ROOT, "build", "cli", "kestrova"))
    parser.add_argument("megabytes", nargs="?", type=int, default=220)
    parser.add_argument("--large", type=int, default=300)
    parser.add_argument("--before")
    args = parser.parse_args()
    kestrova = os.path.abspath(args.kestrova)
    builds = [("kestrova", kestrova)] + ([("before", os.path.abspath(args.before))] if args.before else [])
    cores = os.cpu_count() or 1
    base = tempfile.mkdtemp(prefix="kestrova-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
    status = 0
    try:
        tree = os.path.join(base, "tree")
        os.makedirs(tree)
        size = build_tree(tree, args.megabytes)
        files = inputs_of(tree)
        multi = sum(1 for f in files if "MF" in os.path.basename(f))
        print("tree: %d files (%d multi-frame), %.0f MB, %d cores" % (len(files), multi, size / 1048576.0, cores))
        # Warm the page cache so that no run pays for the first read.
        for f in files:
            with open(f, "rb") as stream:
                while stream.read(1 << 20):
                    pass

        dcmtk, dcmtk_cpu = best_of(3, lambda: run_xargs(["dcmcjpeg", "+e1"], files, os.path.join(base, "dcmtk"),
                                                         cores))
        gdcm, gdcm_cpu = best_of(3, lambda: run_xargs(["gdcmconv", "-J"], files, os.path.join(base, "gdcm"), cores))
        print("dcmcjpeg +e1, xargs -P%-2d:        %7.2f s  (CPU %.2f s)" % (cores, dcmtk, dcmtk_cpu))
        print("gdcmconv -J,  xargs -P%-2d:        %7.2f s  (CPU %.2f s)" % (cores, gdcm, gdcm_cpu))
        for name, program in builds:
            seconds, peak, cpu, lines = best_of(3, lambda: run_kestrova(program, "-x", tree))
            cpu_seconds = cpu * seconds / 100.0
            print("%-8s -x -f:                 %7.2f s  (%d lines, peak %.0f MB, CPU %.2f s): %.2fx dcmcjpeg "
                  "(CPU %.2fx less), %.2fx gdcmconv" % (name, seconds, lines, peak, cpu_seconds, dcmtk / seconds,
                                                        dcmtk_cpu / cpu_seconds, gdcm / seconds))

        run_kestrova(kestrova, "-x", tree)
        outputs = [os.path.splitext(f)[0] + "_jpl.dcm" for f in files]
        missing = [o for o in outputs if not os.path.exists(o)]
        with concurrent.futures.ProcessPoolExecutor(cores) as pool:
            problems = [p for p in pool.map(check_one, [(f, o) for f, o in zip(files, outputs) if o not in missing],
                                            chunksize=8) if p]
        problems += ["%s: not written" % o for o in missing]
        print("outputs decoded by dcmdjpeg to the input pixels: %d of %d" % (len(files) - len(problems), len(files)))
        for p in problems[:20]:
            print("  " + p)
        if args.before:
            differing = same_outputs(tree, kestrova, os.path.abspath(args.before), os.path.join(base, "before"))
            print("outputs equal byte for byte to the before build's: %d of %d" %
                  (len(files) - len(differing), len(files)))
            for p in differing[:20]:
                print("  " + p)
            problems += differing
        status = 1 if problems else 0
        shutil.rmtree(tree)

        if args.large > 0:
            large = os.path.join(base, "large")
            frames = write_large(large, args.large, 4)
            print("large: 4 files of %d frames, %.0f MB each" %
                  (frames, os.path.getsize(os.path.join(large, "LARGE0.dcm")) / 1048576.0))
            for name, program in builds:
                seconds, peak, cpu, lines = best_of(3, lambda: run_kestrova(program, "-b", large))
                print("%-8s -b -f:                 %7.2f s  (%d lines, peak %.0f MB, CPU %.0f %%)" %
                      (name, seconds, lines, peak, cpu))
        return status
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
