/*
 * Keeps a data set's top-level elements in one owning vector, normally in ascending (group,
 * element) order, and serves lookups, insertions, group-length upkeep and attribute queries over
 * it. listSorted records whether that order still holds: unsorted appends clear it, lookups then
 * fall back to a linear scan, and DeleteAllTags sets it again. AddTag's sorted path and
 * InsertOrUpdateTag overwrite a stored element of the same tag instead of adding a second one, and
 * both store (7FE0,0010) as a CDicomTag7FE0. The getters read element text through FindTag.
 * Transfer-syntax and photometric tests compare trimmed text with fixed lists, falling back to
 * samples per pixel and palette fields when (0028,0004) is absent.
 */
#include "dataset/TagArray.h"

#include "dataset/TextTrim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint32_t TagKey(uint16_t group, uint16_t element)
{
    // Group in the high 16 bits and element in the low 16, so comparing keys orders tags by group
    // and then element; for example (0028,0010) gives 0x00280010, which sorts below (0028,0030) at
    // 0x00280030.
    return (static_cast<uint32_t>(group) << 16) | element;
}

uint32_t TagKey(const CDicomTag* tag)
{
    return TagKey(tag->group, tag->element);
}

bool IsPixelDataTag(const CDicomTag* tag)
{
    return tag->group == 0x7FE0 && tag->element == 0x0010;
}

// The data set's (7FE0,0010) is always a CDicomTag7FE0: a plain element of
// that tag is turned into one, so code reading frame buffers never meets a
// plain element.
CDicomTag* AsPixelDataElement(CDicomTag* tag)
{
    // A tag of the derived type, or any other tag, is returned unchanged. Otherwise the caller's
    // object is deleted after its contents are copied, so the caller must go on with the returned
    // pointer.
    if (!IsPixelDataTag(tag) || dynamic_cast<CDicomTag7FE0*>(tag) != nullptr)
        return tag;
    auto* pixel = new CDicomTag7FE0();
    pixel->CopyFrom(tag);
    delete tag;
    return pixel;
}

void StoreGroupLengthValue(CDicomTag* tag, uint32_t sum, bool shortForm)
{
    // The sum is stored as four little-endian bytes; for example 0x00000134 becomes 34 01 00 00.
    // An existing 4-byte value is overwritten in place; any other value is replaced.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(sum), static_cast<unsigned char>(sum >> 8),
        static_cast<unsigned char>(sum >> 16), static_cast<unsigned char>(sum >> 24)};
    if (tag->value.bytes != nullptr && tag->GetLength() == 4) {
        std::memcpy(tag->value.bytes, bytes, 4);
    } else if (!tag->ReplaceValueBytes(bytes, 4)) {
        return; // no memory: the element stays without value
    }
    // The short form puts the length 4 in the short field and zero in the long one; the long form
    // does the reverse.
    tag->value.shortLength = shortForm ? 4 : 0;
    tag->value.longLength = shortForm ? 0 : 4;
}

// Index of the first element of list with that tag, or list.size().
size_t FindInList(const TagList& list, uint16_t group, uint16_t element)
{
    // A linear scan, for lists whose order cannot be relied on; null entries are skipped.
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] && list[i]->group == group && list[i]->element == element)
            return i;
    }
    return list.size();
}

CDicomTag* FindChild(const CDicomTag* parent, uint16_t group, uint16_t element)
{
    if (parent == nullptr)
        return nullptr;
    const size_t i = FindInList(parent->children, group, element);
    return i < parent->children.size() ? parent->children[i].get() : nullptr;
}

CDicomTag* ChildAt(const CDicomTag* parent, size_t index)
{
    if (parent == nullptr || index >= parent->children.size())
        return nullptr;
    return parent->children[index].get();
}

} // namespace

CTagArray::CTagArray() = default;

CTagArray::~CTagArray()
{
    DeleteAllTags();
}

// --- element list ---

size_t CTagArray::FindTagIndex(uint16_t group, uint16_t element) const
{
    // An unsorted list cannot be binary-searched, so it is scanned. A sorted one asks
    // InsertionIndex for the slot and checks that the slot holds exactly this tag.
    if (!listSorted)
        return FindInList(tagList, group, element);
    const size_t index = InsertionIndex(group, element);
    if (index < tagList.size() && tagList[index]->group == group && tagList[index]->element == element)
        return index;
    return tagList.size();
}

CDicomTag* CTagArray::FindTag(uint16_t group, uint16_t element) const
{
    const size_t index = FindTagIndex(group, element);
    return index < tagList.size() ? tagList[index].get() : nullptr;
}

size_t CTagArray::InsertionIndex(uint16_t group, uint16_t element) const
{
    const uint32_t key = TagKey(group, element);
    if (listSorted) {
        // lower_bound gives the first element whose key is not below the wanted one: the tag's own
        // slot when present, otherwise where it would be inserted.
        auto it = std::lower_bound(tagList.begin(), tagList.end(), key,
                                   [](const std::unique_ptr<CDicomTag>& t, uint32_t k) { return TagKey(t.get()) < k; });
        return static_cast<size_t>(it - tagList.begin());
    }
    // Unsorted lists are scanned from the front for the first element whose key is not below the
    // wanted one.
    for (size_t i = 0; i < tagList.size(); ++i) {
        if (TagKey(tagList[i].get()) >= key)
            return i;
    }
    return tagList.size();
}

void CTagArray::DeleteAllTags()
{
    tagList.clear();
    // An empty list is sorted by definition.
    listSorted = true;
}

void CTagArray::InsertAt(size_t index, CDicomTag* tag)
{
    // Stored elements are top level, so their parent link is cleared; the vector takes ownership
    // from here on.
    tag->parent = nullptr;
    tagList.insert(tagList.begin() + static_cast<std::ptrdiff_t>(index), std::unique_ptr<CDicomTag>(tag));
}

// tag is passed by reference so the caller's pointer can be redirected: to the converted
// pixel-data element, or to the stored element of the same tag after the incoming one has been
// copied into it and deleted.
bool CTagArray::AddTag(CDicomTag*& tag, bool sorted)
{
    if (tag == nullptr)
        return false;
    tag = AsPixelDataElement(tag);
    tag->parent = nullptr;
    const uint32_t key = TagKey(tag);
    // Unsorted mode appends even a duplicate tag and only notes whether the order broke; for
    // example adding (0008,0020) after (0010,0010) clears listSorted.
    if (!sorted) {
        if (!tagList.empty() && key < TagKey(tagList.back().get()))
            listSorted = false;
        tagList.emplace_back(tag);
        return true;
    }
    // An element with neither a VR nor a guessed VR gets the one its own GetVR reports.
    if (tag->vr.vr.empty() && tag->vr.guessedVR.empty())
        tag->SetVR(tag->GetVR());
    if (tagList.empty() || key >= TagKey(tagList.back().get())) {
        // Files arrive in tag order: appending is the common case.
        tagList.emplace_back(tag);
        return true;
    }
    // Reached only for a key below the last stored one, so the tag may already be present or must
    // be inserted mid-list.
    const size_t existing = FindTagIndex(tag->group, tag->element);
    if (existing < tagList.size()) {
        CDicomTag* stored = tagList[existing].get();
        stored->CopyFrom(tag);
        stored->parent = nullptr;
        delete tag;
        tag = stored;
        return true;
    }
    InsertAt(InsertionIndex(tag->group, tag->element), tag);
    return true;
}

// Never takes ownership of tag. It is copied into the stored element of the same tag (unless both
// are the same object) or into a newly made element.
bool CTagArray::InsertOrUpdateTag(const CDicomTag* tag)
{
    if (tag == nullptr)
        return false;
    const size_t existing = FindTagIndex(tag->group, tag->element);
    if (existing < tagList.size()) {
        CDicomTag* stored = tagList[existing].get();
        if (stored != tag) {
            stored->CopyFrom(tag);
            stored->parent = nullptr;
        }
        return true;
    }
    CDicomTag* copy = nullptr;
    // Pixel data keeps its derived type: fragments are copied from a CDicomTag7FE0 source. When
    // that copy fails, nothing is added and false is returned.
    if (IsPixelDataTag(tag)) {
        auto* pixel = new CDicomTag7FE0();
        const auto* source = dynamic_cast<const CDicomTag7FE0*>(tag);
        if (source != nullptr) {
            if (!pixel->CopyFragments(source)) {
                delete pixel;
                return false;
            }
        } else {
            pixel->CopyFrom(tag);
        }
        copy = pixel;
    } else {
        copy = new CDicomTag(*tag);
    }
    InsertAt(InsertionIndex(tag->group, tag->element), copy);
    return true;
}

// --- group lengths ---

void CTagArray::UpdateGroupLength(uint16_t group)
{
    // Group FFFE holds item and delimitation tags, which get no group length.
    if (group == 0xFFFE)
        return;
    uint32_t sum = 0;
    for (size_t i = 0; i < tagList.size(); ++i) {
        CDicomTag* tag = tagList[i].get();
        if (tag == nullptr)
            continue;
        // Sequences of any group have their items' group lengths for this group refreshed, even
        // when the sequence itself belongs to another group.
        if (tag->GetEffectiveVR() == L"SQ")
            RefreshSequenceGroupLength(tag, group);
        // The sum leaves out the group-length element itself; top-level sizes come from
        // ElementEncodedLength.
        if (tag->group == group && tag->element != 0x0000)
            sum += ElementEncodedLength(tag);
    }
    const size_t existing = FindTagIndex(group, 0x0000);
    const bool present = existing < tagList.size();
    // When the group has no measurable content, or group lengths are switched off (meta group 0002
    // excepted), any stored group length is removed.
    if (sum == 0 || (!writeGroupLengths && group != 0x0002)) {
        if (present)
            tagList.erase(tagList.begin() + static_cast<std::ptrdiff_t>(existing));
        return;
    }
    // With group lengths off, only group 0002 gets here, and it is refreshed only when already
    // present.
    if (!writeGroupLengths && !present)
        return;
    // The meta group is always written in explicit VR, so its group length
    // keeps the short length form whatever the data set's encoding.
    const bool shortForm = explicitVR || group == 0x0002;
    CDicomTag* target = present ? tagList[existing].get() : nullptr;
    if (target == nullptr) {
        target = new CDicomTag(group, 0x0000);
        InsertAt(InsertionIndex(group, 0x0000), target);
    } else {
        // Refresh as a new group-length element would be built, keeping the file offset.
        const int64_t offset = target->valueOffset;
        CDicomTag fresh(group, 0x0000);
        fresh.valueOffset = offset;
        // The stored element is overwritten with a fresh one that keeps only the value offset, and
        // then receives the UL VR and the new sum.
        target->CopyFrom(&fresh);
        target->parent = nullptr;
    }
    target->SetVR(L"UL");
    StoreGroupLengthValue(target, sum, shortForm);
}

void CTagArray::RefreshSequenceGroupLength(CDicomTag* sequence, uint16_t group)
{
    if (sequence == nullptr)
        return;
    for (auto& itemPtr : sequence->children) {
        CDicomTag* item = itemPtr.get();
        if (item == nullptr)
            continue;
        // An item whose first child belongs to this group but is not its group length is skipped.
        if (!item->children.empty() && item->children[0] && item->children[0]->group == group &&
            item->children[0]->element != 0x0000)
            continue;
        CDicomTag* groupLength = nullptr;
        uint32_t sum = 0;
        for (auto& childPtr : item->children) {
            CDicomTag* child = childPtr.get();
            if (child == nullptr || child->group != group)
                continue;
            if (child->GetEffectiveVR() == L"SQ")
                RefreshSequenceGroupLength(child, group);
            if (child->element == 0x0000)
                groupLength = child;
            else
                sum += ElementSize(child);
        }
        // Only an existing item group length is refreshed, always in the short form; none is
        // created here. Item sums use ElementSize, not the top-level ElementEncodedLength.
        if (groupLength != nullptr)
            StoreGroupLengthValue(groupLength, sum, true);
    }
}

void CTagArray::UpdateItemGroupLengths(CDicomTag* sequence)
{
    if (sequence == nullptr)
        return;
    for (auto& itemPtr : sequence->children) {
        CDicomTag* item = itemPtr.get();
        if (item == nullptr)
            continue;
        // Runs of one group in child order make one entry; for example children in groups 0008,
        // 0008, 0020 give {0008, 0020}.
        std::vector<uint16_t> groups;
        for (auto& child : item->children) {
            if (child && (groups.empty() || groups.back() != child->group))
                groups.push_back(child->group);
        }
        for (uint16_t group : groups) {
            CDicomTag* groupLength = nullptr;
            uint32_t sum = 0;
            for (auto& childPtr : item->children) {
                CDicomTag* child = childPtr.get();
                if (child == nullptr || child->group != group)
                    continue;
                if (child->GetEffectiveVR() == L"SQ")
                    UpdateItemGroupLengths(child);
                if (child->element == 0x0000)
                    groupLength = child;
                else
                    sum += ElementSize(child);
            }
            if (groupLength != nullptr) {
                StoreGroupLengthValue(groupLength, sum, true);
                continue;
            }
            // This item has no group length for the group: one is built on the stack with its
            // dictionary VR and name, given the long length form when NeedsLongLength says so, and
            // handed to InsertChildSorted.
            CDicomTag fresh(group, 0x0000);
            fresh.LookupVR();
            fresh.LookupName();
            StoreGroupLengthValue(&fresh, sum, !fresh.NeedsLongLength());
            item->InsertChildSorted(&fresh);
        }
    }
}

void CTagArray::SetWriteGroupLengths(bool on)
{
    const bool old = writeGroupLengths;
    writeGroupLengths = on;
    // Only a switch from off to on does work; switching off just clears the flag, and later
    // UpdateGroupLength calls remove what is stored.
    if (!on || old)
        return;
    std::vector<uint16_t> groups;
    for (auto& tag : tagList) {
        if (tag && (groups.empty() || groups.back() != tag->group))
            groups.push_back(tag->group);
    }
    // Item group lengths are brought up to date before the top-level sums that include their
    // sequences.
    for (auto& tag : tagList) {
        if (tag && tag->GetEffectiveVR() == L"SQ")
            UpdateItemGroupLengths(tag.get());
    }
    // Groups that already have a group length are left as they are. For the others an empty
    // (gggg,0000) is inserted and then filled, or removed again when the sum is zero, by
    // UpdateGroupLength.
    for (uint16_t group : groups) {
        if (FindTag(group, 0x0000) != nullptr)
            continue;
        CDicomTag fresh(group, 0x0000);
        InsertOrUpdateTag(&fresh);
        UpdateGroupLength(group);
    }
}

// --- attribute getters ---

std::wstring CTagArray::GetSpecificCharacterSet() const
{
    const CDicomTag* tag = FindTag(0x0008, 0x0005);
    return tag ? tag->GetValueText() : std::wstring();
}

namespace {

std::wstring RawTrimmed(const CDicomTag* tag)
{
    // The text is taken as stored, without character-set conversion, then trimmed; an absent
    // element gives an empty string.
    return tag ? TrimWhite(tag->GetValueText()) : std::wstring();
}

} // namespace

std::wstring CTagArray::GetPatientName() const
{
    const CDicomTag* tag = FindTag(0x0010, 0x0010);
    // Person names are converted using the data set's Specific Character Set before trimming.
    return tag ? TrimWhite(tag->GetValueString(GetSpecificCharacterSet())) : std::wstring();
}

std::wstring CTagArray::GetPatientID() const
{
    const CDicomTag* tag = FindTag(0x0010, 0x0020);
    return tag ? TrimWhite(tag->GetValueString(GetSpecificCharacterSet())) : std::wstring();
}

std::wstring CTagArray::GetPatientSex() const
{
    const CDicomTag* tag = FindTag(0x0010, 0x0040);
    if (tag == nullptr)
        return std::wstring();
    const std::wstring text = tag->GetValueString(GetSpecificCharacterSet());
    // A value longer than two characters is reported as O: "M " trims to "M", but "MALE" gives
    // "O".
    if (text.size() > 2)
        return L"O";
    return TrimWhite(text);
}

std::wstring CTagArray::GetModality() const
{
    return RawTrimmed(FindTag(0x0008, 0x0060));
}

std::wstring CTagArray::GetSeriesInstanceUID() const
{
    return RawTrimmed(FindTag(0x0020, 0x000E));
}

std::wstring CTagArray::GetSeriesDescription() const
{
    const CDicomTag* tag = FindTag(0x0008, 0x103E);
    return tag ? TrimWhite(tag->GetValueString(GetSpecificCharacterSet())) : std::wstring();
}

std::wstring CTagArray::GetSeriesNumber() const
{
    return RawTrimmed(FindTag(0x0020, 0x0011));
}

std::wstring CTagArray::GetSOPClassUID() const
{
    const CDicomTag* tag = FindTag(0x0008, 0x0016);
    // Falls back to the meta group's Media Storage SOP Class UID when the data set has none.
    if (tag == nullptr)
        tag = FindTag(0x0002, 0x0002);
    return RawTrimmed(tag);
}

std::wstring CTagArray::GetSOPInstanceUID() const
{
    return RawTrimmed(FindTag(0x0008, 0x0018));
}

std::wstring CTagArray::GetFrameOfReferenceUID() const
{
    return RawTrimmed(FindTag(0x0020, 0x0052));
}

std::wstring CTagArray::GetImageType() const
{
    return RawTrimmed(FindTag(0x0008, 0x0008));
}

std::wstring CTagArray::GetPhotometricInterpretation() const
{
    return RawTrimmed(FindTag(0x0028, 0x0004));
}

// --- pixel spacing and volume position ---

bool ParseSpacingPair(const CDicomTag* tag, double& x, double& y)
{
    if (tag == nullptr)
        return false;
    char* copy = tag->GetValueCopy();
    if (copy == nullptr)
        return false;
    const std::string text(copy);
    std::free(copy);
    std::string first = text;
    std::string second = text;
    // Backslash-separated: the first value becomes y and the rest x, and a single value is used
    // for both. "0.5\0.25" gives y 0.5 and x 0.25; in "2\3\4", x reads 3 because strtod stops at
    // the backslash.
    const size_t slash = text.find('\\');
    if (slash != std::string::npos) {
        first = text.substr(0, slash);
        second = text.substr(slash + 1);
    }
    auto read = [](const std::string& s) {
        const double v = std::strtod(s.c_str(), nullptr);
        // Written so that NaN also falls outside the range.
        return (v >= 0.00001 && v <= 10000.0) ? v : 0.0;
    };
    x = read(second);
    y = read(first);
    // A value outside the range, such as -1 or an unparsable one, became 0, so the pair is
    // refused.
    return x > 0.0 && y > 0.0;
}

namespace {

// First (0028,0030) with value bytes inside the items of every (0028,9110) of item.
const CDicomTag* FindPixelMeasuresSpacing(const CDicomTag* item)
{
    if (item == nullptr)
        return nullptr;
    for (const auto& child : item->children) {
        if (!child || child->group != 0x0028 || child->element != 0x9110)
            continue;
        for (const auto& measures : child->children) {
            const CDicomTag* spacing = FindChild(measures.get(), 0x0028, 0x0030);
            if (spacing != nullptr && spacing->value.bytes != nullptr && spacing->GetLength() != 0)
                return spacing;
        }
    }
    return nullptr;
}

} // namespace

bool CTagArray::GetPixelSpacing(unsigned frame, double& x, double& y) const
{
    const std::wstring modality = GetModality();
    const CDicomTag* tag = nullptr;
    // For CR, DX and MG, (0018,1164) is preferred over (0028,0030).
    if (modality == L"CR" || modality == L"DX" || modality == L"MG")
        tag = FindTag(0x0018, 0x1164);
    if (tag == nullptr)
        tag = FindTag(0x0028, 0x0030);
    // A present but unreadable element ends the search with false; the functional groups are not
    // tried.
    if (tag != nullptr)
        return ParseSpacingPair(tag, x, y);
    if (modality != L"CT" && modality != L"MR")
        return false;
    // Only CT and MR look into the functional groups: the shared group (5200,9229) item 0 first,
    // then the per-frame (5200,9230) item of this frame.
    const CDicomTag* spacing = FindPixelMeasuresSpacing(ChildAt(FindTag(0x5200, 0x9229), 0));
    if (spacing == nullptr)
        spacing = FindPixelMeasuresSpacing(ChildAt(FindTag(0x5200, 0x9230), frame));
    return spacing != nullptr && ParseSpacingPair(spacing, x, y);
}

bool CTagArray::HasVolumePlanePosition() const
{
    // Volume plane positions belong to ultrasound; the modality is compared in any letter case.
    std::wstring modality = GetModality();
    // Only ASCII letters are upper-cased.
    for (wchar_t& c : modality)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    if (modality != L"US")
        return false;
    double x = 0.0;
    double y = 0.0;
    if (!GetPixelSpacing(0, x, y))
        return false;
    // Only the first per-frame item is inspected; a (0020,9301) with value bytes in any item of
    // its (0020,930E) is enough.
    const CDicomTag* item = ChildAt(FindTag(0x5200, 0x9230), 0);
    if (item == nullptr)
        return false;
    for (const auto& child : item->children) {
        if (!child || child->group != 0x0020 || child->element != 0x930E)
            continue;
        for (const auto& positionItem : child->children) {
            const CDicomTag* position = FindChild(positionItem.get(), 0x0020, 0x9301);
            if (position != nullptr && position->value.bytes != nullptr && position->GetLength() != 0)
                return true;
        }
    }
    return false;
}

// --- transfer-syntax and photometric tests ---

std::wstring CTagArray::TransferSyntax() const
{
    return RawTrimmed(FindTag(0x0002, 0x0010));
}

namespace {

bool OneOf(const std::wstring& text, std::initializer_list<const wchar_t*> values)
{
    // Empty text never matches, so an absent transfer syntax makes every test here false.
    if (text.empty())
        return false;
    for (const wchar_t* v : values) {
        if (text == v)
            return true;
    }
    return false;
}

bool RleUid(const std::wstring& uid)
{
    return OneOf(uid, {L"1.2.840.10008.1.2.5"});
}

bool JpegLossyUid(const std::wstring& uid)
{
    return OneOf(uid, {L"1.2.840.10008.1.2.4.50", L"1.2.840.10008.1.2.4.51", L"1.2.840.10008.1.2.4.52",
                       L"1.2.840.10008.1.2.4.53", L"1.2.840.10008.1.2.4.54", L"1.2.840.10008.1.2.4.55",
                       L"1.2.840.10008.1.2.4.56", L"1.2.840.10008.1.2.4.60", L"1.2.840.10008.1.2.4.61",
                       L"1.2.840.10008.1.2.4.62", L"1.2.840.10008.1.2.4.63", L"1.2.840.10008.1.2.4.64"});
}

bool JpegLosslessUid(const std::wstring& uid)
{
    return OneOf(uid, {L"1.2.840.10008.1.2.4.57", L"1.2.840.10008.1.2.4.58", L"1.2.840.10008.1.2.4.59",
                       L"1.2.840.10008.1.2.4.65", L"1.2.840.10008.1.2.4.66", L"1.2.840.10008.1.2.4.70"});
}

bool EncapsulatedUid(const std::wstring& uid)
{
    return RleUid(uid) || JpegLossyUid(uid) || JpegLosslessUid(uid) ||
           OneOf(uid, {L"1.2.840.10008.1.2.4.80", L"1.2.840.10008.1.2.4.81", L"1.2.840.10008.1.2.4.90",
                       L"1.2.840.10008.1.2.4.91", L"1.2.840.10008.1.2.4.201", L"1.2.840.10008.1.2.4.202",
                       L"1.2.840.10008.1.2.4.203"});
}

} // namespace

bool CTagArray::IsRle() const { return RleUid(TransferSyntax()); }
bool CTagArray::IsJpegLossy() const { return JpegLossyUid(TransferSyntax()); }
bool CTagArray::IsJpegLossless() const { return JpegLosslessUid(TransferSyntax()); }
bool CTagArray::IsJpegLsLossless() const { return OneOf(TransferSyntax(), {L"1.2.840.10008.1.2.4.80"}); }
bool CTagArray::IsJpegLsLossy() const { return OneOf(TransferSyntax(), {L"1.2.840.10008.1.2.4.81"}); }
bool CTagArray::IsJpeg2000Lossless() const { return OneOf(TransferSyntax(), {L"1.2.840.10008.1.2.4.90"}); }

// Exact string matches only, so a UID with trailing characters that trimming keeps does not count.
bool CTagArray::IsVideo() const
{
    return OneOf(TransferSyntax(),
                 {L"1.2.840.10008.1.2.4.100", L"1.2.840.10008.1.2.4.100.1", L"1.2.840.10008.1.2.4.101",
                  L"1.2.840.10008.1.2.4.101.1", L"1.2.840.10008.1.2.4.102", L"1.2.840.10008.1.2.4.102.1",
                  L"1.2.840.10008.1.2.4.103", L"1.2.840.10008.1.2.4.103.1", L"1.2.840.10008.1.2.4.104",
                  L"1.2.840.10008.1.2.4.104.1", L"1.2.840.10008.1.2.4.105", L"1.2.840.10008.1.2.4.105.1",
                  L"1.2.840.10008.1.2.4.106", L"1.2.840.10008.1.2.4.106.1", L"1.2.840.10008.1.2.4.107",
                  L"1.2.840.10008.1.2.4.108"});
}
bool CTagArray::IsJpeg2000Lossy() const { return OneOf(TransferSyntax(), {L"1.2.840.10008.1.2.4.91"}); }

bool CTagArray::IsNativeTransferSyntax() const
{
    // Big-endian data sets, and those without (0002,0010), count as native; otherwise native means
    // not in the encapsulated lists above.
    if (!littleEndian || FindTag(0x0002, 0x0010) == nullptr)
        return true;
    return !EncapsulatedUid(TransferSyntax());
}

std::wstring CTagArray::Photometric(bool& present) const
{
    const CDicomTag* tag = FindTag(0x0028, 0x0004);
    present = tag != nullptr;
    return RawTrimmed(tag);
}

bool CTagArray::PhotometricIs(const wchar_t* value) const
{
    bool present = false;
    // The call on the left of && runs first and sets present, so an absent element never matches.
    return Photometric(present) == value && present;
}

bool CTagArray::IsRgb() const
{
    bool present = false;
    const std::wstring value = Photometric(present);
    // Without (0028,0004), three samples per pixel count as RGB.
    return present ? value == L"RGB" : samplesPerPixel == 3;
}

bool CTagArray::IsArgb() const
{
    bool present = false;
    const std::wstring value = Photometric(present);
    // Without (0028,0004), four samples per pixel count as ARGB.
    return present ? value == L"ARGB" : samplesPerPixel == 4;
}

bool CTagArray::IsCmyk() const { return PhotometricIs(L"CMYK"); }
bool CTagArray::IsRgba() const { return PhotometricIs(L"RGBA"); }
bool CTagArray::IsYbrFull() const { return PhotometricIs(L"YBR_FULL"); }
bool CTagArray::IsYbrFull422() const { return PhotometricIs(L"YBR_FULL_422"); }
bool CTagArray::IsYbrPartial422() const { return PhotometricIs(L"YBR_PARTIAL_422"); }
bool CTagArray::IsYbrIct() const { return PhotometricIs(L"YBR_ICT"); }
bool CTagArray::IsMonochrome1() const { return PhotometricIs(L"MONOCHROME1"); }

bool CTagArray::IsPaletteColor() const
{
    bool present = false;
    const std::wstring value = Photometric(present);
    // Without the element, palette colour is inferred from fewer than two samples together with a
    // loaded blue table.
    return present ? value == L"PALETTE COLOR" : (samplesPerPixel < 2 && blueLut != nullptr);
}

bool CTagArray::IsMonochrome2() const
{
    bool present = false;
    const std::wstring value = Photometric(present);
    if (present)
        return value == L"MONOCHROME2";
    // Without the element: zero bits allocated answers false, more than 8 answers true, and 8 or
    // fewer answers true only for a single sample with no blue table.
    if (bitsAllocated == 0)
        return false;
    if (bitsAllocated > 8)
        return true;
    return samplesPerPixel < 2 && blueLut == nullptr;
}
