#!/usr/bin/python3
"""Peak memory and time of the commands on files whose header or blocks claim more than the data
holds, each next to the same run without the lie or the block.

Usage: /usr/bin/python3 bench/claimed_costs.py [path/to/kestrova] [png side]
Makes under $TMPDIR (else /tmp):
  - a 512 x 512 JPEG Baseline file and an RLE file of one frame, claiming 8000 frames or 1, and runs
    "-I png", "-E", "-s", "-u", "-x" and "-z" on each;
  - a series with a file claiming 999 999 999 frames beside an honest series, merged with "-j";
  - files whose pixel module claims more than their coded streams carry (tests/pixeldata/
    claimed_frames.py hostile: 100 x 100 RGB JPEG and RLE of 20 000 frames, one fragment and 19 999
    empty ones; a 128 x 128 CT in JPEG Lossless, JPEG-LS, JPEG 2000 and RLE with Samples per Pixel
    65535; a 64 x 64 JPEG with Bits Allocated 32767; a 1024 x 1024 JPEG, and 512 x 512 JPEG-LS and
    JPEG 2000 frames, with Rows 65535; ten 4000 x 4000 RLE frames whose segment tables leave five
    segments empty) and the same JPEG and RLE files with 100 000 frames, each run with "-u", "-x",
    "-z", "-I png", "-s", "-E", and "-j" over it and a second instance of it in one series;
  - frame headers claiming far more than their streams code (tests/pixeldata/claimed_frames.py sizes): a
    16 x 16 frame's JPEG Baseline stream (a 1.4 KB file) and JPEG-LS stream (0.8 KB) under a header and
    pixel module of 46340 x 46340, and twenty such JPEG frames claiming 10000 x 10000 (4.6 KB), each run
    with "-u", "-x", "-z", "-I png", "-s", "-E", and "-j" over it and a second instance of it;
  - frames whose stream codes a far larger image than Rows x Columns (tests/pixeldata/claimed_frames.py
    reach): pydicom's JPEG2000.dcm (3 KB) with its size marker claiming 60000 x 60000 in tiles of
    256 x 1024, bare and in a JP2 file, twelve of them in one folder, and a 64 KB JPEG-LS frame claiming
    65535 x 65535 RGB, each run with "-u", "-x", "-z", "-I png", "-E" and "-s"; the target for a JPEG 2000
    file is under 64 MB and 0.5 s of processor time;
  - a 17 KB JPEG 2000 file (tests/pixeldata/claimed_frames.py j2k_sizes) whose size marker and pixel
    module claim 26754 x 26754 RGB over coded bytes that do not decode, and two instances of it in one
    series, each run with "-u", "-x", "-z", "-I png", "-i jpeg", "-e", "-E", "-s", and "-u" and "-j" over
    the series; the 70 x 70 frame it was made from, run with "-u" and "-I png";
  - a signed palette image of 100 000 frames of one sample under tables of 65 536 entries
    (tests/cli/palette_tables.py tiny_frames, 0.6 MB), run with "-x", "-z", "-I png" and "-u": each
    frame holds only the entries its values reach, and the tables are laid out once for the file;
  - private annotation blocks, each merged with "-j" next to the same series without them: 8 CT
    files with 100 000 rulers each, one 20 MB note, 200 ROIs (each with 9 KB of text) on a
    2048 x 2048 frame, 8 CT files each with 100 000 frame entries;
  - a png side x png side PNG (default 20000) imported with "-w".
Prints one line per run: the case, the command, the peak resident memory, the time and the processor
time. Each run goes through tests/cli/peak_memory.py, so a peak is the program's own. The folder is removed at the
end. Not part of the test suite.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
sys.path.insert(0, os.path.join(TESTS, "pixeldata"))

import annotation_fixtures as shapes  # noqa: E402
import claimed_frames  # noqa: E402
import pydicom  # noqa: E402
from PIL import Image  # noqa: E402
from pydicom.uid import generate_uid  # noqa: E402


def run(program, folder, *args):
    """The program's peak in MiB, the wall time of the run and its processor time."""
    start = time.perf_counter()
    done = subprocess.run([sys.executable, os.path.join(TESTS, "cli", "peak_memory.py"), folder, "0", program]
                          + list(args), capture_output=True, text=True, check=True)
    seconds = time.perf_counter() - start
    lines = done.stdout.splitlines()
    return int(lines[1]) / 1024.0, seconds, lines[0], float(lines[3])


def report(case, command, result):
    peak, seconds, code, cpu = result
    print("%-46s %-6s peak %8.0f MiB  %7.2f s  cpu %7.2f s%s" % (case, command, peak, seconds, cpu,
                                                                "" if code == "0" else "  (exit %s)" % code))
    sys.stdout.flush()


def fresh(folder, source):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(source, folder)
    return folder


def claimed_frame_runs(program, root):
    claimed_frames.make(os.path.join(root, "frames"))
    for name in ("jpeg.dcm", "rle.dcm"):
        for command in (["-I", "png"], ["-E"], ["-s"], ["-u"], ["-x"], ["-z"]):
            for kind in ("honest", "lie"):
                folder = fresh(os.path.join(root, "run"), os.path.join(root, "frames", kind, name))
                case = "%s claiming %s" % (name, "8000 frames" if kind == "lie" else "1 frame")
                report(case, " ".join(command), run(program, folder, *command, "-f", folder))
    merge = os.path.join(root, "frames", "merge")
    report("series b alone", "-j", run(program, merge, "-j", "-f", os.path.join(merge, "b")))
    report("series b and 999 999 999 frames", "-j", run(program, merge, "-j", "-f", merge))


HOSTILE = ("jpeg_empty.dcm", "rle_empty.dcm", "jpeg_empty_100000.dcm", "rle_empty_100000.dcm",
           "samples_jpeg.dcm", "samples_jpegls.dcm", "samples_j2k.dcm", "samples_rle.dcm", "bits.dcm",
           "rows.dcm", "rows_jpegls.dcm", "rows_j2k.dcm", "rle_segments.dcm")


def second_instance(folder, name):
    """A copy of FOLDER/name in the same series as the next instance, so that "-j" has a series to merge."""
    ds = pydicom.dcmread(os.path.join(folder, name))
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.InstanceNumber = int(ds.get("InstanceNumber", 1) or 1) + 1
    ds.save_as(os.path.join(folder, "second_" + name), write_like_original=False)


def hostile_runs(program, root):
    made = os.path.join(root, "hostile")
    claimed_frames.hostile(made)
    for name, syntax in (("jpeg_empty_100000.dcm", claimed_frames.JPEGBaseline8Bit),
                         ("rle_empty_100000.dcm", claimed_frames.RLELossless)):
        claimed_frames.rgb_with_empty_fragments(os.path.join(made, name), syntax, 100000)
    for name in HOSTILE:
        size = os.path.getsize(os.path.join(made, name)) // 1024
        for command in (["-u"], ["-x"], ["-z"], ["-I", "png"], ["-s"], ["-E"], ["-j"]):
            folder = fresh(os.path.join(root, "run"), os.path.join(made, name))
            if command == ["-j"]:
                second_instance(folder, name)
            report("%s (%d KB)" % (name, size), " ".join(command), run(program, folder, *command, "-f", folder))


def claimed_size_runs(program, root):
    made = os.path.join(root, "sizes")
    claimed_frames.sizes(made, "46340", "20", "10000")
    for name, case in (("baseline.dcm", "JPEG claiming 46340 x 46340"), ("jpegls.dcm", "JPEG-LS claiming 46340 x 46340"),
                       ("frames.dcm", "20 JPEG frames claiming 10000 x 10000")):
        size = os.path.getsize(os.path.join(made, name)) / 1024.0
        for command in (["-u"], ["-x"], ["-z"], ["-I", "png"], ["-s"], ["-E"], ["-j"]):
            folder = fresh(os.path.join(root, "run"), os.path.join(made, name))
            if command == ["-j"]:
                second_instance(folder, name)
            report("%s (%.1f KB)" % (case, size), " ".join(command), run(program, folder, *command, "-f", folder))


def reach_runs(program, root):
    made = os.path.join(root, "reach")
    claimed_frames.reach(made)
    commands = (["-u"], ["-x"], ["-z"], ["-I", "png"], ["-E"], ["-s"])
    for name, case in (("j2k_60000.dcm", "JPEG 2000 claiming 60000 x 60000"),
                       ("j2k_60000_jp2.dcm", "the same in a JP2 file"),
                       ("jpegls_65535.dcm", "JPEG-LS claiming 65535 x 65535 RGB")):
        size = os.path.getsize(os.path.join(made, name)) / 1024.0
        for command in commands:
            folder = fresh(os.path.join(root, "run"), os.path.join(made, name))
            report("%s (%.1f KB)" % (case, size), " ".join(command), run(program, folder, *command, "-f", folder))
    for command in commands:
        folder = fresh(os.path.join(root, "run"), os.path.join(made, "j2k_60000.dcm"))
        for k in range(11):
            shutil.copy(os.path.join(made, "j2k_60000.dcm"), os.path.join(folder, "copy%d.dcm" % k))
        report("twelve of the 60000 x 60000 JPEG 2000 files", " ".join(command),
               run(program, folder, *command, "-f", folder))


def jpeg2000_size_runs(program, root):
    made = os.path.join(root, "j2k")
    claimed_frames.j2k_sizes(made, "26754")
    size = os.path.getsize(os.path.join(made, "j2k_26754.dcm")) / 1024.0
    case = "JPEG 2000 claiming 26754 x 26754 (%.1f KB)" % size
    for command in (["-u"], ["-x"], ["-z"], ["-I", "png"], ["-i", "jpeg"], ["-e"], ["-E"], ["-s"]):
        folder = fresh(os.path.join(root, "run"), os.path.join(made, "j2k_26754.dcm"))
        report(case, " ".join(command), run(program, folder, *command, "-f", folder))
    for command in ("-u", "-j"):
        folder = os.path.join(root, "run")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(made, "series_26754"), folder)
        report("the same, two of them in one series", command, run(program, folder, command, "-f", folder))
    for command in (["-u"], ["-I", "png"]):
        folder = fresh(os.path.join(root, "run"), os.path.join(made, "j2k_honest.dcm"))
        report("JPEG 2000 70 x 70 it was made from", " ".join(command), run(program, folder, *command, "-f", folder))


def palette_runs(program, root):
    made = os.path.join(root, "palette")
    os.makedirs(made)
    subprocess.run([sys.executable, os.path.join(TESTS, "cli", "palette_tables.py"), "tiny_frames", made, "100000"],
                   check=True)
    size = os.path.getsize(os.path.join(made, "tiny.dcm")) // 1024
    for command in (["-x"], ["-z"], ["-I", "png"], ["-u"]):
        folder = fresh(os.path.join(root, "run"), os.path.join(made, "tiny.dcm"))
        report("palette, 100 000 frames of 1 x 1 (%d KB)" % size, " ".join(command),
               run(program, folder, *command, "-f", folder))


def ct(number, series, study):
    ds = pydicom.dcmread(os.path.join(shapes.DATA, "CT_small.dcm"))
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.SeriesInstanceUID, ds.StudyInstanceUID, ds.InstanceNumber = series, study, number
    return ds


def block_series(root, name, files, make, block):
    """FOLDER/name/with and FOLDER/name/without: the series of `files` files, block on those it names
    (`block(k)` gives frame 0's kinds, or a whole list of (frame number, kinds))."""
    series, study = generate_uid(), generate_uid()
    for sub in ("with", "without"):
        os.makedirs(os.path.join(root, name, sub))
    for k in range(files):
        ds = make(k + 1, series, study)
        ds.save_as(os.path.join(root, name, "without", "f%d.dcm" % k), write_like_original=False)
        kinds = block(k)
        if kinds:
            shapes.add_block(ds, kinds if isinstance(kinds, list) else [(0, kinds)])
        ds.save_as(os.path.join(root, name, "with", "f%d.dcm" % k), write_like_original=False)


def large(number, series, study):
    ds = shapes.image(2048, 2048, 1)
    ds.SeriesInstanceUID, ds.StudyInstanceUID, ds.InstanceNumber = series, study, number
    return ds


def annotation_runs(program, root):
    item = shapes.item
    rulers = [item((0, 0, 9, 0))] * 100000
    block_series(root, "rulers", 8, ct, lambda k: {shapes.RULER: rulers})
    block_series(root, "note", 2, ct,
                 lambda k: {shapes.TEXT: [item((5, 6), (7, 8), 0xFF00, b"x" * 20000000)]} if k == 0 else None)
    rois = [item((10 + i, 10, 2000, 2000, i % 2), (0, 0), text=b"y" * 9000) for i in range(200)]
    block_series(root, "rois", 2, large, lambda k: {shapes.ROI: rois} if k == 0 else None)
    entries = [(i, {shapes.RULER: [item((0, 0, 9, 0))]}) for i in range(100000)]
    block_series(root, "entries", 8, ct, lambda k: entries)
    for name, case in (("rulers", "8 files, 100 000 rulers each"), ("note", "one 20 MB note"),
                       ("rois", "200 ROIs on 2048 x 2048"), ("entries", "8 files, 100 000 frame entries each")):
        for sub in ("without", "with"):
            folder = os.path.join(root, name, sub)
            report("%s %s" % (case, "(block)" if sub == "with" else "(none)"), "-j",
                   run(program, folder, "-j", "-f", folder))


def png_runs(program, root, side):
    folder = os.path.join(root, "png")
    os.makedirs(folder)
    Image.MAX_IMAGE_PIXELS = None
    Image.new("RGB", (side, side), (10, 200, 30)).save(os.path.join(folder, "p.png"))
    report("%d x %d PNG" % (side, side), "-w", run(program, folder, "-w", "-f", folder))


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "cli", "kestrova")
    side = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    root = tempfile.mkdtemp(prefix="kestrova-claims-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        claimed_frame_runs(program, root)
        hostile_runs(program, root)
        claimed_size_runs(program, root)
        reach_runs(program, root)
        jpeg2000_size_runs(program, root)
        palette_runs(program, root)
        annotation_runs(program, root)
        png_runs(program, root, side)
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
