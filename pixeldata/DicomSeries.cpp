/*
 * Loads one series picked in a directory tree into CDicomFile objects and shows it through one
 * FrameView per frame held. Load reads the files side by side, records the ones it passes over,
 * sorts the rest by Instance Number, and gives each file a header copy without its pixel group. It
 * then decodes each file's frames into views, lists the views in a FrameList, and derives the
 * frame ranges, the shape flag, the CT localizer, the calibration kind and the thumbnail from
 * them. The series deletes its files, header copies and views in Clear. The Get* accessors lock
 * the frame list's mutex around the unlocked helpers FrameViewAt and CountPresent.
 */
#include "pixeldata/DicomSeries.h"

#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwctype>

#include "dicomdir/DicomDir.h"
#include "dataset/DicomTag.h"
#include "dataset/ProcessObjects.h"
#include "dataset/TextTrim.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameView.h"

namespace {

// The process-wide series counter, guarded by SeriesIdMutex; the first series gets 1.
uint64_t seriesCounter = 0;

bool PathExists(const std::string& path)
{
    struct stat info {};
    // Only the result of stat is checked, so a path that exists but cannot be read still counts as
    // existing.
    return ::stat(path.c_str(), &info) == 0;
}

std::wstring Lower(std::wstring text)
{
    // Each character goes through towlower on its own, as the current C locale maps it.
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

bool EqualsIgnoringCase(const std::wstring& text, const wchar_t* word)
{
    // Only text is trimmed; both sides are lowercased before they are compared.
    return Lower(TrimWhite(text)) == Lower(word);
}

// Words by which a series names itself a localizer.
bool NamesLocalizer(const std::wstring& text)
{
    const std::wstring lower = Lower(text);
    // This is a substring match on the lowercased text, so "Scout AP" and "CT TOPOGRAM 2" both
    // name a localizer.
    for (const wchar_t* word : {L"localizer", L"scout", L"scanogram", L"topogram"})
        if (lower.find(word) != std::wstring::npos) return true;
    return false;
}

// Runs task(i) for every position, side by side, and returns when all are done.
template <typename Task>
void ForEachPosition(std::size_t count, Task task)
{
    // A single position runs on the calling thread without a parallel_for. A count of 0 gives
    // parallel_for an empty range, which runs nothing.
    if (count == 1) {
        task(std::size_t{0});
        return;
    }
    tbb::parallel_for(std::size_t{0}, count, task);
}

// The first integer of a Dimension Index Values text ("1\1\2" gives 1); false when there is none.
bool FirstIndexValue(const std::wstring& text, int& value)
{
    std::string compact;
    // Spaces are dropped and non-ASCII characters become '?', so sscanf reads the leading integer:
    // "1\1\2" gives 1, " 3\2" gives 3, and "A\1" gives false.
    for (wchar_t c : text)
        if (c != L' ') compact.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return std::sscanf(compact.c_str(), "%d", &value) == 1;
}

// Once every frame of a file is an image its coded pixel data is not read again: it goes, as for a
// file loaded with its frames decoded, so that a series holds its pixels once.
void DropCodedPixels(CDicomFile& file)
{
    const int32_t count = file.numberOfFrames;
    // The coded data stays while the claim is empty or any claimed frame has no image yet, because
    // a missing frame may still have to be decoded from it.
    if (count <= 0 || file.frames.size() < uint32_t(count)) return;
    for (int32_t i = 0; i < count; ++i)
        if (!file.frames[uint32_t(i)]) return;
    // Only the first (7FE0,0010) found is removed; the images already decoded stay in frames.
    const std::size_t at = file.FindTagIndex(0x7FE0, 0x0010);
    if (at < file.GetTagCount()) file.RemoveTagAt(at);
}

// A view keeps at most kMaxAnnotationItems items of the private annotation block (group 3711): a file
// read for the views holds no more than that many of each of the block's shape lists (group 3715),
// and no more frame entries than it claims frames, whatever the block claims.
void BoundAnnotationItems(CDicomFile& file)
{
    // file.itemBound = {FrameView::kAnnotationBlockGroup, FrameView::kAnnotationListGroup,
    file.itemBound = {FrameView::kAnnotationBlockGroup, FrameView::kAnnotationListGroup,
                     uint32_t(FrameView::kMaxAnnotationItems), FrameView::kAnnotationFrameGroup};
}

}  // namespace

// --- FrameList ---

void FrameList::Rebuild(const std::vector<FrameView*>& views)
{
    // Clear takes the same non-recursive mutex itself, so it must run before the lock here is
    // taken; otherwise the thread would deadlock.
    Clear();
    std::lock_guard<std::mutex> lock(mutex);
    entries.reserve(views.size());
    order.reserve(views.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        // Every view starts present, and order is the identity, so position i maps to entry i.
        entries.push_back({views[i], true, i});
        order.push_back(i);
    }
    firstIndex = 0;
    // With no views this gives -1, whereas Clear leaves 0.
    lastIndex = static_cast<int64_t>(order.size()) - 1;
}

void FrameList::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    entries.clear();
    order.clear();
    firstIndex = 0;
    lastIndex = 0;
}

// --- CDicomSeries ---

CDicomSeries::CDicomSeries()
{
    // Each series built gets a new id from the counter.
    ResetState();
}

CDicomSeries::CDicomSeries(CDicomFile* file, CDicomDir* tree)
{
    ResetState();
    // With a null file the series stays empty and not loaded; the localizer search relies on this
    // when a load fails.
    if (!file) return;
    this->tree = tree;
    multiFrame = file->numberOfFrames > 1;
    // The series takes the file over (Clear deletes it), and the file no longer deletes its frame
    // images itself.
    file->ownsFrames = false;
    files.push_back(file);
    headerCopies.resize(1, nullptr);
    // The header copy must exist before CreateViews, which hands headerCopies[k] to each view. The
    // frame list must be built before BuildFrameRanges, which counts the views present.
    CopyHeaderWithoutPixels(0);
    CreateViews();
    RebuildFrameList();
    loaded = true;
    SetCalibrationKind();
    BuildFrameRanges();
    UpdateHasShapes();
    thumbnail = MakeSeriesThumbnail(this);
}

CDicomSeries::~CDicomSeries()
{
    Clear();
    tree = nullptr;
}

void CDicomSeries::ResetState()
{
    {
        std::lock_guard<std::mutex> lock(SeriesIdMutex);
        // The increment is taken under the mutex so that series built on different threads never
        // share an id.
        seriesId = ++seriesCounter;
    }
    loaded = false;
    patientIndex = studyIndex = seriesIndex = 0;
    currentPosition = 0;
    localizer = nullptr;
    calibrationKind = 0;
}

void CDicomSeries::Clear()
{
    patientIndex = studyIndex = seriesIndex = 0;
    // Files first, then header copies, then views: a view never reaches its file when it goes.
    for (CDicomFile* file : files) delete file;
    files.clear();
    for (CDicomHeader* copy : headerCopies) delete copy;
    headerCopies.clear();
    for (FrameView* view : views) delete view;
    views.clear();
    distinctFiles.clear();
    frameList.Clear();
    frameRanges.clear();
    thumbnail.reset();
    currentPosition = 0;
    loaded = false;
    // The localizer is a separate series that this series owns, so its own Clear runs here.
    delete localizer;
    localizer = nullptr;
}

bool CDicomSeries::Load(uint64_t patient, uint64_t study, uint64_t series)
{
    // Every early return comes before Clear, so a series that fails to load here keeps what it
    // held.
    if (!tree || !tree->SelectSeries(patient, study, series)) return false;
    CDicomDirSeries* treeSeries = tree->GetSelectedSeries();
    if (!treeSeries || treeSeries->GetImageCount() == 0) return false;

    const std::string root = tree->GetRootFolder();
    folder = root;
    // The folder always ends in '/' unless it is empty.
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');

    const std::size_t count = treeSeries->GetImageCount();
    std::vector<std::string> paths(count);
    std::size_t existing = 0;
    for (std::size_t i = 0; i < count; ++i) {
        paths[i] = root + treeSeries->GetImageFileName(i);
        if (PathExists(paths[i])) ++existing;
    }
    if (existing == 0) return false;

    Clear();
    patientIndex = patient;
    studyIndex = study;
    seriesIndex = series;
    loaded = true;

    // Every worker writes only slot i of files and refusals, so those vectors are sized first and
    // not locked.
    files.assign(count, nullptr);
    std::vector<std::string> refusals(count);
    std::mutex referenceMutex;
    std::atomic<bool> anyMultiFrame{false};
    ForEachPosition(count, [&](std::size_t i) {
        CDicomFile* file = LoadSeriesFile(paths[i], refusals[i]);
        if (!file) return;
        // Any worker may set the flag; its value is read only after every worker has finished.
        if (file->numberOfFrames > 1) anyMultiFrame = true;
        files[i] = file;
        {
            // Tested and set together, so the first file to get here gives the value.
            std::lock_guard<std::mutex> lock(referenceMutex);
            if (treeSeries->GetFrameOfReferenceUID().empty())
                treeSeries->SetFrameOfReferenceUID(file->GetFrameOfReferenceUID());
        }
        // SetImageType is called for index i only, the slot of this worker.
        if (treeSeries->GetImageType(i).empty()) treeSeries->SetImageType(i, file->GetImageType());
    });
    if (anyMultiFrame) multiFrame = true;
    passedOver.clear();
    for (std::size_t i = 0; i < count; ++i)
        if (!files[i]) passedOver.push_back({paths[i], refusals[i].empty() ? "it could not be loaded" : refusals[i]});
    // The null slots are removed only after passedOver is filled, while index i still matches
    // paths[i].
    files.erase(std::remove(files.begin(), files.end(), nullptr), files.end());

    // Sorting comes before the header copies and views, so that copy k and view k belong to
    // files[k] in its final order.
    SortByInstanceNumber();

    headerCopies.assign(files.size(), nullptr);
    ForEachPosition(files.size(), [&](std::size_t i) { CopyHeaderWithoutPixels(i); });
    ForEachPosition(files.size(), [&](std::size_t i) {
        // Decoding frame 0 here gives single-frame files their image. Their coded pixel data is
        // then dropped unless keepStoredPixels asks to keep it.
        files[i]->GetFrame(0);
        if (files[i]->numberOfFrames == 1 && !keepStoredPixels) DropCodedPixels(*files[i]);
    });

    CreateViews();
    // When no file loaded, CreateViews makes nothing and Clear resets loaded, which was set above.
    if (files.empty()) {
        Clear();
        return false;
    }
    RebuildFrameList();
    // The labels come from the first file after sorting, at frame 0.
    files[0]->GetOrientationLabels(0, orientationLabels);
    BuildFrameRanges();
    UpdateHasShapes();
    FindLocalizer(treeSeries);
    SetCalibrationKind();
    thumbnail = MakeSeriesThumbnail(this);
    return true;
}

CDicomFile* CDicomSeries::LoadSeriesFile(const std::string& path, std::string& reason)
{
    auto* file = new CDicomFile();
    // The merge writes the frames back: they keep their stored grid.
    file->applyPixelAspect = false;
    BoundAnnotationItems(*file);
    // Bit depths that contradict each other describe no frames, as the full decode says too.
    if (!file->LoadFile(path, false)) {
        reason = file->readFailure.reason;
        delete file;
        return nullptr;
    }
    // Both depths are compared as signed 16-bit values.
    if (int16_t(file->bitsStored) > int16_t(file->bitsAllocated)) {
        reason = "its Bits Stored exceeds its Bits Allocated";
        delete file;
        return nullptr;
    }
    // Frame images stay when the file is deleted; the file does not free them.
    file->ownsFrames = false;
    return file;
}

void CDicomSeries::SortByInstanceNumber()
{
    // Sorting needs every key: a file without (0020,0013), or with an empty value, leaves the
    // whole list in load order.
    const std::size_t n = files.size();
    if (n < 2) return;
    std::vector<int32_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        const CDicomTag* tag = files[i]->FindTag(0x0020, 0x0013);
        if (!tag) return;
        const std::wstring text = TrimWhite(tag->GetValueString(L"ISO_IR 100"));
        if (text.empty()) return;
        // The key is the leading integer that LeadingIntegerValue reads from the trimmed text.
        keys[i] = LeadingIntegerValue(text);
    }
    // This is an exchange sort on the keys: 3,1,2 becomes 1,3,2 when i is 0, then 1,2,3 when i is
    // 1.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t k = i + 1; k < n; ++k) {
            if (keys[i] > keys[k]) {
                std::swap(files[i], files[k]);
                std::swap(keys[i], keys[k]);
            }
        }
    }
}

void CDicomSeries::CopyHeaderWithoutPixels(std::size_t position)
{
    // The file's copy without group 7FE0: the pixel data is never copied only to be dropped. Nor is
    // the private annotation block (group 3711): the views read it from the file, and a copy would
    // hold a block of any size twice.
    headerCopies[position] = new CDicomFile(files[position], FrameView::kAnnotationBlockGroup);
}

void CDicomSeries::CreateViews()
{
    for (std::size_t k = 0; k < files.size(); ++k) {
        CDicomFile* file = files[k];
        // One view per frame the file holds, each in its place: a header may claim far more frames than
        // it has.
        const auto count = static_cast<int32_t>(file->FramesToDecode());
        const int32_t index = static_cast<int32_t>(k);
        // A file without decodable frames still gets one view, with no image, so it stays in the
        // list and in distinctFiles.
        if (count == 0) {
            views.push_back(new FrameView(file, headerCopies[k], index, nullptr, 0));
            continue;
        }
        for (int32_t frame = 0; frame < count; ++frame)
            views.push_back(new FrameView(file, headerCopies[k], index, file->GetFrame(uint32_t(frame)), frame));
        // Single-frame files are handled by Load after GetFrame(0), which is why only counts above
        // 1 drop here.
        if (count > 1 && !keepStoredPixels) DropCodedPixels(*file);
    }
}

void CDicomSeries::RebuildFrameList()
{
    frameList.Rebuild(views);
    // The distinct files are asked for once per file of a merge: list them once here.
    distinctFiles.clear();
    // GetFrameViewCount and GetFrameView each take the mutex in turn; Rebuild has released it by
    // this point.
    const uint64_t count = GetFrameViewCount();
    for (uint64_t p = 0; p < count; ++p) {
        FrameView* view = GetFrameView(static_cast<int32_t>(p));
        CDicomFile* file = view ? view->file : nullptr;
        if (std::find(distinctFiles.begin(), distinctFiles.end(), file) == distinctFiles.end())
            distinctFiles.push_back(file);
    }
}

// This counts the distinct files of the listed views, so it is valid only after RebuildFrameList
// has run.
uint64_t CDicomSeries::CountFiles()
{
    return distinctFiles.size();
}

CDicomFile* CDicomSeries::GetFile(uint64_t position)
{
    return position < distinctFiles.size() ? distinctFiles[position] : nullptr;
}

CDicomHeader* CDicomSeries::GetHeaderCopy(std::size_t position) const
{
    return position < headerCopies.size() ? headerCopies[position] : nullptr;
}

std::string& CDicomSeries::GetFolder(std::string& out)
{
    // The folder set by Load wins; otherwise the current file's folder is used, with a trailing
    // '/' added.
    if (!folder.empty()) {
        out = folder;
        return out;
    }
    const CDicomFile* file = CurrentFile();
    out = file ? file->folder : std::string();
    if (file && !out.empty() && out.back() != '/') out.push_back('/');
    return out;
}

CDicomFile* CDicomSeries::CurrentFile()
{
    const FrameView* view = GetCurrentFrameView();
    // With no current view, or a view without a file, the first distinct file stands in.
    if (view && view->file) return view->file;
    return GetFile(0);
}

bool CDicomSeries::IsUltrasound()
{
    // A series that is not loaded is never ultrasound, whatever views it holds.
    const CDicomFile* file = loaded ? CurrentFile() : nullptr;
    return file && EqualsIgnoringCase(file->GetModality(), L"US");
}

bool CDicomSeries::IsCT()
{
    const CDicomFile* file = loaded ? CurrentFile() : nullptr;
    return file && EqualsIgnoringCase(file->GetModality(), L"CT");
}

uint64_t CDicomSeries::CountPresent()
{
    uint64_t count = 0;
    // The caller must hold frameList.mutex. The walk stops at the first index beyond the entries,
    // so any later entries are not counted.
    for (uint64_t index : frameList.order) {
        if (index >= frameList.entries.size()) break;
        if (frameList.entries[index].present) ++count;
    }
    return count;
}

FrameView* CDicomSeries::FrameViewAt(int64_t position)
{
    if (position < 0) return nullptr;
    uint64_t seen = 0;
    for (uint64_t index : frameList.order) {
        if (index >= frameList.entries.size()) break;
        if (!frameList.entries[index].present) continue;
        // The position counts present entries only, from zero: with order 0,1,2 and entry 1
        // absent, position 1 gives entry 2.
        if (++seen == uint64_t(position) + 1) return frameList.entries[index].view;
    }
    return nullptr;
}

FrameView* CDicomSeries::GetFrameView(int32_t position)
{
    // FrameViewAt takes no lock itself; calling GetFrameView while already holding this mutex
    // would deadlock.
    std::lock_guard<std::mutex> lock(frameList.mutex);
    return FrameViewAt(position);
}

FrameView* CDicomSeries::GetCurrentFrameView()
{
    std::lock_guard<std::mutex> lock(frameList.mutex);
    return FrameViewAt(currentPosition);
}

uint64_t CDicomSeries::GetFrameViewCount()
{
    std::lock_guard<std::mutex> lock(frameList.mutex);
    return CountPresent();
}

int64_t CDicomSeries::GetFirstFrameIndex()
{
    std::lock_guard<std::mutex> lock(frameList.mutex);
    return frameList.firstIndex;
}

int64_t CDicomSeries::GetLastFrameIndex()
{
    std::lock_guard<std::mutex> lock(frameList.mutex);
    return frameList.lastIndex;
}

void CDicomSeries::SetCalibrationKind()
{
    const CDicomFile* file = CurrentFile();
    if (!file) return;
    double x = 0.0;
    double y = 0.0;
    // The kind is 1 when frame 0 has a pixel spacing, and 3 when there is none but the file has
    // ultrasound regions. Otherwise the kind is left as it was, which is 0 after ResetState.
    if (file->GetPixelSpacing(0, x, y))
        calibrationKind = 1;
    else if (!file->usRegions.empty())
        calibrationKind = 3;
}

void CDicomSeries::BuildFrameRanges()
{
    frameRanges.clear();
    CDicomFile* first = GetFile(0);
    if (!first) return;
    const int64_t n = static_cast<int64_t>(GetFrameViewCount());
    // Anything but a multi-frame ultrasound series with a volume plane position gives one range
    // over all the views. With no views this range is (0, -1).
    if (!(IsUltrasound() && n > 1 && first->HasVolumePlanePosition())) {
        frameRanges.emplace_back(0, n - 1);
        return;
    }
    const CDicomTag* groups = first->FindTag(0x5200, 0x9230);
    if (!groups) return;
    std::pair<int64_t, int64_t> open{-1, -1};
    bool haveStack = false;
    int stack = 0;
    // Item j of (5200,9230) stands for frame j, and its first Dimension Index Value names the
    // stack that the frame belongs to.
    for (std::size_t j = 0; j < groups->children.size(); ++j) {
        const CDicomTag* item = groups->children[j].get();
        if (!item) continue;
        for (const auto& content : item->children) {
            if (!content || content->group != 0x0020 || content->element != 0x9111) continue;
            for (const auto& contentItem : content->children) {
                if (!contentItem) continue;
                for (const auto& index : contentItem->children) {
                    if (!index || index->group != 0x0020 || index->element != 0x9157) continue;
                    const std::wstring text = index->GetValueString(L"ISO_IR 100");
                    // An empty value ends the walk: the ranges already closed stay, and the open
                    // range is not added.
                    if (text.empty()) return;
                    int value = 0;
                    // A value that does not begin with a number tells nothing about the stack.
                    if (!FirstIndexValue(text, value)) continue;
                    const int64_t position = static_cast<int64_t>(j);
                    if (!haveStack) {
                        haveStack = true;
                        stack = value;
                    }
                    // A new range opens each time the stack value changes: values 1,1,2,2 on items
                    // 0 to 3 give (0,1) and (2,3).
                    if (open.first < 0) {
                        open = {position, position};
                    } else if (value != stack) {
                        frameRanges.push_back(open);
                        stack = value;
                        open = {position, position};
                    } else {
                        open.second = position;
                    }
                }
            }
        }
    }
    if (open.first >= 0) frameRanges.push_back(open);
}

void CDicomSeries::UpdateHasShapes()
{
    // When no view has a file, hasShapes keeps its previous value.
    bool anyFile = false;
    for (const FrameView* view : views) {
        if (!view || !view->file) continue;
        anyFile = true;
        if (!view->annotationRegions.regions.empty() || !view->roiMeasurements.empty() ||
            !view->polylines.empty() || !view->lineGroups.empty()) {
            hasShapes = true;
            return;
        }
    }
    if (anyFile) hasShapes = false;
}

void CDicomSeries::FindLocalizer(CDicomDirSeries* treeSeries)
{
    // The search runs only for CT series whose tree series has an owning study.
    if (!IsCT() || !treeSeries || !treeSeries->owner) return;
    CDicomFile* current = CurrentFile();
    std::wstring own = current->GetSeriesDescription();
    if (own.empty()) own = current->GetImageType();
    if (NamesLocalizer(own)) return;  // the series is a localizer itself

    const CDicomDirStudy* study = treeSeries->owner;
    for (std::size_t s = 0; s < study->GetSeriesCount(); ++s) {
        CDicomDirSeries* other = study->GetSeries(s);
        if (!other || other == treeSeries || other->GetImageCount() == 0) continue;
        std::wstring text;
        CDicomHeader probe;
        // Only the header of each other series' first image is read. When it cannot be opened,
        // text stays empty and the series is not taken as a localizer.
        if (probe.OpenHeaderOnly(other->GetRootFolder() + other->GetImageFileName(0), true)) {
            text = probe.GetSeriesDescription();
            if (text.empty()) text = probe.GetImageType();
        }
        // The first series named a localizer that holds an image in the same frame of reference
        // wins; a series without one is passed over.
        if (NamesLocalizer(text) && TryLocalizerSeries(other)) return;
    }
}

bool CDicomSeries::TryLocalizerSeries(CDicomDirSeries* candidate)
{
    CDicomFile* current = CurrentFile();
    if (!candidate || !current || !EqualsIgnoringCase(current->GetModality(), L"CT")) return false;
    const std::wstring reference = current->GetFrameOfReferenceUID();
    if (reference.empty()) return false;
    for (std::size_t i = 0; i < candidate->GetImageCount(); ++i) {
        const std::string path = candidate->GetRootFolder() + candidate->GetImageFileName(i);
        CDicomHeader probe;
        // The first image whose Frame of Reference UID equals the current file's is chosen.
        if (!probe.OpenHeaderOnly(path, true) || probe.GetFrameOfReferenceUID() != reference) continue;
        auto* file = new CDicomFile();
        BoundAnnotationItems(*file);
        if (!file->LoadFile(path, true)) {
            delete file;
            file = nullptr;
        }
        // Any previous localizer is replaced. This returns true even when the load failed, and the
        // new localizer series is then empty.
        delete localizer;
        localizer = new CDicomSeries(file, tree);
        return true;
    }
    return false;
}

std::unique_ptr<Rgb24Bitmap> MakeSeriesThumbnail(CDicomSeries* series)
{
    if (!series) return nullptr;
    FrameView* view = series->GetFrameView(0);
    // The bitmap is built only when the view has none yet and its image exists.
    if (view && !view->displayBitmap && view->GetImage()) view->GetBitmap();
    if (view && view->displayBitmap) {
        auto copy = std::make_unique<Rgb24Bitmap>(*view->displayBitmap);
        // The view's bitmap is dropped after it is copied, so the view holds none afterwards.
        view->displayBitmap.reset();
        return copy;
    }
    // The stand-in picture of a series whose first frame cannot be shown.
    return CreateRgb24Bitmap(142, 163);
}
