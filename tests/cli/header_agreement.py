#!/usr/bin/python3
"""Files whose header miscounts or misdescribes their pixel data, and pydicom's judge of what a command wrote.

Usage:
    header_agreement.py make FOLDER   ct_nf0.dcm, ct_nfneg.dcm (CT_small, native, Number of Frames "0" and
                                      "-1"), jls_nf0.dcm, jls_nfneg.dcm (MR_small_jpeg_ls_lossless, the same
                                      counts), rgb_spp1.dcm (SC_rgb_small_odd with Samples per Pixel 1),
                                      bit.dcm (liver_1frame, 1-bit samples); one series of three native 8 x 8
                                      files of two frames: spp3.dcm (MONOCHROME2 with Samples per Pixel 3 and
                                      the bytes that takes), spp0.dcm (Samples per Pixel 0) and partner.dcm
                                      (sound); ybr_spp1.dcm (SC_rgb_jpeg_dcmtk, a colour JPEG frame, with
                                      Samples per Pixel 1), jpeg_mono.dcm (the same relabelled MONOCHROME2),
                                      jls_mono.dcm (SC_rgb_small_odd coded by dcmcjpls, relabelled so);
                                      deflated.dcm (CT_small in Deflated Image Frame Compression) and
                                      bare.dcm (the same without preamble and "DICM"); mixed_*.dcm and
                                      rle_planes.dcm, three frames whose frame headers contradict the
                                      header (later_frames); video_*.dcm (videos)
    header_agreement.py videos FOLDER [FRAMES]
                                      the video_*.dcm files alone, claiming FRAMES frames if given
    header_agreement.py check FILE... one line per file pydicom refuses, whose Number of Frames is no count
                                      of frames, whose pixel array is not that many frames of Rows x Columns
                                      x Samples per Pixel, or whose photometric interpretation needs other
                                      samples per pixel; an item carried:SOURCE:OUTPUT is a video written
                                      with the pixel data of SOURCE as read, listed:DICOMDIR:NAME a file
                                      the DICOMDIR must list
    header_agreement.py make-tables FOLDER
                                      jls_a.dcm, jls_b.dcm: one series of two JPEG-LS files of 4 frames of
                                      32 x 32 16-bit grey (coded by dcmcjpls), each frame one fragment, an
                                      empty Basic Offset Table, the Extended Offset Table and its lengths
                                      (pydicom's encapsulate_extended), and in jls_a (7FE0,0003) with the
                                      fragments' total length; rle.dcm: such frames in RLE (dcmcrle);
                                      jls_headless.dcm: such a JPEG-LS file of a series of its own whose
                                      table counts its offsets without the items' 8-byte headers
    header_agreement.py check-tables FILE...
                                      one line per file whose (7FE0,0001)/(7FE0,0002) are not either both
                                      absent or, beside an empty Basic Offset Table, the offset and length of
                                      each frame's one fragment, or whose (7FE0,0003) is not the fragments'
                                      total length
    header_agreement.py check-kept PRISTINE FILE...
                                      one line per file, an input of PRISTINE carried under a suffix
                                      (name_uid.dcm, name_mod.dcm, name_anon.dcm), whose
                                      (7FE0,0001)/(7FE0,0002)/(7FE0,0003) are not byte for byte those of
                                      its input; an input whose table is not true (jls_headless) must have
                                      lost it instead
"""
import os
import re
import struct
import subprocess
import sys
import warnings
import zlib

import numpy as np
import pydicom
from pydicom.dataelem import RawDataElement
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate, encapsulate_extended, generate_pixel_data_fragment, generate_pixel_data_frame
from pydicom.filebase import DicomBytesIO
from pydicom.tag import Tag
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

warnings.simplefilter("ignore")

DATA = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
VIDEO_FRAMES = 10
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pixeldata"))
SAMPLES_NEEDED = {"MONOCHROME1": 1, "MONOCHROME2": 1, "PALETTE COLOR": 1, "RGB": 3, "YBR_FULL": 3,
                  "YBR_FULL_422": 3, "YBR_ICT": 3, "YBR_RCT": 3}


def make(folder):
    for base, source in (("ct", "CT_small.dcm"), ("jls", "MR_small_jpeg_ls_lossless.dcm")):
        for kind, count in (("nf0", b"0 "), ("nfneg", b"-1")):
            ds = pydicom.dcmread(os.path.join(DATA, source))
            ds[0x00280008] = RawDataElement(Tag(0x00280008), "IS", len(count), count, 0, False, True)
            ds.save_as(os.path.join(folder, "%s_%s.dcm" % (base, kind)))
    ds = pydicom.dcmread(os.path.join(DATA, "SC_rgb_small_odd.dcm"))
    ds.SamplesPerPixel = 1
    ds.save_as(os.path.join(folder, "rgb_spp1.dcm"))
    pydicom.dcmread(os.path.join(DATA, "liver_1frame.dcm")).save_as(os.path.join(folder, "bit.dcm"))
    series = generate_uid()
    for number, (name, samples) in enumerate((("spp3", 3), ("spp0", 0), ("partner", 1)), 1):
        ds = series_member(series, number)
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.is_implicit_VR, ds.is_little_endian = False, True
        ds.Rows = ds.Columns = 8
        ds.NumberOfFrames, ds.SamplesPerPixel, ds.PhotometricInterpretation = 2, samples, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
        ds.PixelData = bytes((i * 37) % 256 for i in range(2 * 64 * max(samples, 1)))
        ds.save_as(os.path.join(folder, name + ".dcm"), write_like_original=False)
    for name, photometric in (("ybr_spp1", None), ("jpeg_mono", "MONOCHROME2")):
        ds = pydicom.dcmread(os.path.join(DATA, "SC_rgb_jpeg_dcmtk.dcm"))
        ds.SamplesPerPixel = 1
        if photometric:
            ds.PhotometricInterpretation = photometric
        ds.save_as(os.path.join(folder, name + ".dcm"))
    colour = os.path.join(folder, "jls_mono.dcm")
    subprocess.run(["dcmcjpls", os.path.join(DATA, "SC_rgb_small_odd.dcm"), colour], check=True, capture_output=True)
    ds = pydicom.dcmread(colour)
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.save_as(colour)
    deflated(os.path.join(folder, "deflated.dcm"))
    with open(os.path.join(folder, "deflated.dcm"), "rb") as whole:
        bare = whole.read()[132:]
    with open(os.path.join(folder, "bare.dcm"), "wb") as out:
        out.write(bare)
    later_frames(folder)
    videos(folder)


# The coders of the files whose second frame codes colour under a grey header: name, syntax, coder.
LATER_FRAME_CODERS = (("mixed_jpeg", "1.2.840.10008.1.2.4.50", ["dcmcjpeg", "+eb"]),
                      ("mixed_jpl", "1.2.840.10008.1.2.4.70", ["dcmcjpeg", "+e1"]),
                      ("mixed_jls", "1.2.840.10008.1.2.4.80", ["dcmcjpls"]),
                      ("mixed_j2k", "1.2.840.10008.1.2.4.90", ["gdcmconv", "--j2k"]),
                      ("mixed_rle", "1.2.840.10008.1.2.5", ["dcmcrle"]))


def later_frames(folder):
    """One series of 16 x 16 8-bit files of three frames under MONOCHROME2 with 1 sample per pixel, each
    frame coded on its own: grey, then colour (three components, or three RLE segments), then grey; and
    rle_planes.dcm, RGB with 3 samples per pixel whose three RLE frames have one segment each."""
    from coded_samples import coded_frame
    ramp = np.add.outer(np.arange(16), np.arange(16)) * 7
    colour = np.stack([ramp, ramp[::-1], ramp.T], axis=-1)
    series = generate_uid()
    files = [(name, syntax, [coded_frame(folder, ramp, coder), coded_frame(folder, colour, coder)])
             for name, syntax, coder in LATER_FRAME_CODERS]
    files.append(("rle_planes", "1.2.840.10008.1.2.5", [files[-1][2][0]]))
    for number, (name, syntax, coded) in enumerate(files, 1):
        ds = series_member(series, number)
        ds.Rows = ds.Columns = 16
        ds.BitsAllocated = ds.BitsStored = 8
        ds.HighBit, ds.PixelRepresentation, ds.NumberOfFrames = 7, 0, 3
        if len(coded) == 1:
            ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "RGB", 0
        save_encapsulated(ds, encapsulate([coded[0], coded[-1], coded[0]]), syntax, os.path.join(folder, name + ".dcm"))


def series_member(series, number):
    """CT_small as file number of a series, without the values that describe its 16-bit samples."""
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    for keyword in ("WindowCenter", "WindowWidth", "SmallestImagePixelValue", "LargestImagePixelValue",
                    "RescaleIntercept", "RescaleSlope"):
        if keyword in ds:
            delattr(ds, keyword)
    ds.SeriesInstanceUID, ds.InstanceNumber = series, number
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    return ds


def save_encapsulated(ds, pixel_data, syntax, path):
    ds.PixelData = pixel_data
    ds["PixelData"].VR = "OB"
    ds["PixelData"].is_undefined_length = True
    ds.file_meta.TransferSyntaxUID = syntax
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.save_as(path)


def video_clip(folder, codec):
    """Ten 64 x 48 frames of ffmpeg's test picture as an elementary stream."""
    clip = os.path.join(folder, "clip.tmp")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.4",
                    "-pix_fmt", "yuv420p"] + codec + [clip], check=True)
    with open(clip, "rb") as stream:
        data = stream.read()
    os.remove(clip)
    return data + b"\0" * (len(data) % 2)


def item(value):
    return struct.pack("<HHI", 0xFFFE, 0xE000, len(value)) + value


def videos(folder, claimed=None):
    """One series of video files, each the clip's stream under an empty Basic Offset Table: video_h264.dcm
    (H.264 High Profile / Level 4.1) and video_mpeg2.dcm (MPEG-2 Main Profile / Main Level) in one fragment,
    video_split.dcm (the H.264 stream) in three. Their Number of Frames is the clip's, or claimed."""
    h264 = video_clip(folder, ["-c:v", "libx264", "-profile:v", "high", "-level", "4.1", "-f", "h264"])
    mpeg2 = video_clip(folder, ["-c:v", "mpeg2video", "-f", "mpeg2video"])
    series = generate_uid()
    for number, (name, syntax, stream, pieces) in enumerate((
            ("video_h264", "1.2.840.10008.1.2.4.102", h264, 1), ("video_mpeg2", "1.2.840.10008.1.2.4.100", mpeg2, 1),
            ("video_split", "1.2.840.10008.1.2.4.102", h264, 3)), 1):
        cuts = [len(stream) * k // pieces // 2 * 2 for k in range(pieces + 1)]
        ds = series_member(series, number)
        ds.Modality = "ES"
        ds.Rows, ds.Columns, ds.FrameTime = 48, 64, 40
        ds.NumberOfFrames = int(claimed) if claimed else VIDEO_FRAMES
        ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "YBR_PARTIAL_420", 0
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
        save_encapsulated(ds, item(b"") + b"".join(item(stream[cuts[k]:cuts[k + 1]]) for k in range(pieces)), syntax,
                          os.path.join(folder, name + ".dcm"))


def deflated(path):
    """CT_small with its frame deflated, in Deflated Image Frame Compression (1.2.840.10008.1.2.8.1),
    which pydicom does not know: written under the JPEG lossless UID, of the same length, then renamed."""
    ds = pydicom.dcmread(os.path.join(DATA, "CT_small.dcm"))
    coder = zlib.compressobj(9, zlib.DEFLATED, -15)
    ds.PixelData = encapsulate([coder.compress(ds.PixelData) + coder.flush()])
    ds["PixelData"].VR = "OB"
    stand_in, uid = b"1.2.840.10008.1.2.4.70", b"1.2.840.10008.1.2.8.1\0"
    ds.file_meta.TransferSyntaxUID = stand_in.decode()
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.save_as(path, write_like_original=False)
    with open(path, "rb") as written:
        data = written.read()
    assert data.count(stand_in) == 1
    with open(path, "wb") as out:
        out.write(data.replace(stand_in, uid))


def fault(path):
    ds = pydicom.dcmread(path)
    frames = 1
    if "NumberOfFrames" in ds:
        raw = ds.get_item(0x00280008).value
        text = (raw.decode("latin-1") if isinstance(raw, bytes) else str(raw)).strip()
        if not re.fullmatch(r"\+?0*[1-9][0-9]*", text):
            return "Number of Frames %r is no count of frames" % text
        frames = int(text)
    samples = int(ds.SamplesPerPixel)
    photometric = str(ds.PhotometricInterpretation).strip()
    if SAMPLES_NEEDED.get(photometric, samples) != samples:
        return "%s with %d samples per pixel" % (photometric, samples)
    shape = ((frames,) if frames > 1 else ()) + (ds.Rows, ds.Columns) + ((samples,) if samples > 1 else ())
    if ds.pixel_array.shape != shape:
        return "pydicom reads %s, the header says %s" % (ds.pixel_array.shape, shape)
    return None


OFFSETS, LENGTHS, TOTAL = Tag(0x7FE00001), Tag(0x7FE00002), Tag(0x7FE00003)
FRAMES, SIDE = 4, 32


def native(path, study, series, number):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = generate_uid()
    ds.PatientName, ds.PatientID, ds.Modality = "Tables^Test", "T1", "OT"
    ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.InstanceNumber = study, series, number
    ds.Rows = ds.Columns = SIDE
    ds.NumberOfFrames, ds.SamplesPerPixel, ds.PhotometricInterpretation = FRAMES, 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    y, x = np.mgrid[0:SIDE, 0:SIDE]
    ds.PixelData = np.stack([(x * 97 + y * 31 + f * 1000 + number) % 4096 for f in range(FRAMES)]).astype("<u2").tobytes()
    ds.is_implicit_VR, ds.is_little_endian = False, True
    ds.save_as(path, write_like_original=False)


def with_table(source, path, coder, total, headless=False):
    subprocess.run([coder, source, path], check=True, capture_output=True)
    ds = pydicom.dcmread(path)
    frames = [f + b"\0" * (len(f) % 2) for f in generate_pixel_data_frame(ds.PixelData, FRAMES)]
    ds.PixelData, offsets, lengths = encapsulate_extended(frames)
    if headless:
        # Each offset short of the 8-byte item headers before it: a table that points into the fragments.
        offsets = struct.pack("<%dQ" % FRAMES, *[sum(len(f) for f in frames[:i]) for i in range(FRAMES)])
    ds.ExtendedOffsetTable, ds.ExtendedOffsetTableLengths = offsets, lengths
    if total:
        ds.add_new(TOTAL, "UV", sum(len(f) for f in frames))
    ds.save_as(path)


def make_tables(folder):
    study, series = generate_uid(), generate_uid()
    for number, name in enumerate(("jls_a", "jls_b", "rle", "jls_headless"), 1):
        source = os.path.join(folder, name + ".native")
        coder = "dcmcrle" if name == "rle" else "dcmcjpls"
        native(source, study, series if name in ("jls_a", "jls_b") else generate_uid(), number)
        with_table(source, os.path.join(folder, name + ".dcm"), coder, name == "jls_a", name == "jls_headless")
        os.remove(source)


def fragments(ds):
    data = DicomBytesIO(ds.PixelData)
    data.is_little_endian = True
    # The first item is the Basic Offset Table.
    return list(generate_pixel_data_fragment(data))


def table_fault(path):
    ds = pydicom.dcmread(path, force=True)
    present = [tag for tag in (OFFSETS, LENGTHS, TOTAL) if tag in ds]
    if not present:
        return None
    # A NEMA2 data set has no meta group: implicit VR little endian, native.
    syntax = ds.file_meta.get("TransferSyntaxUID") if "file_meta" in dir(ds) else None
    if syntax is None or not syntax.is_compressed:
        return "%s beside native pixel data" % present
    items = fragments(ds)
    table, frames = items[0], items[1:]
    if OFFSETS in ds or LENGTHS in ds:
        if OFFSETS not in ds or LENGTHS not in ds:
            return "only one of (7FE0,0001) and (7FE0,0002)"
        if table:
            return "a Basic Offset Table of %d bytes beside the Extended Offset Table" % len(table)
        count = int(ds.get("NumberOfFrames", 1) or 1)
        offsets = struct.unpack("<%dQ" % (len(ds[OFFSETS].value) // 8), ds[OFFSETS].value)
        lengths = struct.unpack("<%dQ" % (len(ds[LENGTHS].value) // 8), ds[LENGTHS].value)
        if len(frames) != count:
            return "%d fragments for %d frames" % (len(frames), count)
        want = [sum(8 + len(f) for f in frames[:i]) for i in range(count)]
        if list(offsets) != want or list(lengths) != [len(f) for f in frames]:
            return "table %s/%s, fragments at %s of %s bytes" % (offsets, lengths, want, [len(f) for f in frames])
    if TOTAL in ds:
        total = ds[TOTAL].value
        total = struct.unpack("<Q", total)[0] if isinstance(total, bytes) else int(total)
        joined = sum(len(f) for f in frames)
        if total not in (joined, joined - 1):
            return "(7FE0,0003) %d for %d bytes of fragments" % (total, joined)
    return None


def video_frames(stream, counted={}):
    """The frames ffprobe counts in an elementary stream; each stream is counted once."""
    if stream not in counted:
        run = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=nb_read_frames", "-of", "csv=p=0", "-"], input=stream, capture_output=True)
        counted[stream] = run.stdout.decode().strip().strip(",")
    return counted[stream]


def carried_fault(source, output):
    """A video written by a command that leaves the pixels alone: its syntax, Number of Frames, Basic Offset
    Table and fragments as read, dcmdump reads it, and ffprobe counts its stream as Number of Frames."""
    held, written = pydicom.dcmread(source), pydicom.dcmread(output)
    if written.file_meta.TransferSyntaxUID != held.file_meta.TransferSyntaxUID:
        return "transfer syntax %s, read %s" % (written.file_meta.TransferSyntaxUID, held.file_meta.TransferSyntaxUID)
    if written.get("NumberOfFrames") != held.get("NumberOfFrames"):
        return "Number of Frames %s, read %s" % (written.get("NumberOfFrames"), held.get("NumberOfFrames"))
    items = fragments(written)
    if items != fragments(held):
        return "items of %s bytes, read %s" % ([len(i) for i in items], [len(i) for i in fragments(held)])
    dump = subprocess.run(["dcmdump", "-q", output], capture_output=True)
    if dump.returncode or dump.stderr:
        return "dcmdump: %s" % dump.stderr.decode()[:200]
    counted = video_frames(b"".join(items[1:]))
    if counted != str(written.NumberOfFrames):
        return "ffprobe counts %r frames of %s" % (counted, written.NumberOfFrames)
    return None


def listed_fault(dicomdir, name):
    records = pydicom.dcmread(dicomdir).DirectoryRecordSequence
    ids = ["/".join(r.ReferencedFileID) if r["ReferencedFileID"].VM > 1 else str(r.ReferencedFileID)
           for r in records if "ReferencedFileID" in r]
    return None if name in ids else "%s is not listed in %s" % (name, ids)


def kept_fault(pristine, path):
    name = re.sub(r"_(uid|mod|anon)\.dcm$", ".dcm", os.path.basename(path))
    source = pydicom.dcmread(os.path.join(pristine, name))
    ds = pydicom.dcmread(path)
    if name == "jls_headless.dcm":
        return "its table, not true in the input, was kept" if OFFSETS in ds else None
    for tag in (OFFSETS, LENGTHS, TOTAL):
        if tag in source and (tag not in ds or ds[tag].value != source[tag].value):
            return "%s %s" % (tag, "lost" if tag not in ds else "changed")
    return None


def check(*items, judge=None):
    """Each item is a path (judged by judge, else fault), "carried:SOURCE:OUTPUT" or "listed:DICOMDIR:NAME"."""
    judges = {"carried": carried_fault, "listed": listed_fault}
    for entry in items:
        kind, _, rest = entry.partition(":")
        args = rest.split(":") if kind in judges else [entry]
        try:
            found = judges[kind](*args) if kind in judges else (judge or fault)(entry)
        except Exception as error:  # noqa: BLE001 (any refusal of the reader is the fault)
            found = "pydicom: %s" % str(error)[:200]
        if found:
            print("%s: %s" % (os.path.basename(args[-1]), found))


def check_tables(*paths):
    check(*paths, judge=table_fault)


if __name__ == "__main__":
    if sys.argv[1] == "check-kept":
        check(*sys.argv[3:], judge=lambda path: kept_fault(sys.argv[2], path))
    else:
        {"make": make, "videos": videos, "check": check, "make-tables": make_tables, "check-tables": check_tables}[sys.argv[1]](*sys.argv[2:])
