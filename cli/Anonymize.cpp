#include "cli/Anonymize.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <exception>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "cli/CollectDicomFiles.h"
#include "cli/Console.h"
#include "cli/DecodedFrames.h"
#include "cli/DicomDirCommand.h"
#include "cli/FileNotes.h"
#include "cli/FolderTests.h"
#include "cli/MCFileName.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "cli/ParameterElements.h"
#include "cli/ParameterFile.h"
#include "dicomdir/DicomDir.h"
#include "dicomdir/FileNames.h"
#include "dicomdir/ReadHeaders.h"
#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/StoredRectangleFill.h"

namespace {

constexpr char kEnding[] = " anonymized successfully.\r\n";
constexpr int kImageFileKind = 1;
// Files of one batch of folders: bounds the names held while they run as one list.
constexpr std::size_t kTasksPerBatch = 16384;
// Folders whose trees are read side by side.
constexpr std::size_t kFoldersReadTogether = 16;
// A folder of more files reads its outputs again for its DICOMDIR rather than keep every header (as
// the tree reads its files, 512 at a time).
constexpr std::size_t kHeadersKeptPerFolder = 512;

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

// The part of a rectangle that lies in a frame of the given size; false when none does or the rectangle
// has equal x or equal y values.
bool ClampRegion(const Region& region, int64_t width, int64_t height, StoredRectangle& out)
{
    if (region.x1 == region.x2 || region.y1 == region.y2 || width <= 0 || height <= 0)
        return false;
    const int64_t x1 = std::max(region.x1, 0);
    const int64_t y1 = std::max(region.y1, 0);
    const int64_t x2 = std::max(region.x2, 0);
    const int64_t y2 = std::max(region.y2, 0);
    const int64_t left = std::min(x1, x2);
    const int64_t top = std::min(y1, y2);
    const int64_t right = std::min(std::max(x1, x2), width - 1);
    const int64_t bottom = std::min(std::max(y1, y2), height - 1);
    if (left > right || top > bottom)
        return false;
    out = {uint32_t(left), uint32_t(top), uint32_t(right), uint32_t(bottom)};
    return true;
}

// Paints the rectangles (clamped to the frame), in order, into every stored frame of the element. Frames that each fill a
// buffer of their own are painted there; any other layout (1-bit frames that share bytes) is joined
// into one stream, painted and given back buffer by buffer.
bool FillStoredFrames(CDicomFile& file, const std::vector<StoredRectangle>& rectangles)
{
    CDicomTag7FE0* pixels = file.PixelDataElement();
    const StoredFrameShape shape{uint32_t(std::max(file.rows, 0)), uint32_t(std::max(file.columns, 0)),
                                 file.samplesPerPixel == 0 ? uint16_t(1) : file.samplesPerPixel, file.bitsAllocated,
                                 file.samplesPerPixel > 1 && file.planarConfiguration == 1,
                                 file.IsYbrFull422() || file.IsYbrPartial422()};
    if (pixels == nullptr || !CanFillStoredFrames(shape) || StoredFrameBits(shape) == 0)
        return false;
    const auto count = uint32_t(file.numberOfFrames);
    const uint64_t frameBits = StoredFrameBits(shape);
    const std::size_t buffers = std::min(pixels->buffers.size(), pixels->sizes.size());
    bool ownBuffers = frameBits % 8 == 0 && buffers >= count;
    for (uint32_t i = 0; ownBuffers && i < count; ++i)
        ownBuffers = pixels->buffers[i] != nullptr && pixels->sizes[i] >= 0 &&
                     uint64_t(pixels->sizes[i]) >= frameBits / 8;
    if (ownBuffers) {
        for (uint32_t i = 0; i < count; ++i)
            for (const StoredRectangle& rectangle : rectangles)
                FillStoredRectangle(pixels->buffers[i], uint64_t(pixels->sizes[i]), shape, 0, rectangle);
        return true;
    }
    std::vector<uint8_t> stream;
    for (std::size_t i = 0; i < buffers; ++i)
        if (pixels->buffers[i] != nullptr && pixels->sizes[i] > 0)
            stream.insert(stream.end(), pixels->buffers[i], pixels->buffers[i] + pixels->sizes[i]);
    if ((frameBits * count + 7) / 8 > stream.size())
        return false;
    for (uint32_t i = 0; i < count; ++i)
        for (const StoredRectangle& rectangle : rectangles)
            FillStoredRectangle(stream.data(), stream.size(), shape, i, rectangle);
    std::size_t at = 0;
    for (std::size_t i = 0; i < buffers; ++i)
        if (pixels->buffers[i] != nullptr && pixels->sizes[i] > 0) {
            std::memcpy(pixels->buffers[i], stream.data() + at, std::size_t(pixels->sizes[i]));
            at += std::size_t(pixels->sizes[i]);
        }
    return true;
}

FileOutcome Failed(std::string note)
{
    return {false, std::move(note)};
}

// The DICOMDIR of a media tree's folder, read anew; memory that runs out names the folder's DICOMDIR
// alone, and the run goes on with the next.
void WriteFolderDicomDir(const std::string& folder)
{
    std::vector<PassedOver> leftOut;
    std::string reason;
    std::string dicomdir = folder + "DICOMDIR";
    try {
        CDicomDir tree;
        tree.LoadFolder(folder, true, false);
        dicomdir = tree.GetRootFolder() + "DICOMDIR";
        reason = WriteTreeDicomDir(tree, leftOut);
    } catch (const std::bad_alloc&) {
        leftOut.clear();
        reason = "memory ran out";
    }
    if (!reason.empty())
        ConsoleError(DicomDirNotWrittenNote(folder, reason));
    ReportLeftOutOfDicomDir(dicomdir, leftOut);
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
    const std::vector<ParameterRow> rows = ReadParameterFile(parameters, &why);
    parameterFileRefused = ParameterFileRefusalText(why, parameters);
    rowNotes.clear();
    // Rectangle rows first; a row of a rectangle keyword is never an element row, whatever its length.
    for (const ParameterRow& parameterRow : rows) {
        const std::vector<std::wstring>& row = parameterRow.fields;
        if (!IsRectangleKeyword(row[0]) || row.size() != 5)
            continue;
        const Region region{ReadDecimalField(row[1]), ReadDecimalField(row[2]), ReadDecimalField(row[3]), ReadDecimalField(row[4])};
        const std::wstring word = Lower(row[0]);
        if (word != L"rv")
            singleFrameRegions.push_back(region);
        if (word != L"ri")
            multiFrameRegions.push_back(region);
    }

    // Element rows, in file order with the notes of every row that gives nothing.
    auto changes = std::make_unique<CDicomFile>();
    changes->SetWriteGroupLengths(false);
    for (const ParameterRow& parameterRow : rows) {
        const std::vector<std::wstring>& row = parameterRow.fields;
        const auto ignore = [&](const std::string& reason) {
            rowNotes.push_back(IgnoredRowNote(parameterFile, parameterRow.line, reason));
        };
        if (IsRectangleKeyword(row[0])) {
            if (row.size() != 5)
                ignore("a rectangle row holds four numbers");
            continue;
        }
        uint16_t group = 0;
        uint16_t element = 0;
        if (row.size() < 2 || !ReadHexField(row[0], group) || !ReadHexField(row[1], element)) {
            ignore(UnreadableTagReason(row[0]));
            continue;
        }
        if (const std::string reason = AnonymiseTagReason(group, element); !reason.empty()) {
            ignore(reason);
            continue;
        }
        const std::unique_ptr<CDicomTag> tag =
            row.size() <= 3 ? MakeEmptyElement(group, element)
                            : MakeValueElement(group, element, row[2], JoinFields(row, 3), std::wstring());
        // The set is a plain sorted list: a later row of the same element replaces the earlier one.
        if (tag)
            changes->InsertOrUpdateTag(tag.get());
        else
            ignore(UnusableVrReason(row[2]));
    }
    if (changes->GetTagCount() > 0)
        tagChanges = std::move(changes);
    changesTakeDictionaryVrs = true;
    for (std::size_t i = 0; tagChanges && i < tagChanges->GetTagCount(); ++i) {
        const CDicomTag* change = tagChanges->GetTagAt(i);
        const CDicomTag dictionary(change->group, change->element);
        if (!change->vr.vr.empty() && change->vr.vr != dictionary.vr.vr)
            changesTakeDictionaryVrs = false;
    }
    // The pixel data goes from file to file unread unless something may touch it: a rectangle, or a
    // change to the meta group, the character set, the pixel module or the pixel data itself.
    pixelValueStaysInFile = singleFrameRegions.empty() && multiFrameRegions.empty();
    for (std::size_t i = 0; tagChanges && i < tagChanges->GetTagCount(); ++i) {
        const CDicomTag* change = tagChanges->GetTagAt(i);
        if (change->group == 0x0002 || change->group == 0x0028 || change->group >= 0x7F00 ||
            (change->group == 0x0008 && change->element == 0x0005))
            pixelValueStaysInFile = false;
    }
}

void AnonymizeJob::Run()
{
    if (!parameterFileRefused.empty()) {
        ConsoleError("kestrova: the parameter file " + parameterFile + " " + parameterFileRefused +
                     "; nothing was anonymized");
        return;
    }
    for (const std::string& note : rowNotes)
        ConsoleError(note);
    if (!tagChanges && singleFrameRegions.empty() && multiFrameRegions.empty()) {
        // Saving every file unchanged would report files as anonymised that still hold every identity.
        ConsoleError("kestrova: the parameter file " + parameterFile +
                     " could not be read or gives no rectangle and no element; nothing was anonymized");
        return;
    }
    CDicomHeader probe;
    const TargetKind kind = ExamineTarget(targetPath, probe);
    if (kind == TargetKind::File)
        RunFile();
    else if (kind == TargetKind::Folder)
        RunFolders();
}

void AnonymizeJob::RunFile()
{
    MCFileName split(targetPath);
    const std::string folder = split.GetFolder();
    const std::string name = split.GetFileName();
    const FileTask task{targetPath, folder + (replace == 1 ? name : MakeAnonOutputName(name))};
    std::string note = COutputGuard({targetPath}, OutputPlaceOf(replace)).Check(task.input, task.output);
    const FileOutcome outcome = note.empty() ? AnonymizeFile(task) : Failed(std::move(note));
    ReportFileOutcome(task, outcome, kEnding);
}

void AnonymizeJob::RunFolders()
{
    std::vector<std::string> folders;
    CollectFolders(targetPath, recursive, folders);

    std::vector<bool> hasImages(folders.size(), false);
    std::vector<std::string> anonymised;  // full paths of the outputs
    for (std::size_t f = 0; f < folders.size();)
        f = RunFolderBatch(folders, f, hasImages, anonymised);

    // The DICOMDIR at the top of a media tree lists the files below it; once they are anonymised in
    // place it would still name every original identity, so it is written anew as "-d -f" writes it.
    if (replace != 1 || recursive != 1)
        return;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        const std::string& folder = folders[f];
        if (hasImages[f] || !IsRegularFile(folder + "DICOMDIR"))
            continue;
        const bool below = std::any_of(anonymised.begin(), anonymised.end(), [&](const std::string& path) {
            return path.compare(0, folder.size(), folder) == 0;
        });
        if (!below)
            continue;
        WriteFolderDicomDir(folder);
    }
}

std::size_t AnonymizeJob::RunFolderBatch(const std::vector<std::string>& folders, std::size_t first,
                                         std::vector<bool>& hasImages, std::vector<std::string>& anonymised) const
{
    // The folders of a batch are read up front and their files run as one list, so the work of one
    // folder overlaps that of the next and a large file never holds up the rest; the lines, notes and
    // DICOMDIRs come out folder by folder as a run of one folder at a time gives them. A folder seen
    // before in the batch (the same folder by another path) starts a new batch, so it is read only
    // once the earlier run has changed it.
    struct FolderRun {
        const std::string* folder = nullptr;
        std::unique_ptr<CDicomDir> tree;
        std::string root;
        std::size_t begin = 0;  // its tasks among the batch's
        std::size_t end = 0;
        COutputGuard guard{OutputPlace::Beside};
        bool keepHeaders = false;
    };
    std::vector<FolderRun> runs;
    std::vector<FileTask> tasks;
    std::unordered_set<std::string> seen;
    std::size_t next = first;
    while (next < folders.size() && tasks.size() < kTasksPerBatch) {
        std::size_t stop = next;
        bool repeated = false;
        while (stop < folders.size() && stop - next < kFoldersReadTogether) {
            const std::string identity = FileIdentity(folders[stop]);
            if (!identity.empty() && !seen.insert(identity).second) {
                repeated = true;
                break;
            }
            ++stop;
        }
        const std::size_t firstRun = runs.size();
        runs.resize(firstRun + (stop - next));
        tbb::parallel_for(next, stop, [&](std::size_t f) {
            FolderRun& run = runs[firstRun + f - next];
            run.folder = &folders[f];
            run.tree = std::make_unique<CDicomDir>();
            run.tree->LoadFolder(folders[f], false, false);
        });
        for (std::size_t f = next; f < stop; ++f) {
            FolderRun& run = runs[firstRun + f - next];
            const CDicomDir& tree = *run.tree;
            ReportPassedOver(tree.GetPassedOver());
            run.root = tree.GetRootFolder();
            run.begin = tasks.size();
            // The walk follows the tree as loaded.
            for (std::size_t p = 0; p < tree.GetPatientCount(); ++p) {
                const CDicomDirPatient* patient = tree.GetPatient(p);
                for (std::size_t s = 0; s < patient->GetStudyCount(); ++s) {
                    const CDicomDirStudy* study = patient->GetStudy(s);
                    for (std::size_t r = 0; r < study->GetSeriesCount(); ++r) {
                        const CDicomDirSeries* series = study->GetSeries(r);
                        for (std::size_t k = 0; k < series->GetImageCount(); ++k) {
                            const std::string name = series->GetImageFileName(k);
                            if (!name.empty())
                                tasks.push_back(
                                    {run.root + name, run.root + (replace == 1 ? name : MakeAnonOutputName(name))});
                        }
                    }
                }
            }
            run.end = tasks.size();
            hasImages[f] = run.end > run.begin;
            run.guard = COutputGuard(OutputPlaceOf(replace));
            for (std::size_t i = run.begin; i < run.end; ++i)
                run.guard.AddInput(tasks[i].input);
            run.keepHeaders = run.end - run.begin <= kHeadersKeptPerFolder;
        }
        next = stop;
        if (repeated)
            break;
    }

    std::vector<std::size_t> runOf(tasks.size());
    for (std::size_t r = 0; r < runs.size(); ++r)
        std::fill(runOf.begin() + runs[r].begin, runOf.begin() + runs[r].end, r);
    // What each file's work left for its folder's DICOMDIR: the name listed (each output, and each file
    // passed over as it stands: leaving that file out would make the folder look clean while it still
    // holds its identity), whether the output was written, and its header as written.
    FolderFiles files{std::vector<std::string>(tasks.size()), std::vector<char>(tasks.size(), 0),
                      std::vector<std::unique_ptr<CDicomHeader>>(tasks.size())};
    // The worker that ends a folder's last file writes the folder's DICOMDIR, beside the other workers'
    // files and off the reporting thread; the report of the folder's last file says when that failed.
    std::vector<std::atomic<std::size_t>> filesLeft(runs.size());
    std::vector<std::string> dicomdirFailed(runs.size());
    std::vector<std::vector<PassedOver>> leftOut(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r)
        filesLeft[r].store(runs[r].end - runs[r].begin);
    const auto indexOf = [&](const FileTask& task) { return static_cast<std::size_t>(&task - tasks.data()); };
    // One file of folder r ended, however its work ended; the last to end writes the folder's DICOMDIR.
    // Nothing leaves here: what stops the DICOMDIR is its note.
    const auto endFolderFile = [&](std::size_t r) {
        if (filesLeft[r].fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        try {
            dicomdirFailed[r] = FinishFolder(*runs[r].tree, files, runs[r].begin, runs[r].end, leftOut[r]);
        } catch (const std::bad_alloc&) {
            leftOut[r].clear();
            dicomdirFailed[r] = "memory ran out";
        } catch (const std::exception& error) {
            leftOut[r].clear();
            dicomdirFailed[r] = error.what();
        }
    };
    // Rectangles decode every stored frame of a file they reach at once; the tree read no pixel module,
    // so the header tells what that costs.
    FileTaskBudget budget;
    if (!singleFrameRegions.empty() || !multiFrameRegions.empty())
        budget.cost = [](const FileTask& task) {
            CDicomHeader probe;
            return probe.OpenHeaderOnly(task.input, true)
                       ? DecodedFileWorkingMemory(CollectedHeader{probe.fileSize, probe.memoryEstimate})
                       : uint64_t(0);
        };
    RunFileTasks(
        tasks,
        [&](const FileTask& task) {
            const std::size_t index = indexOf(task);
            const std::size_t r = runOf[index];
            FolderRun& run = runs[r];
            // Until the work says otherwise the file is listed as it stands: a work that throws (memory
            // ran out) leaves it so, and still ends its file, so the folder's DICOMDIR is written.
            files.listed[index] = task.input.substr(run.root.size());
            struct FileEnd {
                const decltype(endFolderFile)& end;
                std::size_t folder;
                ~FileEnd() { end(folder); }
            } const fileEnd{endFolderFile, r};
            std::string note = run.guard.Check(task.input, task.output);
            std::unique_ptr<CDicomHeader> held;
            const FileOutcome outcome =
                note.empty() ? AnonymizeFile(task, run.keepHeaders ? &held : nullptr) : FileOutcome{false, std::move(note)};
            if (outcome.written && run.keepHeaders) {
                if (!held) {
                    held = std::make_unique<CDicomHeader>();
                    if (!held->OpenHeaderOnly(task.output, true))
                        held.reset();
                }
                files.headers[index] = std::move(held);
            }
            if (outcome.written) files.listed[index] = task.output.substr(run.root.size());
            files.written[index] = outcome.written ? 1 : 0;
            return outcome;
        },
        [&](const FileTask& task, const FileOutcome& outcome) {
            const std::size_t index = indexOf(task);
            const FolderRun& run = runs[runOf[index]];
            if (!outcome.note.empty())
                ConsoleError(outcome.note);
            if (outcome.written) {
                anonymised.push_back(task.output);
                PrintFileLine(task.input.substr(run.root.size()), kEnding);
            }
            if (index + 1 != run.end)
                return;
            if (!dicomdirFailed[runOf[index]].empty())
                ConsoleError(DicomDirNotWrittenNote(*run.folder, dicomdirFailed[runOf[index]]));
            ReportLeftOutOfDicomDir(run.root + "DICOMDIR", leftOut[runOf[index]]);
        },
        budget);
    return next;
}

std::string AnonymizeJob::FinishFolder(CDicomDir& tree, FolderFiles& files, std::size_t begin, std::size_t end,
                                       std::vector<PassedOver>& leftOut) const
{
    if (std::none_of(files.written.begin() + long(begin), files.written.begin() + long(end), [](char w) { return w; }))
        return {};
    // Records are grouped by what the listed files hold now, so a file passed over never sits under
    // the record of an anonymised patient.
    const std::string root = tree.GetRootFolder();
    CReadHeaders headers;
    CFileNames names;
    std::size_t held = 0;
    for (std::size_t i = begin; i < end; ++i) {
        names.AddIfNew(files.listed[i]);
        if (files.headers[i]) {
            headers.Put(root + files.listed[i], std::move(files.headers[i]));
            ++held;
        }
    }
    // The tree lets go of the headers on every way out, a throw included.
    struct HeadersLent {
        CDicomDir& tree;
        ~HeadersLent()
        {
            tree.UseReadHeaders(nullptr);
            tree.Clear();
        }
    };
    tree.UseReadHeaders(&headers);
    const HeadersLent lent{tree};
    const auto write = [&] {
        tree.BuildFromFiles(names);
        // Every listed file was read as DICOM before: one the tree did not take in no longer reads.
        std::unordered_set<std::string> taken;
        for (std::size_t p = 0; p < tree.GetPatientCount(); ++p)
            for (std::size_t s = 0; s < tree.GetPatient(p)->GetStudyCount(); ++s)
                for (std::size_t r = 0; r < tree.GetPatient(p)->GetStudy(s)->GetSeriesCount(); ++r) {
                    const CDicomDirSeries* series = tree.GetPatient(p)->GetStudy(s)->GetSeries(r);
                    for (std::size_t k = 0; k < series->GetImageCount(); ++k)
                        taken.insert(series->GetImageFileName(k));
                }
        std::unordered_map<std::string, std::string> refused;
        for (const PassedOver& entry : tree.GetPassedOver())
            refused.emplace(entry.path, entry.reason);
        std::vector<PassedOver> unread;
        for (std::size_t i = 0; i < names.GetCount(); ++i) {
            if (taken.count(names.GetAt(i)) != 0)
                continue;
            const std::string path = root + names.GetAt(i);
            const auto reason = refused.find(path);
            unread.push_back({path, reason != refused.end() ? reason->second : "it no longer reads as a DICOM image"});
        }
        std::string failure = WriteTreeDicomDir(tree, leftOut);
        if (failure.empty())
            leftOut.insert(leftOut.begin(), unread.begin(), unread.end());
        return failure;
    };
    // With every header at hand the DICOMDIR is a little work in memory: this worker does it alone
    // rather than wake the pool's threads beside the other files' workers. Files to read go side by side.
    std::string failure;
    if (held + 1 >= end - begin) {
        tbb::task_arena alone(1);
        failure = alone.execute(write);
    } else {
        failure = write();
    }
    return failure;
}

FileOutcome AnonymizeJob::AnonymizeFile(const FileTask& task, std::unique_ptr<CDicomHeader>* written) const
{
    auto owned = std::make_unique<CDicomFile>();
    CDicomFile& file = *owned;
    // Rectangles lie on the stored grid, where the burnt-in text is.
    file.applyPixelAspect = false;
    // The pixel data is read as it is stored: a file no rectangle applies to is written with the very
    // element it was read with, so its samples, coding and pixel module stay as they were. Without any
    // rectangle row native pixel data is not even cut into frames.
    file.keepNativePixelDataWhole = singleFrameRegions.empty() && multiFrameRegions.empty();
    file.leavePixelValueInFile = pixelValueStaysInFile;
    if (!file.LoadFileEager(task.input, false))
        return Failed(NotReadNote(task, file.readFailure.reason));
    if (file.fileKind != kImageFileKind)
        return Failed(NotImageNote(task, "anonymized"));
    // Identity inside such a value cannot be found, so the file cannot be called clean.
    if (file.holdsUnreadItemList)
        return Failed(NotSafelyAnonymisedNote(task));
    if (std::string refusal = ReadHeaderNote(task.input, file); !refusal.empty())
        return Failed(refusal);
    std::string note;
    if (file.PixelDataElement() != nullptr && file.numberOfFrames > 0) {
        // Only rectangles that reach into the frames touch the pixel data.
        std::vector<StoredRectangle> rectangles;
        for (const Region& region : file.numberOfFrames == 1 ? singleFrameRegions : multiFrameRegions) {
            StoredRectangle rectangle;
            if (ClampRegion(region, file.columns, file.rows, rectangle))
                rectangles.push_back(rectangle);
        }
        if (!rectangles.empty()) {
            const PaintResult painted = PaintRegions(file, rectangles);
            if (painted == PaintResult::NotDecoded)
                return Failed(NotDecodedNote(task, file));
            if (painted == PaintResult::NotEncoded)
                return Failed(NotEncodedNote(task));
            if (painted == PaintResult::WrittenNative)
                note = "kestrova: the pixel data of " + task.input +
                       " cannot be coded again in its transfer syntax; it was written uncompressed";
            else if (file.signedSamplesCodedLossless)
                note = SignedCodedLosslessNote(task);
        }
    }
    FileOutcome outcome = ApplyTagChanges(file, task);
    if (outcome.written)
        outcome.note = note;
    if (outcome.written && written != nullptr && ReadsBackAsHeld(file)) {
        // What the header of the output gives when read, without reading it: the data set as written.
        const std::size_t pixels = file.FindTagIndex(0x7FE0, 0x0010);
        if (pixels < file.GetTagCount())
            file.RemoveTagAt(pixels);
        *written = std::move(owned);
    }
    return outcome;
}

bool AnonymizeJob::ReadsBackAsHeld(const CDicomHeader& file) const
{
    // The header of a file read gives each element its VR from the file, or in implicit VR from the
    // dictionary: a set element of another VR reads back otherwise. So does a value too long for the
    // short header of its VR, which is written under another VR.
    if (!file.explicitVR && !changesTakeDictionaryVrs)
        return false;
    for (std::size_t i = 0; i < file.GetTagCount(); ++i) {
        const CDicomTag* tag = file.GetTagAt(i);
        if (tag->group > 0x0040)
            break;
        if (!tag->value.IsUndefinedLength() && tag->GetLength() > 0xFFFF && !IsLongLengthVR(tag->GetEffectiveVR()))
            return false;
    }
    return true;
}

FileOutcome AnonymizeJob::ApplyTagChanges(CDicomFile& file, const FileTask& task) const
{
    const uint32_t framesAsRead = ClaimedFrameCount(file);
    if (tagChanges)
        for (std::size_t i = 0; i < tagChanges->GetTagCount(); ++i)
            ApplyEverywhere(file, *tagChanges->GetTagAt(i));
    if (std::string note = VideoFramesChangedNote(task, file, framesAsRead); !note.empty())
        return Failed(std::move(note));
    const SopUidRows changed = SopUidsChangedByRows({tagChanges.get()});
    file.MetaFollowsDataSet(changed.classChanged, changed.instanceChanged);
    errno = 0;
    if (!file.SaveAs(task.output))
        return Failed(NotSavedNote(task, file, errno));
    return {true, {}};
}

AnonymizeJob::PaintResult AnonymizeJob::PaintRegions(CDicomFile& file, const std::vector<StoredRectangle>& rectangles)
{
    // The road of the transcoding commands: the stored samples are painted, never an image of them,
    // and coded again in the file's own transfer syntax. What that coding restates is kept as read: the
    // planar configuration of a JPEG stream (interleaved whatever the data set says, as its decoder
    // reports), and the VR of native pixel data.
    const CDicomTag* planar = file.FindTag(0x0028, 0x0006);
    const std::unique_ptr<CDicomTag> planarAsRead(planar ? new CDicomTag(*planar) : nullptr);
    const bool native = file.IsNativeTransferSyntax();
    const std::wstring vrAsRead = file.PixelDataElement()->GetVR();
    if (int16_t(file.bitsStored) > int16_t(file.bitsAllocated) || !file.DecodeStoredFrames())
        return PaintResult::NotDecoded;
    if (!FillStoredFrames(file, rectangles))
        return PaintResult::NotDecoded;
    if (file.EncodeStoredFrames()) {
        if (planarAsRead && !native)
            file.PutTag(planarAsRead.get());
        // Little-endian samples are written alike as OB or OW; big-endian ones are swapped by it.
        if (native && file.littleEndian && (vrAsRead == L"OB" || vrAsRead == L"OW"))
            file.PixelDataElement()->SetVR(vrAsRead);
        return PaintResult::Encoded;
    }
    // A syntax no coder here writes these frames in (high-throughput JPEG 2000, 12-bit lossy colour): the
    // painted frames go native, every sample kept. Memory that runs out while coding throws std::bad_alloc,
    // which fails the file instead: a refusal alone comes here.
    if (file.IsNativeTransferSyntax())
        return PaintResult::NotEncoded;
    CDicomTag syntax(0x0002, 0x0010, "1.2.840.10008.1.2.1");
    file.PutTag(&syntax);
    file.ApplyTransferSyntaxFlags();
    return file.EncodeStoredFrames() ? PaintResult::WrittenNative : PaintResult::NotEncoded;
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
