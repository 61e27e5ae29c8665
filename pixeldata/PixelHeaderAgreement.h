#pragma once
// Whether a data set's header describes the pixel data it holds (CDicomFile::AgreeHeaderWithPixelData
// holds every file written to it, and the commands hold every file they read to it before they change it).

#include <cstdint>
#include <string>

class CDicomFile;

// Why the header contradicts the pixel data the data set holds, empty when it does not: a photometric
// interpretation that needs another number of samples per pixel than the data set says, a Samples per
// Pixel of 0, a coded frame that holds another number of samples per pixel (read from the head of every
// frame's own stream, at most its first 64 KiB: the JPEG, JPEG-LS or JPEG 2000 frame header, the RLE
// segment count, which must be one per byte of each sample), or a Number of Frames (a count that is
// none read as one) beyond the frames the pixel data holds (a video stream holds every frame it claims).
// A data set without pixel data, or whose pixel data holds no bytes at all, contradicts nothing.
std::string PixelDataContradiction(const CDicomFile& file);

// "it claims <claimed> frames but holds <held>": the contradiction of a count of frames.
std::string FramesClaimedText(uint32_t claimed, uint32_t held);
