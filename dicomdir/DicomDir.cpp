/*
 * Builds the study tree from DICOM files and keeps a selected series. LoadFolder turns a folder
 * into names, BuildFromFiles and BuildFromList turn names into paths, and Build reads each file's
 * header in parallel batches before handing the data sets, one at a time in list order, to
 * AddFile. A file then goes down the tree: the first patient, study and series that accept it take
 * it, and where every node of a level refuses, a new one is appended. Images are ordered only
 * after the last file, and the selection is stored as three indices that are resolved anew on
 * every request.
 */
#include "dicomdir/DicomDir.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "dicomdir/FileNames.h"
#include "dicomdir/ReadHeaders.h"
#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/ProcessObjects.h"
#include "dataset/TextTrim.h"

namespace {

// IsDicomdirDataSet treats a header whose fileKind has this value as a DICOMDIR.
constexpr int kDicomdirFileKind = 3;

// Files opened side by side before they join the tree in list order; bounds the memory held.
constexpr std::size_t kFilesPerBatch = 512;

// The cast through uint32_t puts negative Instance Numbers after all others: 7 gives 7, while -1
// gives 4294967295.
uint64_t OrderKeyOf(const CDicomHeader& dataSet)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(dataSet.instanceNumber));
}

// The value text of (0020,000D) as it stands in the file, trimmed.
std::wstring RawStudyUid(const CDicomHeader& dataSet)
{
    const CDicomTag* tag = dataSet.FindTag(0x0020, 0x000D);
    return tag ? TrimWhite(tag->GetValueText()) : std::wstring();
}

bool EqualsIgnoringAsciiCase(const std::wstring& a, const char* b)
{
    // Folds only ASCII a to z on both sides, and both strings must end together: "mr" matches
    // "MR", but "MRI" does not.
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        wchar_t x = a[i];
        wchar_t y = static_cast<unsigned char>(b[i]);
        if (x >= L'a' && x <= L'z')
            x = x - L'a' + L'A';
        if (y >= L'a' && y <= L'z')
            y = y - L'a' + L'A';
        if (x != y)
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

int32_t LeadingIntegerValue(const std::wstring& text)
{
    // Copies an optional sign and the digits after the leading blanks and stops at the first other
    // character, so " -12mm" becomes "-12"; a plus sign is dropped before ParseIntText sees the
    // text.
    std::string narrow;
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        narrow.push_back(static_cast<char>(text[i++]));
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9')
        narrow.push_back(static_cast<char>(text[i++]));
    if (!narrow.empty() && narrow[0] == '+')
        narrow.erase(0, 1);
    return ParseIntText(narrow.data());
}

bool IsDicomdirDataSet(const CDicomHeader& dataSet)
{
    // Any one of the three signs is enough; the media class is trimmed first, so padding cannot
    // hide it.
    if (dataSet.fileKind == kDicomdirFileKind || dataSet.FindTag(0x0004, 0x1220) != nullptr)
        return true;
    const CDicomTag* mediaClass = dataSet.FindTag(0x0002, 0x0002);
    return mediaClass != nullptr && TrimWhite(mediaClass->GetValueText()) == L"1.2.840.10008.1.3.10";
}

// --- CDicomDirSeries ---

bool CDicomDirSeries::AddImage(const CDicomHeader& dataSet, uint64_t orderKey)
{
    // The first image sets every key, and Series Number is parsed once here, so sorting series
    // never parses text again.
    if (images.empty()) {
        seriesInstanceUid = dataSet.GetSeriesInstanceUID();
        seriesNumber = dataSet.GetSeriesNumber();
        seriesNumberValue = LeadingIntegerValue(seriesNumber);
        frameOfReferenceUid = dataSet.GetFrameOfReferenceUID();
        modality = dataSet.GetModality();
        rows = dataSet.rows;
        columns = dataSet.columns;
    } else if (dataSet.GetSeriesInstanceUID() != seriesInstanceUid || dataSet.rows != rows ||
               dataSet.columns != columns) {
        return false;
    }
    // Each record points back at this series, which owns it through images.
    auto image = std::make_unique<CDicomDirImage>(this);
    image->fileName = dataSet.fileName;
    image->imageType = dataSet.GetImageType();
    image->sopClassUid = dataSet.GetSOPClassUID();
    image->orderKey = orderKey;
    images.push_back(std::move(image));
    return true;
}

CDicomDirImage* CDicomDirSeries::GetImage(std::size_t index) const
{
    return index < images.size() ? images[index].get() : nullptr;
}

std::string CDicomDirSeries::GetImageFileName(std::size_t index) const
{
    return index < images.size() ? images[index]->fileName : std::string();
}

std::wstring CDicomDirSeries::GetImageType(std::size_t index) const
{
    return index < images.size() ? images[index]->imageType : std::wstring();
}

void CDicomDirSeries::SetImageType(std::size_t index, const std::wstring& text)
{
    if (index < images.size())
        images[index]->imageType = text;
}

void CDicomDirSeries::RenameImage(const std::string& oldName, const std::string& newName)
{
    for (auto& image : images)
        if (image->fileName == oldName)
            image->fileName = newName;
}

void CDicomDirSeries::RemoveImage(const std::string& name)
{
    const auto found = std::find_if(images.begin(), images.end(),
                                    [&](const auto& image) { return image->fileName == name; });
    if (found != images.end())
        images.erase(found);
}

std::string CDicomDirSeries::GetRootFolder() const
{
    // Walks from series to study, patient and CDicomDir; any missing link gives an empty string.
    return owner != nullptr && owner->owner != nullptr && owner->owner->owner != nullptr
               ? owner->owner->owner->GetRootFolder()
               : std::string();
}

std::wstring CDicomDirSeries::GetSOPClassUID() const
{
    if (!images.empty())
        return images.front()->sopClassUid;
    // Without records, the modality picks a row of ModalityTable case-insensitively; its narrow
    // UID is widened char by char.
    for (const auto& record : ModalityTable)
        if (EqualsIgnoringAsciiCase(modality, record.modality)) {
            const std::string uid = record.storageSopClassUid;
            return std::wstring(uid.begin(), uid.end());
        }
    return L"1.2.840.10008.5.1.4.1.1.7";
}

CDicomDirSeries* CDicomDirSeries::CopyFrom(const CDicomDirSeries& source)
{
    // Copying onto itself would clear the very records it reads, so it does nothing.
    if (&source == this)
        return this;
    const std::wstring sopClass = source.GetSOPClassUID();
    images.clear();
    seriesInstanceUid = source.seriesInstanceUid;
    seriesNumber = source.seriesNumber;
    seriesNumberValue = source.seriesNumberValue;
    frameOfReferenceUid = source.frameOfReferenceUid;
    modality = source.modality;
    rows = source.rows;
    columns = source.columns;
    for (const auto& from : source.images) {
        auto image = std::make_unique<CDicomDirImage>(this);
        image->fileName = from->fileName;
        image->orderKey = from->orderKey;
        image->sopClassUid = sopClass;
        images.push_back(std::move(image));
    }
    return this;
}

// Equal keys can change places: keys 5a, 5b, 3 end as 3, 5b, 5a, because 5a is exchanged with 3
// and so lands after 5b. Records with key 0 come before every positive Instance Number.
void CDicomDirSeries::OrderImages()
{
    // Each record is compared with the one now at position i, and an exchange takes place whenever that
    // one's key is greater: the list ends ascending by key.
    for (std::size_t i = 0; i < images.size(); ++i)
        for (std::size_t j = i + 1; j < images.size(); ++j)
            if (images[i]->orderKey > images[j]->orderKey)
                std::swap(images[i], images[j]);
}

// --- CDicomDirStudy ---

CDicomDirSeries* CDicomDirStudy::GetSeries(std::size_t index) const
{
    return index < series.size() ? series[index].get() : nullptr;
}

void CDicomDirStudy::AppendSeries(const CDicomHeader& dataSet, uint64_t orderKey)
{
    auto added = std::make_unique<CDicomDirSeries>(this);
    // An empty series never refuses, so the new one always holds this file.
    added->AddImage(dataSet, orderKey);
    series.push_back(std::move(added));
    // Ascending by Series Number: k is the number at position i when its pass starts and keeps that
    // value through the pass's exchanges.
    for (std::size_t i = 0; i < series.size(); ++i) {
        // Run after each append, so the new series moves to its place: numbers 2, 3 plus 1 become
        // 1, 3, 2 on the first pass and 1, 2, 3 on the second. Because the test is strict, a new
        // series with an equal number stays after the older one.
        const int32_t k = series[i]->GetSeriesNumberValue();
        for (std::size_t j = i; j < series.size(); ++j)
            if (series[j]->GetSeriesNumberValue() < k)
                std::swap(series[i], series[j]);
    }
}

bool CDicomDirStudy::AddFile(const CDicomHeader& dataSet)
{
    const uint64_t orderKey = OrderKeyOf(dataSet);
    const std::wstring uid = RawStudyUid(dataSet);
    // The first file fixes the study's UID, even an empty one, and later files must match that
    // trimmed text exactly.
    if (series.empty()) {
        studyInstanceUid = uid;
        AppendSeries(dataSet, orderKey);
        return true;
    }
    if (uid != studyInstanceUid)
        return false;
    // Series are tried in their sorted order, and the first that accepts the file keeps it.
    for (auto& existing : series)
        if (existing->AddImage(dataSet, orderKey))
            return true;
    AppendSeries(dataSet, orderKey);
    return true;
}

// --- CDicomDirPatient ---

CDicomDirStudy* CDicomDirPatient::GetStudy(std::size_t index) const
{
    return index < studies.size() ? studies[index].get() : nullptr;
}

void CDicomDirPatient::AppendStudy(const CDicomHeader& dataSet)
{
    auto added = std::make_unique<CDicomDirStudy>(this);
    // A new study accepts any file, so AddFile's result is not needed.
    added->AddFile(dataSet);
    studies.push_back(std::move(added));
}

bool CDicomDirPatient::AddFile(const CDicomHeader& dataSet)
{
    if (studies.empty()) {
        patientName = dataSet.GetPatientName();
        patientId = dataSet.GetPatientID();
        AppendStudy(dataSet);
        return true;
    }
    // Names and IDs are compared exactly as decoded text; a patient refuses only on these, because
    // a study that refuses leads to a new study.
    if (dataSet.GetPatientName() != patientName || dataSet.GetPatientID() != patientId)
        return false;
    for (auto& study : studies)
        if (study->AddFile(dataSet))
            return true;
    AppendStudy(dataSet);
    return true;
}

// --- CDicomDir ---

CDicomDir::~CDicomDir()
{
    Clear();
}

void CDicomDir::Clear()
{
    patients.clear();
    // Drops every node and resets the selection; rootFolder and passedOver keep their values.
    selectedPatient = selectedStudy = selectedSeries = 0;
}

void CDicomDir::LoadFolder(const std::string& folder, bool recursive, bool relativeToParent)
{
    Clear();
    if (folder.empty())
        return;
    std::error_code error;
    // For "/data/scans/" the normal path keeps its slash, which the loop below strips; "/" itself
    // is kept as it is.
    std::string absolute = std::filesystem::absolute(folder, error).lexically_normal().string();
    // On failure the tree stays empty and the root folder keeps its old value.
    if (error || absolute.empty())
        return;
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();

    CFileNames names;
    if (!relativeToParent) {
        rootFolder = absolute == "/" ? absolute : absolute + "/";
        names.Collect(rootFolder, recursive);
        BuildFromFiles(names);
        // Build cleared passedOver and filled it with the files it could not read; what the
        // listing passed over is put before them, since it was met first.
        passedOver.insert(passedOver.begin(), names.GetPassedOver().begin(), names.GetPassedOver().end());
        return;
    }
    // The folder's parent holds the DICOMDIR; the root of the file system has none.
    if (absolute == "/") {
        rootFolder = absolute;
        return;
    }
    // For "/data/scans" the root becomes "/data/", files are listed under "/data/scans/", and each
    // name gets the prefix "scans/", so "a/1.dcm" is added as "scans/a/1.dcm".
    const std::size_t slash = absolute.rfind('/');
    const std::string name = absolute.substr(slash + 1);
    rootFolder = absolute.substr(0, slash + 1);
    names.Collect(absolute + "/", recursive);
    CFileNames inParent;
    for (std::size_t i = 0; i < names.GetCount(); ++i)
        inParent.AddIfNew(name + "/" + names.GetAt(i));
    BuildFromFiles(inParent);
    passedOver.insert(passedOver.begin(), names.GetPassedOver().begin(), names.GetPassedOver().end());
}

void CDicomDir::BuildFromFiles(const CFileNames& names)
{
    std::vector<std::string> paths;
    std::vector<std::string> relative;
    paths.reserve(names.GetCount());
    relative.reserve(names.GetCount());
    for (std::size_t i = 0; i < names.GetCount(); ++i) {
        relative.push_back(names.GetAt(i));
        // Files are opened by full path, but records keep the name relative to rootFolder.
        paths.push_back(rootFolder + relative.back());
    }
    Build(paths, relative);
}

void CDicomDir::BuildFromList(const std::vector<std::string>& paths)
{
    // Each path is both opened and stored, so records carry the paths as given.
    Build(paths, paths);
}

void CDicomDir::Build(const std::vector<std::string>& paths, const std::vector<std::string>& names)
{
    Clear();
    passedOver.clear();
    // Header-only reads only read their files; run a batch of them side by side, then add the files
    // in list order, so the tree is the one a one-by-one build gives.
    for (std::size_t start = 0; start < paths.size(); start += kFilesPerBatch) {
        const std::size_t end = std::min(paths.size(), start + kFilesPerBatch);
        std::vector<std::unique_ptr<CDicomHeader>> opened(end - start);
        std::vector<std::string> refusals(end - start);
        // Each task writes only its own slots of opened and refusals, so the batch needs no lock.
        tbb::parallel_for(start, end, [&](std::size_t i) {
            if (readHeaders != nullptr && readHeaders->Find(paths[i]) != nullptr)
                return;
            auto dataSet = std::make_unique<CDicomHeader>();
            if (dataSet->OpenHeaderOnly(paths[i], true)) {
                // A DICOMDIR that opens is dropped without a reason, so it never shows in
                // passedOver.
                if (!IsDicomdirDataSet(*dataSet))
                    opened[i - start] = std::move(dataSet);
            } else if (dataSet->readFailure.WorthNaming()) {
                refusals[i - start] = dataSet->readFailure.reason;
            }
        });
        for (std::size_t i = start; i < end; ++i) {
            if (!refusals[i - start].empty())
                passedOver.push_back({paths[i], std::move(refusals[i - start])});
            CDicomHeader* dataSet = opened[i - start].get();
            if (dataSet == nullptr && readHeaders != nullptr) {
                dataSet = readHeaders->Find(paths[i]);
                if (dataSet != nullptr && IsDicomdirDataSet(*dataSet))
                    dataSet = nullptr;
            }
            if (dataSet == nullptr)
                continue;
            // The record's name is set on the data set before AddFile, which copies it into the
            // image record.
            dataSet->fileName = names[i];
            AddFile(*dataSet);
            // Freed right after use, so no more than one batch of read data sets is alive at a
            // time.
            opened[i - start].reset();
        }
    }
    // Images are ordered once after every batch, because AddImage only appends.
    for (auto& patient : patients)
        for (std::size_t s = 0; s < patient->GetStudyCount(); ++s) {
            CDicomDirStudy* study = patient->GetStudy(s);
            for (std::size_t r = 0; r < study->GetSeriesCount(); ++r)
                study->GetSeries(r)->OrderImages();
        }
}

void CDicomDir::AddFile(const CDicomHeader& dataSet)
{
    // The names are decoded once here, not once for every patient that is asked.
    const std::wstring name = dataSet.GetPatientName();
    const std::wstring id = dataSet.GetPatientID();
    // A patient whose name and ID match never refuses, since it opens a new study instead, so the
    // first match keeps the file; a new patient is added only when none matches.
    for (auto& patient : patients)
        if (patient->GetPatientName() == name && patient->GetPatientID() == id && patient->AddFile(dataSet))
            return;
    auto added = std::make_unique<CDicomDirPatient>(this);
    added->AddFile(dataSet);
    patients.push_back(std::move(added));
}

std::size_t CDicomDir::GetPatientCount() const
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    return patients.size();
}

CDicomDirPatient* CDicomDir::GetPatient(std::size_t index) const
{
    std::lock_guard<std::recursive_mutex> lock(treeMutex);
    return index < patients.size() ? patients[index].get() : nullptr;
}

CDicomDirSeries* CDicomDir::ResolveSelection(std::size_t patient, std::size_t study, std::size_t series) const
{
    const CDicomDirPatient* owner = GetPatient(patient);
    const CDicomDirStudy* studyNode = owner != nullptr ? owner->GetStudy(study) : nullptr;
    CDicomDirSeries* seriesNode = studyNode != nullptr ? studyNode->GetSeries(series) : nullptr;
    // Null when any index is out of range or the series has no images, as with indices kept from
    // before a rebuild that left fewer patients.
    return seriesNode != nullptr && seriesNode->GetImageCount() != 0 ? seriesNode : nullptr;
}

bool CDicomDir::SelectSeries(std::size_t patient, std::size_t study, std::size_t series)
{
    if (ResolveSelection(patient, study, series) == nullptr)
        return false;
    // Stored only once the indices resolve; a refusal keeps the previous selection.
    selectedPatient = patient;
    selectedStudy = study;
    selectedSeries = series;
    return true;
}

CDicomDirSeries* CDicomDir::GetSelectedSeries() const
{
    // Resolved again on each call rather than cached, so it follows the current tree: null when
    // the stored indices no longer reach a series with images.
    return ResolveSelection(selectedPatient, selectedStudy, selectedSeries);
}
