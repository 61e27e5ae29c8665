#pragma once
// A rendered frame as headerless samples: width x height x 3 bytes, R, G, B, rows top-down.

#include <cstdint>
#include <string>

#include "media/ImageExportJob.h"

class CDicomFile;
class MCImage;

// Brings the image to 24 bits, renders it as the picture export does and writes the samples through a
// temporary file renamed over the path. False when there is no image, no rendering or no file.
bool WriteRawFrame(const ImageExportJob& job, const std::string& path, CDicomFile* file, MCImage* image,
                   std::uint32_t index);
