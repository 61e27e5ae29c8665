#include "cli/DecodedFrames.h"

#include <algorithm>

#include "pixeldata/DicomFile.h"

bool AllFramesDecoded(const CDicomFile& file)
{
    if (file.frames.empty())
        return file.PixelDataElement() == nullptr;
    return std::none_of(file.frames.begin(), file.frames.end(),
                        [](const MCImage* frame) { return frame == nullptr; });
}
