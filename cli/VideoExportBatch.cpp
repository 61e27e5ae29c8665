#include "cli/VideoExportBatch.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/CollectDicomFiles.h"
#include "cli/DecodedFrames.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "cli/RunOutputNames.h"
#include "media/VideoFrameRendering.h"
#include "media/WmvWriter.h"

extern "C" {
#include <libavutil/error.h>
}
#include "pixeldata/DicomFile.h"

namespace {

constexpr uint32_t kVideoBitrate = 4000000;

// The rows of a rendered picture without the padding at their ends, as the writer takes them.
void PackRows(const Rgb24Bitmap& picture, std::vector<uint8_t>& packed)
{
    const size_t rowBytes = size_t(picture.width) * 3;
    packed.resize(rowBytes * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y)
        std::memcpy(packed.data() + y * rowBytes, picture.Row(y), rowBytes);
}

// The video of a loaded file, under the writer's name.
FileOutcome WriteWmv(const VideoExportJob& job, CDicomFile& file, WmvWriter& writer, const FileTask& task)
{
    const std::string& path = task.input;
    writer.framesPerSecond = VideoFramesPerSecond(file.frameTime);
    writer.frameDuration = 10000000 / writer.framesPerSecond;
    writer.bitrate = kVideoBitrate;
    writer.bytesPerPixel = 3;

    {
        // The video takes even sizes: an image of one row or column has no frame to give.
        const MCImage* image = file.GetFrame(0);
        if (image && image->bitmap && (image->bitmap->width < 2 || image->bitmap->height < 2))
            return {false, "kestrova: " + path + " is too small for a video frame; no video was written"};
        std::unique_ptr<Rgb24Bitmap> first = RenderVideoFrame(job, &file, 0);
        if (!first) return {false, "kestrova: the first frame of " + path + " could not be rendered; no video was written"};
        writer.width = int32_t(first->width);
        writer.height = int32_t(first->height);
    }
    errno = 0;
    if (const int failure = writer.Open(); failure != 0)
        return {false, NotSavedNote(task, failure < 0 ? AVUNERROR(failure) : errno)};
    std::vector<uint8_t> packed;
    for (uint32_t index = 0; index < file.frames.size(); ++index) {
        std::unique_ptr<Rgb24Bitmap> picture = RenderVideoFrame(job, &file, index);
        // A frame that cannot be rendered, or not at the video's size, is left out.
        if (!picture || int32_t(picture->width) != writer.width || int32_t(picture->height) != writer.height)
            continue;
        PackRows(*picture, packed);
        if (const int failure = writer.WriteFrame(packed.data()); failure < 0)
            return {false, NotSavedNote(task, AVUNERROR(failure))};
    }
    if (const int failure = writer.Finish(); failure != 0)
        return {false, NotSavedNote(task, failure < 0 ? AVUNERROR(failure) : errno)};
    return {true, {}};
}

}  // namespace

std::string VideoOutputPath(const std::string& folder, std::string title)
{
    for (char& c : title)
        if (std::strchr("^\\/:<>*\"'?|", c) != nullptr && c != '\0')
            c = ' ';
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!title.empty() && space(title.back()))
        title.pop_back();
    size_t start = 0;
    while (start < title.size() && space(title[start]))
        ++start;
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path + title.substr(start) + ".wmv";
}

FileOutcome ExportWmv(const VideoExportJob& job, const std::string& path, const COutputGuard& guard,
                      CRunOutputNames& names)
{
    FileTask task{path, path};
    CDicomFile file;
    if (!file.LoadFileEager(path, true)) return {false, NotReadNote(task, file.readFailure.reason)};
    if (!AllFramesDecoded(file)) return {false, NotDecodedNote(task)};
    // A file without frames is no video source.
    if (file.frames.empty()) return {};
    std::string title;
    file.GetFileTitle(title);
    const std::string video = VideoOutputPath(file.folder, title);
    const CRunOutputNames::Taken taken = names.Take(
        path, [&video](unsigned number) { return std::vector<std::string>{AddNameSuffix(video, NameNumber(number))}; },
        [&](const std::vector<std::string>& output) { return guard.Check(path, output.front()); });
    if (taken.kept) return {false, taken.note};
    WmvWriter writer;
    writer.fileName = task.output = taken.names.front();
    FileOutcome outcome = WriteWmv(job, file, writer, task);
    return WithNoteFirst(std::move(outcome), taken.note);
}

void RunVideoExportBatch(VideoExportJob& job)
{
    job.files.clear();
    if (!CollectTargetFiles(job.files, job.path, job.recursive))
        return;
    const COutputGuard guard(job.files, OutputPlace::Beside);
    CRunOutputNames names;
    for (const std::string& path : job.files)
        ReportFileOutcome({path, path}, ExportWmv(job, path, guard, names), " converted successfully.\r\n");
    job.files.clear();
}
