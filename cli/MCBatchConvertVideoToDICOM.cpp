/*
 * Finds the videos of a folder tree and turns each into DICOM multi-frame files placed beside it.
 * Run checks that the folder can be entered, clears and refills `videos` through
 * CollectVideoFiles, then picks one of two modes. With inMemoryMode set, ConvertFilesWhole hands
 * each video to one reader call. Otherwise ConvertVideoInParts spools each video's frames as JPEG
 * files, groups them into size-limited parts, reserves and checks the output names, writes every
 * part and removes the spool. `outputNames_` lives across the whole run, so name clashes between
 * videos of one run are seen.
 */
#include "cli/MCBatchConvertVideoToDICOM.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

#include "cli/Console.h"
#include "cli/FileNotes.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "dataset/InputFile.h"
#include "media/DicomFromJpegFrames.h"
#include "media/JpegFrameSpool.h"
#include "media/VideoFrameSpooler.h"

namespace {

// The outer loop of CollectVideoFiles runs over this array, so the order here is the order of the
// passes. All ".mp4" files of a folder come before any ".wmv", and so on.
constexpr const char* kVideoExtensions[] = {".mp4", ".wmv", ".mpg", ".mpeg", ".avi"};

// The folder's absolute path without links, "." or "..", ending with '/'; empty when it cannot be
// entered.
std::string EnterableFolder(const std::string& folder)
{
    // stat follows links, so a link to a folder counts as a folder here. X_OK is required because
    // a folder that cannot be searched cannot be entered.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || ::access(folder.c_str(), X_OK) != 0)
        return {};
    // realpath with a null buffer returns memory from malloc, so the unique_ptr releases it with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved)
        return {};
    std::string path = resolved.get();
    // realpath gives "/" for the root and no trailing slash for anything else. "/data/vids"
    // becomes "/data/vids/", so entry names can be appended directly.
    if (path.back() != '/')
        path.push_back('/');
    return path;
}

bool HasExtension(const std::string& name, const char* extension)
{
    const size_t length = std::char_traits<char>::length(extension);
    // The strict ">" keeps a bare ".mp4" out. For "clip.MP4", 8 > 4 and ".MP4" equals ".mp4"
    // without regard to case. "a.mpeg" never matches ".mpg", because its last four bytes are
    // "mpeg".
    return name.size() > length && ::strcasecmp(name.c_str() + name.size() - length, extension) == 0;
}

std::string NotConvertedNote(const std::string& videoPath, const std::string& reason)
{
    return "kestrova: " + videoPath + " could not be converted: " + reason;
}

// The reader's error, with the system's reason behind it: that of the spool (when given) for a frame
// file not made or written, else the reader's.
std::string VideoFailureText(const VideoReadError& error, const CJpegFrameSpool* spool)
{
    // An open failure gets its own lead-in, and the reader's reason is added only when there is
    // one.
    if (error.number == kVideoOpenFailed)
        return "it could not be opened as a video" + (error.reason.empty() ? "" : ": " + error.reason);
    std::string text = error.text.empty() ? "the video could not be read" : error.text;
    // For spool create and write failures, the spool's own error code is preferred when it is set.
    // ConvertFilesWhole passes no spool, so it always gets the reader's reason instead.
    if ((error.number == kVideoSpoolWriteFailed || error.number == kVideoSpoolCreateFailed) && spool != nullptr &&
        spool->LastError() != 0)
        text += ": " + SystemErrorText(spool->LastError());
    else if (!error.reason.empty())
        text += ": " + error.reason;
    return text;
}

void PrintVideoResult(const std::string& videoPath, bool converted)
{
    PrintFileLine(videoPath, converted ? " converted successfully.\r\n" : " could not be converted.\r\n");
}

}  // namespace

// tempFolder is fixed at construction and names the spool place in the failure note.
MCBatchConvertVideoToDICOM::MCBatchConvertVideoToDICOM(const std::string& folder, int recursive, int quality)
    : tempFolder(TemporaryFolder()), folder(folder), recursive(recursive), quality(quality)
{
}

VideoPartSettings MCBatchConvertVideoToDICOM::PartSettings() const
{
    // The settings are built anew on each call, so ConvertVideoInParts sees the current size limit
    // and memory query for each video.
    return VideoPartSettings{sizeLimitFlag, sizeLimit, freeMemory};
}

void MCBatchConvertVideoToDICOM::Run()
{
    // A root that cannot be entered prints only this console line and collects nothing.
    if (EnterableFolder(folder).empty()) {
        ConsoleWrite("Invalid Directory\r\n" + folder);
        return;
    }
    // Clearing the list keeps a second Run from converting the first run's videos again.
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
        // Memory that runs out fails that video alone.
        try {
            // Catching bad_alloc here lets the loop go on with the next video.
            ConvertVideoInParts(video);
        } catch (const std::bad_alloc&) {
            ConsoleError(NotConvertedNote(video, "memory ran out"));
            PrintVideoResult(video, false);
        }
    }
}

void MCBatchConvertVideoToDICOM::CollectVideoFiles(const std::string& folder, int recursive)
{
    // An unenterable folder is still listed, only so that `reason` can carry the listing's own
    // cause. The names that come back are dropped.
    const std::string absolute = EnterableFolder(folder);
    std::vector<std::string> names;
    std::string reason = "it cannot be entered";
    if (absolute.empty()) {
        ListFolderNames(folder, names, reason);
        ConsoleError(PassedOverNote(folder, reason));
        return;
    }
    if (!ListFolderNames(absolute, names, reason)) {
        ConsoleError(PassedOverNote(absolute, reason));
        return;
    }
    // Pipes, devices and folders named like videos are named and left out: a pipe would block the
    // reader forever.
    std::vector<FolderEntryKind> kinds;
    // `reasons` is sized up front so LookAtEntry can fill the slot for each index.
    std::vector<std::string> reasons(names.size());
    // Each entry is examined once, before the five extension passes, rather than once per pass.
    for (std::size_t i = 0; i < names.size(); ++i)
        kinds.push_back(LookAtEntry(absolute + names[i], reasons[i]));
    // Pass order beats name order: "a.avi" and "b.mp4" are collected as b.mp4, then a.avi.
    for (const char* extension : kVideoExtensions)
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!HasExtension(names[i], extension))
                continue;
            // Only File entries are collected, and only Refused entries produce a note.
            if (kinds[i] == FolderEntryKind::File)
                videos.push_back(absolute + names[i]);
            else if (kinds[i] == FolderEntryKind::Refused)
                ConsoleError(PassedOverNote(absolute + names[i], reasons[i]));
        }
    // The folder's own videos are appended before any sub-folder is walked, which makes the walk
    // depth first.
    if (recursive == 0)
        return;
    // A link to a folder is never followed, and named where a folder would be entered.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (kinds[i] == FolderEntryKind::Folder)
            CollectVideoFiles(absolute + names[i] + "/", recursive);
        else if (kinds[i] == FolderEntryKind::LinkToFolder)
            ConsoleError(PassedOverNote(absolute + names[i], kLinkToFolderReason));
}

void MCBatchConvertVideoToDICOM::ConvertVideoInParts(const std::string& videoPath)
{
    // These are filled by reference by the spooler.
    int width = 0, height = 0;
    double frameTimeMs = 33.0;
    VideoReadError error;
    CJpegFrameSpool spool;
    // A video without a single frame makes no file: it is reported as not converted.
    std::string failure;
    // The first failing step wins: spool not ready, then spooling failed, then no frames at all.
    if (!spool.IsReady())
        failure = "its frames could not be spooled in " + tempFolder + ": " + SystemErrorText(spool.LastError());
    else if (!SpoolFramesMediaFoundation(videoPath, quality, spool, width, height, frameTimeMs, error))
        failure = VideoFailureText(error, &spool);
    else if (spool.Files().empty())
        failure = "it holds no frame";
    if (!failure.empty()) {
        ConsoleError(NotConvertedNote(videoPath, failure));
        PrintVideoResult(videoPath, false);
        return;
    }
    // Records the current video's frame size for the object.
    videoFormat = VideoFormatInfo{uint32_t(width), uint32_t(height)};

    const VideoPartSettings settings = PartSettings();
    const std::vector<std::string>& files = spool.Files();
    // First the parts, then their names: a video that stays in one part is written as base + ".dcm".
    std::vector<std::vector<std::string>> parts(1);
    uint64_t partBytes = 0;
    // A frame opens a new part when it would not fit, but only if the current part is non-empty,
    // so even an oversized single frame forms a part. After the frame is added, the part rule may
    // close the part. The last frame never opens a trailing empty part, and free memory is not
    // queried for it. With three frames and a close after frame 2, the parts are {f1,f2} and {f3}.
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
        // Builds the whole name list for one candidate number, so every part shares the same
        // numbered base.
        const std::string numbered = AddNameSuffix(videoPath, NameNumber(number));
        std::vector<std::string> names;
        // A single part gets index 0; several parts get 1-based indexes, so three parts are
        // numbered 1, 2 and 3.
        for (size_t p = 0; p < parts.size(); ++p)
            names.push_back(VideoPartPath(numbered, parts.size() == 1 ? 0 : int(p + 1)));
        return names;
    }, [&](const std::vector<std::string>& names) {
        // Joins the guard's notes for all names; a non-empty result means the names cannot be
        // used.
        std::string kept;
        const COutputGuard guard(OutputPlace::Beside);
        for (const std::string& output : names)
            if (std::string note = guard.CheckImport(videoPath, output); !note.empty())
                kept += (kept.empty() ? "" : "\n") + note;
        return kept;
    });
    if (!taken.note.empty()) ConsoleError(taken.note);
    // When the names are kept, nothing is written, the spooled frames are removed and the video is
    // reported as not converted.
    if (taken.kept) {
        spool.RemoveAll();
        PrintVideoResult(videoPath, false);
        return;
    }
    bool allWritten = true;
    for (size_t p = 0; p < parts.size(); ++p) {
        const std::string& output = taken.names[p];
        // errno is cleared so that the reason shown comes from this write and not from an earlier
        // call.
        errno = 0;
        const bool written = WriteDicomFromJpegFrames(parts[p], uint32_t(width), uint32_t(height), frameTimeMs, output,
                                                      videoPath);
        if (!written)
            ConsoleError("kestrova: could not save " + videoPath + " to " + output + ": " + SystemErrorText(errno));
        // Every part is attempted even after one fails; the video counts as converted only when
        // all parts are written.
        allWritten = written && allWritten;
    }
    // Removal waits until after the last part, because the parts list the spool's file paths.
    spool.RemoveAll();
    PrintVideoResult(videoPath, allWritten);
}

void MCBatchConvertVideoToDICOM::ConvertFilesWhole()
{
    // In this mode one settings value serves every video.
    const VideoPartSettings settings = PartSettings();
    for (const std::string& video : videos) {
        ConsoleWrite("Converting the file " + video + "...\r\n");
        VideoReadError error;
        const bool converted = ReadFramesMediaFoundation(video, quality, settings, error);
        // A failed read with error number 0 prints no note, only the result line.
        if (!converted && error.number != 0)
            ConsoleError(NotConvertedNote(video, VideoFailureText(error, nullptr)));
        PrintVideoResult(video, converted);
    }
}
