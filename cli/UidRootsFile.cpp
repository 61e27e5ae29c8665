#include "cli/UidRootsFile.h"

#include "cli/ParameterFile.h"

std::optional<std::array<std::string, 3>> ParseUidRoots(const std::vector<std::string>& lines)
{
    if (lines.size() != 3)
        return std::nullopt;
    std::array<std::string, 3> roots;
    for (std::size_t i = 0; i < 3; ++i) {
        for (const char c : lines[i])
            if ((c < '0' || c > '9') && c != '.')
                return std::nullopt;
        if (lines[i].size() > kMaxUidRootLength)
            return std::nullopt;
        roots[i] = lines[i];
    }
    return roots;
}

void LoadUidRoots(const std::string& path)
{
    // An acceptable file holds three short lines; anything beyond that is refused as soon as it shows.
    const auto lines = ReadTextLines(path, TextLimits{3, kMaxUidRootLength, true});
    if (!lines)
        return;
    const auto roots = ParseUidRoots(*lines);
    if (!roots)
        return;
    // Only digits and full stops: widening byte by byte is exact.
    StudyUidRoot.assign((*roots)[0].begin(), (*roots)[0].end());
    SeriesUidRoot.assign((*roots)[1].begin(), (*roots)[1].end());
    InstanceUidRoot.assign((*roots)[2].begin(), (*roots)[2].end());
}
