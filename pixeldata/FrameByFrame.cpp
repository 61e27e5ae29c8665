// The frames of a file decoded a few at a time and let go once used.

#include "pixeldata/FrameByFrame.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "pixeldata/DicomFile.h"
#include "pixeldata/FramePipeline.h"

std::size_t FramesInFlight(uint64_t frameBytes)
{
    const uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t byMemory = std::max<uint64_t>(1, (uint64_t(256) << 20) / std::max<uint64_t>(1, frameBytes));
    return std::size_t(std::min(2 * cores, byMemory));
}

void PrepareFrameSlots(CDicomFile& file)
{
    const uint32_t count = file.numberOfFrames > 0 && uint32_t(file.numberOfFrames) <= CDicomFile::kMaxFrames
                               ? file.FramesToDecode()
                               : 0;
    if (file.frames.size() < count) file.frames.resize(count, nullptr);
}

std::unique_ptr<MCImage> DecodeFrameAlone(CDicomFile& file, uint32_t index)
{
    if (index >= file.frames.size()) return nullptr;
    // Each slot is its own caller's: decoding fills it, and the image leaves it at once.
    if (!file.frames[index]) DecodeOneFrame(&file, index);
    return std::unique_ptr<MCImage>(std::exchange(file.frames[index], nullptr));
}
