// The upper layer of the data set reader: the three entry points, the order in
// which the encoding is found (preamble and "DICM", PAPYRUS refusal, byte-order
// probe, VR form), the file meta group and the retry with the other VR form.

#include "dataset/DicomHeader.h"
#include "dataset/DicomDictionary.h"
#include "dataset/DicomTag.h"
#include "dataset/InputFile.h"
#include "dataset/ScopedFlag.h"
#include "dataset/UsRegion.h"
#include "dataset/ValueByteOrder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <zlib.h>

namespace {

// Files of 2 GiB or more are refused: every offset of the file format is 32-bit.
constexpr uint64_t kLargestFile = 0x7FFFFFFFu;
constexpr uint64_t kPreambleAndMagic = 132;
constexpr size_t kFirstBlock = 4096;
// The first read of a whole file: most headers fit, and small files come in one read.
constexpr uint64_t kWholeFileFirstBlock = 256 * 1024;
constexpr int kMinimumElements = 6;

const char* const kDeflatedSyntax = "1.2.840.10008.1.2.1.99";

// Size of an open stream, or false for one that cannot be measured or is too big.
bool StreamSize(FILE* stream, uint64_t& size)
{
    if (!stream || fseeko(stream, 0, SEEK_END) != 0)
        return false;
    const off_t end = ftello(stream);
    if (end < 0 || fseeko(stream, 0, SEEK_SET) != 0)
        return false;
    size = static_cast<uint64_t>(end);
    return size <= kLargestFile;
}


// The dictionary lists both US and SS for the tag.
bool IsUsOrSsElement(uint16_t group, uint16_t element)
{
    const DictionaryRow* row = DataDictionary().FindRow(CDicomDictionary::FoldGroup(group), element);
    if (row == nullptr)
        return false;
    bool us = false;
    bool ss = false;
    for (const auto& code : row->vr) {
        us = us || std::strcmp(code, "US") == 0;
        ss = ss || std::strcmp(code, "SS") == 0;
    }
    return us && ss;
}

}  // namespace

bool IsKnownVr(const char* vr)
{
    static const char* const known[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST",
                                        "TM", "UC", "UI", "UN", "UR", "UT", "AT", "OF", "FL", "FD", "SL", "SS",
                                        "UL", "US", "OB", "OW", "SQ", "OD", "OL", "OV", "SV", "UV"};
    const char a = static_cast<char>(std::toupper(static_cast<unsigned char>(vr[0])));
    const char b = static_cast<char>(std::toupper(static_cast<unsigned char>(vr[1])));
    for (const char* name : known)
        if (name[0] == a && name[1] == b)
            return true;
    return false;
}

// ---------------------------------------------------------------- entry points

bool CDicomHeader::OpenWith(std::string path, bool (CDicomHeader::*read)(FILE*, bool), bool buffered)
{
    readFailure = {};
    readProblem = nullptr;
    std::string reason;
    FILE* stream = OpenInputStream(path, reason);
    if (!stream) {
        Clear();
        readFailure.reason = reason;
        return false;
    }
    struct stat opened {};
    if (::fstat(::fileno(stream), &opened) == 0)
        openedFile = OpenedFileState{path, opened};
    const bool ok = (this->*read)(stream, buffered);
    openedFile.reset();
    if (!ok) {
        readFailure.opened = true;
        readFailure.reason = ReadProblemText(stream);
        uint8_t head[kPreambleAndMagic];
        struct stat info {};
        const ssize_t count = ::pread(::fileno(stream), head, sizeof head, 0);
        readFailure.beginsAsDicom = count > 0 && ::fstat(::fileno(stream), &info) == 0 &&
                                    BeginsAsDicom(head, size_t(count), uint64_t(info.st_size));
    }
    std::fclose(stream);
    if (!ok)
        Clear();
    SetFilePath(path);
    return ok;
}

std::string CDicomHeader::ReadProblemText(FILE* stream) const
{
    if (readProblem != nullptr)
        return readProblem;
    struct stat info {};
    if (::fstat(::fileno(stream), &info) != 0)
        return SystemReason(errno);
    if (uint64_t(info.st_size) > kLargestFile)
        return "it is 2 GiB or larger";
    if (std::ferror(stream))
        return "read error";
    return "its data set is damaged or cut short";
}

bool CDicomHeader::OpenHeaderOnly(std::string path, bool buffered)
{
    return OpenWith(path, &CDicomHeader::ReadHeaderOnly, buffered);
}

bool CDicomHeader::OpenFile(std::string path)
{
    return OpenWith(path, &CDicomHeader::ReadWholeFileMode, true);
}

bool CDicomHeader::OpenRawDataSet(std::string path)
{
    return OpenWith(path, &CDicomHeader::ReadRawDataSetMode, true);
}

bool CDicomHeader::ReadWholeFileMode(FILE* stream, bool)
{
    return ReadWholeFile(stream);
}

bool CDicomHeader::ReadRawDataSetMode(FILE* stream, bool)
{
    return ReadRawDataSet(stream);
}

bool CDicomHeader::ReadHeaderOnly(FILE* stream, bool buffered)
{
    Clear();
    headerOnly = true;
    uint64_t size = 0;
    if (!StreamSize(stream, size))
        return FailRead();
    fileSize = size;
    if (buffered) {
        fileBuffer = static_cast<uint8_t*>(std::malloc(kFirstBlock));
        if (!fileBuffer) {
            readProblem = kMemoryRanOut;
            return FailRead();
        }
        bufferedBytes = std::fread(fileBuffer, 1, kFirstBlock, stream);
        if (bufferedBytes < kFirstBlock && bufferedBytes < fileSize)
            return FailRead();
    }
    if (!ParseFile(stream) || GetTagCount() < kMinimumElements)
        return FailRead();
    ReleaseFileBuffer();
    if (!FinishRead())
        return FailRead();
    ReadPixelSpacing();
    ReadSliceThickness();
    ClassifyFile();
    EstimateMemoryUse();
    return true;
}

bool CDicomHeader::ReadWholeFile(FILE* stream)
{
    Clear();
    headerOnly = false;
    uint64_t size = 0;
    if (!StreamSize(stream, size) || !LoadFileStart(stream, size, kWholeFileFirstBlock))
        return FailRead();
    // The window grows as the elements need it; native frames are read straight into their buffers.
    if (!ParseFile(stream) || GetTagCount() < kMinimumElements)
        return FailRead();
    ReleaseFileBuffer();
    if (!FinishRead())
        return FailRead();
    EstimateMemoryUse();
    return true;
}

bool CDicomHeader::ReadRawDataSet(FILE* stream)
{
    Clear();
    headerOnly = false;
    uint64_t size = 0;
    if (!StreamSize(stream, size))
        return FailRead();
    fileSize = size;
    // Without memory for the whole file the raw read goes on from the stream.
    const bool inMemory = LoadWholeFile(stream, size);
    if (!inMemory && fileSize == 0)
        return FailRead();
    readProblem = nullptr;  // memory that a whole copy would take is not wanted
    FILE* source = inMemory ? nullptr : stream;
    hasPart10Header = false;
    explicitVR = true;
    littleEndian = true;
    writeGroupLengths = false;
    readPosition = 0;
    if (!ParseDataSet(source)) {
        DeleteAllTags();
        readPosition = 0;
        explicitVR = false;
        littleEndian = true;
        if (!ParseDataSet(source))
            return FailRead();
    }
    FinishParse();
    ReleaseFileBuffer();
    Parse(Tags());
    fileKind = 6;
    return true;
}

bool CDicomHeader::LoadWholeFile(FILE* stream, uint64_t size)
{
    return LoadFileStart(stream, size, size);
}

bool CDicomHeader::LoadFileStart(FILE* stream, uint64_t size, uint64_t count)
{
    fileSize = size;
    const uint64_t first = std::min(size, count);
    fileBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(first ? first : 1)));
    if (!fileBuffer) {
        readProblem = kMemoryRanOut;
        return false;
    }
    if (std::fread(fileBuffer, 1, static_cast<size_t>(first), stream) != first) {
        ReleaseFileBuffer();
        return false;
    }
    bufferedBytes = first;
    return true;
}

void CDicomHeader::ReleaseFileBuffer()
{
    std::free(fileBuffer);
    fileBuffer = nullptr;
    bufferedBytes = 0;
    windowStart = 0;
    std::vector<uint8_t>().swap(readScratch);
}

bool CDicomHeader::FailRead()
{
    Clear();
    return false;
}

bool CDicomHeader::FinishRead()
{
    Parse(Tags());
    if (IsPaletteColor() && !ParsePalette(Tags()))
        return false;
    if (GetModality() == L"US")
        BuildUsRegions(usRegions, *this);
    return true;
}

// ------------------------------------------------------------------ the file

bool CDicomHeader::ReadFileBytes(FILE* stream, uint64_t offset, size_t count, uint8_t* out)
{
    if (offset > fileSize || count > fileSize - offset)
        return false;
    if (fileBuffer && offset >= windowStart && offset - windowStart + count <= bufferedBytes) {
        std::memcpy(out, fileBuffer + (offset - windowStart), count);
        return true;
    }
    return stream && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, count, stream) == count;
}

bool CDicomHeader::IsPapyrusFile(FILE* stream)
{
    uint8_t head[7];
    if (!ReadFileBytes(stream, 0, sizeof head, head))
        return false;
    static const char papyrus[] = "PAPYRUS";
    for (size_t i = 0; i < sizeof head; ++i)
        if (std::toupper(head[i]) != papyrus[i])
            return false;
    return true;
}

bool CDicomHeader::ProbeByteOrder(FILE* stream, bool little)
{
    uint8_t tag[4];
    if (!ReadFileBytes(stream, readPosition, sizeof tag, tag))
        return false;
    const uint16_t group = ReadUInt16(tag, little);
    const uint16_t element = ReadUInt16(tag + 2, little);
    return (group <= 0x0028 && element <= 0x0028) || group == 0x0004;
}

bool CDicomHeader::ProbeLittleEndian(FILE* stream)
{
    return ProbeByteOrder(stream, true);
}

bool CDicomHeader::ProbeBigEndian(FILE* stream)
{
    return ProbeByteOrder(stream, false);
}

bool CDicomHeader::ReadMetaGroup(FILE* stream)
{
    explicitVR = true;
    littleEndian = true;
    uint16_t group = 0;
    uint16_t element = 0;
    if (!ReadTag(stream, group, element))
        return false;
    while (group == 0x0002) {
        CDicomTag* tag = new CDicomTag(group, element);
        std::unique_ptr<CDicomTag> owner(tag);
        if (!ReadVrAndLength(stream, tag))
            return false;
        const uint32_t length = tag->GetLength();
        if (length == 0xFFFFFFFFu || !EnsureAvailable(stream, length) || (length != 0 && !ReadValue(stream, tag)))
            return false;
        owner.release();
        if (!AddTag(tag, true))
            return false;
        readPosition += length;
        if (!ReadTag(stream, group, element))
            return false;
    }
    readPosition -= 4;
    explicitVR = false;
    return true;
}

bool CDicomHeader::ReadMetaGroupAndSyntax(FILE* stream)
{
    if (!ReadMetaGroup(stream))
        return false;
    ApplyTransferSyntaxFlags();
    return InflateDeflatedDataSet(stream);
}

bool CDicomHeader::ParseFile(FILE* stream)
{
    readPosition = 0;
    inflatedDataSet = false;
    deflatedMeta.clear();
    bool probeOrder = true;
    if (fileSize < kPreambleAndMagic) {
        hasPart10Header = false;
        explicitVR = false;
    } else {
        uint8_t head[kPreambleAndMagic];
        if (!ReadFileBytes(stream, 0, sizeof head, head))
            return false;
        std::memcpy(preamble, head, 128);
        std::memcpy(magic, head + 128, 4);
        magic[4] = 0;
        if (IsPapyrusFile(stream))
            return false;
        if (std::memcmp(magic, "DICM", 4) == 0) {
            hasPart10Header = true;
            readPosition = kPreambleAndMagic;
            if (!ProbeLittleEndian(stream) && !ProbeBigEndian(stream))
                return false;
            if (!ReadMetaGroupAndSyntax(stream))
                return false;
            probeOrder = false;
        } else {
            std::memset(magic, 0, sizeof magic);
            hasPart10Header = false;
            explicitVR = IsKnownVr(reinterpret_cast<const char*>(head + 4));
            if (explicitVR && ReadUInt16(head, true) == 0x0002) {
                // A file meta group without preamble: a Part 10 file that lost
                // its first 132 bytes. Its transfer syntax names the encoding of
                // the data set (and of its pixel data), as in a whole Part 10 file.
                if (!ReadMetaGroupAndSyntax(stream))
                    return false;
                probeOrder = false;
            }
        }
    }
    if (probeOrder) {
        littleEndian = ProbeLittleEndian(stream);
        if (!littleEndian && !ProbeBigEndian(stream))
            return false;
    }

    // A header-only read ends at the first group above 0040, which a data set read in the wrong VR form
    // can reach after a few misread bytes, having read nothing true. When the first element says the
    // other form (its VR bytes name a VR, or do not), the form is found as the full read finds it, over
    // the whole data set with the pixel data stepped over; the header keeps what a header-only read
    // keeps. Where no form reads the whole data set, the header is read as usual.
    if (headerOnly && FirstElementNamesOtherForm(stream)) {
        const std::vector<const CDicomTag*> before = TopLevelElements();
        const bool sortedBefore = listSorted;
        const uint64_t position = readPosition;
        const bool firstExplicit = explicitVR;
        bool found = false;
        {
            ScopedFlag whole(headerOnly, false);
            ScopedFlag skip(skipPixelData, true);
            found = ParseDataSetInEitherForm(stream);
        }
        if (found) {
            KeepHeaderGroups();
            return true;
        }
        KeepOnly(before, sortedBefore);
        readPosition = position;
        explicitVR = firstExplicit;
    }
    return ParseDataSetInEitherForm(stream);
}

bool CDicomHeader::FirstElementNamesOtherForm(FILE* stream)
{
    uint8_t head[6];
    if (!ReadFileBytes(stream, readPosition, sizeof head, head))
        return false;
    return IsKnownVr(reinterpret_cast<const char*>(head + 4)) != explicitVR;
}

void CDicomHeader::KeepHeaderGroups()
{
    std::vector<const CDicomTag*> kept;
    kept.reserve(GetTagCount());
    for (const auto& tag : Tags())
        if (tag->group <= 0x0040)
            kept.push_back(tag.get());
    KeepOnly(kept, listSorted);
    numberOfFrames = 0;
}

bool CDicomHeader::ParseDataSetInEitherForm(FILE* stream)
{
    const std::vector<const CDicomTag*> before = TopLevelElements();
    const bool sortedBefore = listSorted;
    const uint64_t position = readPosition;
    const bool firstExplicit = explicitVR;
    const bool firstLittle = littleEndian;
    if (ParseDataSet(stream)) {
        FinishParse();
        return true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second try uses the other VR form; the third repeats the first.
        KeepOnly(before, sortedBefore);
        readPosition = position;
        littleEndian = firstLittle;
        explicitVR = attempt == 0 ? !firstExplicit : firstExplicit;
        if (!ParseDataSet(stream))
            continue;
        if (attempt == 0) {
            // Record the VR form found, so that the data set is written as read.
            const char* syntax = explicitVR ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2";
            CDicomTag found(0x0002, 0x0010, syntax);
            found.PadToEvenLength();
            PutTag(&found);
        }
        FinishParse();
        return true;
    }
    return false;
}

std::vector<const CDicomTag*> CDicomHeader::TopLevelElements() const
{
    std::vector<const CDicomTag*> elements;
    elements.reserve(GetTagCount());
    for (const auto& tag : Tags())
        elements.push_back(tag.get());
    return elements;
}

void CDicomHeader::KeepOnly(const std::vector<const CDicomTag*>& kept, bool sorted)
{
    // One pass over the list: the elements a failed attempt added go at once,
    // and the elements kept are exactly those held before it, so no group
    // length needs recomputing (one removal at a time would make a long failed
    // attempt cost its element count squared).
    std::vector<const CDicomTag*> lookup(kept);
    std::sort(lookup.begin(), lookup.end());
    std::erase_if(tagList, [&lookup](const std::unique_ptr<CDicomTag>& tag) {
        return !std::binary_search(lookup.begin(), lookup.end(), static_cast<const CDicomTag*>(tag.get()));
    });
    listSorted = sorted;
}

void CDicomHeader::FinishParse()
{
    loadedImplicit = !explicitVR;
    if (loadedImplicit)
        ResolveUsOrSsVRs();
}

void CDicomHeader::ResolveUsOrSsVRs()
{
    // Elements that the dictionary gives as "US or SS" carry the pixel
    // representation's signedness; implicit VR gave them the dictionary's first
    // VR. The top-level Pixel Representation decides for every level.
    const CDicomTag* representation = FindTag(0x0028, 0x0103);
    if (representation == nullptr || representation->value.bytes == nullptr || representation->GetLength() < 2)
        return;
    const bool isSigned = (representation->value.bytes[0] | representation->value.bytes[1] << 8) == 1;
    const wchar_t* chosen = isSigned ? L"SS" : L"US";
    std::vector<CDicomTag*> pending;
    for (const auto& tag : Tags())
        pending.push_back(tag.get());
    while (!pending.empty()) {
        CDicomTag* tag = pending.back();
        pending.pop_back();
        for (const auto& child : tag->children)
            pending.push_back(child.get());
        const std::wstring& vr = tag->vr.vr;
        if ((vr == L"US" || vr == L"SS") && vr != chosen && IsUsOrSsElement(tag->group, tag->element))
            tag->SetVR(chosen);
    }
}

bool CDicomHeader::InflateDeflatedDataSet(FILE* stream)
{
    const CDicomTag* syntax = FindTag(0x0002, 0x0010);
    if (!syntax || !syntax->value.bytes)
        return true;
    std::unique_ptr<char, decltype(&std::free)> text(syntax->GetValueCopy(), &std::free);
    if (!text || std::strncmp(text.get(), kDeflatedSyntax, std::strlen(kDeflatedSyntax) + 1) != 0)
        return true;
    // The data set after the meta group is one raw deflate stream: inflate it in
    // memory behind the bytes before it, then read the result as explicit VR
    // little endian. A read straight from the file takes the whole file in first.
    if (!fileBuffer && stream != nullptr &&
        (fseeko(stream, 0, SEEK_SET) != 0 || !LoadFileStart(stream, fileSize, fileSize)))
        return false;
    if (!EnsureAvailable(stream, fileSize - readPosition) || !fileBuffer || windowStart != 0)
        return false;
    const uint64_t head = readPosition;
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    uint64_t capacity = head + 4 * (fileSize - head) + 4096;
    auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
    bool ok = out != nullptr;
    if (!ok) readProblem = kMemoryRanOut;
    if (ok) {
        std::memcpy(out, fileBuffer, static_cast<size_t>(head));
        z.next_in = fileBuffer + head;
        z.avail_in = static_cast<uInt>(fileSize - head);
        uint64_t produced = head;
        for (;;) {
            if (produced == capacity) {
                if (capacity >= kLargestFile) {
                    ok = false;
                    break;
                }
                capacity = std::min<uint64_t>(capacity * 2, kLargestFile);
                auto* larger = static_cast<uint8_t*>(std::realloc(out, static_cast<size_t>(capacity)));
                if (!larger) {
                    readProblem = kMemoryRanOut;
                    ok = false;
                    break;
                }
                out = larger;
            }
            z.next_out = out + produced;
            z.avail_out = static_cast<uInt>(capacity - produced);
            const int status = inflate(&z, Z_NO_FLUSH);
            produced = capacity - z.avail_out;
            if (status == Z_STREAM_END)
                break;
            if (status != Z_OK && status != Z_BUF_ERROR) {
                ok = false;
                break;
            }
            if (status == Z_BUF_ERROR && z.avail_out != 0) {
                break;  // input ended without an end marker: keep what was inflated
            }
        }
        if (ok) {
            inflatedDataSet = true;
            std::free(fileBuffer);
            fileBuffer = out;
            fileSize = produced;
            bufferedBytes = produced;
            out = nullptr;
        }
    }
    std::free(out);
    inflateEnd(&z);
    if (!ok)
        return false;
    // The data set held in memory is no longer deflated; the file's own meta elements are kept aside.
    for (const uint16_t element : {uint16_t(0x0000), uint16_t(0x0010)})
        if (const CDicomTag* stored = FindTag(0x0002, element))
            deflatedMeta.push_back(std::make_unique<CDicomTag>(*stored));
    CDicomTag plain(0x0002, 0x0010, "1.2.840.10008.1.2.1");
    plain.PadToEvenLength();
    PutTag(&plain);
    explicitVR = true;
    littleEndian = true;
    return true;
}

void CDicomHeader::RestoreStoredMeta()
{
    // In place: storing them anew would recompute the group length.
    for (const auto& stored : deflatedMeta)
        if (CDicomTag* tag = FindTag(stored->group, stored->element))
            tag->CopyFrom(stored.get());
}

std::string CDicomHeader::StoredTransferSyntax() const
{
    for (const auto& stored : deflatedMeta)
        if (stored->element == 0x0010)
            return stored->GetUnpaddedBytes();
    if (const CDicomTag* stated = FindTag(0x0002, 0x0010))
        if (std::string syntax = stated->GetUnpaddedBytes(); !syntax.empty())
            return syntax;
    if (!explicitVR)
        return "1.2.840.10008.1.2";
    return littleEndian ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2";
}
