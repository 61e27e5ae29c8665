#pragma once
// A rendered picture written as a bare JPEG 2000 code stream (no JP2 boxes, whatever the extension).

#include <cstdint>
#include <string>
#include <vector>

#include "media/ImageExportJob.h"

class MCBitmap;

// Codes the 24-bit DIB with three 8-bit components at the job's quality (99: lossless, else a
// compression ratio of 100 - quality) into `out`, even in length. False for an empty picture or a
// failure to code.
bool CodeJpeg2000(const ImageExportJob& job, const MCBitmap* picture, std::vector<std::uint8_t>& out);

// Writes what CodeJpeg2000 gives through a temporary file. False for a path whose file name does not
// end in ".jp2" or ".j2k" (any case), an empty picture, or a failure to code or write; nothing is left
// behind then.
bool SaveJpeg2000(const ImageExportJob& job, const std::string& path, const MCBitmap* picture);
