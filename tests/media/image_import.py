#!/usr/bin/python3
"""Fixtures and independent checks of the image import ("-w", "-W").

Usage:
    image_import.py pictures FOLDER     ImageMagick-made pictures of every kind the import reads,
                                        a few dozen pixels each, in FOLDER; FOLDER/pictures.txt
                                        lists "name expectation" a line
    image_import.py hostile FOLDER      pictures no reader may take, each passed over: a TIFF announcing
                                        65536 x 65536 with 100 bytes of data, a PNG with a huge header
                                        and a cut stream, a cut JPEG, BMPs with 2^31 colours, a negative
                                        width and cut rows, empty and text files named .jpg and .png;
                                        FOLDER/hostile.txt lists their names
    image_import.py loaded FOLDER       FOLDER/<picture>.rgb (width, height as 32-bit little-endian
                                        numbers, then R, G, B rows) against PIL's reading of each
                                        listed picture that is no JPEG 2000 one, by its expectation
                                        (grey16: the high byte, as high16)
    image_import.py check FOLDER        each listed picture's .dcm against PIL's reading of it:
                                          exact   8-bit R, G, B equal (grey: R = G = B)
                                          jpeg    within 1 of PIL's decode
                                          near    within 1 (colour stored multiplied by its alpha,
                                                  divided back)
                                          high16  R = G = B = the high byte of PIL's 16-bit grey
                                          grey16  MONOCHROME2, 16 bits, samples equal to PIL's
                                          grey12  MONOCHROME2, 16 bits, samples equal to PIL's 12-bit
                                                  ones (PIL scales them up to 16 bits)
    image_import.py same DICOM PICTURE  the file's only frame equals the picture (PIL, as RGB)
    image_import.py frames DICOM PICTURE...
                                        frame 0 within 1 of PIL's first picture, frame k above 30 dB
                                        against PIL's bilinear resize of picture k to the first one's size
    image_import.py validate FILE...    per file: "FILE dciodvfy <error line>" for each error,
                                        "FILE dcmdump FAIL" / "FILE gdcminfo FAIL" when they fail
    image_import.py samples FILE        the file's pixel_array, flattened, as numbers separated by spaces
    image_import.py describe FILE...    per file one line of tab-separated attributes:
                                        name rows columns frames photometric bits-allocated
                                        pixel-representation sop-class study series frame-time
Prints nothing when everything matches (check, same).
"""
import os
import struct
import subprocess
import sys
import warnings
import zlib

import numpy as np
import pydicom
from PIL import Image

warnings.simplefilter("ignore")

# name, ImageMagick arguments after the size and source, expectation
PICTURES = [
    ("jpeg_rgb.jpg", ["-quality", "90"], "jpeg"),
    ("jpeg_grey.jpeg", ["-colorspace", "Gray"], "jpeg"),
    ("png_rgb.png", ["PNG24:"], "exact"),
    ("png_grey.png", ["-colorspace", "Gray", "-depth", "8"], "exact"),
    ("png_palette.png", ["-colors", "100", "PNG8:"], "exact"),
    ("png_16.png", ["-depth", "16", "PNG48:"], "exact"),
    ("png_grey16.png", ["-colorspace", "Gray", "-depth", "16"], "high16"),
    ("png_alpha.png", ["-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel", "PNG32:"], "exact"),
    ("tiff_lzw.tif", ["-depth", "8", "-compress", "LZW"], "exact"),
    ("tiff_alpha.tif", ["-depth", "8", "-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel"], "exact"),
    ("tiff_assoc.tif", ["-depth", "8", "-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel", "-define",
                        "tiff:alpha=associated"], "near"),
    ("tiff_grey8.tif", ["-colorspace", "Gray", "-depth", "8"], "exact"),
    ("tiff_le16.tif", ["-colorspace", "Gray", "-depth", "16", "-define", "tiff:endian=lsb", "-compress", "None"], "grey16"),
    ("tiff_be16.tiff", ["-colorspace", "Gray", "-depth", "16", "-define", "tiff:endian=msb", "-compress", "None"], "high16"),
    ("bmp_default.bmp", [], "exact"),
    ("bmp_pal8.bmp", ["-colors", "100", "-type", "Palette", "BMP3:"], "exact"),
    ("bmp_alpha.bmp", ["-alpha", "set", "-channel", "A", "-evaluate", "set", "50%", "+channel"], "exact"),
    ("jp2_rgb.jp2", ["-depth", "8"], "exact"),
    ("j2k_grey.j2k", ["-colorspace", "Gray", "-depth", "8"], "exact"),
    ("jp2_grey16.jp2", ["-colorspace", "Gray", "-depth", "16"], "grey16"),
    ("jp2_grey12.jp2", ["-colorspace", "Gray", "-depth", "12"], "grey12"),
]


def make_pictures(folder):
    sizes = [(37, 23), (29, 17), (41, 27), (23, 31), (33, 19), (19, 13)]
    lines = []
    for i, (name, args, expectation) in enumerate(PICTURES):
        w, h = sizes[i % len(sizes)]
        out = args[-1] + os.path.join(folder, name) if args and args[-1].endswith(":") else os.path.join(folder, name)
        opts = args[:-1] if args and args[-1].endswith(":") else args
        subprocess.run(["convert", "-seed", str(i + 1), "-size", f"{w}x{h}", "plasma:"] + opts + [out], check=True)
        lines.append(f"{name} {expectation}\n")
    with open(os.path.join(folder, "pictures.txt"), "w") as f:
        f.writelines(lines)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def bmp(width, height, bits, colours, rows):
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 0, 0, colours, 0)
    palette = bytes(4 * min(colours, 256) if bits <= 8 else 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows


def make_hostile(folder):
    files = {}
    # Little-endian 16-bit grey, uncompressed, one strip: what the 16-bit TIFF loader takes.
    entries = [(256, 4, 1, 65536), (257, 4, 1, 65536), (258, 3, 1, 16), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8 + 2 + 12 * 8 + 4), (277, 3, 1, 1), (279, 4, 1, 65536 * 65536 * 2 & 0xFFFFFFFF)]
    ifd = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + struct.pack("<I", 0)
    files["tiff_huge.tif"] = b"II*\0" + struct.pack("<I", 8) + ifd + bytes(range(100))
    # A real PNG's stream under a header of 20000 x 20000 (1.2 GB of rows, within one block) (CRC mended), cut in its data.
    png = subprocess.run(["convert", "-size", "64x48", "plasma:", "PNG24:-"], capture_output=True, check=True).stdout
    ihdr = struct.pack(">IIBBBBB", 20000, 20000, 8, 2, 0, 0, 0)
    body = png[8 + 25:]
    files["png_huge.png"] = png[:8] + png_chunk(b"IHDR", ihdr) + body[: len(body) // 2]
    jpeg = subprocess.run(["convert", "-size", "64x48", "plasma:", "JPEG:-"], capture_output=True, check=True).stdout
    files["jpeg_cut.jpg"] = jpeg[: len(jpeg) * 2 // 3]
    files["bmp_colours.bmp"] = bmp(8, 4, 8, 1 << 31, bytes(32))
    files["bmp_width.bmp"] = bmp(-8, 4, 24, 0, bytes(96))
    files["bmp_rows.bmp"] = bmp(8, 40, 24, 0, bytes(96 * 3))
    files["empty.jpg"] = b""
    files["text.png"] = b"This is not a picture at all.\n"
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "hostile.txt"), "w") as f:
        f.writelines(name + "\n" for name in files)


def loaded(folder):
    with open(os.path.join(folder, "pictures.txt")) as f:
        for line in f:
            name, expectation = line.split()
            if name.endswith((".jp2", ".j2k")):
                continue
            raw = open(os.path.join(folder, name + ".rgb"), "rb").read()
            width, height = struct.unpack("<II", raw[:8])
            got = np.frombuffer(raw[8:], np.uint8).reshape(height, width, 3).astype(np.int64)
            want = reference(os.path.join(folder, name), "high16" if expectation == "grey16" else expectation)
            if got.shape != want.shape:
                print(name, "shape", got.shape, "against", want.shape)
            elif int(np.abs(got - want).max()) > (1 if expectation in ("jpeg", "near") else 0):
                print(name, "differs by up to", int(np.abs(got - want).max()))


def reference(picture, expectation):
    im = Image.open(picture)
    if expectation in ("high16", "grey16", "grey12"):
        a = np.array(im).astype(np.int64)
        if expectation == "grey12":
            return a >> 4
        if expectation == "grey16":
            return a
        return np.repeat((a >> 8)[:, :, None], 3, axis=2)
    return np.array(im.convert("RGB")).astype(np.int64)


def compare(dicom, picture, expectation):
    ds = pydicom.dcmread(dicom)
    got = ds.pixel_array.astype(np.int64)
    want = reference(picture, expectation)
    if expectation in ("grey16", "grey12"):
        if ds.PhotometricInterpretation != "MONOCHROME2" or ds.BitsAllocated != 16 or ds.SamplesPerPixel != 1:
            return f"{ds.PhotometricInterpretation} {ds.BitsAllocated} bits {ds.SamplesPerPixel} samples"
    elif ds.PhotometricInterpretation != "RGB" or ds.BitsAllocated != 8:
        return f"{ds.PhotometricInterpretation} {ds.BitsAllocated} bits"
    if got.shape != want.shape:
        return f"shape {got.shape} against {want.shape}"
    diff = int(np.abs(got - want).max())
    if diff > (1 if expectation in ("jpeg", "near") else 0):
        return f"differs by up to {diff}"
    return None


def check(folder):
    with open(os.path.join(folder, "pictures.txt")) as f:
        for line in f:
            name, expectation = line.split()
            dicom = os.path.join(folder, os.path.splitext(name)[0] + ".dcm")
            if not os.path.exists(dicom):
                print(name, "no file")
                continue
            why = compare(dicom, os.path.join(folder, name), expectation)
            if why:
                print(name, why)


def frames(dicom, pictures):
    arr = pydicom.dcmread(dicom).pixel_array.astype(np.float64)
    if len(arr) != len(pictures):
        print("%d frames for %d pictures" % (len(arr), len(pictures)))
        return
    first = Image.open(pictures[0]).convert("RGB")
    for k, (got, name) in enumerate(zip(arr, pictures)):
        im = Image.open(name).convert("RGB")
        want = np.asarray(im if k == 0 else im.resize(first.size, Image.BILINEAR), np.float64)
        if got.shape != want.shape:
            print("frame %d: shape %s against %s" % (k, got.shape, want.shape))
        elif k == 0 and np.abs(got - want).max() > 1:
            print("frame 0 differs by up to %d" % np.abs(got - want).max())
        elif k > 0:
            mse = np.mean((got - want) ** 2)
            db = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
            if db <= 30.0:
                print("frame %d: %.1f dB" % (k, db))


def validate(files):
    for path in files:
        run = subprocess.run(["dciodvfy", path], capture_output=True, text=True)
        for line in (run.stdout + run.stderr).splitlines():
            if line.startswith("Error"):
                print(path, "dciodvfy", line.strip())
        for tool in ("dcmdump", "gdcminfo"):
            if subprocess.run([tool, path], capture_output=True).returncode != 0:
                print(path, tool, "FAIL")


def describe(files):
    for path in files:
        ds = pydicom.dcmread(path)
        values = [os.path.basename(path), ds.Rows, ds.Columns, ds.get("NumberOfFrames", 1), ds.PhotometricInterpretation,
                  ds.BitsAllocated, ds.PixelRepresentation, ds.SOPClassUID, ds.StudyInstanceUID,
                  ds.SeriesInstanceUID, ds.get("FrameTime", "")]
        print("\t".join(str(v) for v in values))


def main():
    command = sys.argv[1]
    if command == "pictures":
        make_pictures(sys.argv[2])
    elif command == "hostile":
        make_hostile(sys.argv[2])
    elif command == "loaded":
        loaded(sys.argv[2])
    elif command == "check":
        check(sys.argv[2])
    elif command == "same":
        why = compare(sys.argv[2], sys.argv[3], "exact")
        if why:
            print(why)
    elif command == "frames":
        frames(sys.argv[2], sys.argv[3:])
    elif command == "validate":
        validate(sys.argv[2:])
    elif command == "samples":
        print(" ".join(str(v) for v in pydicom.dcmread(sys.argv[2]).pixel_array.reshape(-1).tolist()))
    elif command == "describe":
        describe(sys.argv[2:])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
