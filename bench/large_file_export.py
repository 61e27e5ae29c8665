#!/usr/bin/python3
"""Peak memory of the exports on large files: `kestrova -E -F` (WMV) and `kestrova -I png -F` (one PNG per
frame) on a 400 MB RLE file of 450 frames (640 x 480 RGB) and on a 1 GB native file (1 000 frames of
1024 x 1024 8-bit grey). The frames are a tiled pattern of random bytes, which RLE hardly shrinks while
PNG's deflate does (each frame's levels a few above the frame before). The exports read a file's frames
one at a time, so their peak follows the frames in flight, not the file.

Usage: /usr/bin/python3 bench/large_file_export.py [kestrova ...]
Each program given (default build/cli/kestrova; give an earlier build too to compare) runs each command
on each file; printed: wall time, CPU time (user + system), peak resident memory, outputs. The files and
the outputs live under $TMPDIR (else /tmp), about 1.5 GB besides the pictures, and are removed at the
end; the files are written by child processes, so that the programs measured do not inherit the memory
of this one (which would then be the least peak any of them could show). Not part of the test suite.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from frame_export import measure  # the bench beside this one

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def native_file(path, frames, rows, columns, samples):
    """A native multi-frame file of the tiled pattern, written frame by frame (never held whole)."""
    import numpy as np
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid

    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.4" if samples == 3 else "1.2.840.10008.5.1.4.1.1.7.2"
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    ds.PatientName = "Large^File"
    ds.PatientID = "LARGE"
    ds.Modality = "XA"
    ds.Rows = rows
    ds.Columns = columns
    ds.NumberOfFrames = frames
    ds.FrameTime = "40"
    ds.SamplesPerPixel = samples
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.PhotometricInterpretation = "RGB" if samples == 3 else "MONOCHROME2"
    ds.BitsAllocated = 8
    ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    frame = rows * columns * samples
    ds.PixelData = b"\0\0"  # a placeholder whose value is written below
    ds.is_little_endian = True
    ds.is_implicit_VR = False
    head = tempfile.SpooledTemporaryFile()
    pydicom.dcmwrite(head, ds, write_like_original=False)
    head.seek(0)
    header = head.read()
    assert header.endswith(b"\xe0\x7f\x10\x00OB\0\0\x02\0\0\0\0\0")
    tile = np.random.default_rng(7).integers(0, 256, (16, 16, samples), dtype=np.uint8)
    base = np.tile(tile, (rows // 16 + 1, columns // 16 + 1, 1))[:rows, :columns]
    with open(path, "wb") as out:
        out.write(header[:-6] + (frame * frames).to_bytes(4, "little"))
        for k in range(frames):
            out.write((base + np.uint8(7 * k % 256)).tobytes())


def native_file_in_child(path, frames, rows, columns, samples):
    subprocess.run([sys.executable, os.path.abspath(__file__), "--native", path, str(frames), str(rows), str(columns),
                    str(samples)], check=True)


def main():
    programs = [os.path.abspath(p) for p in sys.argv[1:]] or [os.path.join(ROOT, "build", "cli", "kestrova")]
    base = tempfile.mkdtemp(prefix="kestrova-bench-large-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        rle_dir = os.path.join(base, "rle")
        native_dir = os.path.join(base, "native")
        os.makedirs(rle_dir)
        os.makedirs(native_dir)
        # The RLE file: its native twin coded by dcmtk, then left out.
        twin = os.path.join(base, "twin.dcm")
        native_file_in_child(twin, 450, 480, 640, 3)
        subprocess.run(["dcmcrle", "+ff", twin, os.path.join(rle_dir, "large.dcm")], check=True)
        os.remove(twin)
        native_file_in_child(os.path.join(native_dir, "large.dcm"), 1000, 1024, 1024, 1)
        files = [("RLE, 450 frames of 640x480 RGB", rle_dir), ("native, 1000 frames of 1024x1024 grey", native_dir)]
        for label, folder in files:
            size = os.path.getsize(os.path.join(folder, "large.dcm")) / 1e6
            print("%s: %.0f MB" % (label, size))
            for program in programs:
                for command, pattern in ((["-E"], "*.wmv"), (["-I", "png"], "*.png")):
                    wall, cpu, peak = measure([program] + command + ["-F", folder], folder, quiet=True)
                    outputs = glob.glob(os.path.join(folder, pattern))
                    print("  %-40s %-7s %7.2f s wall %7.2f s CPU %7.0f MB peak (%.2f of the file) %d outputs"
                          % (program, " ".join(command), wall, cpu, peak, peak / size, len(outputs)))
                    for name in outputs:
                        os.remove(name)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 7 and sys.argv[1] == "--native":
        native_file(sys.argv[2], *(int(a) for a in sys.argv[3:]))
    else:
        main()
