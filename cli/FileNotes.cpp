/*
 * Builds the standard-error notes the file-rewriting commands print when an input is passed over,
 * not written, or only partly written; every note starts with "kestrova: " and names the input.
 * Notes that depend on the file ask the CDicomFile (its coding, header agreement, video stream,
 * pixel element's change flag, save refusal) and fall back to plain wording when these report
 * nothing. An empty string means "no note", so callers test for it before printing. Only
 * ReportUnenterableFolder and ReportPassedOver print; the rest only build text.
 */
#include "cli/FileNotes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/Console.h"
#include "cli/FileTaskRunner.h"
#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameCodecs.h"
#include "pixeldata/PixelHeaderAgreement.h"

std::string NotLoadedText(const std::string& reason)
{
    // The ": reason" part is added only for a non-empty reason, so an empty reason leaves the bare
    // phrase with no dangling colon.
    return "could not be loaded as a DICOM file" + (reason.empty() ? "" : ": " + reason);
}

std::string NotReadNote(const FileTask& task, const std::string& reason)
{
    return "kestrova: " + task.input + " " + NotLoadedText(reason) + "; the file was not written";
}

std::string PassedOverNote(const std::string& path, const std::string& reason)
{
    return "kestrova: " + path + " was passed over: " + reason;
}

void ReportUnenterableFolder(const std::string& folder)
{
    struct stat info {};
    // A path that cannot be stat'ed, or that is not a folder, gets no note here; only an existing
    // folder is tested further.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    // A folder needs both read (to list) and search (to enter) permission; errno is read as the
    // note's argument, right after access set it.
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        ConsoleError(PassedOverNote(folder, SystemErrorText(errno)));
}

void ReportPassedOver(const std::vector<PassedOver>& entries)
{
    for (const PassedOver& entry : entries)
        ConsoleError(PassedOverNote(entry.path, entry.reason));
}

std::string NotImageNote(const FileTask& task, const char* action)
{
    return "kestrova: " + task.input + " is not an image file; it was not " + action;
}

std::string NotDecodedNote(const FileTask& task)
{
    return "kestrova: the pixel data of " + task.input + " could not be decoded; the file was not written";
}

namespace {

// "could not be decoded: no decoder here reads its coding (UID)", or empty for a coding read here.
std::string NoDecoderText(const CDicomFile& file)
{
    // The empty result doubles as "this coding is read here", which NotDecodedNote and
    // UndecodableCodingText both test.
    if (!HoldsUndecodableCoding(file)) return {};
    return "could not be decoded: no decoder here reads its coding (" + file.StoredTransferSyntax() + ")";
}

}  // namespace

std::string UndecodableCodingText(const CDicomFile& file)
{
    const std::string text = NoDecoderText(file);
    // The prefix is added only to a non-empty text, so an empty result still means the coding is
    // readable.
    return text.empty() ? text : "its pixel data " + text;
}

std::string NotDecodedNote(const FileTask& task, const CDicomFile& file)
{
    // A video or deflated frames are no damage: the line names the coding, so no one looks for a fault.
    if (const std::string text = NoDecoderText(file); !text.empty())
        return "kestrova: the pixel data of " + task.input + " " + text + "; the file was not written";
    // Reasons are tried in order: an unreadable coding first, then a header that contradicts the
    // pixel data, and only then the plain note.
    const std::string why = PixelDataContradiction(file);
    return why.empty() ? NotDecodedNote(task) : HeaderContradictionNote(task.input, why);
}

std::string UntakenSamplesNote(const FileTask& task, const std::string& what)
{
    return "kestrova: the pixel data of " + task.input + " holds " + what + "; the file was not written";
}

std::string HeaderContradictionNote(const std::string& input, const std::string& why, const std::string& consequence)
{
    return "kestrova: the header of " + input + " does not describe its pixel data: " + why + "; " + consequence;
}

std::string ReadHeaderNote(const std::string& input, const CDicomFile& file, const std::string& consequence,
                           CodedFrameSize size)
{
    const std::string why = PixelDataContradiction(file, size);
    // An empty contradiction gives an empty note, which callers take as "the header agrees, go
    // on".
    return why.empty() ? std::string() : HeaderContradictionNote(input, why, consequence);
}

uint32_t ClaimedFrameCount(const CDicomFile& file)
{
    const CDicomTag* count = file.FindTag(0x0028, 0x0008);
    // Example: Number of Frames absent gives 0 and then 1; a value of -3 also gives 1; 12 stays
    // 12.
    const int32_t value = count != nullptr ? count->GetInt() : 0;
    return value > 0 ? uint32_t(value) : 1;
}

std::string VideoFramesChangedNote(const FileTask& task, const CDicomFile& file, uint32_t framesAsRead)
{
    if (!HoldsVideoStream(file)) return {};
    const uint32_t claimed = ClaimedFrameCount(file);
    // Example: the header claims 10 frames but the stream was read with 12, so the note reports 10
    // against 12 and says the file was not written.
    return claimed == framesAsRead ? std::string() : HeaderContradictionNote(task.input, FramesClaimedText(claimed, framesAsRead));
}

std::string WrittenOutputRuns(const std::vector<std::string>& outputs, const std::vector<bool>& written)
{
    std::string list;
    for (std::size_t i = 0; i < outputs.size() && i < written.size(); ++i) {
        // Unwritten entries are skipped, and so is any written entry that continues a run, so each
        // run is handled once, at its first entry.
        if (!written[i] || (i > 0 && written[i - 1])) continue;
        // The run is extended while the next entry is written; both sizes bound it, so vectors of
        // unequal length stop at the shorter.
        std::size_t last = i;
        while (last + 1 < outputs.size() && last + 1 < written.size() && written[last + 1]) ++last;
        // Example: outputs a, b, c, d, e written as yes, yes, yes, no, yes give "a to c, e".
        list += (list.empty() ? "" : ", ") + outputs[i] + (last > i ? " to " + outputs[last] : "");
    }
    return list;
}

std::string StoppedOutputsNote(const std::string& why, const std::vector<std::string>& outputs,
                               const std::vector<bool>& written, const char* what)
{
    const std::string list = WrittenOutputRuns(outputs, written);
    if (list.empty()) return why + "; none of its " + what + " was written";
    // The total is outputs.size(), the whole set, not only the entries that written covers.
    return why + "; of its " + std::to_string(outputs.size()) + " " + what + " only " + list + " were written";
}

std::string ChangedWhileReadNote(const FileTask& task, const CDicomFile& file, uint32_t frame)
{
    const CDicomTag7FE0* pixels = file.PixelDataElement();
    if (!pixels || !pixels->FramesFileChanged()) return {};
    // The frame is 0-based but shown 1-based: frame 0 is reported as "frame 1".
    return "kestrova: " + task.input + " changed while it was read: frame " + std::to_string(frame + 1) +
           " was not read from it";
}

std::string PartlyDecodedNote(const FileTask& task, const CDicomFile& file, uint32_t frame,
                              const std::vector<std::string>& outputs, const std::vector<bool>& written,
                              const char* what)
{
    std::string why = ChangedWhileReadNote(task, file, frame);
    // A file that changed while read is reported as such; the decode failure is named only when
    // the file did not change.
    if (why.empty())
        why = "kestrova: the pixel data of " + task.input + " could not be decoded: frame " + std::to_string(frame + 1) +
              " does not decode";
    return StoppedOutputsNote(why, outputs, written, what);
}

std::string NotSafelyAnonymisedNote(const FileTask& task)
{
    return "kestrova: " + task.input +
           " could not be anonymised safely: a value that begins with an item is not a well-formed item list; "
           "the file was not written";
}

std::string NotEncodedNote(const FileTask& task)
{
    return "kestrova: the pixel data of " + task.input + " could not be encoded; the file was not written";
}

std::string NestedLeftOutNote(const FileTask& task, std::size_t count)
{
    return "kestrova: " + std::to_string(count) + " item(s) of pixel data inside a sequence of " + task.input +
           " could not be decoded or coded and were left out of " + task.output;
}

std::string SignedCodedLosslessNote(const FileTask& task)
{
    return "kestrova: the signed samples of " + task.input +
           " would come back at the other end of their range in lossy JPEG; its pixel data was coded lossless "
           "(1.2.840.10008.1.2.4.70) instead";
}

std::string RecodedFileNotes(const FileTask& task, const CDicomFile& file, std::size_t leftOut)
{
    std::string notes = file.signedSamplesCodedLossless ? SignedCodedLosslessNote(task) : std::string();
    if (leftOut != 0) {
        // A newline goes in only between two notes, so the result never starts or ends with a
        // blank line.
        if (!notes.empty()) notes += '\n';
        notes += NestedLeftOutNote(task, leftOut);
    }
    return notes;
}

std::string NotSavedNote(const FileTask& task, const CDicomFile& file, int error)
{
    // The file's own refusal, when it has one, is reported as a header contradiction instead of
    // the system error.
    return file.saveRefusal.empty() ? NotSavedNote(task, error) : HeaderContradictionNote(task.input, file.saveRefusal);
}

std::string NotSavedNote(const FileTask& task, int error)
{
    // An input saved in place is named once; otherwise the note names both paths as "input to
    // output".
    const std::string what = task.output == task.input ? task.input : task.input + " to " + task.output;
    return "kestrova: could not save " + what + ": " + SystemErrorText(error);
}
