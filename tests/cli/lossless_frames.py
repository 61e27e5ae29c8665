"""Makes the variant sweep's inputs, runs "-x" over them and writes every frame of every output as its own
.jpg file into the given folder, for a check of each frame's bytes against the JPEG library's coding.

Usage: lossless_frames.py KESTROVA FOLDER [K/N]   (prints "N frames of M outputs")
With K/N only the K-th of N shares of the inputs (variant_sweep.py --group) is made and run.
"""
import os
import subprocess
import sys
import tempfile

import pydicom
from pydicom.encaps import generate_pixel_data_frame

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import variant_sweep  # noqa: E402


def main():
    kestrova, frames_dir = sys.argv[1], sys.argv[2]
    group = tuple(int(v) for v in sys.argv[3].split("/")) if len(sys.argv) > 3 else None
    with tempfile.TemporaryDirectory(prefix="kestrova-jpl-") as work:
        inputs = os.path.join(work, "inputs")
        variant_sweep.make_inputs(inputs, False, os.cpu_count() or 4, None, group)
        subprocess.run([kestrova, "-x", "-F", inputs], cwd=work, capture_output=True, timeout=300)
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
                with open(os.path.join(frames_dir, "%05d.jpg" % frames), "wb") as f:
                    f.write(frame)
                frames += 1
    print("%d frames of %d outputs" % (frames, outputs))


if __name__ == "__main__":
    main()
