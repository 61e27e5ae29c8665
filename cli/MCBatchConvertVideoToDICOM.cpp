#include "cli/MCBatchConvertVideoToDICOM.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "cli/Console.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "media/DicomFromJpegFrames.h"
#include "media/JpegFrameSpool.h"
#include "media/VideoFrameSpooler.h"

namespace {

constexpr const char* kVideoExtensions[] = {".mp4", ".wmv", ".mpg", ".mpeg", ".avi"};

// The folder's absolute path without links, "." or "..", ending with '/'; empty when it cannot be
// entered.
std::string EnterableFolder(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ::access(folder.c_str(), X_OK) != 0)
        return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved)
        return {};
    std::string path = resolved.get();
    if (path.back() != '/')
        path.push_back('/');
    return path;
}

std::vector<std::string> SortedEntries(const std::string& folder)
{
    std::vector<std::string> names;
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> listing(::opendir(folder.c_str()));
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool HasExtension(const std::string& name, const char* extension)
{
    const size_t length = std::char_traits<char>::length(extension);
    return name.size() > length && ::strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

// A regular file, or a link to one: pipes, devices and folders named like videos are left out (a pipe
// would block the reader forever).
bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsRealFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void PrintVideoResult(const std::string& videoPath, bool converted)
{
    PrintFileLine(videoPath, converted ? " converted successfully.\r\n" : " could not be converted.\r\n");
}

}  // namespace

MCBatchConvertVideoToDICOM::MCBatchConvertVideoToDICOM(const std::string& folder, int recursive, int quality)
    : tempFolder(TemporaryFolder()), folder(folder), recursive(recursive), quality(quality)
{
}

VideoPartSettings MCBatchConvertVideoToDICOM::PartSettings() const
{
    return VideoPartSettings{sizeLimitFlag, sizeLimit, freeMemory};
}

void MCBatchConvertVideoToDICOM::Run()
{
    if (EnterableFolder(folder).empty()) {
        ConsoleWrite("Invalid Directory\r\n" + folder);
        return;
    }
    videos.clear();
    CollectVideoFiles(folder, recursive);
    if (videos.empty())
        return;
    if (inMemoryMode != 0) {
        ConvertFilesWhole();
        return;
    }
    for (const std::string& video : videos) {
        ConsoleWrite("Converting the file " + video + "...\r\n");
        ConvertVideoInParts(video);
    }
}

void MCBatchConvertVideoToDICOM::CollectVideoFiles(const std::string& folder, int recursive)
{
    const std::string absolute = EnterableFolder(folder);
    if (absolute.empty())
        return;
    const std::vector<std::string> names = SortedEntries(absolute);
    for (const char* extension : kVideoExtensions)
        for (const std::string& name : names)
            if (HasExtension(name, extension) && IsRegularFile(absolute + name))
                videos.push_back(absolute + name);
    if (recursive == 0)
        return;
    for (const std::string& name : names)
        if (IsRealFolder(absolute + name))
            CollectVideoFiles(absolute + name, recursive);
}

void MCBatchConvertVideoToDICOM::ConvertVideoInParts(const std::string& videoPath)
{
    int width = 0, height = 0;
    double frameTimeMs = 33.0;
    VideoReadError error;
    CJpegFrameSpool spool;
    // A video without a single frame makes no file: it is reported as not converted.
    if (!spool.IsReady() ||
        !SpoolFramesMediaFoundation(videoPath, quality, spool, width, height, frameTimeMs, error) ||
        spool.Files().empty()) {
        PrintVideoResult(videoPath, false);
        return;
    }
    videoFormat = VideoFormatInfo{uint32_t(width), uint32_t(height)};

    const VideoPartSettings settings = PartSettings();
    const std::vector<std::string>& files = spool.Files();
    // First the parts, then their names: a video that stays in one part is written as base + ".dcm".
    std::vector<std::vector<std::string>> parts(1);
    uint64_t partBytes = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        const uint64_t size = spool.FileSize(k);
        // The group length and the offsets are 32-bit: a part closes before they would overflow.
        if (!parts.back().empty() && !JpegFrameFitsPart(parts.back().size(), partBytes, size)) {
            parts.emplace_back();
            partBytes = 0;
        }
        parts.back().push_back(files[k]);
        partBytes += size;
        const bool last = k + 1 == files.size();
        const std::optional<uint64_t> freeBytes = last ? std::nullopt : settings.freeMemory();
        if (ApplyPartRule(last, false, partBytes, settings, freeBytes) != PartClose::None && !last) {
            parts.emplace_back();
            partBytes = 0;
        }
    }

    // Where another video of the run took the names (clip.mp4 and clip.avi), " (2)", ... goes after the
    // base. Every part's name is checked before the first part is written.
    const CRunOutputNames::Taken taken = outputNames_.Take(videoPath, [&](unsigned number) {
        const std::string numbered = AddNameSuffix(videoPath, NameNumber(number));
        std::vector<std::string> names;
        for (size_t p = 0; p < parts.size(); ++p)
            names.push_back(VideoPartPath(numbered, parts.size() == 1 ? 0 : int(p + 1)));
        return names;
    });
    if (!taken.note.empty()) ConsoleError(taken.note);
    std::string kept;
    for (const std::string& output : taken.names)
        if (std::string note = COutputGuard().CheckImport(videoPath, output); !note.empty())
            kept += (kept.empty() ? "" : "\n") + note;
    if (!kept.empty()) {
        ConsoleError(kept);
        spool.RemoveAll();
        PrintVideoResult(videoPath, false);
        return;
    }
    bool allWritten = true;
    for (size_t p = 0; p < parts.size(); ++p) {
        const std::string& output = taken.names[p];
        errno = 0;
        const bool written = WriteDicomFromJpegFrames(parts[p], uint32_t(width), uint32_t(height), frameTimeMs, output,
                                                      videoPath);
        if (!written)
            ConsoleError("kestrova: could not save " + videoPath + " to " + output + ": " + SystemErrorText(errno));
        allWritten = written && allWritten;
    }
    spool.RemoveAll();
    PrintVideoResult(videoPath, allWritten);
}

void MCBatchConvertVideoToDICOM::ConvertFilesWhole()
{
    const VideoPartSettings settings = PartSettings();
    for (const std::string& video : videos) {
        ConsoleWrite("Converting the file " + video + "...\r\n");
        VideoReadError error;
        PrintVideoResult(video, ReadFramesMediaFoundation(video, quality, settings, error));
    }
}
