#include "cli/DecodedFrames.h"

#include <algorithm>

#include "pixeldata/DicomFile.h"

bool AllFramesDecoded(const CDicomFile& file)
{
    if (file.frames.empty())
        return file.PixelDataElement() == nullptr;
    // A zero frame standing in for a damaged one is an image, but not the file's pixels.
    if (file.undecodedFrames > 0)
        return false;
    return std::none_of(file.frames.begin(), file.frames.end(),
                        [](const MCImage* frame) { return frame == nullptr; });
}
