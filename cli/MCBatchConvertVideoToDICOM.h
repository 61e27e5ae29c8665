#pragma once
// The video import ("-v"): every video of a folder (and of its sub-folders for "-f") becomes DICOM
// multi-frame files with JPEG Baseline frames beside it, one per video or numbered parts when memory (or
// the size limit) is short.

#include <string>
#include <vector>

#include "cli/RunOutputNames.h"
#include "media/VideoFrameReader.h"
#include "media/VideoPartRule.h"

class MCBatchConvertVideoToDICOM {
public:
    MCBatchConvertVideoToDICOM(const std::string& folder, int recursive, int quality);
    virtual ~MCBatchConvertVideoToDICOM() = default;

    // The whole action: the walk, then each video with its "Converting the file ..." line and its result.
    void Run();
    // Appends the full path of every video of the folder: its ".mp4", ".wmv", ".mpg", ".mpeg" and ".avi"
    // regular files (extensions in any case), pattern by pattern, names in byte order; then, when
    // recursive, its sub-folders depth first. A link to a folder is not followed; the current folder is
    // not changed.
    void CollectVideoFiles(const std::string& folder, int recursive);
    // The spooled mode for one video.
    void ConvertVideoInParts(const std::string& videoPath);
    // The in-memory mode for every listed video.
    void ConvertFilesWhole();

    std::string tempFolder;           // where the frame spools are made
    std::vector<std::string> videos;  // full paths, in walk order
    VideoFormatInfo videoFormat;      // frame size of the current video
    std::string folder;
    int recursive = 0;
    int quality = 96;
    int sizeLimitFlag = 0;
    uint32_t sizeLimit = 0;           // MiB
    int inMemoryMode = 0;
    // The memory query of the part rule.
    std::function<std::optional<uint64_t>()> freeMemory = AvailableMemoryBytes;

private:
    VideoPartSettings PartSettings() const;

    CRunOutputNames outputNames_;  // the files this object's videos are written to
};
