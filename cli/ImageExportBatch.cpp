#include "cli/ImageExportBatch.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "cli/AllocatorSettings.h"
#include "cli/CollectDicomFiles.h"
#include "cli/DecodedFrames.h"
#include "cli/Console.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "cli/OutputGuard.h"
#include "cli/MCFileName.h"
#include "cli/OutputNames.h"
#include "cli/RunOutputNames.h"
#include "dataset/SafeFileWrite.h"
#include "imaging/ImageEncoders.h"
#include "imaging/MCBitmap.h"
#include "media/BurntInOverlay.h"
#include "media/FrameRendering.h"
#include "media/HtmlReport.h"
#include "media/Jpeg2000FileWriter.h"
#include "media/RawFrameWriter.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameByFrame.h"

namespace {

// The shared sequence of the picture and raw writers: `code` turns one frame into the bytes of its file.
// The file's frames are decoded and coded a few at a time, side by side, and written in frame order, each
// let go once coded. A file without frames is not a picture source and is passed over quietly, while a
// file that does not load or decode is named (no picture of a zero frame stands in for damaged data).
// A frame that does not decode, or whose picture cannot be coded or saved (no room, no right to write, a
// file-size limit), ends the file's export there, as the frames after it would meet the same: the frames
// in flight behind it are dropped unwritten, the pictures of the frames before it stay, each whole, and
// one note names the frame, why and the pictures written.
template <typename CodeFrame>
FileOutcome ExportFrames(const std::string& path, const char* extension, const ImageExportOutputs& outputs, CodeFrame code)
{
    const FileTask task{path, path};
    CDicomFile file;
    std::string refusal;
    switch (LoadExportSource(file, task, refusal)) {
    case ExportSource::Refused: return {false, refusal};
    case ExportSource::NoFrames: return {};
    case ExportSource::Ready: break;
    }
    const auto count = std::uint32_t(file.numberOfFrames);
    // Every picture's name is taken and checked before the first is written.
    const CRunOutputNames::Taken taken = outputs.names.TakeInTurn(outputs.index, path, [&](unsigned number) {
        std::vector<std::string> names;
        names.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            names.push_back(ExportFrameName(path, count, i, extension, number));
        return names;
    }, [&](const std::vector<std::string>& names) { return outputs.guard.CheckAll(path, names); });
    if (taken.kept) return {false, taken.note};
    struct CodedFrame {
        bool decoded = false;
        bool coded = false;
        int error = 0;  // of a frame not coded
        std::vector<std::uint8_t> bytes;
    };
    std::vector<bool> written(count, false);
    std::string stopped;  // the note of an export that ended before its last picture
    // Memory that runs out while a frame is decoded stops the export too: its line says which pictures
    // were written before, as for a frame that does not decode.
    try {
        ForEachDecodedFrame(
            file, count, FramesInFlight(FrameExportBytes(file.frameMemoryEstimate)),
            [&](std::uint32_t i, MCImage* image) {
                CodedFrame frame;
                frame.decoded = image != nullptr;
                errno = 0;
                try {
                    frame.coded = image && code(file, image, i, frame.bytes);
                } catch (const std::bad_alloc&) {
                    errno = ENOMEM;  // stops the export at this frame, as any picture not coded does
                }
                frame.error = frame.coded ? 0 : errno;
                return frame;
            },
            [&](std::uint32_t i, const CodedFrame& frame) {
                if (!stopped.empty()) return false;
                if (!frame.decoded) {
                    stopped = PartlyDecodedNote(task, file, i, taken.names, written, "pictures");
                    return false;
                }
                errno = frame.error;
                if (frame.coded && WriteBytesReplacing(taken.names[i], frame.bytes.data(), frame.bytes.size())) {
                    written[i] = true;
                    return true;
                }
                const int error = errno;
                const std::string why = frame.coded ? " could not be saved to " + taken.names[i] + ": " + SystemErrorText(error)
                                                    : " could not be coded as a picture" +
                                                          (error != 0 ? ": " + SystemErrorText(error) : std::string());
                stopped = count == 1 ? "kestrova: the picture of " + path + why
                                     : StoppedOutputsNote("kestrova: the pictures of " + path + " could not be written: frame " +
                                                              std::to_string(i + 1) + why,
                                                          taken.names, written, "pictures");
                return false;
            });
    } catch (const std::bad_alloc&) {
        stopped = StoppedOutputsNote("kestrova: the pictures of " + path + " could not be written: memory ran out",
                                     taken.names, written, "pictures");
    }
    return WithNoteFirst(stopped.empty() ? FileOutcome{true, {}} : FileOutcome{false, stopped}, taken.note);
}

FileOutcome ExportWithEncoder(const ImageExportJob& job, const std::string& path, const ImageExportOutputs& outputs,
                              const char* extension, const char* mimeType)
{
    const ImageEncoder* encoder = nullptr;
    FindImageEncoder(mimeType, &encoder);
    OverlayResources overlay;  // the file's, shared by its frames
    return ExportFrames(path, extension, outputs,
                        [&](CDicomFile& file, MCImage* image, std::uint32_t i, std::vector<std::uint8_t>& bytes) {
                            auto picture = RenderFrameBitmap(job, &file, image, i, &overlay);
                            return picture && encoder && encoder->encode(*picture, job.quality, bytes) && !bytes.empty();
                        });
}

FileOutcome ExportTiff(const ImageExportJob& job, const std::string& path, const ImageExportOutputs& outputs)
{
    return ExportWithEncoder(job, path, outputs, "tif", "image/tiff");
}

FileOutcome ExportJpeg(const ImageExportJob& job, const std::string& path, const ImageExportOutputs& outputs)
{
    return ExportWithEncoder(job, path, outputs, "jpg", "image/jpeg");
}

FileOutcome ExportBmp(const ImageExportJob& job, const std::string& path, const ImageExportOutputs& outputs)
{
    return ExportWithEncoder(job, path, outputs, "bmp", "image/bmp");
}

FileOutcome ExportPng(const ImageExportJob& job, const std::string& path, const ImageExportOutputs& outputs)
{
    return ExportWithEncoder(job, path, outputs, "png", "image/png");
}

FileOutcome ExportJpeg2000(const ImageExportJob& job, const std::string& path, const ImageExportOutputs& outputs)
{
    OverlayResources overlay;  // the file's, shared by its frames
    return ExportFrames(path, "jp2", outputs,
                        [&](CDicomFile& file, MCImage* image, std::uint32_t i, std::vector<std::uint8_t>& bytes) {
                            auto picture = RenderFrameBitmap(job, &file, image, i, &overlay);
                            if (!picture) return false;
                            MCBitmap dib(picture.get());
                            picture.reset();
                            return dib.dib != nullptr && CodeJpeg2000(job, &dib, bytes);
                        });
}

FileOutcome ExportRaw(const ImageExportJob& job, const std::string& path, const ImageExportOutputs& outputs)
{
    return ExportFrames(path, "raw", outputs,
                        [&](CDicomFile& file, MCImage* image, std::uint32_t i, std::vector<std::uint8_t>& bytes) {
                            return image->ConvertTo24Bit() != 0 && RawFrameSamples(job, &file, image, i, bytes);
                        });
}

FileOutcome ExportHtml(const ImageExportJob& job, const std::string& path, const ImageExportOutputs& outputs)
{
    MCFileName parts(path);
    const FileTask task{path, parts.GetFolder() + parts.GetFileName() + ".html"};
    if (std::string note = outputs.guard.Check(path, task.output); !note.empty()) return {false, std::move(note)};
    CDicomFile file;
    // The page lists the pixel data element too, which the decoding load would drop once the frames
    // are images: read the data set first, then decode with the element kept.
    if (!file.LoadFile(path, false)) return {false, NotReadNote(task, file.readFailure.reason)};
    if (std::string note = ReadHeaderNote(path, file); !note.empty()) return {false, std::move(note)};
    file.dropPixelData = false;
    if ((file.numberOfFrames > 0 && !file.DecodeAllFrames()) || !AllFramesDecoded(file))
        return {false, NotDecodedNote(task, file)};
    errno = 0;
    if (!WriteHtmlReport(job, parts.GetFolder(), parts.GetFileName(), &file)) return {false, NotSavedNote(task, errno)};
    return {true, {}};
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
                            const char* extension, unsigned number)
{
    std::string name = DotlessOutputBase(dicomPath) + NameNumber(number);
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
    FixFrameAllocatorThresholds();
    // Each file's header is read once, by the collection; the budget takes its sizes from there.
    std::vector<CollectedHeader> headers;
    if (!CollectTargetFiles(job.files, job.target, job.recursive, DicomWalk::Main, &headers)) {
        job.files.clear();
        return;
    }
    const ImageExportWriter writer = FindImageExportWriter(job.format);
    std::vector<FileTask> tasks;
    tasks.reserve(job.files.size());
    for (const std::string& path : job.files) tasks.push_back({path, OutputKey(job, path)});
    const COutputGuard guard(job.files, OutputPlace::Beside);
    CRunOutputNames names;
    // The page holds every frame of its file at once; the pictures take a few frames at a time.
    const auto workingMemory = [&](const FileTask& task) {
        const CollectedHeader& header = headers[static_cast<std::size_t>(&task - tasks.data())];
        return job.format == ImageExportFormat::Html ? DecodedFileWorkingMemory(header)
                                                     : FrameExportWorkingMemory(header);
    };
    RunFileTasks(
        tasks,
        [&](const FileTask& task) {
            const ImageExportOutputs outputs{guard, names, static_cast<std::size_t>(&task - tasks.data())};
            // The files after this one wait for its turn: it ends on every way out.
            struct TurnEnd {
                const ImageExportOutputs& outputs;
                ~TurnEnd() { outputs.names.EndTurn(outputs.index); }
            } turnEnd{outputs};
            return writer != nullptr ? writer(job, task.input, outputs) : FileOutcome{};
        },
        [](const FileTask& task, const FileOutcome& outcome) {
            ReportFileOutcome(task, outcome, " converted successfully.\r\n");
        },
        FileTaskBudget{workingMemory, 0});
    job.files.clear();
}
