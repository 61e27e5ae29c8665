"""Runs "-x" over the variant sweep's inputs and writes every frame of every output as its own .jpg file into
the given folder, for a check of each frame's bytes against the JPEG library's coding.

Usage: lossless_frames.py KESTROVA FOLDER [K/N] [--cache DIR]   (prints "N frames of M outputs")
With K/N only the K-th of N shares of the inputs is run. The inputs are made once into the cache folder, as
the variant sweep's (variant_sweep.py).
"""
import argparse
import os
import subprocess
import sys
import tempfile

import pydicom
from pydicom.encaps import generate_pixel_data_frame

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep_inputs  # noqa: E402
import variant_sweep  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kestrova")
    parser.add_argument("frames")
    parser.add_argument("group", nargs="?")
    parser.add_argument("--cache")
    args = parser.parse_args()
    group = tuple(int(v) for v in args.group.split("/")) if args.group else None
    with tempfile.TemporaryDirectory(prefix="kestrova-jpl-") as work:
        made = sweep_inputs.inputs(sweep_inputs.cache_folder(args.cache) or os.path.join(work, "cache"),
                                   sweep_inputs.cores())
        names = made.share(made.names([tag for tag, _ in variant_sweep.MAKERS]), group)
        inputs = os.path.join(work, "inputs")
        # The outputs go beside the inputs, which are links to the cache's files.
        made.place(names, inputs)
        subprocess.run([os.path.abspath(args.kestrova), "-x", "-F", inputs], cwd=work, capture_output=True, timeout=300)
        for name in names:
            if made.changed(made.path(name), name):
                made.spoil()
                print("the run wrote over its input %s" % name)
        frames = outputs = 0
        for name in sorted(os.listdir(inputs)):
            if "_jpl" not in name:
                continue
            ds = pydicom.dcmread(os.path.join(inputs, name))
            if ds.file_meta.TransferSyntaxUID != "1.2.840.10008.1.2.4.70":
                continue
            outputs += 1
            count = int(ds.get("NumberOfFrames", 1) or 1)
            for frame in generate_pixel_data_frame(ds.PixelData, count):
                with open(os.path.join(args.frames, "%05d.jpg" % frames), "wb") as f:
                    f.write(frame)
                frames += 1
    print("%d frames of %d outputs" % (frames, outputs))


if __name__ == "__main__":
    main()
