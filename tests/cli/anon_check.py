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
anon_check.py stored-fixtures FOLDER
    Writes ybr.dcm (two frames of YBR_FULL) and its explicit VR big endian copy ybrbe.dcm (dcmtk's),
    rgb16.dcm and rgb32.dcm (pydicom's 16- and 32-bit RGB, made native by dcmdrle), rgb16planar.dcm (the
    16-bit one stored plane by plane) and liver.dcm (pydicom's 1-bit liver_1frame.dcm).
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
    Each output names its SYNTAX ("-": its input's own; "SYNTAX|OTHER": either; a NEMA2 data set names
    implicit VR little endian) and its bytes follow it:
    pydicom reads every element under it without finding another VR form, the pixel data is encapsulated
    exactly when the syntax is a compressed one, and its frames are the input's samples in the input's
    photometric interpretation, as pydicom, dcmtk (but for JPEG 2000) and GDCM decode them (8-bit grey
    in JPEG 2000 is three equal components, palette colour in a compressed syntax is RGB: the colours
    of its tables, and YBR_FULL_422 in RLE is YBR_FULL); a lossy syntax that is not the input's: at least 35 dB, both sides taken to RGB, and
    Lossy Image Compression says 01. dcmdump reads the whole file.
Prints "ok" or the first differences.
"""
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.pixel_data_handlers.util import apply_color_lut, convert_color_space

try:
    import gdcm
    # pydicom's GDCM handler does not pass on that a near-lossless JPEG-LS stream is lossy, and GDCM says
    # so on standard error as it decodes it.
    gdcm.Trace.ErrorOff()
except ImportError:
    pass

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


def photometric_of(ds):
    return str(ds.get("PhotometricInterpretation", "")).strip()


def in_rgb(ds, frames):
    """Frames of colour stored in a YBR model (pydicom hands them out as stored or decoded) taken to RGB,
    so that two codings of one picture compare whatever model each is stored in."""
    photometric = photometric_of(ds)
    if photometric in ("YBR_FULL", "YBR_FULL_422") and frames.shape[-1] == 3:
        return convert_color_space(frames, photometric, "RGB", per_frame=True)
    return frames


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
        check_lossy(in_rgb(before, old), in_rgb(after, new), rects, int(before.get("BitsStored", 8) or 8), errors)
        return
    expected = painted(old, rects)
    if not np.array_equal(expected, new):
        diff = np.argwhere(expected != new)
        errors.append(f"{len(diff)} samples differ from the painted input, first at {diff[0].tolist()}: "
                      f"{expected[tuple(diff[0])]} expected, {new[tuple(diff[0])]} found")


def make_fixtures(folder):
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


def make_stored_fixtures(folder):
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import generate_uid
    data = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = pydicom.uid.ExplicitVRLittleEndian
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7.4"  # multi-frame true colour secondary capture
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Modality, ds.PatientName, ds.PatientID = "OT", "YBR^FULL", "1"
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "YBR_FULL", 0
    ds.Rows, ds.Columns, ds.NumberOfFrames = 24, 34, 2
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    y, x = np.mgrid[0:24, 0:34]
    frame = np.stack([(x * 7 + y) % 256, 128 + (x - y), 128 + (y * 2 - x)], -1)
    ds.PixelData = np.stack([frame, 255 - frame]).astype(np.uint8).tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(os.path.join(folder, "ybr.dcm"), write_like_original=False)
    subprocess.run(["dcmconv", "+tb", os.path.join(folder, "ybr.dcm"), os.path.join(folder, "ybrbe.dcm")],
                   check=True, capture_output=True)
    for bits in ("16", "32"):
        subprocess.run(["dcmdrle", os.path.join(data, "SC_rgb_rle_%sbit.dcm" % bits),
                        os.path.join(folder, "rgb%s.dcm" % bits)], check=True, capture_output=True)
    ds = pydicom.dcmread(os.path.join(folder, "rgb16.dcm"))
    planes = np.ascontiguousarray(ds.pixel_array.transpose(2, 0, 1))
    ds.PlanarConfiguration = 1
    ds.PixelData = planes.astype("<u2").tobytes()
    ds.save_as(os.path.join(folder, "rgb16planar.dcm"))
    with open(os.path.join(data, "liver_1frame.dcm"), "rb") as source, \
            open(os.path.join(folder, "liver.dcm"), "wb") as target:
        target.write(source.read())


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


JPEG_2000 = ("1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91")


def decoded_by_others(path, syntax, tmp):
    """The file decoded to native pixel data by dcmtk (its decompressor of the syntax, colour kept in its
    model; none for JPEG 2000) and by GDCM: [(tool, data set or None, why)]."""
    head = pydicom.dcmread(path, stop_before_pixels=True, force=True)
    deep_colour = int(head.get("SamplesPerPixel", 1)) == 3 and int(head.get("BitsAllocated", 8)) > 8
    tools = []
    if syntax == "1.2.840.10008.1.2.5":
        tools.append(["dcmdrle"])
    elif syntax in ("1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"):
        tools.append(["dcmdjpls"])
    elif syntax.startswith("1.2.840.10008.1.2.4.") and syntax not in JPEG_2000:
        tools.append(["dcmdjpeg", "+cn"])
    elif syntax not in JPEG_2000:
        tools.append(["dcmconv", "+te"])
    # GDCM 3.0 misreads RLE colour deeper than 8 bits, dcmtk's own coding of it too.
    if not (syntax == "1.2.840.10008.1.2.5" and deep_colour):
        tools.append(["gdcmconv", "--raw"])
    decoded = []
    for tool in tools:
        out = os.path.join(tmp, "%s-%d.dcm" % (tool[0], len(os.listdir(tmp))))
        done = subprocess.run(tool + [path, out], capture_output=True, text=True)
        # GDCM reports some failures only on standard error.
        if done.returncode != 0 or not os.path.exists(out) or "Error" in done.stderr:
            decoded.append((tool[0], None, (done.stderr.strip().splitlines() or [str(done.returncode)])[-1]))
        else:
            decoded.append((tool[0], pydicom.dcmread(out), ""))
    return decoded


def decoded_label(ds, named, expected):
    """The photometric interpretation of the samples a decoder gives: JPEG 2000 decoders undo the stream's
    colour transform that YBR_RCT and YBR_ICT name, and half chroma widened to every pixel (pydicom's view
    of it) may come labelled YBR_FULL."""
    photometric = photometric_of(ds)
    if named in JPEG_2000 and photometric in ("YBR_RCT", "YBR_ICT"):
        return "RGB"
    return expected if (expected, photometric) == ("YBR_FULL_422", "YBR_FULL") else photometric


def expected_samples(before, old, named):
    """The input's samples and photometric interpretation as a lossless output in the syntax holds them."""
    photometric = photometric_of(before)
    compressed = pydicom.uid.UID(named).is_compressed
    if photometric == "PALETTE COLOR" and compressed:
        colours = apply_color_lut(old, before).astype(np.int64)
        bits = int(before.RedPaletteColorLookupTableDescriptor[2])
        return (colours >> (bits - 8) if bits > 8 else colours), "RGB"
    if named in JPEG_2000 and old.ndim == 3 and int(before.BitsAllocated) == 8:
        return np.stack([old] * 3, -1), "RGB"
    # RLE holds YBR as YBR_FULL: the chroma of a pair of pixels goes to both, as pydicom gives them.
    if photometric == "YBR_FULL_422" and named == "1.2.840.10008.1.2.5":
        return old, "YBR_FULL"
    return old, photometric


def check_syntax(syntax, source, target, errors):
    before = read_any(source)
    expected = [str(before.file_meta.TransferSyntaxUID) if s == "-" else s for s in syntax.split("|")]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            after = read_any(target)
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
    if named not in expected:
        errors.append(f"{target} names {named}, not {' or '.join(expected)}")
    if "PixelData" in after and after["PixelData"].is_undefined_length != pydicom.uid.UID(named).is_compressed:
        errors.append(f"{target}: {'encapsulated' if after['PixelData'].is_undefined_length else 'native'} "
                      f"pixel data under {named}")
    # JPEG, JPEG-LS and JPEG 2000 streams interleave colour themselves.
    if named.startswith("1.2.840.10008.1.2.4.") and after.get("SamplesPerPixel", 1) == 3 and \
            after.get("PlanarConfiguration", 0) != 0:
        errors.append(f"{target}: coded colour says Planar Configuration {after.PlanarConfiguration}")
    dump = subprocess.run(["dcmdump", "-q", "+E", target], capture_output=True, text=True)
    if dump.returncode != 0 or dump.stderr.strip():
        errors.append(f"{target}: dcmdump: {dump.stderr.strip() or dump.returncode}")
    old = frames_of(before)
    lossy = named in LOSSY and named != str(before.file_meta.TransferSyntaxUID)
    if lossy and after.get("LossyImageCompression") != "01":
        errors.append(f"{target}: coded lossy without Lossy Image Compression 01")
    samples, photometric = expected_samples(before, old, named)
    with tempfile.TemporaryDirectory() as tmp:
        for tool, ds, why in [("pydicom", after, "")] + decoded_by_others(target, named, tmp):
            if ds is None:
                errors.append(f"{target}: {tool} does not decode it: {why}")
                continue
            got = new if tool == "pydicom" else frames_of(ds)
            if lossy:
                if got.shape != old.shape:
                    errors.append(f"{target}: {tool}: frames {old.shape} became {got.shape}")
                    continue
                # Colour deeper than 8 bits is coded lossy as its top 8 bits.
                reference = in_rgb(before, old).astype(np.float64)
                bits = min(int(before.BitsStored), 16)
                if int(ds.BitsStored) < bits:
                    reference = np.floor(reference / (1 << (int(before.BitsStored) - int(ds.BitsStored))))
                    bits = int(ds.BitsStored)
                peak = float((1 << bits) - 1)
                mse = np.mean((reference - in_rgb(ds, got).astype(np.float64)) ** 2)
                if mse and 10 * np.log10(peak ** 2 / mse) < 35.0:
                    errors.append(f"{target}: {tool}: {10 * np.log10(peak ** 2 / mse):.1f} dB against the input")
            elif decoded_label(ds, named, photometric) != photometric:
                errors.append(f"{target}: {tool} gives {photometric_of(ds)}, not {photometric}")
            elif got.shape != samples.shape or not np.array_equal(got, samples):
                errors.append(f"{target}: {tool}: frames differ from the input's" + (
                    f" by up to {np.abs(samples.astype(np.int64) - got.astype(np.int64)).max()}"
                    if got.shape == samples.shape else f": {samples.shape} became {got.shape}"))


def main():
    errors = []
    if sys.argv[1] == "anon":
        check_anon(sys.argv[2], sys.argv[3], sys.argv[4], errors)
    elif sys.argv[1] == "fixtures":
        make_fixtures(sys.argv[2])
    elif sys.argv[1] == "stored-fixtures":
        make_stored_fixtures(sys.argv[2])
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
