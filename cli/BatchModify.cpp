#include "cli/BatchModify.h"

#include <cerrno>
#include <cwctype>

#include "cli/CollectDicomFiles.h"
#include "cli/Console.h"
#include "cli/DecodedFrames.h"
#include "cli/FileNotes.h"
#include "cli/OutputNames.h"
#include "cli/ParameterElements.h"
#include "cli/ParameterFile.h"
#include "cli/PixelDataRecoding.h"
#include "dataset/DicomTag.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/NestedPixelData.h"

namespace {

constexpr int kImageFileKind = 1;

// The transfer syntax and the attributes that describe the stored pixels.
bool IsPixelModuleTrigger(uint16_t group, uint16_t element)
{
    if (group == 0x0002)
        return element == 0x0010;
    if (group != 0x0028)
        return false;
    switch (element) {
    case 0x0002: case 0x0004: case 0x0010: case 0x0011:
    case 0x0100: case 0x0101: case 0x0102: case 0x0103:
        return true;
    default:
        return false;
    }
}

// With pixelAttributes, the triggers other than the transfer syntax.
bool SetTouchesPixelModule(const CDicomFile* set, bool pixelAttributes = false)
{
    if (set == nullptr)
        return false;
    for (std::size_t i = 0; i < set->GetTagCount(); ++i) {
        const CDicomTag* tag = set->GetTagAt(i);
        if (IsPixelModuleTrigger(tag->group, tag->element) && !(pixelAttributes && tag->group == 0x0002))
            return true;
    }
    return false;
}

std::string SyntaxValue(const CDicomTag* syntax)
{
    return syntax != nullptr ? syntax->GetUnpaddedBytes() : std::string();
}

std::unique_ptr<CDicomFile> NewSet()
{
    auto set = std::make_unique<CDicomFile>();
    set->SetWriteGroupLengths(false);
    return set;
}

void DropIfEmpty(std::unique_ptr<CDicomFile>& set)
{
    if (set && set->GetTagCount() == 0)
        set.reset();
}

}  // namespace

MCBatchModify::MCBatchModify(const std::string& target, int recursiveFlag, int replaceFlag,
                             const std::string& parameters)
    : targetPath(target), recursive(recursiveFlag), replace(replaceFlag), insertSet(NewSet()),
      modifySet(NewSet()), removeSet(NewSet()), parameterFile(parameters)
{
    TextRefusal why = TextRefusal::None;
    const std::vector<ParameterRow> rows = ReadParameterFile(parameters, &why);
    parameterFileRefused = ParameterFileRefusalText(why, parameters);
    for (const ParameterRow& parameterRow : rows) {
        const std::vector<std::wstring>& row = parameterRow.fields;
        const auto ignore = [&](const std::string& reason) {
            rowNotes.push_back(IgnoredRowNote(parameterFile, parameterRow.line, reason));
        };
        std::wstring operation = row[0];
        for (wchar_t& c : operation)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        CDicomFile* set = operation == L"i"   ? insertSet.get()
                          : operation == L"m" ? modifySet.get()
                          : operation == L"r" ? removeSet.get()
                                              : nullptr;
        if (set == nullptr) {
            ignore("it begins with neither i, m nor r");
            continue;
        }
        uint16_t group = 0;
        uint16_t element = 0;
        if (row.size() < 3 || !ReadHexField(row[1], group) || !ReadHexField(row[2], element)) {
            ignore(UnreadableTagReason(row.size() < 2 ? std::wstring() : row[1]));
            continue;
        }
        // Items and delimiters are structure, and group lengths follow the elements: as elements they
        // would make a file that is not what it says.
        if (const std::string reason = StructureTagReason(group, element); !reason.empty()) {
            ignore(reason);
            continue;
        }
        std::unique_ptr<CDicomTag> tag;
        if (row.size() == 3)
            tag = MakeEmptyElement(group, element);
        else if (row.size() == 4)
            tag = MakeDictionaryValueElement(group, element, row[3]);
        else
            // An earlier (0008,0005) row of the same operation names the character set of the text.
            tag = MakeValueElement(group, element, row[3], JoinFields(row, 4), set->GetSpecificCharacterSet());
        if (!tag) {
            ignore(row.size() == 4 ? DictionaryVrReason(group, element) : UnusableVrReason(row[3]));
            continue;
        }
        // A file labelled with a syntax its bytes are not written in could not be read again.
        if (group == 0x0002 && element == 0x0010 && set != removeSet.get())
            if (const std::string reason = UnwrittenTransferSyntaxReason(*tag); !reason.empty()) {
                ignore(reason);
                continue;
            }
        // The set is a plain sorted list: a later row of the same element replaces the earlier one.
        set->InsertOrUpdateTag(tag.get());
    }
    DropIfEmpty(insertSet);
    DropIfEmpty(modifySet);
    DropIfEmpty(removeSet);
}

MCBatchModify::~MCBatchModify() = default;

bool MCBatchModify::TouchesPixelModule() const
{
    return SetTouchesPixelModule(insertSet.get()) || SetTouchesPixelModule(modifySet.get()) ||
           SetTouchesPixelModule(removeSet.get());
}

bool MCBatchModify::TouchesPixelAttributes() const
{
    return SetTouchesPixelModule(insertSet.get(), true) || SetTouchesPixelModule(modifySet.get(), true) ||
           SetTouchesPixelModule(removeSet.get(), true);
}

std::string MCBatchModify::SyntaxAfterRows(const CDicomFile& file) const
{
    // The steps of ApplyChanges in their order: insert where absent, modify where present, remove.
    const CDicomTag* held = file.FindTag(0x0002, 0x0010);
    std::string syntax = SyntaxValue(held);
    const CDicomTag* inserted = insertSet ? insertSet->FindTag(0x0002, 0x0010) : nullptr;
    if (held == nullptr && inserted != nullptr) {
        held = inserted;
        syntax = SyntaxValue(inserted);
    }
    if (const CDicomTag* modified = modifySet ? modifySet->FindTag(0x0002, 0x0010) : nullptr; held && modified)
        syntax = SyntaxValue(modified);
    if (held && removeSet && removeSet->FindTag(0x0002, 0x0010))
        syntax.clear();
    return syntax;
}

void MCBatchModify::Run()
{
    std::vector<CollectedHeader> headers;
    if (!CollectTargetFiles(fileList, targetPath, recursive, DicomWalk::Unbuffered, &headers)) {
        fileList.clear();
        return;
    }
    if (!parameterFileRefused.empty()) {
        ConsoleError("kestrova: the parameter file " + parameterFile + " " + parameterFileRefused +
                     "; nothing was modified");
        fileList.clear();
        return;
    }
    for (const std::string& note : rowNotes)
        ConsoleError(note);
    if (!insertSet && !modifySet && !removeSet) {
        ConsoleError("kestrova: the parameter file " + parameterFile +
                     " could not be read or gives no element; nothing was modified");
        fileList.clear();
        return;
    }
    std::vector<FileTask> tasks;
    tasks.reserve(fileList.size());
    for (const std::string& path : fileList)
        tasks.push_back({path, replace == 1 ? path : AddNameSuffix(path, "_mod")});
    // A change to the pixel module decodes every frame of each file to code them again.
    FileTaskBudget budget;
    if (TouchesPixelModule())
        budget.cost = [&](const FileTask& task) {
            return DecodedFileWorkingMemory(headers[static_cast<std::size_t>(&task - tasks.data())]);
        };
    RunOutputTasks(
        tasks, OutputPlaceOf(replace), [this](const FileTask& task) { return ModifyFile(task); },
        [](const FileTask& task, const FileOutcome& outcome) {
            ReportFileOutcome(task, outcome, " modified successfully.\r\n");
        },
        budget);
    fileList.clear();
}

FileOutcome MCBatchModify::ModifyFile(const FileTask& task) const
{
    const bool framesDecoded = TouchesPixelModule();
    // Rows that change the transfer syntax alone carry the pixel data as the transcoding switches do;
    // rows that change what describes the samples need them as images, coded again as the new
    // attributes say.
    const bool syntaxOnly = framesDecoded && !TouchesPixelAttributes();
    CDicomFile file;
    // Frames decoded to be written again keep their stored grid.
    file.applyPixelAspect = false;
    // The frames are decoded only once the header has been checked against the pixel data as read.
    if (!file.LoadFile(task.input, false))
        return {false, NotReadNote(task, file.readFailure.reason)};
    if (file.fileKind != kImageFileKind)
        return {};
    if (std::string note = ReadHeaderNote(task.input, file); !note.empty())
        return {false, note};
    PixelDataRecoding recoding;
    if (syntaxOnly) {
        if (std::string note = recoding.Decode(file, SyntaxAfterRows(file), task); !note.empty())
            return {false, note};
    } else if (framesDecoded) {
        file.dropPixelData = true;
        if (file.numberOfFrames > 0 && !file.DecodeAllFrames())
            return {false, NotReadNote(task, "its pixel data could not be decoded")};
        if (!AllFramesDecoded(file))
            return {false, NotDecodedNote(task, file)};
    }
    return ApplyChanges(file, task, framesDecoded, syntaxOnly ? &recoding : nullptr);
}

FileOutcome MCBatchModify::ApplyChanges(CDicomFile& file, const FileTask& task, bool framesDecoded,
                                        const PixelDataRecoding* recoding) const
{
    const std::string syntaxAsRead = TransferSyntaxUid(file);
    const uint32_t framesAsRead = ClaimedFrameCount(file);
    // Each set in one pass over the file, so that the cost follows the rows and the elements, not their
    // product.
    if (insertSet)
        file.InsertMissingTags(*insertSet);
    if (modifySet)
        file.ReplacePresentTags(*modifySet);
    if (removeSet)
        file.RemoveNamedTags(*removeSet);

    // The file meta group follows the transfer syntax: a data set given one becomes a Part 10 file, a
    // Part 10 file without one a NEMA2 data set.
    if (const CDicomTag* syntax = file.FindTag(0x0002, 0x0010); syntax != nullptr && !file.hasPart10Header) {
        const CDicomTag wanted(*syntax);
        // The new meta group has its own group length; the data set keeps the group lengths it had, and
        // gains none.
        const bool groupLengths = file.writeGroupLengths;
        file.EnsurePart10Header();
        file.PutTag(&wanted);
        file.writeGroupLengths = groupLengths;
    } else if (syntax == nullptr && file.hasPart10Header) {
        if (recoding != nullptr)
            recoding->ConvertToNema2(file);
        else
            file.ConvertToNema2();
    }
    file.ApplyTransferSyntaxFlags();

    for (std::size_t i = 0; i < file.GetTagCount(); ++i) {
        CDicomTag* tag = file.GetTagAt(i);
        if (tag->GetVR() == L"SQ")
            file.RecomputeLengthsUpward(tag);
    }
    for (std::size_t i = 0; i < file.GetTagCount(); ++i)
        if (file.GetTagAt(i)->element == 0x0000)
            file.UpdateGroupLength(file.GetTagAt(i)->group);

    const SopUidRows changed = SopUidsChangedByRows({insertSet.get(), modifySet.get(), removeSet.get()});
    file.MetaFollowsDataSet(changed.classChanged, changed.instanceChanged);

    if (std::string note = FloatPixelDataNote(file, task); !note.empty())
        return {false, note};
    if (std::string note = VideoFramesChangedNote(task, file, framesAsRead); !note.empty())
        return {false, note};
    // Saving a file whose pixels were not encoded again would drop them.
    if (recoding != nullptr) {
        if (std::string note = recoding->Encode(file, task); !note.empty())
            return {false, note};
    } else if (framesDecoded && !file.frames.empty() && !file.EncodeImagesToPixelData(file.frames)) {
        return {false, NotEncodedNote(task)};
    }
    // Pixel data inside sequences (icons) follows into the coding the file is now written in.
    const std::string syntax = TransferSyntaxUid(file);
    const std::size_t leftOut =
        syntax != syntaxAsRead ? RecodeNestedPixelData(file, syntaxAsRead, syntax, file.lossyQuality) : 0;
    errno = 0;
    if (!file.SaveAs(task.output))
        return {false, NotSavedNote(task, file, errno)};
    return {true, RecodedFileNotes(task, file, leftOut)};
}
