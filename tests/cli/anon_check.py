"""Judges an anonymised or modified file against its input with pydicom.

anon_check.py anon PARAMS INPUT OUTPUT
    Every element row of the parameter file: an emptied element holds no value wherever it occurs in the
    output, a set element holds the value and VR wherever the input held it, and an element the input
    lacked is still absent. Every frame equals the input with the rectangles painted in order (each with
    the value of its top-left pixel) when the input's coding is lossless; with a lossy coding each
    rectangle's inside is within coding error of that value and the rest at least 35 dB against the input.
anon_check.py fixtures FOLDER
    Writes nested.dcm (the Patient ID also inside Other Patient IDs Sequence and one level deeper),
    nonsquare.dcm (Pixel Aspect Ratio 1:2), nema.dcm (a bare implicit VR data set) and damaged.dcm (an
    RLE frame whose second segment lies past the end of its fragment).
anon_check.py modified FILE PART10|NEMA2 ROWS [TAG=VALUE|TAG=-] ...
    The file's form, its Rows, and each element's value (raw bytes compared as latin-1) or absence.
anon_check.py dicomdir DICOMDIR NAMES|COUNT [KEPT]
    pydicom's FileSet reads the DICOMDIR; its images are exactly the comma-separated names (or that many
    files), each exists, and no record holds a Patient's Name other than "Anonymous" or a Patient ID
    other than "000000", but the records of the comma-separated KEPT images, which must show the
    Patient's Name that the file itself holds.
anon_check.py pixels-equal INPUT OUTPUT
    Same frame count and size, and the same samples.
anon_check.py syntax SYNTAX INPUT OUTPUT [SYNTAX INPUT OUTPUT ...]
    Each output names its SYNTAX ("-": its input's own) and its bytes follow it: pydicom reads every element
    under it without finding another VR form, the pixel data is encapsulated exactly when SYNTAX is a
    compressed one, and its frames equal the input's (a lossy SYNTAX that is not the input's: at least
    35 dB, and Lossy Image Compression says 01); dcmdump reads the whole file, and dcmtk (JPEG 2000:
    GDCM) decodes its pixel data.
Prints "ok" or the first differences.
"""
import subprocess
import sys
import warnings

import numpy as np
import pydicom

LOSSY = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.81",
         "1.2.840.10008.1.2.4.91"}


def rows_of(path):
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    return [line.split() for line in text.replace("\r", "\n").split("\n") if line.split()]


def occurrences(ds, tag):
    for elem in ds:
        if elem.tag == tag:
            yield elem
        if elem.VR == "SQ" and elem.value is not None:
            for item in elem.value:
                yield from occurrences(item, tag)


def read_any(path):
    """A Part 10 file or a bare implicit VR little endian data set."""
    ds = pydicom.dcmread(path, force=True)
    if "TransferSyntaxUID" not in ds.get("file_meta", {}):
        ds.file_meta = pydicom.dataset.FileMetaDataset()
        ds.file_meta.TransferSyntaxUID = pydicom.uid.ImplicitVRLittleEndian
    return ds


def frames_of(ds):
    array = ds.pixel_array
    frames = int(getattr(ds, "NumberOfFrames", 1) or 1)
    if frames == 1:
        array = array[np.newaxis, ...]
    return array


def clamped(rects, rows, cols):
    """Each rectangle that reaches the frame as (left, right, top, bottom), clipped to it."""
    for x1, y1, x2, y2 in rects:
        if x1 == x2 or y1 == y2:
            continue
        x1, y1, x2, y2 = (max(v, 0) for v in (x1, y1, x2, y2))
        left, right = min(x1, x2), min(max(x1, x2), cols - 1)
        top, bottom = min(y1, y2), min(max(y1, y2), rows - 1)
        if left <= right and top <= bottom:
            yield left, right, top, bottom


def painted(array, rects):
    out = array.copy()
    for left, right, top, bottom in clamped(rects, out.shape[1], out.shape[2]):
        for f in range(out.shape[0]):
            out[f, top:bottom + 1, left:right + 1] = out[f, top, left].copy()
    return out


def check_lossy(old, new, rects, bits, errors):
    """Lossy codings: inside each rectangle (but for a block's width at its edges, where the coder's ringing
    lies) every sample is within coding error of the input painted in order; outside the rectangles the
    output is at least 35 dB against the input."""
    peak = float((1 << min(bits, 16)) - 1)
    expected = painted(old, rects).astype(np.float64)
    inside = np.zeros(old.shape[1:3], dtype=bool)
    for left, right, top, bottom in clamped(rects, old.shape[1], old.shape[2]):
        inside[top:bottom + 1, left:right + 1] = True
        core = (slice(None), slice(top + 8, bottom - 7), slice(left + 8, right - 7))
        error = np.abs(new[core].astype(np.float64) - expected[core])
        if error.size and error.max() > max(8.0, peak * 0.04):
            errors.append(f"rectangle ({left},{top})-({right},{bottom}) differs from its painted colour by up to "
                          f"{error.max():.0f}")
    outside = ~inside
    if outside.any():
        a = old.astype(np.float64)[:, outside]
        b = new.astype(np.float64)[:, outside]
        mse = np.mean((a - b) ** 2)
        db = 99.0 if mse == 0 else 10 * np.log10(peak ** 2 / mse)
        if db < 35.0:
            errors.append(f"outside the rectangles the output is {db:.1f} dB against the input")


def check_anon(params, source, target, errors):
    rows = rows_of(params)
    before = read_any(source)
    after = read_any(target)
    single, multi = [], []
    for row in rows:
        word = row[0].lower()
        if word in ("r", "ri", "rv"):
            if len(row) == 5:
                rect = tuple(int(v) for v in row[1:])
                if word != "rv":
                    single.append(rect)
                if word != "ri":
                    multi.append(rect)
            continue
        if len(row) < 2:
            continue
        try:
            tag = pydicom.tag.Tag(int(row[0], 16), int(row[1], 16))
        except ValueError:
            continue
        if tag.element == 0 or (len(row) > 3 and (len(row[2]) != 2 or row[2].upper() in ("AT", "SQ", "OB", "OW"))):
            continue
        had = list(occurrences(before, tag))
        now = list(occurrences(after, tag))
        if len(had) != len(now):
            errors.append(f"{tag}: {len(had)} occurrences before, {len(now)} after")
        for elem in now:
            if len(row) <= 3:
                if elem.value not in (None, "", b"") and not (elem.VR == "SQ" and len(elem.value) == 0):
                    errors.append(f"{tag} still holds {elem.value!r}")
            elif elem.VR != row[2].upper() or str(elem.value) != " ".join(row[3:]):
                errors.append(f"{tag} is {elem.VR} {elem.value!r}, not {row[2]} {' '.join(row[3:])}")
    if "PixelData" not in before:
        return
    old = frames_of(before)
    new = frames_of(after)
    if old.shape != new.shape:
        errors.append(f"frames {old.shape} became {new.shape}")
        return
    rects = single if old.shape[0] == 1 else multi
    if str(before.file_meta.TransferSyntaxUID) in LOSSY or str(after.file_meta.TransferSyntaxUID) in LOSSY:
        check_lossy(old, new, rects, int(before.get("BitsStored", 8) or 8), errors)
        return
    expected = painted(old, rects)
    if not np.array_equal(expected, new):
        diff = np.argwhere(expected != new)
        errors.append(f"{len(diff)} samples differ from the painted input, first at {diff[0].tolist()}: "
                      f"{expected[tuple(diff[0])]} expected, {new[tuple(diff[0])]} found")


def make_fixtures(folder):
    import os
    import struct
    from pydicom.dataset import Dataset
    from pydicom.encaps import encapsulate, generate_pixel_data_frame
    from pydicom.sequence import Sequence
    data = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
    ds = pydicom.dcmread(os.path.join(data, "CT_small.dcm"))
    inner = Dataset()
    inner.PatientID = "DEEPER-ID"
    item = Dataset()
    item.PatientID = ds.PatientID
    item.IssuerOfPatientID = "HOSPITAL"
    item.ReferencedPatientSequence = Sequence([inner])
    ds.OtherPatientIDsSequence = Sequence([item])
    ds.save_as(os.path.join(folder, "nested.dcm"))
    ds = pydicom.dcmread(os.path.join(data, "MR_small.dcm"))
    ds.PixelAspectRatio = [1, 2]
    ds.save_as(os.path.join(folder, "nonsquare.dcm"))
    ds = pydicom.dcmread(os.path.join(data, "MR_small.dcm"))
    ds.OtherPatientIDs = "OTHER-ID"
    del ds.file_meta
    ds.preamble = None
    ds.is_implicit_VR = True
    ds.is_little_endian = True
    ds.save_as(os.path.join(folder, "nema.dcm"), write_like_original=True)
    ds = pydicom.dcmread(os.path.join(data, "MR_small_RLE.dcm"))
    frame = next(generate_pixel_data_frame(ds.PixelData))
    header = struct.pack("<16I", 2, 64, 64 + 4000, *([0] * 13))
    ds.PixelData = encapsulate([header + frame[64:200]])
    ds.save_as(os.path.join(folder, "damaged.dcm"))


def check_modified(path, form, rows, expectations, errors):
    with open(path, "rb") as f:
        head = f.read(132)
    is_part10 = head[128:132] == b"DICM"
    if is_part10 != (form == "PART10"):
        errors.append(f"{path} is {'Part 10' if is_part10 else 'NEMA2'}")
    ds = pydicom.dcmread(path, force=True)
    if form == "NEMA2":
        ds.file_meta = pydicom.dataset.FileMetaDataset()
        ds.file_meta.TransferSyntaxUID = pydicom.uid.ImplicitVRLittleEndian
    elif str(ds.file_meta.TransferSyntaxUID) != "1.2.840.10008.1.2.1":
        errors.append(f"{path}: transfer syntax {ds.file_meta.TransferSyntaxUID}")
    if ds.Rows != int(rows) or frames_of(ds).shape[1] != int(rows):
        errors.append(f"{path}: {ds.Rows} rows")
    for expectation in expectations:
        key, value = expectation.split("=", 1)
        tag = pydicom.tag.Tag(int(key[:4], 16), int(key[4:], 16))
        if value == "-":
            if tag in ds:
                errors.append(f"{path}: {tag} is still there")
            continue
        if tag not in ds:
            errors.append(f"{path}: {tag} is missing")
            continue
        raw = ds.get_item(tag).value
        text = raw.decode("latin-1") if isinstance(raw, bytes) else str(ds[tag].value)
        if text.rstrip(" \0") != value:
            errors.append(f"{path}: {tag} is {text!r}, not {value!r}")


def check_dicomdir(path, expected, kept, errors):
    import os
    from pydicom.fileset import FileSet
    ds = pydicom.dcmread(path)
    fileset = FileSet(ds)
    ids = [instance.ReferencedFileID for instance in fileset]
    names = sorted(i if isinstance(i, str) else "/".join(i) for i in ids)
    if expected.isdigit():
        if len(names) != int(expected):
            errors.append(f"{len(names)} images listed")
    elif names != sorted(expected.split(",")):
        errors.append(f"images {names}")
    for name in names:
        if not os.path.isfile(os.path.join(os.path.dirname(path), *name.split("/"))):
            errors.append(f"{name} does not exist")
    if not kept:
        for record in ds.DirectoryRecordSequence:
            if str(record.get("PatientName", "Anonymous")) != "Anonymous" or record.get("PatientID", "000000") != "000000":
                errors.append(f"{record.DirectoryRecordType} record holds {record.get('PatientName')} {record.get('PatientID')}")
        return
    for instance in fileset:
        name = instance.ReferencedFileID if isinstance(instance.ReferencedFileID, str) else "/".join(instance.ReferencedFileID)
        listed = str(instance.PatientName)
        if name in kept:
            own = str(pydicom.dcmread(instance.path, stop_before_pixels=True).PatientName)
            if listed != own:
                errors.append(f"{name} is listed as {listed!r}, the file holds {own!r}")
        elif listed != "Anonymous" or instance.PatientID != "000000":
            errors.append(f"{name} is listed as {listed} {instance.PatientID}")


def dcmtk_viewer(syntax):
    """A program that decodes the pixel data of a file of the syntax, and its arguments before the file."""
    if syntax in ("1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"):
        return ["dcml2pnm", "-q"]
    if syntax in ("1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"):
        return None
    if syntax.startswith("1.2.840.10008.1.2.4."):
        return ["dcmj2pnm", "-q"]
    return ["dcm2pnm", "-q"]


def check_syntax(syntax, source, target, errors):
    import os
    import tempfile
    before = read_any(source)
    expected = str(before.file_meta.TransferSyntaxUID) if syntax == "-" else syntax
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            after = pydicom.dcmread(target)
            for _ in after.iterall():
                pass
            named = str(after.file_meta.TransferSyntaxUID)
            new = frames_of(after)
        except Exception as error:
            errors.append(f"{target}: pydicom cannot read it: {type(error).__name__}: {error}")
            return
    for warning in caught:
        if "VR for reading" in str(warning.message):
            errors.append(f"{target}: {warning.message}")
    if named != expected:
        errors.append(f"{target} names {named}, not {expected}")
    if "PixelData" in after and after["PixelData"].is_undefined_length != pydicom.uid.UID(named).is_compressed:
        errors.append(f"{target}: {'encapsulated' if after['PixelData'].is_undefined_length else 'native'} "
                      f"pixel data under {named}")
    old = frames_of(before)
    if old.shape != new.shape:
        errors.append(f"{target}: frames {old.shape} became {new.shape}")
    elif named in LOSSY and named != str(before.file_meta.TransferSyntaxUID):
        if after.get("LossyImageCompression") != "01":
            errors.append(f"{target}: coded lossy without Lossy Image Compression 01")
        peak = float((1 << min(int(before.BitsStored), 16)) - 1)
        mse = np.mean((old.astype(np.float64) - new.astype(np.float64)) ** 2)
        if mse and 10 * np.log10(peak ** 2 / mse) < 35.0:
            errors.append(f"{target}: {10 * np.log10(peak ** 2 / mse):.1f} dB against the input")
    elif not np.array_equal(old, new):
        errors.append(f"{target}: frames differ from the input's by up to "
                      f"{np.abs(old.astype(np.int64) - new.astype(np.int64)).max()}")
    dump = subprocess.run(["dcmdump", "-q", "+E", target], capture_output=True, text=True)
    if dump.returncode != 0 or dump.stderr.strip():
        errors.append(f"{target}: dcmdump: {dump.stderr.strip() or dump.returncode}")
    viewer = dcmtk_viewer(named)
    with tempfile.TemporaryDirectory() as tmp:
        argv = viewer + [target, os.path.join(tmp, "frame.pnm")] if viewer else \
            ["gdcmconv", "--raw", target, os.path.join(tmp, "raw.dcm")]
        decoded = subprocess.run(argv, capture_output=True, text=True)
        if decoded.returncode != 0:
            errors.append(f"{target}: {argv[0]}: {decoded.stderr.strip() or decoded.returncode}")


def main():
    errors = []
    if sys.argv[1] == "anon":
        check_anon(sys.argv[2], sys.argv[3], sys.argv[4], errors)
    elif sys.argv[1] == "fixtures":
        make_fixtures(sys.argv[2])
    elif sys.argv[1] == "modified":
        check_modified(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:], errors)
    elif sys.argv[1] == "dicomdir":
        check_dicomdir(sys.argv[2], sys.argv[3], sys.argv[4].split(",") if len(sys.argv) > 4 else [], errors)
    elif sys.argv[1] == "syntax":
        for syntax, source, target in zip(sys.argv[2::3], sys.argv[3::3], sys.argv[4::3]):
            check_syntax(syntax, source, target, errors)
    elif sys.argv[1] == "pixels-equal":
        a = frames_of(read_any(sys.argv[2]))
        b = frames_of(read_any(sys.argv[3]))
        if a.shape != b.shape or not np.array_equal(a, b):
            errors.append(f"frames differ: {a.shape} and {b.shape}")
    print("\n".join(errors) if errors else "ok")


if __name__ == "__main__":
    main()
