/*
 * Reads the kernel's available memory, decides after each frame whether the open part closes and
 * on which side of that frame, and builds each part's output path. ApplyPartRule gets the free
 * memory as an argument and does not query it itself.
 */
#include "media/VideoPartRule.h"

#include <cstdio>
#include <fstream>
#include <sstream>

std::optional<uint64_t> AvailableMemoryBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        unsigned long long kib = 0;
        // Lines other than MemAvailable fail the match and are skipped. The kB figure is KiB, so 8
        // kB gives 8192 bytes.
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1)
            return uint64_t(kib) * 1024;
    }
    return std::nullopt;
}

PartClose ApplyPartRule(bool lastFrame, bool inMemory, uint64_t partBytes, const VideoPartSettings& settings,
                        std::optional<uint64_t> freeBytes)
{
    if (lastFrame)
        return PartClose::WithFrame;
    // A limit of 100 is compared as 100 << 20 = 104857600 bytes, and only a strictly larger part
    // closes.
    if (settings.sizeLimitFlag != 0 && partBytes > (uint64_t(settings.sizeLimit) << 20))
        return inMemory ? PartClose::BeforeFrame : PartClose::WithFrame;
    // Free MiB / 1.25 below 50: less than 62.5 MiB.
    if (!freeBytes || double(*freeBytes) / 1048576.0 / 1.25 < 50.0)
        return PartClose::WithFrame;
    return PartClose::None;
}

std::string VideoPartPath(const std::string& videoPath, int partNumber)
{
    const size_t dot = videoPath.rfind('.');
    const size_t slash = videoPath.rfind('/');
    std::string base = videoPath;
    // A dot before the last slash belongs to a folder name, so "/a.b/video" keeps its whole name.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        base.resize(dot);
    if (partNumber <= 0)
        return base + ".dcm";
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_part_%04d.dcm", partNumber);
    return base + suffix;
}
