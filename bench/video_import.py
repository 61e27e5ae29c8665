#!/usr/bin/python3
"""The video import timed: `kestrova -v -F` on 640 x 480 clips of 1 and 4 minutes (25 fps, H.264 in MP4)
made by ffmpeg from its testsrc pattern with a moving noise layer, next to ffmpeg itself decoding the same
clip to JPEG frames (`-q:v 2`) as the yardstick: ours must not be slower.

Usage: /usr/bin/python3 bench/video_import.py [path/to/kestrova] [minutes ...]
Prints per clip: frames, our time and peak resident memory, ffmpeg's time, the DICOM file's size, and the
largest temporary folder seen while we ran. The memory must stay flat from 1 to 4 minutes: the frames go
to temporary files and the DICOM file is written one frame at a time. Clips and outputs live under
$TMPDIR (else /tmp) and are removed at the end. Not part of the test suite.
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_clip(path, minutes):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=s=640x480:r=25", "-t", str(60 * minutes), "-vf", "noise=alls=20:allf=t",
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path], check=True)


def folder_bytes(folder):
    total = 0
    for base, _, names in os.walk(folder):
        for name in names:
            try:
                total += os.path.getsize(os.path.join(base, name))
            except OSError:
                pass
    return total


def run_ours(kestrova, folder, spool):
    env = dict(os.environ, TMPDIR=spool)
    peak_spool = [0]
    done = threading.Event()

    def watch():
        while not done.wait(0.2):
            peak_spool[0] = max(peak_spool[0], folder_bytes(spool))

    watcher = threading.Thread(target=watch)
    watcher.start()
    start = time.monotonic()
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen([kestrova, "-v", "-F", folder], env=env, stdout=out)
        # wait4 gives this child's own peak resident memory.
        _, _, usage = os.wait4(proc.pid, 0)
        elapsed = time.monotonic() - start
        out.seek(0)
        text = out.read().decode("latin-1")
    done.set()
    watcher.join()
    return elapsed, text, peak_spool[0], usage.ru_maxrss, usage.ru_utime + usage.ru_stime


def run_ffmpeg(clip, frames_dir):
    """Seconds and CPU seconds of ffmpeg writing the clip's frames as JPEG files."""
    shutil.rmtree(frames_dir, ignore_errors=True)
    os.makedirs(frames_dir)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-q:v", "2",
                    os.path.join(frames_dir, "f%06d.jpg")], check=True)
    elapsed = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return elapsed, (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def main():
    kestrova = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "cli", "kestrova")
    minutes_list = [float(m) for m in sys.argv[2:]] or [1, 4]
    base = tempfile.mkdtemp(prefix="kestrova-video-bench-")
    try:
        for minutes in minutes_list:
            folder = os.path.join(base, "clip%g" % minutes)
            spool = os.path.join(base, "spool%g" % minutes)
            frames_dir = os.path.join(base, "ffmpeg%g" % minutes)
            for d in (folder, spool, frames_dir):
                os.makedirs(d)
            clip = os.path.join(folder, "clip.mp4")
            make_clip(clip, minutes)

            # Two rounds, ours and ffmpeg in turn, the faster of each kept: the machine may be shared.
            ours, theirs = [], []
            for _ in range(2):
                for name in os.listdir(folder):
                    if name.endswith(".dcm"):
                        os.remove(os.path.join(folder, name))
                ours.append(run_ours(kestrova, folder, spool))
                theirs.append(run_ffmpeg(clip, frames_dir))
            elapsed, out, peak_spool, peak_kib, cpu = min(ours, key=lambda r: r[0])
            ffmpeg_time, ffmpeg_cpu = min(theirs)
            frames = len(os.listdir(frames_dir))
            dicom = os.path.join(folder, "clip.dcm")
            size = os.path.getsize(dicom) if os.path.exists(dicom) else 0
            ok = "converted successfully" in out
            print("%g min: %d frames, kestrova %.1f s (%.0f frames/s, CPU %.1f s), peak RSS %.1f MB, ffmpeg to JPEG "
                  "%.1f s (CPU %.1f s), ours / ffmpeg %.2f, DICOM %.1f MB, spool peak %.1f MB, %s" %
                  (minutes, frames, elapsed, frames / elapsed if elapsed else 0, cpu, peak_kib / 1024.0, ffmpeg_time,
                   ffmpeg_cpu, elapsed / ffmpeg_time if ffmpeg_time else 0, size / 1e6, peak_spool / 1e6,
                   "converted" if ok else "FAILED"))
            print("  spool left behind: %d entries" % len(os.listdir(spool)))
            shutil.rmtree(folder)
            shutil.rmtree(frames_dir)
    finally:
        shutil.rmtree(base, ignore_errors=True)


main()
