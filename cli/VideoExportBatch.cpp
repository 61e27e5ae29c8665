#include "cli/VideoExportBatch.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "cli/AllocatorSettings.h"
#include "cli/CollectDicomFiles.h"
#include "cli/DecodedFrames.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "cli/RunOutputNames.h"
#include "media/BurntInOverlay.h"
#include "media/FfmpegLibraries.h"
#include "media/VideoFrameRendering.h"
#include "media/WmvWriter.h"

extern "C" {
#include <libavutil/error.h>
}
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameByFrame.h"

namespace {

constexpr uint32_t kVideoBitrate = 4000000;

// The rows of a rendered picture without the padding at their ends, as the writer takes them.
void PackRows(const Rgb24Bitmap& picture, PixelBuffer& packed)
{
    const size_t rowBytes = size_t(picture.width) * 3;
    packed.resize(rowBytes * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y)
        std::memcpy(packed.data() + y * rowBytes, picture.Row(y), rowBytes);
}

// One frame as it goes into the video: its picture's rows, packed.
struct VideoFrame {
    bool decoded = false;
    bool tooSmall = false;  // an image of one row or column
    bool rendered = false;
    int32_t width = 0;
    int32_t height = 0;
    PixelBuffer rows;
};

VideoFrame RenderedVideoFrame(const VideoExportJob& job, const CDicomFile& file, const MCImage* image, uint32_t index,
                              OverlayResources& overlay)
{
    VideoFrame frame;
    if (!image) return frame;
    frame.decoded = true;
    frame.tooSmall = image->bitmap && (image->bitmap->width < 2 || image->bitmap->height < 2);
    if (const std::unique_ptr<Rgb24Bitmap> picture = RenderVideoFrame(job, &file, image, index, &overlay)) {
        frame.rendered = true;
        frame.width = int32_t(picture->width);
        frame.height = int32_t(picture->height);
        // Rows without padding are taken as they are.
        if (picture->stride == uint64_t(picture->width) * 3)
            frame.rows = std::move(picture->pixels);
        else
            PackRows(*picture, frame.rows);
    }
    return frame;
}

// The video of a loaded file, under the writer's name. The frames are decoded and rendered a few at a
// time, side by side, while the writer codes the ones before them in order; a frame that does not decode
// ends the export, and the unfinished video goes with the writer.
FileOutcome WriteWmv(const VideoExportJob& job, CDicomFile& file, WmvWriter& writer, const FileTask& task)
{
    const std::string& path = task.input;
    writer.framesPerSecond = VideoFramesPerSecond(file.frameTime);
    writer.frameDuration = 10000000 / writer.framesPerSecond;
    writer.bitrate = kVideoBitrate;
    writer.bytesPerPixel = 3;

    std::optional<FileOutcome> ended;  // the outcome of an export that ended before the last frame
    const auto end = [&ended](FileOutcome outcome) {
        ended = std::move(outcome);
        return false;
    };
    const auto count = uint32_t(file.numberOfFrames);
    OverlayResources overlay;  // the file's, shared by its frames
    ForEachDecodedFrame(
        file, count, FramesInFlight(FrameExportBytes(file.frameMemoryEstimate)),
        [&](uint32_t index, const MCImage* image) { return RenderedVideoFrame(job, file, image, index, overlay); },
        [&](uint32_t index, const VideoFrame& frame) {
            if (ended) return false;
            if (!frame.decoded) {
                const std::string changed = ChangedWhileReadNote(task, file, index);
                return end({false, changed.empty() ? NotDecodedNote(task, file) : changed + "; no video was written"});
            }
            if (index == 0) {
                // The video takes even sizes: an image of one row or column has no frame to give.
                if (frame.tooSmall)
                    return end({false, "kestrova: " + path + " is too small for a video frame; no video was written"});
                if (!frame.rendered)
                    return end({false, "kestrova: the first frame of " + path + " could not be rendered; no video was written"});
                writer.width = frame.width;
                writer.height = frame.height;
                errno = 0;
                if (const int failure = writer.Open(); failure != 0) {
                    if (std::string why; !VideoLibrariesAvailable(&why))
                        return end({false, "kestrova: no video was written for " + path +
                                               ": the video libraries could not be loaded: " + why});
                    return end({false, NotSavedNote(task, failure < 0 ? AVUNERROR(failure) : errno)});
                }
            }
            // A frame that cannot be rendered, or not at the video's size, is left out.
            if (!frame.rendered || frame.width != writer.width || frame.height != writer.height) return true;
            if (const int failure = writer.WriteFrame(frame.rows.data()); failure < 0)
                return end({false, NotSavedNote(task, AVUNERROR(failure))});
            return true;
        });
    if (ended) return std::move(*ended);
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

std::string VideoOutputOf(const std::string& path)
{
    CDicomFile named;
    named.SetFilePath(path);
    std::string title;
    named.GetFileTitle(title);
    return VideoOutputPath(named.folder, title);
}

FileOutcome ExportWmv(const VideoExportJob& job, const std::string& path, const COutputGuard& guard,
                      CRunOutputNames& names, std::size_t index)
{
    FileTask task{path, path};
    CDicomFile file;
    std::string refusal;
    switch (LoadExportSource(file, task, refusal)) {
    case ExportSource::Refused: return {false, refusal};
    case ExportSource::NoFrames: return {};  // no video source
    case ExportSource::Ready: break;
    }
    std::string title;
    file.GetFileTitle(title);
    const std::string video = VideoOutputPath(file.folder, title);
    const CRunOutputNames::Taken taken = names.TakeInTurn(
        index, path, [&video](unsigned number) { return std::vector<std::string>{AddNameSuffix(video, NameNumber(number))}; },
        [&](const std::vector<std::string>& output) { return guard.Check(path, output.front()); });
    if (taken.kept) return {false, taken.note};
    WmvWriter writer;
    writer.fileName = task.output = taken.names.front();
    FileOutcome outcome = WriteWmv(job, file, writer, task);
    return WithNoteFirst(std::move(outcome), taken.note);
}

void RunVideoExportBatch(VideoExportJob& job)
{
    FixFrameAllocatorThresholds();
    job.files.clear();
    // Each file's header is read once, by the collection; the budget takes its sizes from there.
    std::vector<CollectedHeader> headers;
    if (!CollectTargetFiles(job.files, job.path, job.recursive, DicomWalk::Main, &headers)) {
        job.files.clear();
        return;
    }
    std::vector<FileTask> tasks;
    tasks.reserve(job.files.size());
    // Two files whose videos would share a name are not written at once.
    for (const std::string& path : job.files) tasks.push_back({path, VideoOutputOf(path)});
    const COutputGuard guard(job.files, OutputPlace::Beside);
    CRunOutputNames names;
    RunFileTasks(
        tasks,
        [&](const FileTask& task) {
            const auto index = static_cast<std::size_t>(&task - tasks.data());
            // The files after this one wait for its turn: it ends on every way out.
            struct TurnEnd {
                CRunOutputNames& names;
                std::size_t index;
                ~TurnEnd() { names.EndTurn(index); }
            } turnEnd{names, index};
            return ExportWmv(job, task.input, guard, names, index);
        },
        [](const FileTask& task, const FileOutcome& outcome) {
            ReportFileOutcome(task, outcome, " converted successfully.\r\n");
        },
        FileTaskBudget{[&](const FileTask& task) {
                           return FrameExportWorkingMemory(headers[static_cast<std::size_t>(&task - tasks.data())]);
                       },
                       0});
    job.files.clear();
}
