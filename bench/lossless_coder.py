#!/usr/bin/python3
"""Per-frame time of JPEG lossless coding, by bit depth: our coder (JpegEncodeByDepth at quality 0) next to
the library's (JpegCompress8/12/16, the coder it replaced), on 512 x 512 grey and 3-sample frames with
smooth structure and noise at every depth from 8 to 16 bits. Both must give the same bytes; the script says
so for every frame it times.

Usage: /usr/bin/python3 bench/lossless_coder.py [build folder] [frames per depth]
Compiles a small timing program against the build's pixeldata library (g++, in $TMPDIR) and runs it on
one core. Not part of the test suite.
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PROGRAM = r"""
#include "pixeldata/JpegCodec.h"

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A frame like a medical image of `bits` bits: a smooth disc on a ramp, with noise of a few levels.
std::vector<uint16_t> MakeFrame(uint32_t w, uint32_t h, int components, int bits, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 3.0);
    const double top = double((1u << bits) - 1);
    std::vector<uint16_t> v(size_t(w) * h * components);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int k = 0; k < components; ++k) {
                const double dx = x - w / 2.0, dy = y - h / 2.0;
                const double disc = dx * dx + dy * dy < w * h / 8.0 ? 0.5 : 0.1;
                double s = top * (disc + 0.3 * x / w + 0.05 * k) + noise(rng) * top / 1024.0;
                s = s < 0 ? 0 : s > top ? top : s;
                v[(size_t(y) * w + x) * components + k] = uint16_t(s);
            }
    return v;
}

double ThreadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The thread's CPU time per frame, the best of three rounds: the machine may be shared.
template <typename Code>
double TimeFrames(int frames, Code&& code)
{
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
        const double start = ThreadMs();
        for (int i = 0; i < frames; ++i)
            code();
        best = std::min(best, (ThreadMs() - start) / frames);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20;
    const uint32_t w = 512, h = 512;
    std::printf("%-6s %-6s %10s %10s %8s %10s  %s\n", "bits", "depth", "library", "ours", "speedup", "bytes",
                "same bytes");
    struct Row { int bits; int depth; };
    const Row rows[] = {{8, 8}, {10, 12}, {12, 12}, {14, 16}, {16, 16}, {8, 24}, {16, 48}};
    for (const Row& row : rows) {
        const int components = row.depth == 24 || row.depth == 48 ? 3 : 1;
        const std::vector<uint16_t> wide = MakeFrame(w, h, components, row.bits, unsigned(row.depth));
        const std::vector<uint8_t> narrow(wide.begin(), wide.end());
        const void* pixels = row.depth == 8 || row.depth == 24 ? static_cast<const void*>(narrow.data())
                                                               : static_cast<const void*>(wide.data());
        uint8_t* ours = nullptr;
        uint8_t* library = nullptr;
        uint64_t oursLength = 0, libraryLength = 0;
        auto runLibrary = [&] {
            std::free(library);
            library = nullptr;
            if (row.depth == 8 || row.depth == 24)
                JpegCompress8(pixels, w, h, row.depth, 0, &library, &libraryLength, false);
            else if (row.depth == 12)
                JpegCompress12(pixels, w, h, row.depth, 0, &library, &libraryLength, false);
            else
                JpegCompress16(pixels, w, h, row.depth, 0, &library, &libraryLength, false);
        };
        auto runOurs = [&] {
            std::free(ours);
            ours = nullptr;
            JpegEncodeByDepth(pixels, w, h, row.depth, 0, &ours, &oursLength);
        };
        const double libraryMs = TimeFrames(frames, runLibrary);
        const double oursMs = TimeFrames(frames, runOurs);
        const bool same = ours && library && oursLength == libraryLength &&
                          std::memcmp(ours, library, oursLength) == 0;
        std::printf("%-6d %-6d %8.2f ms %8.2f ms %7.1fx %10llu  %s\n", row.bits, row.depth, libraryMs, oursMs,
                    libraryMs / oursMs, (unsigned long long)oursLength, same ? "yes" : "NO");
        std::free(ours);
        std::free(library);
    }
    return 0;
}
"""


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    frames = sys.argv[2] if len(sys.argv) > 2 else "20"
    with tempfile.TemporaryDirectory(prefix="kestrova-lossless-bench-") as work:
        source = os.path.join(work, "bench.cpp")
        binary = os.path.join(work, "bench")
        with open(source, "w") as f:
            f.write(PROGRAM)
        subprocess.run(["g++", "-std=c++20", "-O2", "-I", ROOT, source,
                        os.path.join(build, "pixeldata", "libkestrova_pixeldata.a"),
                        "-lgdcmjpeg8", "-lgdcmjpeg12", "-lgdcmjpeg16", "-o", binary], check=True)
        print("512 x 512 frames, %s per depth; CPU milliseconds per frame (best of three rounds)" % frames)
        subprocess.run([binary, frames], check=True)


main()
