#pragma once
// Small video clips made by ffmpeg for the video tests, and scratch folders to hold them.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace videoclips {

// A new empty folder of its own under the system's temporary folder (/tmp, whatever TMPDIR says, since
// the tests change TMPDIR).
inline std::filesystem::path ScratchFolder(const std::string& name)
{
    const std::filesystem::path folder =
        std::filesystem::path("/tmp") / ("kestrova_video_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Makes path from ffmpeg's gradients pattern (or another lavfi source, options may follow its name) with the
// encoder arguments;
// false when ffmpeg fails. The paths of the tests hold no characters the shell would take apart.
inline bool MakeClip(const std::filesystem::path& path, const std::string& encoder, const std::string& size = "160x120",
                     const std::string& rate = "25", int frames = 12, const std::string& pattern = "gradients")
{
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + pattern +
                                (pattern.find('=') == std::string::npos ? "=s=" : ":s=") + size + ":r=" + rate +
                                " -frames:v " + std::to_string(frames) + " " + encoder + " '" + path.string() + "'";
    return std::system(command.c_str()) == 0;
}

// The files of a folder whose names end in the suffix.
inline int CountFiles(const std::filesystem::path& folder, const std::string& suffix)
{
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        count += name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    return count;
}

}  // namespace videoclips
