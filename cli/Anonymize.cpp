#include "cli/Anonymize.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>

#include "cli/CollectDicomFiles.h"
#include "cli/Console.h"
#include "cli/DecodedFrames.h"
#include "cli/FileNotes.h"
#include "cli/FolderTests.h"
#include "cli/MCFileName.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "cli/ParameterElements.h"
#include "cli/ParameterFile.h"
#include "dicomdir/DicomDir.h"
#include "dicomdir/FileNames.h"
#include "dataset/DicomTag.h"
#include "imaging/RawBitmap.h"
#include "pixeldata/DicomFile.h"

namespace {

constexpr char kEnding[] = " anonymized successfully.\r\n";
constexpr int kImageFileKind = 1;

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

bool IsRectangleKeyword(const std::wstring& field)
{
    const std::wstring word = Lower(field);
    return word == L"r" || word == L"ri" || word == L"rv";
}

bool IsItem(const CDicomTag* tag)
{
    return tag != nullptr && tag->group == 0xFFFE && tag->element == 0xE000;
}

// The element takes the change's value and VR; an emptied element of a VR the dictionary does not know
// keeps the VR it had.
void ReplaceElement(CDicomTag& target, const CDicomTag& change, const CDicomVR& oldVr)
{
    target.CopyFrom(&change);
    if (change.vr.vr.empty())
        target.vr = oldVr;
}

// Every occurrence of the change's element inside the items of the sequence, at any depth.
void ApplyInItems(CDicomFile& file, CDicomTag& sequence, const CDicomTag& change)
{
    for (auto& item : sequence.children) {
        if (!IsItem(item.get()))
            continue;
        bool changed = false;
        for (auto& child : item->children) {
            if (!child)
                continue;
            if (child->group == change.group && child->element == change.element) {
                const CDicomVR oldVr = child->vr;
                ReplaceElement(*child, change, oldVr);
                changed = true;
            } else if (!child->children.empty()) {
                ApplyInItems(file, *child, change);
            }
        }
        // Defined lengths of the item and of every enclosing sequence and item follow the new value.
        if (changed)
            file.RecomputeLengthsUpward(item.get());
    }
}

void ApplyEverywhere(CDicomFile& file, const CDicomTag& change)
{
    for (std::size_t i = 0; i < file.GetTagCount(); ++i) {
        CDicomTag* tag = file.GetTagAt(i);
        if (tag != nullptr && !tag->children.empty() && !(tag->group == change.group && tag->element == change.element))
            ApplyInItems(file, *tag, change);
    }
    CDicomTag* top = file.FindTag(change.group, change.element);
    if (top == nullptr)
        return;
    const CDicomVR oldVr = top->vr;
    file.PutTag(&change);
    if (change.vr.vr.empty())
        if (CDicomTag* stored = file.FindTag(change.group, change.element))
            stored->vr = oldVr;
}

FileOutcome Failed(std::string note)
{
    return {false, std::move(note)};
}

void WriteFolderDicomDir(const CDicomDir& tree, const std::string& folder)
{
    if (!tree.WriteDicomDir())
        ConsoleError("kestrova: the DICOMDIR of " + folder + " could not be written; the old one, if any, is kept");
}

}  // namespace

AnonymizeJob::AnonymizeJob() = default;
AnonymizeJob::~AnonymizeJob() = default;

void AnonymizeJob::Load(const std::string& target, int recursiveFlag, int replaceFlag, const std::string& parameters)
{
    targetPath = target;
    recursive = recursiveFlag;
    replace = replaceFlag;
    parameterFile = parameters;
    singleFrameRegions.clear();
    multiFrameRegions.clear();
    tagChanges.reset();

    TextRefusal why = TextRefusal::None;
    const std::vector<std::vector<std::wstring>> rows = ReadParameterFile(parameters, &why);
    parameterFileRefused = ParameterFileRefusalText(why);
    // Rectangle rows first; a row of a rectangle keyword is never an element row, whatever its length.
    for (const auto& row : rows) {
        if (!IsRectangleKeyword(row[0]) || row.size() != 5)
            continue;
        const Region region{ReadDecimalField(row[1]), ReadDecimalField(row[2]), ReadDecimalField(row[3]), ReadDecimalField(row[4])};
        const std::wstring word = Lower(row[0]);
        if (word != L"rv")
            singleFrameRegions.push_back(region);
        if (word != L"ri")
            multiFrameRegions.push_back(region);
    }

    auto changes = std::make_unique<CDicomFile>();
    changes->SetWriteGroupLengths(false);
    for (const auto& row : rows) {
        if (IsRectangleKeyword(row[0]) || row.size() < 2)
            continue;
        uint16_t group = 0;
        uint16_t element = 0;
        if (!ReadHexField(row[0], group) || !ReadHexField(row[1], element) || element == 0)
            continue;
        const std::unique_ptr<CDicomTag> tag =
            row.size() <= 3 ? MakeEmptyElement(group, element)
                            : MakeValueElement(group, element, row[2], JoinFields(row, 3), std::wstring());
        // The set is a plain sorted list: a later row of the same element replaces the earlier one.
        if (tag)
            changes->InsertOrUpdateTag(tag.get());
    }
    if (changes->GetTagCount() > 0)
        tagChanges = std::move(changes);
}

void AnonymizeJob::Run()
{
    if (!parameterFileRefused.empty()) {
        ConsoleError("kestrova: the parameter file " + parameterFile + " " + parameterFileRefused +
                     "; nothing was anonymized");
        return;
    }
    if (!tagChanges && singleFrameRegions.empty() && multiFrameRegions.empty()) {
        // Saving every file unchanged would report files as anonymised that still hold every identity.
        ConsoleError("kestrova: the parameter file " + parameterFile +
                     " could not be read or gives no rectangle and no element; nothing was anonymized");
        return;
    }
    CDicomHeader probe;
    if (IsRegularFile(targetPath) && probe.OpenHeaderOnly(targetPath, true))
        RunFile();
    else if (!CanEnterFolder(targetPath))
        ConsoleWrite("Invalid Directory\r\n" + targetPath);
    else
        RunFolders();
}

void AnonymizeJob::RunFile()
{
    MCFileName split(targetPath);
    const std::string folder = split.GetFolder();
    const std::string name = split.GetFileName();
    const FileTask task{targetPath, folder + (replace == 1 ? name : MakeAnonOutputName(name))};
    std::string note = COutputGuard({targetPath}).Check(task.input, task.output);
    const FileOutcome outcome = note.empty() ? AnonymizeFile(task) : Failed(std::move(note));
    ReportFileOutcome(task, outcome, kEnding);
}

void AnonymizeJob::RunFolders()
{
    std::vector<std::string> folders;
    CollectFolders(targetPath, recursive, folders);

    struct FolderResult {
        bool hasImages = false;
    };
    std::vector<FolderResult> results(folders.size());
    std::vector<std::string> anonymised;  // full paths of the outputs

    CDicomDir tree;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        tree.LoadFolder(folders[f], false, false);
        const std::string root = tree.GetRootFolder();

        // The walk follows the tree as loaded.
        std::vector<FileTask> tasks;
        for (std::size_t p = 0; p < tree.GetPatientCount(); ++p) {
            const CDicomDirPatient* patient = tree.GetPatient(p);
            for (std::size_t s = 0; s < patient->GetStudyCount(); ++s) {
                const CDicomDirStudy* study = patient->GetStudy(s);
                for (std::size_t r = 0; r < study->GetSeriesCount(); ++r) {
                    const CDicomDirSeries* series = study->GetSeries(r);
                    for (std::size_t k = 0; k < series->GetImageCount(); ++k) {
                        const std::string name = series->GetImageFileName(k);
                        if (!name.empty())
                            tasks.push_back({root + name, root + (replace == 1 ? name : MakeAnonOutputName(name))});
                    }
                }
            }
        }
        results[f].hasImages = !tasks.empty();

        // The DICOMDIR lists each output, and each file passed over as it stands: leaving that file out
        // would make the folder look clean while it still holds its identity.
        std::vector<std::string> listed(tasks.size());
        int count = 0;
        RunOutputTasks(
            tasks, [this](const FileTask& task) { return AnonymizeFile(task); },
            [&](const FileTask& task, const FileOutcome& outcome) {
                const std::size_t index = static_cast<std::size_t>(&task - tasks.data());
                if (!outcome.note.empty())
                    ConsoleError(outcome.note);
                listed[index] = (outcome.written ? task.output : task.input).substr(root.size());
                if (outcome.written) {
                    ++count;
                    anonymised.push_back(task.output);
                    PrintFileLine(task.input.substr(root.size()), kEnding);
                }
            });
        if (count == 0)
            continue;
        // Records are grouped by what the listed files hold now, so a file passed over never sits under
        // the record of an anonymised patient.
        CFileNames names;
        for (const std::string& name : listed)
            names.AddIfNew(name);
        tree.BuildFromFiles(names);
        WriteFolderDicomDir(tree, folders[f]);
    }

    // The DICOMDIR at the top of a media tree lists the files below it; once they are anonymised in
    // place it would still name every original identity, so it is written anew as "-d -f" writes it.
    if (replace != 1 || recursive != 1)
        return;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const std::string& folder = folders[f];
        if (results[f].hasImages || !IsRegularFile(folder + "DICOMDIR"))
            continue;
        const bool below = std::any_of(anonymised.begin(), anonymised.end(), [&](const std::string& path) {
            return path.compare(0, folder.size(), folder) == 0;
        });
        if (!below)
            continue;
        tree.LoadFolder(folder, true, false);
        WriteFolderDicomDir(tree, folder);
    }
}

FileOutcome AnonymizeJob::AnonymizeFile(const FileTask& task) const
{
    CDicomFile file;
    // Rectangles lie on the stored grid, where the burnt-in text is.
    file.applyPixelAspect = false;
    if (!file.LoadFileEager(task.input, true))
        return Failed(NotReadNote(task));
    if (file.fileKind != kImageFileKind)
        return Failed(NotImageNote(task, "anonymized"));
    // Identity inside such a value cannot be found, so the file cannot be called clean.
    if (file.holdsUnreadItemList)
        return Failed(NotSafelyAnonymisedNote(task));
    if (!AllFramesDecoded(file))
        return Failed(NotDecodedNote(task));
    return ApplyTagChanges(file, task);
}

FileOutcome AnonymizeJob::ApplyTagChanges(CDicomFile& file, const FileTask& task) const
{
    if (tagChanges)
        for (std::size_t i = 0; i < tagChanges->GetTagCount(); ++i)
            ApplyEverywhere(file, *tagChanges->GetTagAt(i));
    FillRegions(file);
    // Saving a file whose pixels were not encoded again would drop them.
    if (!file.frames.empty() && !file.EncodeImagesToPixelData(file.frames))
        return Failed(NotEncodedNote(task));
    errno = 0;
    if (!file.SaveAs(task.output))
        return Failed(NotSavedNote(task, errno));
    return {true, {}};
}

void AnonymizeJob::FillRegions(CDicomFile& file) const
{
    const std::size_t count = file.frames.size();
    if (count == 0)
        return;
    const std::vector<Region>& regions = count == 1 ? singleFrameRegions : multiFrameRegions;
    if (regions.empty())
        return;
    for (uint32_t i = 0; i < count; ++i) {
        MCImage* frame = file.GetFrame(i);
        if (frame == nullptr || frame->bitmap == nullptr)
            continue;
        for (const Region& region : regions)
            FillRawBitmapRegion(frame->bitmap, region);
    }
}

std::string MakeAnonOutputName(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t length = name.size();
    if (length >= 4 && name[length - 4] == '.' && length - 4 > start)
        return name.substr(0, length - 4) + "_anon" + name.substr(length - 4);
    return name + "_anon";
}

void FillRawBitmapRegion(RawBitmap* bitmap, const Region& region)
{
    if (bitmap == nullptr || region.x1 == region.x2 || region.y1 == region.y2)
        return;
    const int64_t x1 = std::max(region.x1, 0);
    const int64_t y1 = std::max(region.y1, 0);
    const int64_t x2 = std::max(region.x2, 0);
    const int64_t y2 = std::max(region.y2, 0);
    const int64_t width = bitmap->width;
    const int64_t height = bitmap->height;
    if (width == 0 || height == 0)
        return;
    const int64_t left = std::min(x1, x2);
    const int64_t top = std::min(y1, y2);
    const int64_t right = std::min(std::max(x1, x2), width - 1);
    const int64_t bottom = std::min(std::max(y1, y2), height - 1);
    if (left > right || top > bottom)
        return;

    std::size_t pixelBytes = 0;
    std::size_t copied = 0;
    switch (bitmap->bitsPerPixel) {
    case 8: pixelBytes = copied = 1; break;
    case 16: pixelBytes = copied = 2; break;
    case 24: pixelBytes = copied = 3; break;
    case 32:
        pixelBytes = 4;
        copied = bitmap->sampleKind == RawBitmapKind::Grey32 ? 4 : 3;
        break;
    default: return;
    }
    const uint64_t rowBytes = uint64_t(width) * pixelBytes;
    uint8_t* pixels = RawBitmapPixels(bitmap);
    uint8_t fill[4];
    std::memcpy(fill, pixels + uint64_t(top) * rowBytes + uint64_t(left) * pixelBytes, copied);
    for (int64_t y = top; y <= bottom; ++y) {
        uint8_t* p = pixels + uint64_t(y) * rowBytes + uint64_t(left) * pixelBytes;
        for (int64_t x = left; x <= right; ++x, p += pixelBytes)
            std::memcpy(p, fill, copied);
    }
}
