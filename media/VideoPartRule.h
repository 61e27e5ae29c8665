#pragma once
// The rule that splits a video's frames into DICOM files (parts), and the names of the parts.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Bytes of physical memory the kernel reports as available (MemAvailable of /proc/meminfo); nothing
// when that cannot be read.
std::optional<uint64_t> AvailableMemoryBytes();

// What the part rule depends on besides the frames. freeMemory is the memory query; tests replace it.
struct VideoPartSettings {
    int sizeLimitFlag = 0;   // 0: off; else a part closes once its JPEG data exceeds the limit
    uint32_t sizeLimit = 0;  // MiB per part
    std::function<std::optional<uint64_t>()> freeMemory = AvailableMemoryBytes;
};

enum class PartClose {
    None,         // the frame stays in the open part
    WithFrame,    // the part is written with the frame as its last
    BeforeFrame,  // the part is written without the frame, which opens the next part
};

// Applies the rule after frame k was added to the open part: k is the video's last frame; the part's
// JPEG size is over the size limit; or memory is short (the query fails or less than 62.5 MiB is free).
// The first that holds decides. A size-limit split leaves the frame in the written part in the spooled
// mode and moves it to the next part in the in-memory mode. partBytes is the size the mode measures.
PartClose ApplyPartRule(bool lastFrame, bool inMemory, uint64_t partBytes, const VideoPartSettings& settings,
                        std::optional<uint64_t> freeBytes);

// The output of a part: the video path without its extension, + ".dcm" when the video gives one file,
// else + "_part_%04d.dcm" with partNumber counted from 1.
std::string VideoPartPath(const std::string& videoPath, int partNumber);
