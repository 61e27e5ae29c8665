#include "cli/VideoExportBatch.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "cli/CollectDicomFiles.h"
#include "cli/DecodedFrames.h"
#include "cli/OutputNames.h"
#include "media/VideoFrameRendering.h"
#include "media/WmvWriter.h"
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

bool ExportWmv(const VideoExportJob& job, const std::string& path)
{
    CDicomFile file;
    if (!file.LoadFileEager(path, true) || !AllFramesDecoded(file) || file.frames.empty())
        return false;
    std::string title;
    file.GetFileTitle(title);
    WmvWriter writer;
    writer.fileName = VideoOutputPath(file.folder, title);
    writer.framesPerSecond = VideoFramesPerSecond(file.frameTime);
    writer.frameDuration = 10000000 / writer.framesPerSecond;
    writer.bitrate = kVideoBitrate;
    writer.bytesPerPixel = 3;

    {
        std::unique_ptr<Rgb24Bitmap> first = RenderVideoFrame(job, &file, 0);
        if (!first)
            return false;
        writer.width = int32_t(first->width);
        writer.height = int32_t(first->height);
    }
    if (writer.Open() != 0)
        return false;
    std::vector<uint8_t> packed;
    for (uint32_t index = 0; index < file.frames.size(); ++index) {
        std::unique_ptr<Rgb24Bitmap> picture = RenderVideoFrame(job, &file, index);
        // A frame that cannot be rendered, or not at the video's size, is left out.
        if (!picture || int32_t(picture->width) != writer.width || int32_t(picture->height) != writer.height)
            continue;
        PackRows(*picture, packed);
        if (writer.WriteFrame(packed.data()) < 0)
            return false;
    }
    return writer.Finish() == 0;
}

void RunVideoExportBatch(VideoExportJob& job)
{
    job.files.clear();
    if (!CollectTargetFiles(job.files, job.path, job.recursive))
        return;
    for (const std::string& path : job.files)
        if (ExportWmv(job, path))
            PrintFileLine(path, " converted successfully.\r\n");
    job.files.clear();
}
