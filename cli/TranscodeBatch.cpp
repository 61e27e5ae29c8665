#include "cli/TranscodeBatch.h"

#include <cerrno>
#include <memory>
#include <string>

#include "cli/CollectDicomFiles.h"
#include "cli/Console.h"
#include "cli/DecodedFrames.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "cli/OutputNames.h"
#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/NestedPixelData.h"

namespace {

enum class Transcode { JpegBaseline, JpegLossless, Decompress, BigEndian, LittleEndian, Nema2, Part10 };

struct TranscodeTraits {
    const char* suffix;
    const char* word;  // of the line: " copied to " / " converted to " + word + " file successfully."
};

TranscodeTraits TraitsOf(Transcode kind)
{
    switch (kind) {
    case Transcode::JpegBaseline: return {"_jp", "compressed"};
    case Transcode::JpegLossless: return {"_jpl", "compressed"};
    case Transcode::Decompress: return {"_uc", "uncompressed"};
    case Transcode::BigEndian: return {"_be", "big endian"};
    case Transcode::LittleEndian: return {"_le", "little endian"};
    case Transcode::Nema2: return {"_n2", "NEMA 2"};
    case Transcode::Part10: return {"_p10", "DICOM 3 Part 10"};
    }
    return {"", ""};
}

void SetTransferSyntax(CDicomFile& file, const char* syntax)
{
    CDicomTag tag(0x0002, 0x0010, syntax);
    file.PutTag(&tag);
    // The encoders and the writer follow the flags; keep them in step with the new syntax.
    file.ApplyTransferSyntaxFlags();
}

// Offsets are measured on the elements as they will be written: the group lengths the writer keeps
// (all of them after the big-endian conversion) are brought up to date first.
void FixDirectoryOffsets(CDicomFile& file)
{
    std::vector<uint16_t> groups;
    for (std::size_t i = 0; i < file.GetTagCount(); ++i)
        if (groups.empty() || groups.back() != file.GetTagAt(i)->group)
            groups.push_back(file.GetTagAt(i)->group);
    for (uint16_t group : groups)
        file.UpdateGroupLength(group);
    file.FixDicomdirOffsets();
}

// The NEMA2 conversion labels decoded pixel data by its samples, as the image road writes it (RGB,
// ARGB). Stored frames are written as they are: YBR and CMYK samples keep their label.
void ConvertToNema2Keeping(CDicomFile& file, bool storedFrames)
{
    const CDicomTag* photometric = storedFrames ? file.FindTag(0x0028, 0x0004) : nullptr;
    std::unique_ptr<CDicomTag> kept(photometric ? new CDicomTag(*photometric) : nullptr);
    file.ConvertToNema2();
    if (kept)
        file.PutTag(kept.get());
}

FileOutcome Skip()
{
    return {};
}

// Loads, converts, re-encodes and saves one file; nothing is written unless every step worked.
// Pixel data goes the exact road wherever the target keeps every sample (native syntaxes, JPEG
// lossless): its stored frames, decoded at most, are written back; a lossy coding of colour deeper
// than 8 bits takes their top 8 stored bits there too. Other lossy codings, and the layouts JPEG
// lossless cannot code as they are (palette, four samples), go through images.
FileOutcome TranscodeFile(Transcode kind, int quality, const FileTask& task, const CollectedHeader& header)
{
    CDicomFile file;
    // Frames keep their stored grid: stretching them to square pixels would change the samples.
    file.applyPixelAspect = false;
    bool decode = kind != Transcode::Part10;

    // The endian, NEMA2 and Part 10 commands decide from the header alone whether the file needs them:
    // the header as the collection read it.
    if ((kind == Transcode::BigEndian && !header.littleEndian) ||
        (kind == Transcode::LittleEndian && header.littleEndian) ||
        (kind == Transcode::Part10 && header.hasPart10Header))
        return Skip();
    if (kind == Transcode::Nema2)
        decode = !(header.nativeTransferSyntax && header.littleEndian);

    if (!file.LoadFileEager(task.input, false))
        return {false, NotReadNote(task, file.readFailure.reason)};
    if ((kind == Transcode::JpegBaseline && file.IsJpegLossy()) ||
        (kind == Transcode::JpegLossless && file.IsJpegLossless()) ||
        (kind == Transcode::Decompress && file.IsNativeTransferSyntax()))
        return Skip();
    // A data set without pixel data has no frames to decode, whatever its image attributes say.
    if (file.PixelDataElement() == nullptr)
        decode = false;
    // Bit depths that contradict each other describe no frames to decode, as the full decode says too.
    if (decode && int16_t(file.bitsStored) > int16_t(file.bitsAllocated))
        return {false, NotDecodedNote(task, file)};
    // JPEG codes no sample narrower than a byte: such a file is named for that, before any decode.
    if (decode && file.bitsAllocated == 1 && (kind == Transcode::JpegBaseline || kind == Transcode::JpegLossless))
        return {false, UntakenSamplesNote(task, "1-bit samples, which JPEG cannot code")};

    const CDicomFile::StoredTarget target = kind == Transcode::JpegLossless   ? CDicomFile::StoredTarget::JpegLossless
                                            : kind == Transcode::JpegBaseline ? CDicomFile::StoredTarget::JpegBaseline
                                                                              : CDicomFile::StoredTarget::Native;
    const bool exact = decode && file.StoredFramesFit(target);
    // Writing the frames back would put black frames in place of the ones that did not decode.
    if (exact && !file.DecodeStoredFrames())
        return {false, NotDecodedNote(task, file)};
    if (!exact && decode) {
        file.dropPixelData = true;
        if ((file.numberOfFrames > 0 && !file.DecodeAllFrames()) || !AllFramesDecoded(file))
            return {false, NotDecodedNote(task, file)};
    }

    const std::string sourceSyntax = TransferSyntaxUid(file);

    switch (kind) {
    case Transcode::JpegBaseline:
        file.EnsurePart10Header();
        SetTransferSyntax(file, "1.2.840.10008.1.2.4.50");
        file.lossyQuality = static_cast<uint16_t>(quality);
        break;
    case Transcode::JpegLossless:
        file.EnsurePart10Header();
        SetTransferSyntax(file, "1.2.840.10008.1.2.4.70");
        break;
    case Transcode::Decompress:
        SetTransferSyntax(file, "1.2.840.10008.1.2.1");
        break;
    case Transcode::BigEndian:
        file.ConvertToBigEndian();
        break;
    case Transcode::LittleEndian:
        file.EnsurePart10Header();
        SetTransferSyntax(file, "1.2.840.10008.1.2.1");
        break;
    case Transcode::Nema2:
        ConvertToNema2Keeping(file, exact);
        break;
    case Transcode::Part10:
        file.EnsurePart10Header();
        break;
    }

    // A file whose pixel data cannot be built again is not written: saving it would lose its pixels.
    if (exact && !file.EncodeStoredFrames())
        return {false, NotEncodedNote(task)};
    if (!exact && decode && !file.frames.empty() && !file.EncodeImagesToPixelData(file.frames))
        return {false, NotEncodedNote(task)};
    // Pixel data inside sequences (icons) follows into the coding the main pixel data got.
    const std::size_t leftOut =
        decode ? RecodeNestedPixelData(file, sourceSyntax, TransferSyntaxUid(file), quality) : 0;
    // A DICOMDIR named as the target is converted too; its record offsets must follow the new layout.
    if (file.FindTag(0x0004, 0x1220) != nullptr)
        FixDirectoryOffsets(file);
    errno = 0;
    if (!file.SaveAs(task.output))
        return {false, NotSavedNote(task, file, errno)};
    return {true, leftOut ? NestedLeftOutNote(task, leftOut) : std::string()};
}

void RunTranscode(Transcode kind, std::vector<std::string>& fileList, const std::string& target, int recursive,
                  int replace, int quality)
{
    const TranscodeTraits traits = TraitsOf(kind);
    // Each file's header is read once, by the collection; the budget and the work take it from there.
    std::vector<CollectedHeader> headers;
    if (!CollectTargetFiles(fileList, target, recursive, DicomWalk::Main, &headers)) {
        fileList.clear();
        return;
    }
    std::vector<FileTask> tasks;
    tasks.reserve(fileList.size());
    for (const std::string& path : fileList)
        tasks.push_back({path, replace == 1 ? path : AddNameSuffix(path, traits.suffix)});

    const std::string ending =
        std::string(replace == 1 ? " converted to " : " copied to ") + traits.word + " file successfully.\r\n";
    // The runner hands the elements of tasks themselves: a task's place gives its header.
    const auto headerOf = [&](const FileTask& task) -> const CollectedHeader& { return headers[&task - tasks.data()]; };
    RunOutputTasks(
        tasks, OutputPlaceOf(replace),
        [&](const FileTask& task) { return TranscodeFile(kind, quality, task, headerOf(task)); },
        [&](const FileTask& task, const FileOutcome& outcome) { ReportFileOutcome(task, outcome, ending); },
        FileTaskBudget{[&](const FileTask& task) { return DecodedFileWorkingMemory(headerOf(task)); }, 0});
    fileList.clear();
}

}  // namespace

void RunJpegBaselineBatch(JpegBaselineJob& job)
{
    RunTranscode(Transcode::JpegBaseline, job.fileList, job.path, job.recursive, job.replace, job.quality);
}

void RunJpegLosslessBatch(FolderJob& job)
{
    RunTranscode(Transcode::JpegLossless, job.fileList, job.path, job.recursive, job.replace, 0);
}

void RunDecompressBatch(FolderJob& job)
{
    RunTranscode(Transcode::Decompress, job.fileList, job.path, job.recursive, job.replace, 0);
}

void RunBigEndianBatch(FolderJob& job)
{
    RunTranscode(Transcode::BigEndian, job.fileList, job.path, job.recursive, job.replace, 0);
}

void RunLittleEndianBatch(FolderJob& job)
{
    RunTranscode(Transcode::LittleEndian, job.fileList, job.path, job.recursive, job.replace, 0);
}

void RunNema2Batch(FolderJob& job)
{
    RunTranscode(Transcode::Nema2, job.fileList, job.path, job.recursive, job.replace, 0);
}

void RunPart10Batch(FolderJob& job)
{
    RunTranscode(Transcode::Part10, job.fileList, job.path, job.recursive, job.replace, 0);
}
