#!/usr/bin/python3
"""Anonymisation with element rows only, timed: `kestrova -A PARAMS -f` over a tree of real-looking images
in several codings, next to dcmtk's `dcmodify -nb -ma` and GDCM's `gdcmanon --dumb` setting and emptying the
same four elements over copies of the same tree, each in place and `xargs -P$(nproc)` wide (dcmodify takes
64 files a call, gdcmanon one sub-folder a call: it refuses to write into the folder it reads, so each
sub-folder is written beside itself and then takes its place).

Usage: /usr/bin/python3 bench/anon_elements.py [path/to/kestrova] [megabytes]
Builds a tree of at least `megabytes` (default 200) MB before coding under $TMPDIR (else /tmp): pydicom's
CT, MR and RGB samples scaled up with dcmtk's dcmscale, each copy shifted so no two files hold the same
pixels, in sub-folders of 40 files; a fifth stays native, the rest is coded as JPEG lossless, JPEG baseline,
JPEG 2000 and RLE by dcmtk and GDCM, and a few files are multi-frame. Each timing is the best of three runs
on a fresh copy (the machine may be shared). Prints each time, the ratios, our peak resident memory,
whether every output of ours holds its input's pixel data element byte for byte and the new values, and
whether the other two tools wrote the new values into every file (a time of a tool that did nothing
would be no yardstick). The files are removed at the end. The test suite does not run it.
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import pydicom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from main_road import scaled, write_copy  # noqa: E402  (the same real-looking images, shared)

warnings.simplefilter("ignore")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS = "0010 0010 PN Anonymous\n0010 0020 LO 000000\n0010 0030\n0008 0050\n"
DCMODIFY = ["dcmodify", "-nb", "-ma", "(0010,0010)=Anonymous", "-ma", "(0010,0020)=000000", "-ma", "(0010,0030)=",
            "-ma", "(0008,0050)="]
GDCMANON = ["gdcmanon", "--dumb", "--continue", "--replace", "0010,0010=Anonymous", "--replace", "0010,0020=000000",
            "--empty", "0010,0030", "--empty", "0008,0050"]
# The coders a file goes through by its index: None keeps it native.
CODERS = [None, ["dcmcjpeg", "+e1"], ["dcmcjpeg", "+eb"], ["gdcmconv", "--j2k"], ["dcmcrle"]]


def code(job):
    path, coder = job
    if coder is None:
        return os.path.getsize(path)
    coded = path + ".coded"
    done = subprocess.run(coder + [path, coded], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode == 0 and os.path.exists(coded):
        os.replace(coded, path)
    elif os.path.exists(coded):
        os.remove(coded)
    return os.path.getsize(path)


def build_tree(tree, megabytes):
    work = os.path.join(os.path.dirname(tree), "bases")
    os.makedirs(work, exist_ok=True)
    bases = [scaled(work, "CT_small.dcm", 4), scaled(work, "MR_small.dcm", 8),
             scaled(work, "SC_rgb_jpeg_dcmd.dcm", 2), scaled(work, "CT_small.dcm", 2)]
    jobs, total, index = [], 0, 0
    for i in range(4):
        folder = os.path.join(tree, "multi")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "MF%03d.dcm" % i)
        write_copy(bases[i % 2], i, path, frames=24)
        jobs.append((path, CODERS[i % len(CODERS)]))
        total += os.path.getsize(path)
    # The native size decides the count; coding shrinks most files afterwards.
    while total < megabytes * 1024 * 1024:
        folder = os.path.join(tree, "series%02d" % (index // 40))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "IM%04d.dcm" % index)
        write_copy(bases[index % len(bases)], index, path)
        jobs.append((path, CODERS[index % len(CODERS)]))
        total += os.path.getsize(path)
        index += 1
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        size = sum(pool.map(code, jobs))
    shutil.rmtree(work)
    return len(jobs), size


def files_of(tree):
    return sorted(os.path.join(folder, n) for folder, _, names in os.walk(tree) for n in names if n != "DICOMDIR")


def timed(argv, cwd=None, stdin=None):
    start = time.perf_counter()
    process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin is not None:
        process.stdin.write(stdin)
        process.stdin.close()
    _, status, _ = os.wait4(process.pid, 0)
    return time.perf_counter() - start, os.waitstatus_to_exitcode(status)


def best_of_three(pristine, work, run):
    best = None
    for _ in range(3):
        shutil.rmtree(work, ignore_errors=True)
        shutil.copytree(pristine, work)
        result = run(work)
        best = result if best is None or result[0] < best[0] else best
    return best


def ours(kestrova, params):
    return lambda tree: timed([kestrova, "-A", params, "-f", tree])


def dcmodify(tree):
    files = "\n".join(files_of(tree)).encode()
    return timed(["xargs", "-d", "\n", "-n", "64", "-P", str(os.cpu_count() or 4)] + DCMODIFY, stdin=files)


def gdcmanon(tree):
    # One call a sub-folder. GDCM will not write into the folder it reads ("Input directory should be
    # different from output directory"), so the sub-folder is written beside itself and replaces it.
    folders = "\n".join(os.path.join(tree, n) for n in sorted(os.listdir(tree))).encode()
    command = ("gdcmanon " + " ".join(GDCMANON[1:]) + ' -i "$0" -o "$0.anon" && rm -r "$0" && mv "$0.anon" "$0"')
    return timed(["xargs", "-d", "\n", "-n", "1", "-P", str(os.cpu_count() or 4), "sh", "-c", command],
                 stdin=folders)


def has_new_values(path):
    data = pydicom.dcmread(path, stop_before_pixels=True)
    return (str(data.get("PatientName", "")) == "Anonymous" and data.get("PatientID", "") == "000000" and
            not data.get("PatientBirthDate", "") and not data.get("AccessionNumber", ""))


def check_theirs(pristine, tree):
    """The files of another tool's run without the new values (missing ones included)."""
    faults = 0
    for path in files_of(pristine):
        out = os.path.join(tree, os.path.relpath(path, pristine))
        if not os.path.exists(out) or not has_new_values(out):
            faults += 1
    return faults


def our_peak(kestrova, params, pristine, work):
    """Our peak resident memory in MB, from a run of its own through tests/cli/peak_memory.py: a program
    started from here would count this interpreter's memory as its own."""
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(pristine, work)
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "cli", "peak_memory.py"), work, "0", kestrova,
                           "-A", params, "-f", work], capture_output=True, text=True)
    return int(done.stdout.splitlines()[1]) / 1024.0


def check_ours(pristine, tree):
    """Every file of ours: the input's pixel data element and the new values; the number of faults."""
    faults = 0
    for path in files_of(pristine):
        out = os.path.join(tree, os.path.relpath(path, pristine))
        a, b = pydicom.dcmread(path), pydicom.dcmread(out)
        same = (a.PixelData == b.PixelData and a["PixelData"].VR == b["PixelData"].VR and
                a.file_meta.TransferSyntaxUID == b.file_meta.TransferSyntaxUID)
        values = (str(b.PatientName) == "Anonymous" and b.PatientID == "000000" and not b.PatientBirthDate and
                  not b.AccessionNumber)
        if not same or not values:
            faults += 1
            print("  not as wanted: %s (pixel data %s, values %s)" % (out, same, values))
    return faults


def main():
    kestrova = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "cli", "kestrova"))
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    base = tempfile.mkdtemp(prefix="kestrova-anon-bench-")
    try:
        pristine = os.path.join(base, "tree")
        count, size = build_tree(pristine, megabytes)
        params = os.path.join(base, "rows.txt")
        with open(params, "w") as f:
            f.write(ROWS)
        print("%d files, %.0f MB, %d cores" % (count, size / 1048576.0, os.cpu_count() or 0))
        work = os.path.join(base, "work")
        mine = best_of_three(pristine, work, ours(kestrova, params))
        faults = check_ours(pristine, work)
        peak = our_peak(kestrova, params, pristine, work)
        dcmtk = best_of_three(pristine, work, dcmodify)
        dcmtk_faults = check_theirs(pristine, work)
        gdcm = best_of_three(pristine, work, gdcmanon)
        gdcm_faults = check_theirs(pristine, work)
        print("kestrova -A -f:   %7.3f s  peak %6.0f MB  exit %d  outputs as wanted: %s" % (
            mine[0], peak, mine[1], "yes" if faults == 0 else "no, %d faults" % faults))
        for name, run, missed in (("dcmodify -ma:   ", dcmtk, dcmtk_faults), ("gdcmanon --dumb:", gdcm, gdcm_faults)):
            print("%s  %7.3f s  (xargs -P%d)  exit %d  new values in every file: %s" % (
                name, run[0], os.cpu_count() or 4, run[1], "yes" if missed == 0 else "no, %d without" % missed))
        print("ratio kestrova / dcmodify %.2f, kestrova / gdcmanon %.2f" % (mine[0] / dcmtk[0], mine[0] / gdcm[0]))
        return 0 if faults == 0 and mine[1] == 0 else 1
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
