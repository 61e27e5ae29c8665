"""Fixtures and judgement of the output-name tests: inputs whose outputs share a name in one run.

make ROOT        writes the input sets, one folder each: little, big, nema, rle (two-frame 8-bit grey
                 files named by UID and by names that differ only in extension or case), series (two
                 series whose first files give one merge name), pictures and videos (for the imports).
                 Every input of a set has a size of its own, so each output traces to its input by size.
judge SET FOLDER EXPECT NOTES [SET FOLDER EXPECT NOTES ...]
                 prints, a line each, "FOLDER: fault" for every fault of the files a command left in FOLDER, a copy of SET: an output that
                 traces to no input, a DICOM output that holds another input's SOP Instance UID, an
                 input with another number of outputs than EXPECT says ("N": every input N; "only:NAME":
                 NAME one, the others none), an input no longer holding its own data, a hidden file.
                 NOTES is a file holding the run's standard error ("-": the command names outputs without
                 notes): every line must be a true note of where an input's outputs went ("X is given to A
                 in this run, so B is written to Y": X traces to A, Y is B's first output), and every
                 input with numbered outputs ("name (2).ext") must have one.
                 Nothing when all is well.
"""
import io
import json
import os
import re
import subprocess
import sys

import numpy as np
import pydicom
from PIL import Image
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian, RLELossless

DICOM_NAMES = ["1.2.840.113619.2.55.3.1001", "1.2.840.113619.2.55.3.1002", "scan", "scan.dcm", "scan.DCM",
               "Scan.dcm", "x.y", "x_y"]
SERIES = {"scan.dcm": ("1.2.3.9.1", 1), "a2": ("1.2.3.9.1", 2), "scan.DCM": ("1.2.3.9.2", 1), "b2": ("1.2.3.9.2", 2)}
PICTURES = ["scan.jpg", "scan.png", "scan.PNG", "Scan.png", "1.2.840.113619.2.55.3.1001.png",
            "1.2.840.113619.2.55.3.1001.bmp"]
VIDEOS = {"clip.mp4": "mpeg4", "clip.MP4": "mpeg4", "clip.avi": "mjpeg", "Clip.avi": "mjpeg"}


def size_of(index):
    """(rows, columns) of input `index` of a set: even, and different for every input."""
    return 16 + 4 * index, 24 + 4 * index


def inputs(kind):
    """name -> (rows, columns, SOP Instance UID or None) of a set."""
    if kind == "series":
        sizes = {"1.2.3.9.1": size_of(0), "1.2.3.9.2": size_of(1)}
        return {name: sizes[series] + ("1.2.3.8.%d.%d" % (int(series[-1]), number),)
                for name, (series, number) in SERIES.items()}
    names = {"pictures": PICTURES, "videos": list(VIDEOS)}.get(kind, DICOM_NAMES)
    return {name: size_of(i) + (None if kind in ("pictures", "videos") else "1.2.3.7.%d" % (i + 1),)
            for i, name in enumerate(names)}


def dicom_input(rows, columns, uid, frames=2):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = uid
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.preamble = b"\0" * 128
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = uid
    ds.StudyInstanceUID = "1.2.3.6"
    ds.SeriesInstanceUID = uid + ".0"
    ds.Modality = "OT"
    ds.PatientName = "NAMES^TEST"
    ds.PatientID = "N1"
    ds.InstanceNumber = 1
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.NumberOfFrames = frames
    ramp = (np.arange(frames * rows * columns) * 7 % 251).astype(np.uint8)
    ds.PixelData = ramp.tobytes()
    return ds


def make(root):
    for kind in ("little", "big", "nema", "rle"):
        folder = os.path.join(root, kind)
        os.makedirs(folder)
        for name, (rows, columns, uid) in inputs(kind).items():
            ds = dicom_input(rows, columns, uid)
            path = os.path.join(folder, name)
            if kind == "big":
                ds.file_meta.TransferSyntaxUID = ExplicitVRBigEndian
                ds.is_little_endian = False
                ds.save_as(path)
            elif kind == "nema":
                del ds.file_meta
                ds.preamble = None
                ds.is_implicit_VR = True
                pydicom.dcmwrite(path, ds, write_like_original=True)
            elif kind == "rle":
                ds.compress(RLELossless)
                ds.save_as(path)
            else:
                ds.save_as(path)
    folder = os.path.join(root, "series")
    os.makedirs(folder)
    for name, (rows, columns, uid) in inputs("series").items():
        ds = dicom_input(rows, columns, uid)
        ds.SeriesInstanceUID, ds.InstanceNumber = SERIES[name]
        ds.save_as(os.path.join(folder, name))
    folder = os.path.join(root, "pictures")
    os.makedirs(folder)
    for name, (rows, columns, _) in inputs("pictures").items():
        picture = np.zeros((rows, columns, 3), np.uint8)
        picture[:, :, 0] = np.arange(columns, dtype=np.uint8) * 5
        kind = {".jpg": "JPEG", ".bmp": "BMP"}.get(os.path.splitext(name)[1].lower(), "PNG")
        Image.fromarray(picture).save(os.path.join(folder, name), kind)
    folder = os.path.join(root, "videos")
    os.makedirs(folder)
    for name, (rows, columns, _) in inputs("videos").items():
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=%dx%d:rate=25" % (columns, rows),
                        "-frames:v", "2", "-c:v", VIDEOS[name], "-pix_fmt", "yuvj420p" if VIDEOS[name] == "mjpeg"
                        else "yuv420p", "-f", "avi" if name.lower().endswith(".avi") else "mp4",
                        os.path.join(folder, name)], check=True)


def output_size(path):
    """(rows, columns) of an output, and its SOP Instance UID for a DICOM file; None when it is unreadable."""
    name = path.lower()
    if name.endswith((".wmv", ".avi", ".mp4")):
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "json", path],
                             capture_output=True, text=True).stdout
        streams = json.loads(out or "{}").get("streams", [])
        return ((streams[0]["height"], streams[0]["width"]), None) if streams else None
    if name.endswith(".txt"):
        with open(path, "rb") as text:
            lines = text.read().decode("utf-16").splitlines()
        value = lambda tag: next(line.split("Value:")[-1].strip() for line in lines if line.startswith(tag))
        return (int(value("(0028,0010)")), int(value("(0028,0011)"))), None
    if name.endswith((".png", ".jpg", ".tif", ".bmp", ".jp2")):
        with Image.open(path) as picture:
            return (picture.height, picture.width), None
    ds = pydicom.dcmread(path, force=True)
    if "TransferSyntaxUID" not in ds.file_meta:  # a NEMA2 data set: implicit VR little endian
        ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    ds.pixel_array  # the pixels must decode
    return (ds.Rows, ds.Columns), ds.get("SOPInstanceUID")


RENAMED = re.compile(r"^kestrova: (.+) is given to (.+) in this run, so (.+) is written to (.+?)( and on)?$")
NUMBERED = re.compile(r" \(\d+\)")


def judge_notes(folder, notes, outputs):
    """The faults of the run's standard error against its outputs: input name -> its output names."""
    owner_of = {name: owner for owner, names in outputs.items() for name in names}
    with open(notes, encoding="utf-8", errors="replace") as text:
        lines = text.read().splitlines()
    named = set()
    faults = []
    for line in lines:
        match = RENAMED.match(line)
        if not match:
            faults.append("unexpected note: " + line)
            continue
        taken, owner, renamed, first, more = match.groups()
        paths = (taken, owner, renamed, first)
        if any(os.path.dirname(path) != folder for path in paths):
            faults.append("note outside the folder: " + line)
            continue
        taken, owner, renamed, first = (os.path.basename(path) for path in paths)
        if owner_of.get(taken) != owner:
            faults.append("%s is not an output of %s: %s" % (taken, owner, line))
        mine = sorted(outputs.get(renamed, []))
        if not mine or mine[0] != first or bool(more) != (len(mine) > 1):
            faults.append("%s's outputs are %s: %s" % (renamed, mine, line))
        named.add(renamed)
    for owner, names in outputs.items():
        if any(NUMBERED.search(name) for name in names) and owner not in named:
            faults.append("no note says where the outputs of %s went (%s)" % (owner, sorted(names)))
    return faults


def judge(kind, folder, expect, notes):
    table = inputs(kind)
    by_size = {}
    for name, (rows, columns, uid) in table.items():
        by_size.setdefault((rows, columns), name)  # a series traces to its first file
    uids = {uid: name for name, (_, _, uid) in table.items() if uid}
    counts = {name: 0 for name in by_size.values()}
    outputs = {}
    faults = []
    for entry in sorted(os.listdir(folder)):
        path = os.path.join(folder, entry)
        if entry == "DICOMDIR":
            continue
        if entry.startswith("."):
            faults.append("hidden file " + entry)
            continue
        try:
            size, uid = output_size(path)
        except Exception as error:  # noqa: BLE001 - every unreadable file is a fault to name
            faults.append("%s does not read: %s" % (entry, error))
            continue
        if entry in table:
            if size != table[entry][:2]:
                faults.append("input %s now holds %s" % (entry, size))
            continue
        owner = by_size.get(size)
        if owner is None:
            faults.append("%s traces to no input (%s)" % (entry, size))
            continue
        if uid in uids and table[uids[uid]][:2] != size:
            faults.append("%s holds the UID of %s and the pixels of %s" % (entry, uids[uid], owner))
        counts[owner] += 1
        outputs.setdefault(owner, []).append(entry)
    for name, count in counts.items():
        wanted = (1 if name == expect[5:] else 0) if expect.startswith("only:") else int(expect)
        if count != wanted:
            faults.append("%s has %d outputs, not %d" % (name, count, wanted))
    for entry in table:
        if not os.path.exists(os.path.join(folder, entry)):
            faults.append("input %s is gone" % entry)
    if notes != "-":
        faults += judge_notes(folder, notes, outputs)
    return ["%s: %s" % (folder, fault) for fault in faults]


def judge_all(args):
    faults = []
    for at in range(0, len(args), 4):
        faults += judge(*args[at:at + 4])
    sys.stdout.write("".join(fault + "\n" for fault in faults))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"make": lambda: make(args[0]), "judge": lambda: judge_all(args)}[command]()
