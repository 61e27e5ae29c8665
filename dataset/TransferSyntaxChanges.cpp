// Changes of a data set's encoding that leave its pixel data alone: flags from
// the transfer syntax, a Part 10 header for a bare data set, explicit VR big
// endian, NEMA2, the two length forms, and the file meta group.

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/TextTrim.h"
#include "dataset/UidGenerator.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

const char* const kImplicitLittle = "1.2.840.10008.1.2";
const char* const kExplicitLittle = "1.2.840.10008.1.2.1";
const char* const kExplicitBig = "1.2.840.10008.1.2.2";
const char* const kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

bool EqualsIgnoreCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

// The value of a top-level element as text of at most 127 characters, or the fallback.
std::string ValueOr(const CDicomHeader& dataSet, uint16_t group, uint16_t element, const std::string& fallback)
{
    const CDicomTag* tag = dataSet.FindTag(group, element);
    if (!tag)
        return fallback;
    std::unique_ptr<char, decltype(&std::free)> copy(tag->GetValueCopy(), &std::free);
    if (!copy)
        return fallback;
    std::string text(copy.get());
    if (text.size() > 127)
        text.resize(127);
    return text;
}

bool IsShortFormVR(const std::wstring& vr)
{
    return !vr.empty() && !IsLongLengthVR(vr);
}

bool IsItem(const CDicomTag* tag)
{
    return tag->group == 0xFFFE && tag->element == 0xE000;
}

// A private element that implicit VR gave no VR of its own: its VR is the reader's guess (stored as the
// VR, or not yet made), never one a file or a user gave.
bool HasGuessedPrivateVR(const CDicomTag* tag)
{
    const bool privateGroup = (tag->group & 1) != 0 && tag->group > 0x0008 && tag->group != 0xFFFF;
    if (!privateGroup || tag->element == 0x0000 || tag->IsPrivateCreator() || !tag->children.empty())
        return false;
    return tag->vr.vr.empty() || tag->vr.vr == tag->vr.guessedVR;
}

// A length held in the 32-bit field moves to the 16-bit field when it fits.
void MoveLengthToShortField(CDicomTag* tag)
{
    const uint32_t length = tag->value.longLength;
    if (length != 0 && length != kUndefinedLength && tag->value.shortLength == 0 && length <= 0xFFFF) {
        tag->value.shortLength = static_cast<uint16_t>(length);
        tag->value.longLength = 0;
    }
}

}  // namespace

void CDicomHeader::ApplyTransferSyntaxFlags()
{
    for (size_t i = 0; i < GetTagCount(); ++i) {
        const CDicomTag* tag = GetTagAt(i);
        if (tag->group > 0x0002)
            return;
        if (tag->group != 0x0002 || tag->element != 0x0010)
            continue;
        littleEndian = true;
        std::unique_ptr<char, decltype(&std::free)> copy(tag->GetValueCopy(), &std::free);
        if (!copy)
            continue;
        const char* syntax = copy.get();
        if (EqualsIgnoreCase(syntax, kExplicitLittle)) {
            explicitVR = true;
        } else if (EqualsIgnoreCase(syntax, kExplicitBig)) {
            explicitVR = true;
            littleEndian = false;
        } else if (EqualsIgnoreCase(syntax, kImplicitLittle) || EqualsIgnoreCase(syntax, "1.2.840.10008.1.20")) {
            explicitVR = false;
        } else {
            explicitVR = std::strstr(syntax, "1.2.840.10008") != nullptr;
        }
        return;
    }
}

void CDicomHeader::EnsurePart10Header()
{
    if (hasPart10Header)
        return;
    // A data set that names its transfer syntax (a file meta group without
    // preamble, or a syntax read or found with the data set) keeps it: its
    // pixel data is in that syntax, whatever the VR form.
    const std::string own = ValueOr(*this, 0x0002, 0x0010, "");
    if (own.find("1.2.840.10008.") != std::string::npos) {
        MakePart10(std::wstring(own.begin(), own.end()));
        return;
    }
    MakePart10(explicitVR ? L"1.2.840.10008.1.2.1" : L"1.2.840.10008.1.2");
}

void CDicomHeader::DeleteLeadingMetaElements()
{
    // Command elements (groups 0000 and 0001) have no place in a stored data
    // set; the file meta group is rebuilt by the caller.
    while (GetTagCount() > 0 && GetTagAt(0)->group <= 0x0002)
        RemoveTagAt(0);  // refreshes the group length unless it removed one
}

void CDicomHeader::ChooseSopIdentity(std::string& sopClass, std::string& sopInstance)
{
    // A data set without SOP Class/Instance of its own (a DICOMDIR) keeps what its file meta group
    // already says; only a data set that names neither becomes Secondary Capture with a new UID.
    sopClass = ValueOr(*this, 0x0008, 0x0016, "");
    if (!FindTag(0x0008, 0x0016)) {
        sopClass = ValueOr(*this, 0x0002, 0x0002, "");
        if (sopClass.empty())
            sopClass = kSecondaryCapture;
    }
    if (FindTag(0x0008, 0x0018)) {
        sopInstance = ValueOr(*this, 0x0008, 0x0018, "");
        return;
    }
    sopInstance = ValueOr(*this, 0x0002, 0x0003, "");
    if (sopInstance.empty()) {
        char uid[64] = {};
        GenerateUID(uid, InstanceUidRoot);
        sopInstance = uid;
    }
}

void CDicomHeader::MakePart10(std::wstring syntax)
{
    if (hasPart10Header)
        return;
    syntax = TrimWhite(syntax);
    if (explicitVR && syntax == L"1.2.840.10008.1.2")
        syntax = L"1.2.840.10008.1.2.1";
    else if (!explicitVR && syntax == L"1.2.840.10008.1.2.1")
        syntax = L"1.2.840.10008.1.2";
    // Chosen while the old meta group is still there to fall back on.
    std::string sopClass;
    std::string sopInstance;
    ChooseSopIdentity(sopClass, sopInstance);
    DeleteLeadingMetaElements();
    std::memset(preamble, 0, sizeof preamble);
    std::memcpy(magic, "DICM", 5);
    hasPart10Header = true;
    writeGroupLengths = true;
    std::string transferSyntax;
    if (littleEndian) {
        transferSyntax = Narrow(syntax);
    } else {
        transferSyntax = kExplicitBig;
        explicitVR = true;
    }
    // Bits Stored and High Bit follow Bits Allocated, when there is one to follow.
    if (!FindTag(0x0028, 0x0101) && FindTag(0x0028, 0x0100) && bitsAllocated > 0) {
        const uint8_t stored[2] = {static_cast<uint8_t>(bitsAllocated), static_cast<uint8_t>(bitsAllocated >> 8)};
        const uint16_t highBit = static_cast<uint16_t>(bitsAllocated - 1);
        const uint8_t high[2] = {static_cast<uint8_t>(highBit), static_cast<uint8_t>(highBit >> 8)};
        CDicomTag bitsStoredTag(0x0028, 0x0101);
        bitsStoredTag.SetVR(L"US");
        bitsStoredTag.ReplaceValueBytes(stored, 2);
        PutTag(&bitsStoredTag);
        if (!FindTag(0x0028, 0x0102)) {
            CDicomTag highBitTag(0x0028, 0x0102);
            highBitTag.SetVR(L"US");
            highBitTag.ReplaceValueBytes(high, 2);
            PutTag(&highBitTag);
        }
    }
    BuildFileMetaGroup(transferSyntax.c_str(), sopClass.c_str(), sopInstance.c_str());
}

void CDicomHeader::ConvertToBigEndian()
{
    std::string sopClass;
    std::string sopInstance;
    ChooseSopIdentity(sopClass, sopInstance);
    DeleteLeadingMetaElements();
    if (!hasPart10Header) {
        std::memset(preamble, 0, sizeof preamble);
        std::memcpy(magic, "DICM", 5);
        hasPart10Header = true;
    }
    explicitVR = true;
    littleEndian = false;
    writeGroupLengths = true;
    BuildFileMetaGroup(kExplicitBig, sopClass.c_str(), sopInstance.c_str());
}

void CDicomHeader::ConvertToNema2()
{
    const bool reencoded = PixelDataReencoded();
    DeleteLeadingMetaElements();
    hasPart10Header = false;
    explicitVR = false;
    littleEndian = true;
    std::strncpy(compressionLabel, "NONE", sizeof compressionLabel - 1);
    ToImplicitLengths(Tags());
    // The photometric label follows the samples only when the pixel data has
    // been re-encoded from decoded frames; native YBR pixels keep their label.
    // Decoding drops the encoded pixel data element, so it need not be present.
    if (!FindTag(0x0028, 0x0004) || !reencoded)
        return;
    const char* label = "";
    switch (samplesPerPixel) {
    case 0:
    case 1:
    case 2:
        label = IsPaletteColor() ? "PALETTE COLOR " : IsMonochrome1() ? "MONOCHROME1 " : "MONOCHROME2 ";
        break;
    case 3:
        label = "RGB ";
        break;
    case 4:
        label = "ARGB";
        break;
    default:
        break;
    }
    CDicomTag value(0x0028, 0x0004, label);
    PutTag(&value);
}

bool CDicomHeader::PixelDataReencoded() const
{
    // Pixel data that is not native little endian (encapsulated, or big endian)
    // is decoded and written back as plain samples; native little-endian pixel
    // data is written as it was read and keeps its layout, so its label too.
    const CDicomTag* pixelData = FindTag(0x7FE0, 0x0010);
    if (pixelData && !pixelData->children.empty())
        return true;
    return !(IsNativeTransferSyntax() && littleEndian);
}

void CDicomHeader::ConvertLengthsToExplicit(const TagList& list)
{
    for (const auto& tag : list)
        if (tag)
            LengthToExplicit(tag.get());
    if (&list == &Tags())
        UpdateGroupLengthsOf(list);
}

void CDicomHeader::ToImplicitLengths(const TagList& list)
{
    for (const auto& tag : list)
        if (tag)
            LengthToImplicit(tag.get());
    if (&list == &Tags())
        UpdateGroupLengthsOf(list);
}

void CDicomHeader::LengthToExplicit(CDicomTag* tag)
{
    // Written as UN, the bytes go out as they were read and other readers make no guess of their own
    // (items in them stay readable as items); OB or a guessed text VR would claim what nobody knows.
    if (HasGuessedPrivateVR(tag))
        tag->SetVR(L"UN");
    if (IsShortFormVR(tag->GetEffectiveVR()) && !IsItem(tag))
        MoveLengthToShortField(tag);
    if (!tag->children.empty())
        ConvertLengthsToExplicit(tag->children);
    RecomputeSequenceLength(tag);
}

void CDicomHeader::LengthToImplicit(CDicomTag* tag)
{
    if (IsShortFormVR(tag->GetEffectiveVR())) {
        if (hasPart10Header && tag->group == 0x0002 && !tag->parent) {
            MoveLengthToShortField(tag);  // the meta group is always written in explicit VR
        } else if (tag->value.shortLength != 0 && tag->value.longLength == 0) {
            tag->value.longLength = tag->value.shortLength;
            tag->value.shortLength = 0;
        }
    }
    if (!tag->children.empty())
        ToImplicitLengths(tag->children);
    RecomputeSequenceLength(tag);
}

void CDicomHeader::RecomputeSequenceLength(CDicomTag* tag)
{
    if (tag->GetEffectiveVR() != L"SQ" || tag->value.longLength == kUndefinedLength)
        return;
    uint64_t sum = 0;
    for (const auto& child : tag->children)
        sum += ItemLength(child.get());
    tag->value.shortLength = 0;
    tag->value.longLength = static_cast<uint32_t>(sum);
}

void CDicomHeader::UpdateGroupLengthsOf(const TagList& list)
{
    std::vector<uint16_t> groups;
    for (const auto& tag : list)
        if (tag && (groups.empty() || groups.back() != tag->group))
            groups.push_back(tag->group);
    for (uint16_t group : groups)
        UpdateGroupLength(group);
}

void CDicomHeader::MetaFollowsDataSet(bool classChanged, bool instanceChanged)
{
    const struct {
        uint16_t meta, dataSet;
        bool changed;
    } pairs[] = {{0x0002, 0x0016, classChanged}, {0x0003, 0x0018, instanceChanged}};
    for (const auto& pair : pairs) {
        const std::size_t at = FindTagIndex(0x0002, pair.meta);
        if (at >= GetTagCount())
            continue;
        CDicomTag* copy = GetTagAt(at);
        const CDicomTag* source = FindTag(0x0008, pair.dataSet);
        const std::string value = source != nullptr ? source->GetUnpaddedBytes() : std::string();
        if (value.empty()) {
            // Readers take two empty UIDs for two different ones: a copy of no value is no copy.
            if (pair.changed)
                RemoveTagAt(at);
        } else if (value != copy->GetUnpaddedBytes()) {
            copy->ReplaceValueBytes(value.data(), static_cast<uint32_t>(value.size()));
        }
    }
}

void CDicomHeader::BuildFileMetaGroup(const char* syntax, const char* sopClass, const char* sopInstance)
{
    static const uint8_t version[2] = {0x00, 0x01};
    struct Row {
        uint16_t element;
        const void* bytes;
        size_t length;
    };
    const Row rows[] = {
        {0x0001, version, 2},
        {0x0002, sopClass, std::strlen(sopClass)},
        {0x0003, sopInstance, std::strlen(sopInstance)},
        {0x0010, syntax, std::strlen(syntax)},
        {0x0012, "1.2.300.80421356.0.1", 20},
        {0x0013, "Quillmoor V3.0", 14},
        {0x0016, "Quillmoor ", 10},
    };
    for (const Row& row : rows) {
        CDicomTag tag(0x0002, row.element);
        if (row.length != 0)
            tag.ReplaceValueBytes(row.bytes, static_cast<uint32_t>(row.length));
        if (row.element == 0x0001 && tag.GetLength() != 0) {
            tag.value.shortLength = 0;
            tag.value.longLength = 2;
        }
        tag.PadToEvenLength();
        PutTag(&tag);  // PutTag passes (0002,0010) through the pixel-module cache as well
    }
    UpdateGroupLength(0x0002);
}
