// The DICOMDIR of a study tree: a Part 10 file of the Media Storage Directory class, explicit VR little
// endian, whose Directory Record Sequence holds one PATIENT, STUDY, SERIES or IMAGE record per tree
// node in tree order. Every record is made from a header-only read of one of the node's files (the one
// the tree's holder keeps, else a fresh one); a file that no longer reads, or lacks a key its records
// need, has none and is handed back with the reason.

#include "dicomdir/DicomDir.h"
#include "dicomdir/ReadHeaders.h"

#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/SafeFileWrite.h"
#include "dataset/UidGenerator.h"

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

struct TagNumber {
    uint16_t group;
    uint16_t element;
};

// The elements each record copies from its source file, after its four leading ones.
constexpr TagNumber kPatientCopied[] = {
    {0x0008, 0x0005}, {0x0010, 0x0010}, {0x0010, 0x0020}, {0x0010, 0x0030}, {0x0010, 0x0040}};
constexpr TagNumber kStudyCopied[] = {{0x0008, 0x0005}, {0x0008, 0x0020}, {0x0008, 0x0030}, {0x0008, 0x0050},
                                      {0x0008, 0x1030}, {0x0020, 0x000D}, {0x0020, 0x0010}};
constexpr TagNumber kSeriesCopied[] = {{0x0008, 0x0005}, {0x0008, 0x0021}, {0x0008, 0x0031},
                                       {0x0008, 0x0060}, {0x0008, 0x0081}, {0x0008, 0x103E},
                                       {0x0008, 0x1050}, {0x0020, 0x000E}, {0x0020, 0x0011}};
constexpr TagNumber kImageCopied[] = {{0x0008, 0x0005}, {0x0008, 0x0008}, {0x0008, 0x0016}, {0x0008, 0x0018},
                                      {0x0008, 0x0023}, {0x0008, 0x0033}, {0x0018, 0x0015}, {0x0020, 0x0013},
                                      {0x0028, 0x0010}, {0x0028, 0x0011}};

// The record keys a record holds even when its file has no value for them (empty then), so that a
// record never lacks a key its readers look for. The UIDs are not among them: a file without those gets
// no record at all. Patient ID is given one when the file has none.
constexpr TagNumber kPatientKeys[] = {{0x0010, 0x0010}};
constexpr TagNumber kStudyKeys[] = {{0x0008, 0x0020}, {0x0008, 0x0030}, {0x0008, 0x0050}, {0x0008, 0x1030},
                                    {0x0020, 0x0010}};
constexpr TagNumber kSeriesKeys[] = {{0x0008, 0x0060}, {0x0020, 0x0011}};
constexpr TagNumber kImageKeys[] = {{0x0020, 0x0013}};

// An element with the dictionary's VR and these value bytes.
CDicomTag* NewElement(uint16_t group, uint16_t element, const void* bytes, uint32_t length)
{
    auto* tag = new CDicomTag(group, element);
    if (length != 0)
        tag->SetValueBytes(length, bytes);
    return tag;
}

CDicomTag* NewUInt32(uint16_t group, uint16_t element, uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return NewElement(group, element, bytes, 4);
}

CDicomTag* NewUInt16(uint16_t group, uint16_t element, uint16_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    return NewElement(group, element, bytes, 2);
}

// A text padded to even length with `pad`.
CDicomTag* NewText(uint16_t group, uint16_t element, std::string text, char pad)
{
    if (text.size() % 2 != 0)
        text.push_back(pad);
    return NewElement(group, element, text.data(), static_cast<uint32_t>(text.size()));
}

// A top-level element that can be copied: a value, not a sequence.
const CDicomTag* CopyableElement(const CDicomHeader& source, uint16_t group, uint16_t element)
{
    const CDicomTag* tag = source.FindTag(group, element);
    if (tag == nullptr || !tag->children.empty() || tag->value.IsUndefinedLength())
        return nullptr;
    return tag;
}

void AddCopied(CDicomTag& item, const CDicomHeader& source, const TagNumber* tags, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const CDicomTag* from = CopyableElement(source, tags[i].group, tags[i].element);
        if (from == nullptr)
            continue;
        const uint32_t length = from->value.bytes != nullptr ? from->GetLength() : 0;
        item.AddChild(NewElement(tags[i].group, tags[i].element, from->value.bytes, length));
    }
}

// A copyable element whose value is more than padding.
const CDicomTag* ValuedElement(const CDicomHeader& source, TagNumber tag)
{
    const CDicomTag* from = tag.group != 0 ? CopyableElement(source, tag.group, tag.element) : nullptr;
    if (from == nullptr || from->value.bytes == nullptr)
        return nullptr;
    const auto* bytes = reinterpret_cast<const char*>(from->value.bytes);
    for (uint32_t i = 0; i < from->GetLength(); ++i)
        if (bytes[i] != ' ' && bytes[i] != '\0')
            return from;
    return nullptr;
}

// The value bytes of the first of two elements that has a value, else the fall-back UID padded with NUL.
CDicomTag* NewReference(uint16_t element, const CDicomHeader& source, TagNumber first, TagNumber second,
                        const char* fallBack)
{
    for (const TagNumber& tag : {first, second})
        if (const CDicomTag* from = ValuedElement(source, tag))
            return NewElement(0x0004, element, from->value.bytes, from->GetLength());
    return NewText(0x0004, element, fallBack, '\0');
}

// Why a file can have no records: the first key of them it has no value for; "" when it has them all.
// Readers of the DICOMDIR find each record by these keys and refuse the whole file over one without.
std::string MissingKeyReason(const CDicomHeader& source)
{
    const struct {
        TagNumber first, second;
        const char* name;
    } keys[] = {{{0x0020, 0x000D}, {0, 0}, "Study Instance UID"},
                {{0x0020, 0x000E}, {0, 0}, "Series Instance UID"},
                {{0x0002, 0x0002}, {0x0008, 0x0016}, "SOP Class UID"},
                {{0x0002, 0x0003}, {0x0008, 0x0018}, "SOP Instance UID"}};
    for (const auto& key : keys)
        if (ValuedElement(source, key.first) == nullptr && ValuedElement(source, key.second) == nullptr)
            return std::string("it has no ") + key.name;
    return {};
}

std::unique_ptr<CDicomTag> NewRecord(const char* type)
{
    auto item = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
    item->AddChild(NewUInt32(0x0004, 0x1400, 0));
    item->AddChild(NewUInt16(0x0004, 0x1410, 0xFFFF));
    item->AddChild(NewUInt32(0x0004, 0x1420, 0));
    item->AddChild(NewText(0x0004, 0x1430, type, ' '));
    return item;
}

std::unique_ptr<CDicomTag> Finished(std::unique_ptr<CDicomTag> item)
{
    item->SetLength(kUndefinedLength);
    return item;
}

// A record's child of that tag, or null.
const CDicomTag* RecordChild(const CDicomTag& record, uint16_t group, uint16_t element)
{
    for (const auto& child : record.children)
        if (child->group == group && child->element == element)
            return child.get();
    return nullptr;
}

// The keys the record did not copy, empty, each in its place.
void AddEmptyKeys(CDicomTag& item, const TagNumber* keys, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (RecordChild(item, keys[i].group, keys[i].element) != nullptr)
            continue;
        const std::unique_ptr<CDicomTag> empty(NewElement(keys[i].group, keys[i].element, nullptr, 0));
        item.InsertChildSorted(empty.get());
    }
}

std::unique_ptr<CDicomTag> MakeRecord(const char* type, const CDicomHeader& source, const TagNumber* tags,
                                      std::size_t count, const TagNumber* keys, std::size_t keyCount)
{
    auto item = NewRecord(type);
    AddCopied(*item, source, tags, count);
    AddEmptyKeys(*item, keys, keyCount);
    return Finished(std::move(item));
}

// A PATIENT record must hold a Patient ID with a value. A source file without one gives it the
// Patient's Name (its first value, when that fits the 64 characters of an ID), else "UNKNOWN".
void GivePatientId(CDicomTag& record)
{
    if (const CDicomTag* given = RecordChild(record, 0x0010, 0x0020); given && !given->GetUnpaddedBytes().empty())
        return;
    const CDicomTag* name = RecordChild(record, 0x0010, 0x0010);
    std::string id = name != nullptr ? name->GetUnpaddedBytes() : std::string();
    id = id.substr(0, id.find('\\'));
    if (id.empty() || id.size() > 64)
        id = "UNKNOWN";
    const std::unique_ptr<CDicomTag> element(NewText(0x0010, 0x0020, id, ' '));
    record.InsertChildSorted(element.get());
}

std::unique_ptr<CDicomTag> MakeImageRecord(const CDicomHeader& source, const std::string& fileId)
{
    auto item = NewRecord("IMAGE");
    // Each folder level is one value of the Referenced File ID.
    std::string id = fileId;
    for (char& c : id)
        if (c == '/')
            c = '\\';
    item->AddChild(NewText(0x0004, 0x1500, id, ' '));
    // Files without these UIDs have no record (MissingKeyReason).
    item->AddChild(NewReference(0x1510, source, {0x0002, 0x0002}, {0x0008, 0x0016}, ""));
    item->AddChild(NewReference(0x1511, source, {0x0002, 0x0003}, {0x0008, 0x0018}, ""));
    // As the file holds it: a deflated file's data set read is its inflated copy, and a file without
    // meta group is in the encoding its reader found.
    item->AddChild(NewText(0x0004, 0x1512, source.StoredTransferSyntax(), '\0'));
    AddCopied(*item, source, kImageCopied, std::size(kImageCopied));
    AddEmptyKeys(*item, kImageKeys, std::size(kImageKeys));
    return Finished(std::move(item));
}

// The higher-level records of a series, made from the series' first readable file, which is also the
// first readable file of its study or patient when the series is the first with one.
struct UpperRecords {
    std::unique_ptr<CDicomTag> patient, study, series;
};

struct SeriesImages {
    const CDicomDirSeries* series;
    std::size_t begin, end;  // its images among all images of the tree, in tree order
    std::size_t source;      // the first of them with an IMAGE record; end when there is none
};

struct StudySeries {
    std::size_t begin, end;  // its series among all series of the tree
};

struct PatientStudies {
    std::size_t begin, end;  // its studies among all studies of the tree
};

// (0004,1500) separates its components with "\": a name holding one cannot be referenced.
bool Referable(const std::string& fileName)
{
    return fileName.find('\\') == std::string::npos;
}

// The header-only data set of a file that can have records: the one held, else read afresh into `read`
// (through the input routine, which never waits on what is no regular file); null with the reason when it
// does not open or lacks a key of its records.
const CDicomHeader* RecordSource(const std::string& path, const CReadHeaders* held, CDicomHeader& read,
                                 std::string& reason)
{
    const CDicomHeader* source = held != nullptr ? held->Find(path) : nullptr;
    if (source == nullptr) {
        if (!read.OpenHeaderOnly(path, true)) {
            reason = read.readFailure.reason.empty() ? "it could not be read again" : read.readFailure.reason;
            return nullptr;
        }
        source = &read;
    }
    reason = MissingKeyReason(*source);
    return reason.empty() ? source : nullptr;
}

std::unique_ptr<CDicomTag> OpenImageRecord(const std::string& rootFolder, const std::string& fileName,
                                           const CReadHeaders* held, std::string& reason)
{
    if (!Referable(fileName)) {
        reason = "a DICOMDIR cannot refer to a name holding a backslash";
        return nullptr;
    }
    CDicomHeader read;
    const CDicomHeader* source = RecordSource(rootFolder + fileName, held, read, reason);
    return source != nullptr ? MakeImageRecord(*source, fileName) : nullptr;
}

bool OpenUpperRecords(UpperRecords& out, const std::string& path, const CReadHeaders* held, std::string& reason)
{
    CDicomHeader read;
    const CDicomHeader* source = RecordSource(path, held, read, reason);
    if (source == nullptr)
        return false;
    out.patient = MakeRecord("PATIENT", *source, kPatientCopied, std::size(kPatientCopied), kPatientKeys,
                             std::size(kPatientKeys));
    GivePatientId(*out.patient);
    out.study = MakeRecord("STUDY", *source, kStudyCopied, std::size(kStudyCopied), kStudyKeys,
                           std::size(kStudyKeys));
    out.series = MakeRecord("SERIES", *source, kSeriesCopied, std::size(kSeriesCopied), kSeriesKeys,
                            std::size(kSeriesKeys));
    return true;
}

// The output data set without its records: meta group and file-set elements, group lengths off.
void PutFileSetElements(CDicomHeader& out)
{
    out.hasPart10Header = true;
    out.SetWriteGroupLengths(false);
    char instance[64];
    GenerateUID(instance, InstanceUidRoot);
    const uint8_t version[2] = {0x00, 0x01};
    std::unique_ptr<CDicomTag> elements[] = {
        std::unique_ptr<CDicomTag>(NewUInt32(0x0002, 0x0000, 0)),
        std::unique_ptr<CDicomTag>(NewElement(0x0002, 0x0001, version, 2)),
        std::unique_ptr<CDicomTag>(NewText(0x0002, 0x0002, "1.2.840.10008.1.3.10", '\0')),
        std::unique_ptr<CDicomTag>(NewText(0x0002, 0x0003, instance, '\0')),
        std::unique_ptr<CDicomTag>(NewText(0x0002, 0x0010, "1.2.840.10008.1.2.1", '\0')),
        std::unique_ptr<CDicomTag>(NewText(0x0002, 0x0012, "1.2.300.80421356.0.1", '\0')),
        std::unique_ptr<CDicomTag>(NewText(0x0004, 0x1130, "QUILLMOOR ", ' ')),
        std::unique_ptr<CDicomTag>(NewUInt32(0x0004, 0x1200, 0)),
        std::unique_ptr<CDicomTag>(NewUInt32(0x0004, 0x1202, 0)),
        std::unique_ptr<CDicomTag>(NewUInt16(0x0004, 0x1212, 0)),
    };
    for (const auto& element : elements)
        out.PutTagWithoutRefresh(element.get());
}

bool IsRegularFileOrAbsent(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

}  // namespace

bool CDicomDir::WriteDicomDir(std::vector<PassedOver>& leftOut) const
{
    leftOut.clear();
    if (rootFolder.empty())
        return false;
    const std::string path = rootFolder + (rootFolder.back() == '/' ? "" : "/") + "DICOMDIR";
    // A folder, pipe or device of that name is not a DICOMDIR to replace.
    if (!IsRegularFileOrAbsent(path))
        return false;

    // The tree flattened: every image in tree order, with the spans of each series, study and patient.
    std::vector<PatientStudies> patients;
    std::vector<StudySeries> studies;
    std::vector<SeriesImages> seriesList;
    std::size_t imageCount = 0;
    for (std::size_t p = 0; p < GetPatientCount(); ++p) {
        const CDicomDirPatient* patient = GetPatient(p);
        patients.push_back({studies.size(), studies.size() + patient->GetStudyCount()});
        for (std::size_t s = 0; s < patient->GetStudyCount(); ++s) {
            const CDicomDirStudy* study = patient->GetStudy(s);
            studies.push_back({seriesList.size(), seriesList.size() + study->GetSeriesCount()});
            for (std::size_t r = 0; r < study->GetSeriesCount(); ++r) {
                const CDicomDirSeries* series = study->GetSeries(r);
                seriesList.push_back({series, imageCount, imageCount + series->GetImageCount(), 0});
                imageCount += series->GetImageCount();
            }
        }
    }

    // Every file is read once for its IMAGE record, side by side; a file that does not open has none.
    std::vector<std::size_t> seriesOf(imageCount);
    for (std::size_t r = 0; r < seriesList.size(); ++r)
        std::fill(seriesOf.begin() + seriesList[r].begin, seriesOf.begin() + seriesList[r].end, r);
    std::vector<std::unique_ptr<CDicomTag>> images(imageCount);
    std::vector<std::string> refusals(imageCount);
    const auto pathOf = [&](std::size_t i) {
        const SeriesImages& span = seriesList[seriesOf[i]];
        return span.series->GetRootFolder() + span.series->GetImageFileName(i - span.begin);
    };
    tbb::parallel_for(std::size_t{0}, imageCount, [&](std::size_t i) {
        const SeriesImages& span = seriesList[seriesOf[i]];
        images[i] = OpenImageRecord(span.series->GetRootFolder(), span.series->GetImageFileName(i - span.begin),
                                    readHeaders, refusals[i]);
    });
    // The first readable file of each series once more for the higher records; should it no longer
    // open, the next one serves.
    std::vector<UpperRecords> upper(seriesList.size());
    for (bool again = true; again;) {
        again = false;
        for (SeriesImages& span : seriesList) {
            span.source = span.begin;
            while (span.source < span.end && !images[span.source])
                ++span.source;
        }
        tbb::parallel_for(std::size_t{0}, seriesList.size(), [&](std::size_t r) {
            const SeriesImages& span = seriesList[r];
            if (span.source == span.end || upper[r].series)
                return;
            if (!OpenUpperRecords(upper[r], pathOf(span.source), readHeaders, refusals[span.source]))
                images[span.source].reset();
        });
        for (const SeriesImages& span : seriesList)
            again = again || (span.source != span.end && !images[span.source]);
    }

    // A node without a readable file has no record; the others come in tree order.
    auto sequence = std::make_unique<CDicomTag>(0x0004, 0x1220);
    const auto firstWithSource = [&](std::size_t begin, std::size_t end) {
        while (begin < end && seriesList[begin].source == seriesList[begin].end)
            ++begin;
        return begin;
    };
    for (const PatientStudies& patient : patients) {
        const std::size_t firstSeries =
            patient.begin < patient.end ? firstWithSource(studies[patient.begin].begin, studies[patient.end - 1].end)
                                        : 0;
        if (patient.begin == patient.end || firstSeries == studies[patient.end - 1].end)
            continue;
        sequence->AddChild(upper[firstSeries].patient.release());
        for (std::size_t s = patient.begin; s < patient.end; ++s) {
            const std::size_t studySource = firstWithSource(studies[s].begin, studies[s].end);
            if (studySource == studies[s].end)
                continue;
            sequence->AddChild(upper[studySource].study.release());
            for (std::size_t r = studySource; r < studies[s].end; ++r) {
                if (seriesList[r].source == seriesList[r].end)
                    continue;
                sequence->AddChild(upper[r].series.release());
                for (std::size_t i = seriesList[r].begin; i < seriesList[r].end; ++i)
                    if (images[i])
                        sequence->AddChild(images[i].release());
            }
        }
    }
    images.clear();
    upper.clear();
    for (std::size_t i = 0; i < imageCount; ++i)
        if (!refusals[i].empty())
            leftOut.push_back({pathOf(i), std::move(refusals[i])});

    CDicomHeader out;
    PutFileSetElements(out);
    sequence->SetLength(kUndefinedLength);
    out.AdoptTag(sequence.release());
    out.FixDicomdirOffsets();

    return WriteFileReplacing(path, [&out](FILE* stream) {
        static const uint8_t preamble[128] = {};
        if (std::fwrite(preamble, 1, sizeof preamble, stream) != sizeof preamble ||
            std::fwrite("DICM", 1, 4, stream) != 4)
            return false;
        for (std::size_t i = 0; i < out.GetTagCount(); ++i)
            if (!out.WriteElement(stream, out.GetTagAt(i)))
                return false;
        return true;
    });
}
