#include "cli/ImageExportBatch.h"

#include <cstdio>

#include "cli/CollectDicomFiles.h"
#include "cli/DecodedFrames.h"
#include "cli/FileTaskRunner.h"
#include "cli/MCFileName.h"
#include "cli/OutputNames.h"
#include "imaging/ImageEncoders.h"
#include "imaging/MCBitmap.h"
#include "media/FrameRendering.h"
#include "media/HtmlReport.h"
#include "media/Jpeg2000FileWriter.h"
#include "media/RawFrameWriter.h"
#include "pixeldata/DicomFile.h"

namespace {

// Loads the file with every frame decoded; false when it does not load, a frame does not decode (no
// picture of a zero frame standing in for damaged data) or, unless frames may be missing, it holds none.
bool LoadForExport(CDicomFile& file, const std::string& path, bool framesNeeded)
{
    if (!file.LoadFileEager(path, true) || !AllFramesDecoded(file)) return false;
    return !framesNeeded || !file.frames.empty();
}

// The shared sequence of the picture and raw writers: `write` puts out one frame under its name.
template <typename WriteFrame>
bool ExportFrames(const std::string& path, const char* extension, WriteFrame write)
{
    CDicomFile file;
    if (!LoadForExport(file, path, true)) return false;
    const auto count = std::uint32_t(file.frames.size());
    bool any = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        MCImage* image = file.GetFrame(i);
        if (!image) continue;
        if (write(file, image, i, ExportFrameName(path, count, i, extension))) any = true;
    }
    return any;
}

bool ExportWithEncoder(const ImageExportJob& job, const std::string& path, const char* extension,
                       const char* mimeType)
{
    return ExportFrames(path, extension, [&](CDicomFile& file, MCImage* image, std::uint32_t i, const std::string& out) {
        auto picture = RenderFrameBitmap(job, &file, image, i);
        const ImageEncoder* encoder = nullptr;
        if (!picture || FindImageEncoder(mimeType, &encoder) < 0) return false;
        return SaveImageFile(*picture, out, *encoder, job.quality);
    });
}

bool ExportTiff(const ImageExportJob& job, const std::string& path)
{
    return ExportWithEncoder(job, path, "tif", "image/tiff");
}

bool ExportJpeg(const ImageExportJob& job, const std::string& path)
{
    return ExportWithEncoder(job, path, "jpg", "image/jpeg");
}

bool ExportBmp(const ImageExportJob& job, const std::string& path)
{
    return ExportWithEncoder(job, path, "bmp", "image/bmp");
}

bool ExportPng(const ImageExportJob& job, const std::string& path)
{
    return ExportWithEncoder(job, path, "png", "image/png");
}

bool ExportJpeg2000(const ImageExportJob& job, const std::string& path)
{
    return ExportFrames(path, "jp2", [&](CDicomFile& file, MCImage* image, std::uint32_t i, const std::string& out) {
        auto picture = RenderFrameBitmap(job, &file, image, i);
        if (!picture) return false;
        MCBitmap dib(picture.get());
        picture.reset();
        return dib.dib != nullptr && SaveJpeg2000(job, out, &dib);
    });
}

bool ExportRaw(const ImageExportJob& job, const std::string& path)
{
    return ExportFrames(path, "raw", [&](CDicomFile& file, MCImage* image, std::uint32_t i, const std::string& out) {
        return image->ConvertTo24Bit() != 0 && WriteRawFrame(job, out, &file, image, i);
    });
}

bool ExportHtml(const ImageExportJob& job, const std::string& path)
{
    MCFileName parts(path);
    CDicomFile file;
    // The page lists the pixel data element too, which the decoding load would drop once the frames
    // are images: read the data set first, then decode with the element kept.
    if (!file.LoadFile(path, false)) return false;
    file.dropPixelData = false;
    if (file.numberOfFrames > 0 && !file.DecodeAllFrames()) return false;
    if (!AllFramesDecoded(file)) return false;
    return WriteHtmlReport(job, parts.GetFolder(), parts.GetFileName(), &file);
}

// What two files must not write at once: the base their pictures are named from (or the page).
std::string OutputKey(const ImageExportJob& job, const std::string& path)
{
    if (job.format == ImageExportFormat::Html) {
        MCFileName parts(path);
        return parts.GetFolder() + parts.GetFileName() + ".html";
    }
    return DotlessOutputBase(path);
}

}  // namespace

std::string ExportFrameName(const std::string& dicomPath, std::uint32_t frameCount, std::uint32_t index,
                            const char* extension)
{
    std::string name = DotlessOutputBase(dicomPath);
    if (frameCount >= 2) {
        char number[16];
        std::snprintf(number, sizeof number, "_%04u", unsigned(index) + 1);
        name += number;
    }
    return name + "." + extension;
}

ImageExportWriter FindImageExportWriter(int format)
{
    switch (format) {
    case ImageExportFormat::Tiff: return ExportTiff;
    case ImageExportFormat::Jpeg: return ExportJpeg;
    case ImageExportFormat::Jpeg2000: return ExportJpeg2000;
    case ImageExportFormat::Bmp: return ExportBmp;
    case ImageExportFormat::Png: return ExportPng;
    case ImageExportFormat::Html: return ExportHtml;
    case ImageExportFormat::Raw: return ExportRaw;
    default: return nullptr;
    }
}

void RunImageExportBatch(ImageExportJob& job)
{
    if (!CollectTargetFiles(job.files, job.target, job.recursive)) {
        job.files.clear();
        return;
    }
    const ImageExportWriter writer = FindImageExportWriter(job.format);
    std::vector<FileTask> tasks;
    tasks.reserve(job.files.size());
    for (const std::string& path : job.files) tasks.push_back({path, OutputKey(job, path)});
    RunFileTasks(
        tasks,
        [&job, writer](const FileTask& task) {
            FileOutcome outcome;
            outcome.written = writer != nullptr && writer(job, task.input);
            return outcome;
        },
        [](const FileTask& task, const FileOutcome& outcome) {
            ReportFileOutcome(task, outcome, " converted successfully.\r\n");
        });
    job.files.clear();
}
