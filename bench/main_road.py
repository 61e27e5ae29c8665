#!/usr/bin/python3
"""The main road timed: `kestrova -x -f` over a tree of real-looking images next to dcmtk's `dcmcjpeg +e1`
(JPEG lossless, selection value 1: the same transfer syntax 1.2.840.10008.1.2.4.70) over the same files,
one after the other and with `xargs -P$(nproc)`.

Usage: /usr/bin/python3 bench/main_road.py [path/to/kestrova] [megabytes]
Builds a tree of at least `megabytes` (default 220) MB under $TMPDIR (else /tmp): pydicom's CT, MR and RGB
samples scaled up with dcmtk's dcmscale, each copy shifted so no two files hold the same pixels, several
hundred single-frame files in sub-folders and a few multi-frame ones. Prints each time, the ratios, our peak
resident memory, and whether every output of ours decodes with dcmdjpeg to the input's pixels. The tree
is removed at the end. Not part of the test suite.
"""
import concurrent.futures
import copy
import os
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
        files += [os.path.join(folder, n) for n in sorted(names) if not n.endswith("_jpl.dcm")]
    return sorted(files)


def timed(argv, **kwargs):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def run_kestrova(kestrova, tree):
    start = time.perf_counter()
    process = subprocess.Popen([kestrova, "-x", "-f", tree], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.perf_counter() - start
    return elapsed, usage.ru_maxrss / 1024.0, out.decode("utf-8", "replace").count("copied to compressed file")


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
    kestrova = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "cli", "kestrova")
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 220
    cores = os.cpu_count() or 1
    base = tempfile.mkdtemp(prefix="kestrova-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        tree = os.path.join(base, "tree")
        os.makedirs(tree)
        size = build_tree(tree, megabytes)
        files = inputs_of(tree)
        multi = sum(1 for f in files if "MF" in os.path.basename(f))
        print("tree: %d files (%d multi-frame), %.0f MB, %d cores" % (len(files), multi, size / 1048576.0, cores))
        # Warm the page cache so that no run pays for the first read.
        for f in files:
            with open(f, "rb") as stream:
                while stream.read(1 << 20):
                    pass

        ours, peak, lines = run_kestrova(kestrova, tree)
        outputs = [os.path.splitext(f)[0] + "_jpl.dcm" for f in files]
        missing = [o for o in outputs if not os.path.exists(o)]

        serial_out = os.path.join(base, "dcmtk-serial")
        os.makedirs(serial_out)
        start = time.perf_counter()
        for i, f in enumerate(files):
            subprocess.run(["dcmcjpeg", "+e1", f, os.path.join(serial_out, "%05d.dcm" % i)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        serial = time.perf_counter() - start
        shutil.rmtree(serial_out)

        parallel_out = os.path.join(base, "dcmtk-parallel")
        os.makedirs(parallel_out)
        listing = "".join("%s\0%s\0" % (f, os.path.join(parallel_out, "%05d.dcm" % i)) for i, f in enumerate(files))
        start = time.perf_counter()
        subprocess.run(["xargs", "-0", "-n2", "-P%d" % cores, "dcmcjpeg", "+e1"], input=listing.encode(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        parallel = time.perf_counter() - start
        shutil.rmtree(parallel_out)

        print("kestrova -x -f:                 %7.2f s  (%d lines, peak memory %.0f MB)" % (ours, lines, peak))
        print("dcmcjpeg +e1, one by one:       %7.2f s  (%.1fx ours)" % (serial, serial / ours))
        print("dcmcjpeg +e1, xargs -P%-2d:       %7.2f s  (%.1fx ours)" % (cores, parallel, parallel / ours))
        with concurrent.futures.ProcessPoolExecutor(cores) as pool:
            problems = [p for p in pool.map(check_one, [(f, o) for f, o in zip(files, outputs) if o not in missing],
                                            chunksize=8) if p]
        problems += ["%s: not written" % o for o in missing]
        print("outputs decoded by dcmdjpeg to the input pixels: %d of %d" % (len(files) - len(problems), len(files)))
        for p in problems[:20]:
            print("  " + p)
        return 1 if problems else 0
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
