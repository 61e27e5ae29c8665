#pragma once
// A rendered frame as headerless samples: width x height x 3 bytes, R, G, B, rows top-down.

#include <cstdint>
#include <vector>

#include "media/ImageExportJob.h"

class CDicomFile;
class MCImage;

// Brings the image to 24 bits, renders it as the picture export does and puts the samples in `out`.
// False when there is no image or no rendering.
bool RawFrameSamples(const ImageExportJob& job, CDicomFile* file, MCImage* image, std::uint32_t index,
                     std::vector<std::uint8_t>& out);
