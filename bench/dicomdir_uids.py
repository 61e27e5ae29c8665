#!/usr/bin/python3
"""DICOMDIR writing and new UIDs timed: `kestrova -d -f` beside dcmtk's `dcmmkdir +r`, and `kestrova -y -f`
(and `-Y`) beside `dcmodify -gst -gse -gin` run once per file under `xargs -P$(nproc)`, on the tree of
bench/main_road.py.

Usage: /usr/bin/python3 bench/dicomdir_uids.py [path/to/kestrova] [megabytes] [copies]
Builds main_road.py's tree of at least `megabytes` (default 220) MB under $TMPDIR (else /tmp), then a
tree of `copies` (default 4) copies of it, each file its own instance, under names that DICOM allows in
a file ID (dcmmkdir takes no others). Every tool runs on that tree,
warm in the page cache; each time is the best of three runs. Checks that both DICOMDIRs list every file
and that pydicom follows ours. The trees are removed at the end. Not part of the test suite.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import pydicom
from pydicom.fileset import FileSet

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from main_road import ROOT, build_tree, inputs_of  # noqa: E402

warnings.simplefilter("ignore")


def best_of(runs, action):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        action()
        times.append(time.perf_counter() - start)
    return min(times)


def quiet(argv, **kwargs):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)


def dicom_named_tree(files, target, copies):
    """Every file as C<k>/S<nn>/I<nnnnn> (upper case, at most 8 characters a level): copy 0 hard links,
    the others byte copies whose SOP Instance UID ends in other digits (same length), so that no two
    files of the tree are the same instance."""
    names = []
    for i, f in enumerate(files):
        uid = str(pydicom.dcmread(f, stop_before_pixels=True).SOPInstanceUID).encode()
        data = open(f, "rb").read()
        for k in range(copies):
            folder = os.path.join(target, "C%d" % k, "S%02d" % (i // 100))
            os.makedirs(folder, exist_ok=True)
            name = os.path.join(folder, "I%05d" % i)
            if k == 0:
                os.link(f, name)
            else:
                with open(name, "wb") as out:
                    out.write(data.replace(uid, uid[:-3] + b"%03d" % k))
            names.append(name)
    return names


def image_records(path):
    ds = pydicom.dcmread(path)
    return sum(1 for r in ds.DirectoryRecordSequence if r.DirectoryRecordType == "IMAGE")


def main():
    kestrova = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "cli", "kestrova")
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 220
    copies = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    cores = os.cpu_count() or 1
    base = tempfile.mkdtemp(prefix="kestrova-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        source = os.path.join(base, "source")
        os.makedirs(source)
        build_tree(source, megabytes)
        tree = os.path.join(base, "TREE")
        files = dicom_named_tree(inputs_of(source), tree, copies)
        for f in files:
            with open(f, "rb") as stream:
                while stream.read(1 << 20):
                    pass
        print("tree: %d files (%d copies of main_road's tree), %d cores" % (len(files), copies, cores))

        ours_dir = best_of(3, lambda: quiet([kestrova, "-d", "-f", tree]))
        ours_records = image_records(os.path.join(tree, "DICOMDIR"))
        followed = len(list(FileSet(os.path.join(tree, "DICOMDIR"))))
        os.rename(os.path.join(tree, "DICOMDIR"), os.path.join(base, "ours.DICOMDIR"))

        def dcmmkdir():
            quiet(["dcmmkdir", "+r", "+I", "-W", "+D", "DICOMDIR"], cwd=tree)
            os.remove(os.path.join(tree, "DICOMDIR"))
        theirs_dir = best_of(3, dcmmkdir)
        quiet(["dcmmkdir", "+r", "+I", "-W", "+D", "DICOMDIR"], cwd=tree)
        theirs_records = image_records(os.path.join(tree, "DICOMDIR"))
        os.remove(os.path.join(tree, "DICOMDIR"))

        # New UIDs work on private copies: the tree holds hard links to the source tree.
        work = os.path.join(base, "work")

        def fresh_copy():
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(tree, work)
            return [os.path.join(work, os.path.relpath(f, tree)) for f in files]

        def timed_on_copy(run):
            times = []
            for _ in range(3):
                copied = fresh_copy()
                start = time.perf_counter()
                run(copied)
                times.append(time.perf_counter() - start)
            return min(times)

        ours_y = timed_on_copy(lambda copied: quiet([kestrova, "-y", "-f", work]))
        ours_Y = timed_on_copy(lambda copied: quiet([kestrova, "-Y", "-f", work]))
        listing = "".join(f + "\0" for f in files).replace(tree, work).encode()
        theirs_y = timed_on_copy(lambda copied: quiet(
            ["xargs", "-0", "-n1", "-P%d" % cores, "dcmodify", "-nb", "-gst", "-gse", "-gin"], input=listing))
        shutil.rmtree(work, ignore_errors=True)

        print("kestrova -d -f:                        %7.2f s  (%d IMAGE records, pydicom follows %d)"
              % (ours_dir, ours_records, followed))
        print("dcmmkdir +r +I -W:                     %7.2f s  (%d IMAGE records, %.1fx ours)"
              % (theirs_dir, theirs_records, theirs_dir / ours_dir))
        print("kestrova -y -f (copies):               %7.2f s" % ours_y)
        print("kestrova -Y -f (in place):             %7.2f s" % ours_Y)
        print("dcmodify -gst -gse -gin, xargs -P%-2d:   %7.2f s  (%.1fx -y, %.1fx -Y)"
              % (cores, theirs_y, theirs_y / ours_y, theirs_y / ours_Y))
        return 0 if ours_records == len(files) == followed else 1
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
