#pragma once
// DICOM files from the JPEG frames of a video: a (multi-frame) True Color Secondary Capture file in
// JPEG Baseline whose fragments are the frames' streams as they were coded, one fragment per frame.
// Both writers write a temporary file in the output's folder and rename it over the output, so a failure
// leaves no partial file and an existing file intact.

#include <cstdint>
#include <string>
#include <vector>

#include "pixeldata/SecondaryCapture.h"

// The (7FE0,0000) group length of n frames whose streams (even lengths) sum to streamBytes.
inline uint64_t JpegFramesGroupLength(uint64_t frameCount, uint64_t streamBytes)
{
    return 4 * frameCount + 28 + 8 * frameCount + streamBytes;
}

// Whether one more frame of frameLength bytes keeps the group length within 32 bits.
inline bool JpegFrameFitsPart(uint64_t frameCount, uint64_t streamBytes, uint64_t frameLength)
{
    return JpegFramesGroupLength(frameCount + 1, streamBytes + frameLength) <= 0xFFFFFFFFull;
}

// Writes the file from the spooled frame files, in order, reading one at a time; their sizes come from
// the file system. False when a frame file cannot be read whole, the group length would not fit 32 bits,
// or the output cannot be written.
bool WriteDicomFromJpegFrames(const std::vector<std::string>& frameFiles, uint32_t width, uint32_t height,
                              double frameTimeMs, const std::string& outputPath, const std::string& videoPath);

// Writes the file from streams held in memory; the records' byte blocks are taken over and freed in
// every case. False for no records or an output that cannot be written.
bool WriteDicomFromMemoryFrames(std::vector<JpegFrameRecord>& records, double frameTimeMs,
                                const std::string& outputPath, const std::string& videoPath);

// Codes one frame of R, G, B rows as a baseline JPEG stream (libjpeg-turbo, YCbCr 4:2:2) padded to even
// length. False (nothing to free) when the coder fails. Safe to call from several threads at once.
bool EncodeVideoFrameJpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, uint8_t** stream,
                          uint64_t* length);
