#pragma once
// Whether a data set's header describes the pixel data it holds (CDicomFile::AgreeHeaderWithPixelData
// holds every file written to it).

#include <string>

class CDicomFile;

// Why the header contradicts the pixel data the data set holds, empty when it does not: a photometric
// interpretation that needs another number of samples per pixel than the data set says, or a Number of
// Frames (a count that is none read as one) beyond the frames the pixel data holds. A data set without
// pixel data, or whose pixel data holds no bytes at all, contradicts nothing.
std::string PixelDataContradiction(const CDicomFile& file);
