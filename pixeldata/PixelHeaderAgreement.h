#pragma once
// Whether a data set's header describes the pixel data it holds (CDicomFile::AgreeHeaderWithPixelData
// holds every file written to it, and the commands hold every file they read to it before they change it).

#include <cstdint>
#include <string>

class CDicomFile;

// How the image a coded frame's own header gives must meet Rows x Columns.
enum class CodedFrameSize {
    Decodable,  // as its decoder takes it (CodedFrameMismatchOf): a JPEG image the frame itself, a JPEG-LS
                // or JPEG 2000 image at least the frame and within reach of it, read as far as the frame reaches
    Exact       // the frame itself in every coding: for frames joined to others, never taken as a corner
};

// Why the header contradicts the pixel data the data set holds, empty when it does not: a photometric
// interpretation that needs another number of samples per pixel than the data set says, a Samples per
// Pixel of 0, a coded frame whose own header (the JPEG, JPEG-LS or JPEG 2000 frame header, found however
// far into the frame it lies; the RLE header) cannot be read or says otherwise than the data set
// (another number of samples per pixel; a precision above Bits Allocated; an image its decoder does not
// take for Rows x Columns, or with CodedFrameSize::Exact one of another size; an RLE segment count of 0,
// above 15, or other than one per byte of each sample), or a Number of Frames (a count that is none read
// as one) beyond the frames the pixel data holds (a video stream holds every frame it claims). A data set
// without pixel data, or whose pixel data holds no bytes at all, contradicts nothing.
std::string PixelDataContradiction(const CDicomFile& file, CodedFrameSize size = CodedFrameSize::Decodable);

// "it claims <claimed> frames but holds <held>": the contradiction of a count of frames.
std::string FramesClaimedText(uint32_t claimed, uint32_t held);
