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
                                      header (later_frames); three frames whose third frame's head is not
                                      that of its file's frames (frame_heads); video_*.dcm (videos)
    header_agreement.py make-videos FOLDER
                                      video_<syntax>.dcm for every video transfer syntax, each ten frames of
                                      ffmpeg's test picture in the coding it names (every_video)
    header_agreement.py make-claimed-video FOLDER FRAMES
                                      video.dcm, the H.264 clip under a Number of Frames of FRAMES
    header_agreement.py videos FOLDER [FRAMES]
                                      the video_*.dcm files alone, claiming FRAMES frames if given
    header_agreement.py check FILE... one line per file pydicom refuses, whose Number of Frames is no count
                                      of frames, whose pixel array is not that many frames of Rows x Columns
                                      x Samples per Pixel, or whose photometric interpretation needs other
                                      samples per pixel, or (far_jpl, far_jls, j2k_12in16 in a lossless
                                      coding) whose frames do not hold the values coded; an item
                                      carried:SOURCE:OUTPUT is a file written with the pixel data of SOURCE
                                      as read, listed:DICOMDIR:NAME a file the DICOMDIR must list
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
    frame_heads(folder)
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


ROWS, COLUMNS = 48, 64
HEAD_CODERS = {".4.50": ["dcmcjpeg", "+eb"], ".4.51": ["dcmcjpeg", "+ee"], ".4.70": ["dcmcjpeg", "+e1"],
               ".4.80": ["dcmcjpls"], ".4.90": ["gdcmconv", "--j2k"], ".5": ["dcmcrle"]}


def ramps(count, rows=ROWS, columns=COLUMNS, scale=1, first=0):
    """count frames whose values differ from pixel to pixel and frame to frame, up to 256 x scale."""
    return np.stack([(np.add.outer(np.arange(rows) * 3, np.arange(columns) * 2) + 11 * f) * scale % (256 * scale)
                     for f in range(first, first + count)])


def frame_header_removed(stream):
    """The stream without its frame header (SOF0, SOF1, SOF3 or SOF55)."""
    at = 2
    while stream[at + 1] not in (0xC0, 0xC1, 0xC3, 0xF7):
        at += 2 + int.from_bytes(stream[at + 2:at + 4], "big")
    return stream[:at] + stream[at + 2 + int.from_bytes(stream[at + 2:at + 4], "big"):]


def after_comments(stream):
    """The stream with two comment segments of 33 000 bytes after its start: its frame header lies past
    the first 64 KiB, as behind an ICC profile or an EXIF block."""
    comment = b"\xff\xfe" + (33002).to_bytes(2, "big") + bytes(range(256)) * 128 + bytes(232)
    return stream[:2] + comment * 2 + stream[2:]


def j2k_frame(folder, pixels, bits):
    """A JPEG 2000 code stream of grey pixels at that precision, coded by OpenJPEG's opj_compress."""
    source, coded = os.path.join(folder, "frame.pgx"), os.path.join(folder, "frame.j2k")
    with open(source, "wb") as out:
        out.write(b"PG ML + %d %d %d\n" % (bits, pixels.shape[1], pixels.shape[0]) + pixels.astype(">u2").tobytes())
    subprocess.run(["opj_compress", "-i", source, "-o", coded], check=True, capture_output=True)
    with open(coded, "rb") as stream:
        data = stream.read()
    os.remove(source)
    os.remove(coded)
    return data


def frame_heads(folder):
    """One series of 48 x 64 files of three 8-bit grey frames under MONOCHROME2, each frame coded on its
    own, whose third frame's head is not that of its file's frames: size_*.dcm (32 x 32, in each JPEG
    coding, JPEG-LS and JPEG 2000), big_*.dcm (96 x 128 in JPEG-LS and JPEG 2000), rle_seg0.dcm and
    rle_seg16.dcm (an RLE header counting 0 and 16 segments), far_*.dcm (lossless JPEG and JPEG-LS, the
    frame header behind two comment segments of 33 000 bytes; far_*_rgb.dcm code colour there),
    headless.dcm (lossless JPEG without a frame header), deep_j2k.dcm (a 16-bit code stream);
    j2k_12in16.dcm (16 bits allocated and stored, the third frame coded at 12 bits)."""
    from coded_samples import coded_frames
    sound = {syntax: coded_frames(folder, ramps(3), coder) for syntax, coder in HEAD_CODERS.items()}
    colour = np.stack([ramps(1), ramps(1, first=3), ramps(1, first=5)], axis=-1)
    files = [("rle_seg%d" % count, ".5", sound[".5"][:2] + [struct.pack("<I", count) + sound[".5"][2][4:]])
             for count in (0, 16)]
    for name, syntax in (("size_jpeg", ".4.50"), ("size_jpx", ".4.51"), ("size_jpl", ".4.70"),
                         ("size_jls", ".4.80"), ("size_j2k", ".4.90"), ("big_jls", ".4.80"), ("big_j2k", ".4.90")):
        third = ramps(1, 32, 32) if name.startswith("size") else ramps(1, 2 * ROWS, 2 * COLUMNS)
        files.append((name, syntax, sound[syntax][:2] + coded_frames(folder, third, HEAD_CODERS[syntax])))
    for name, syntax in (("far_jpl", ".4.70"), ("far_jls", ".4.80")):
        frames = sound[syntax]
        files.append((name, syntax, frames[:2] + [after_comments(frames[2])]))
        files.append((name + "_rgb", syntax,
                      frames[:2] + [after_comments(coded_frames(folder, colour, HEAD_CODERS[syntax])[0])]))
    files.append(("headless", ".4.70", sound[".4.70"][:2] + [frame_header_removed(sound[".4.70"][2])]))
    files.append(("deep_j2k", ".4.90", sound[".4.90"][:2] + [j2k_frame(folder, ramps(1, scale=256)[0], 16)]))
    files.append(("j2k_12in16", ".4.90", [j2k_frame(folder, frame, 16) for frame in ramps(2, scale=256)] +
                  [j2k_frame(folder, ramps(1, scale=16)[0], 12)]))
    series = generate_uid()
    for number, (name, syntax, coded) in enumerate(files, 1):
        ds = series_member(series, number)
        ds.Rows, ds.Columns = ROWS, COLUMNS
        bits = 16 if name == "j2k_12in16" else 8
        ds.BitsAllocated = ds.BitsStored = bits
        ds.HighBit, ds.PixelRepresentation, ds.NumberOfFrames = bits - 1, 0, 3
        save_encapsulated(ds, encapsulate([f + b"\0" * (len(f) % 2) for f in coded]), "1.2.840.10008.1.2" + syntax,
                          os.path.join(folder, name + ".dcm"))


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
    os.makedirs(folder, exist_ok=True)
    streams = video_streams(folder, ("h264", "mpeg2"))
    series = generate_uid()
    for number, (name, syntax, stream, pieces) in enumerate((
            ("video_h264", "1.2.840.10008.1.2.4.102", streams["h264"], 1),
            ("video_mpeg2", "1.2.840.10008.1.2.4.100", streams["mpeg2"], 1),
            ("video_split", "1.2.840.10008.1.2.4.102", streams["h264"], 3)), 1):
        video_file(os.path.join(folder, name + ".dcm"), series_member(series, number), syntax, stream, pieces,
                   int(claimed) if claimed else VIDEO_FRAMES)


VIDEO_CODERS = {"h264": ["-c:v", "libx264", "-profile:v", "high", "-level", "4.1", "-f", "h264"],
                "mpeg2": ["-c:v", "mpeg2video", "-f", "mpeg2video"],
                "hevc": ["-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc"]}

# Every video transfer syntax, with the stream it names: MPEG-2, H.264 or HEVC.
VIDEO_SYNTAXES = (("1.2.840.10008.1.2.4.100", "mpeg2"), ("1.2.840.10008.1.2.4.100.1", "mpeg2"),
                  ("1.2.840.10008.1.2.4.101", "mpeg2"), ("1.2.840.10008.1.2.4.101.1", "mpeg2"),
                  ("1.2.840.10008.1.2.4.102", "h264"), ("1.2.840.10008.1.2.4.102.1", "h264"),
                  ("1.2.840.10008.1.2.4.103", "h264"), ("1.2.840.10008.1.2.4.103.1", "h264"),
                  ("1.2.840.10008.1.2.4.104", "h264"), ("1.2.840.10008.1.2.4.104.1", "h264"),
                  ("1.2.840.10008.1.2.4.105", "h264"), ("1.2.840.10008.1.2.4.105.1", "h264"),
                  ("1.2.840.10008.1.2.4.106", "h264"), ("1.2.840.10008.1.2.4.106.1", "h264"),
                  ("1.2.840.10008.1.2.4.107", "hevc"), ("1.2.840.10008.1.2.4.108", "hevc"))


# pydicom knows the syntaxes of fragmentable streams by no name: they are told it, to write and read them.
for _syntax, _ in VIDEO_SYNTAXES:
    if _syntax not in pydicom._uid_dict.UID_dictionary:
        pydicom._uid_dict.UID_dictionary[_syntax] = ("Fragmentable video", "Transfer Syntax", "", "", "")


def video_streams(folder, kinds):
    return {kind: video_clip(folder, VIDEO_CODERS[kind]) for kind in kinds}


def video_file(path, ds, syntax, stream, pieces=1, frames=VIDEO_FRAMES):
    """ds (a series member) as a video of `frames` frames: the stream in `pieces` fragments under an empty
    Basic Offset Table."""
    cuts = [len(stream) * k // pieces // 2 * 2 for k in range(pieces + 1)]
    ds.Modality = "ES"
    ds.Rows, ds.Columns, ds.NumberOfFrames, ds.FrameTime = 48, 64, frames, 40
    ds.SamplesPerPixel, ds.PhotometricInterpretation, ds.PlanarConfiguration = 3, "YBR_PARTIAL_420", 0
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    save_encapsulated(ds, item(b"") + b"".join(item(stream[cuts[k]:cuts[k + 1]]) for k in range(pieces)), syntax,
                      path)


def every_video(folder):
    """video_<syntax>.dcm for every video transfer syntax (video_104_1.dcm for 1.2.840.10008.1.2.4.104.1), one
    series, each the clip's stream of the coding its syntax names in one fragment."""
    streams = video_streams(folder, ("h264", "mpeg2", "hevc"))
    series = generate_uid()
    for number, (syntax, kind) in enumerate(VIDEO_SYNTAXES, 1):
        name = "video_" + syntax.split(".", 7)[-1].replace(".", "_")
        video_file(os.path.join(folder, name + ".dcm"), series_member(series, number), syntax, streams[kind])


def claimed_video(folder, frames):
    """video.dcm: the H.264 clip under a Number of Frames of `frames`."""
    os.makedirs(folder, exist_ok=True)
    stream = video_streams(folder, ("h264",))["h264"]
    video_file(os.path.join(folder, "video.dcm"), series_member(generate_uid(), 1), "1.2.840.10008.1.2.4.102",
               stream, frames=int(frames))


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
    # The frames of a file whose head checks agree, written in a lossless coding, hold the values coded.
    source = re.match(r"(far_jpl|far_jls|j2k_12in16)_", os.path.basename(path))
    if source and ds.file_meta.TransferSyntaxUID not in LOSSY and not np.array_equal(ds.pixel_array, KEPT[source[1]]()):
        return "its frames do not hold the values of %s.dcm" % source[1]
    return None


LOSSY = ("1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.91")
KEPT = {"far_jpl": lambda: ramps(3), "far_jls": lambda: ramps(3),
        "j2k_12in16": lambda: np.concatenate([ramps(2, scale=256), ramps(1, scale=16)])}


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
    """A file written by a command that leaves the pixels alone: its syntax, Number of Frames, Basic Offset
    Table and fragments as read; a video's dcmdump reads, and ffprobe counts its stream as Number of Frames."""
    held, written = pydicom.dcmread(source), pydicom.dcmread(output)
    if written.file_meta.TransferSyntaxUID != held.file_meta.TransferSyntaxUID:
        return "transfer syntax %s, read %s" % (written.file_meta.TransferSyntaxUID, held.file_meta.TransferSyntaxUID)
    if written.get("NumberOfFrames") != held.get("NumberOfFrames"):
        return "Number of Frames %s, read %s" % (written.get("NumberOfFrames"), held.get("NumberOfFrames"))
    items = fragments(written)
    if items != fragments(held):
        return "items of %s bytes, read %s" % ([len(i) for i in items], [len(i) for i in fragments(held)])
    if not os.path.basename(source).startswith("video_"):
        return None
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
        {"make": make, "videos": videos, "check": check, "make-tables": make_tables, "check-tables": check_tables,
         "make-videos": every_video, "make-claimed-video": claimed_video}[sys.argv[1]](*sys.argv[2:])
