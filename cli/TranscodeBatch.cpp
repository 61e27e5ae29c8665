#include "cli/TranscodeBatch.h"

#include <cerrno>
#include <string>

#include "cli/CollectDicomFiles.h"
#include "cli/Console.h"
#include "cli/DecodedFrames.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "cli/OutputNames.h"
#include "cli/PixelDataRecoding.h"
#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameCodecs.h"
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

FileOutcome Skip()
{
    return {};
}

// The transfer syntax a command writes its files in (empty for the NEMA2 data set, which has no meta
// group).
std::string TargetSyntaxOf(Transcode kind)
{
    switch (kind) {
    case Transcode::JpegBaseline: return "1.2.840.10008.1.2.4.50";
    case Transcode::JpegLossless: return "1.2.840.10008.1.2.4.70";
    case Transcode::BigEndian: return "1.2.840.10008.1.2.2";
    case Transcode::Nema2: return "";
    default: return "1.2.840.10008.1.2.1";
    }
}

// Loads, converts, re-encodes and saves one file; nothing is written unless every step worked. The pixel
// data goes the road the transfer-syntax rows of modify take too (PixelDataRecoding).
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
    // A syntax no coding here knows (Deflated Image Frame Compression, the video syntaxes) counts as
    // native by its label, but fragments are no uncompressed samples: "-u" names such a file below.
    if ((kind == Transcode::JpegBaseline && file.IsJpegLossy()) ||
        (kind == Transcode::JpegLossless && file.IsJpegLossless()) ||
        (kind == Transcode::Decompress && file.IsNativeTransferSyntax() && !HoldsUndecodableCoding(file)))
        return Skip();
    if (std::string note = ReadHeaderNote(task.input, file); !note.empty())
        return {false, note};
    // The roads that carry the pixel data as read would write coded bytes no decoder here reads: under
    // the NEMA2 encoding, which names native data, or under a new Part 10 header.
    if (!decode && HoldsUndecodableCoding(file))
        return {false, NotDecodedNote(task)};
    PixelDataRecoding recoding;
    if (decode)
        if (std::string note = recoding.Decode(file, TargetSyntaxOf(kind), task); !note.empty())
            return {false, note};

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
        recoding.ConvertToNema2(file);
        break;
    case Transcode::Part10:
        file.EnsurePart10Header();
        break;
    }

    if (std::string note = FloatPixelDataNote(file, task); !note.empty())
        return {false, note};
    if (decode)
        if (std::string note = recoding.Encode(file, task); !note.empty())
            return {false, note};
    // Pixel data inside sequences (icons) follows into the coding the main pixel data got.
    const std::size_t leftOut =
        decode ? RecodeNestedPixelData(file, sourceSyntax, TransferSyntaxUid(file), quality) : 0;
    // A DICOMDIR named as the target is converted too; its record offsets must follow the new layout.
    if (file.FindTag(0x0004, 0x1220) != nullptr)
        FixDirectoryOffsets(file);
    errno = 0;
    if (!file.SaveAs(task.output))
        return {false, NotSavedNote(task, file, errno)};
    return {true, RecodedFileNotes(task, file, leftOut)};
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
