"""A folder tree of inputs that a walk must either treat or name, and the judge of what a command made of
the ones it can treat, with pydicom.

passed_over.py fixtures FOLDER...
    Writes, into each FOLDER: a.dcm, sub/c.dcm (MR_small with Patient's Name "Secret^Name", Patient ID
    "SECRET", Study Instance UID 1.2.3.4), dfl.dcm (the same data set deflated), b.dcm (the same,
    unreadable: mode 000), noread/d.dcm (a folder that can be entered but not listed), noenter/e.dcm (a
    folder that can be listed but not entered), pipe.dcm (a FIFO), nested.dcm (MR_small with sequences
    nested 100 deep) and text.txt (not DICOM).
passed_over.py series FOLDER
    Writes im0.dcm to im3.dcm: one series of MR_small with Instance Numbers 1 to 4, im2.dcm claiming
    999 999 999 frames.
passed_over.py leftovers TREE OUTSIDE
    Writes into TREE: a.dcm (as above), .IM0001.000001 (the same, whole), .a.dcm.Xy12Ab (its first 600
    bytes: the leftover of a write cut short), .notes.txt.abc123 (not DICOM) and linked, a link to the
    folder OUTSIDE, which gets in.dcm (as a.dcm), p.png (a picture) and clip.mp4 (empty).
passed_over.py pictures TREE
    Writes a.png (8 x 6), noread/b.png and noenter/c.png.
passed_over.py frames FILE
    Prints the file's Number of Frames as pydicom reads it.
passed_over.py rows FILE
    Prints the file's Rows as pydicom reads it.
passed_over.py judge MODE=FOLDER...
    The treatable inputs a.dcm, sub/c.dcm and dfl.dcm of each FOLDER, after the command of MODE ran in
    place (each fault is prefixed with the folder):
    anon: Patient's Name "Anonymous" and Patient ID "000000"; modify: Patient's Name "DOE^JOHN";
    newuids: a Study Instance UID other than 1.2.3.4; lossless: a lossless JPEG transfer syntax;
    export: a text file NAME_dcm.txt (UTF-16) beside each, naming the Patient's Name; dicomdir: the
    DICOMDIR of FOLDER lists exactly these three files.
Prints "ok" or the faults.
"""
import os
import sys
import warnings

import pydicom
from PIL import Image
from pydicom.dataset import Dataset
from pydicom.fileset import FileSet
from pydicom.sequence import Sequence
from pydicom.uid import DeflatedExplicitVRLittleEndian

warnings.simplefilter("ignore")
SAMPLE = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "MR_small.dcm")
TREATABLE = ["a.dcm", "sub/c.dcm", "dfl.dcm"]


def secret():
    ds = pydicom.dcmread(SAMPLE)
    ds.PatientName = "Secret^Name"
    ds.PatientID = "SECRET"
    ds.StudyInstanceUID = "1.2.3.4"
    return ds


def fixtures(folder):
    for sub in ("sub", "noread", "noenter"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    for name in ("a.dcm", "sub/c.dcm", "b.dcm", "noread/d.dcm", "noenter/e.dcm"):
        secret().save_as(os.path.join(folder, name))
    deflated = secret()
    deflated.file_meta.TransferSyntaxUID = DeflatedExplicitVRLittleEndian
    deflated.is_little_endian, deflated.is_implicit_VR = True, False
    deflated.save_as(os.path.join(folder, "dfl.dcm"))
    nested = secret()
    inner = Dataset()
    inner.TextValue = "deepest"
    for _ in range(100):
        outer = Dataset()
        outer.ContentSequence = Sequence([inner])
        inner = outer
    nested.ContentSequence = inner.ContentSequence
    nested.save_as(os.path.join(folder, "nested.dcm"))
    with open(os.path.join(folder, "text.txt"), "w") as f:
        f.write("no DICOM here\n")
    os.mkfifo(os.path.join(folder, "pipe.dcm"))
    os.chmod(os.path.join(folder, "b.dcm"), 0)
    os.chmod(os.path.join(folder, "noread"), 0o300)
    os.chmod(os.path.join(folder, "noenter"), 0o600)


def leftovers(tree, outside):
    os.makedirs(outside, exist_ok=True)
    for path in (os.path.join(tree, "a.dcm"), os.path.join(tree, ".IM0001.000001"), os.path.join(outside, "in.dcm")):
        secret().save_as(path)
    with open(os.path.join(tree, "a.dcm"), "rb") as whole, open(os.path.join(tree, ".a.dcm.Xy12Ab"), "wb") as cut:
        cut.write(whole.read(600))
    with open(os.path.join(tree, ".notes.txt.abc123"), "w") as f:
        f.write("no DICOM here\n")
    Image.new("RGB", (8, 8), (200, 10, 10)).save(os.path.join(outside, "p.png"))
    open(os.path.join(outside, "clip.mp4"), "wb").close()
    os.symlink(outside, os.path.join(tree, "linked"))


def series(folder):
    for i in range(4):
        ds = secret()
        ds.InstanceNumber = i + 1
        ds.SOPInstanceUID = ds.SOPInstanceUID + ".%d" % (i + 1)
        if i == 2:
            ds.NumberOfFrames = 999999999
        ds.save_as(os.path.join(folder, "im%d.dcm" % i))


def judge(mode, folder):
    faults = []
    if mode == "dicomdir":
        listed = sorted(os.path.relpath(i.path, folder) for i in FileSet(pydicom.dcmread(os.path.join(folder, "DICOMDIR"))))
        if listed != sorted(TREATABLE):
            faults.append("DICOMDIR lists %s" % listed)
        return faults
    for name in TREATABLE:
        path = os.path.join(folder, name)
        if mode == "export":
            text_path = path[:-4] + "_dcm.txt"
            text = open(text_path, "rb").read().decode("utf-16", "replace") if os.path.exists(text_path) else ""
            if "Secret^Name" not in text:
                faults.append("%s: no header text naming the patient" % name)
            continue
        ds = pydicom.dcmread(path)
        if mode == "anon" and (str(ds.PatientName) != "Anonymous" or ds.PatientID != "000000"):
            faults.append("%s: identity %s %s" % (name, ds.PatientName, ds.PatientID))
        elif mode == "modify" and str(ds.PatientName) != "DOE^JOHN":
            faults.append("%s: Patient's Name %s" % (name, ds.PatientName))
        elif mode == "newuids" and ds.StudyInstanceUID == "1.2.3.4":
            faults.append("%s: Study Instance UID unchanged" % name)
        elif mode == "lossless" and ds.file_meta.TransferSyntaxUID not in ("1.2.840.10008.1.2.4.70",
                                                                           "1.2.840.10008.1.2.4.57"):
            faults.append("%s: transfer syntax %s" % (name, ds.file_meta.TransferSyntaxUID))
    return faults


def main():
    if sys.argv[1] in ("fixtures", "series"):
        for folder in sys.argv[2:]:
            (fixtures if sys.argv[1] == "fixtures" else series)(folder)
        print("ok")
        return
    if sys.argv[1] == "leftovers":
        leftovers(sys.argv[2], sys.argv[3])
        print("ok")
        return
    if sys.argv[1] == "pictures":
        for name in ("a.png", "noread/b.png", "noenter/c.png"):
            path = os.path.join(sys.argv[2], name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            Image.new("RGB", (8, 6), (10, 200, 10)).save(path)
        print("ok")
        return
    if sys.argv[1] in ("frames", "rows"):
        ds = pydicom.dcmread(sys.argv[2])
        print(ds.NumberOfFrames if sys.argv[1] == "frames" else ds.Rows)
        return
    faults = []
    for pair in sys.argv[2:]:
        mode, folder = pair.split("=", 1)
        faults += ["%s: %s" % (folder, fault) for fault in judge(mode, folder)]
    print("\n".join(faults) if faults else "ok")


main()
