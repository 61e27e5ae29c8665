// Re-encoding of the text values of a data set when its Specific Character
// Set (0008,0005) changes.

#include "dataset/DicomHeader.h"

#include "dataset/CharacterSet.h"
#include "dataset/TextTrim.h"

#include <cstdlib>
#include <cstring>

namespace {

bool IsReencodedVR(const std::wstring& vr)
{
    // Only values of these VRs are decoded and encoded again; a tag of any other VR keeps its
    // bytes as they are.
    return vr == L"SH" || vr == L"LO" || vr == L"ST" || vr == L"LT" || vr == L"PN" || vr == L"UT" || vr == L"UC";
}

// Leading spaces are significant in the free-text VRs.
bool KeepsLeadingSpaces(const std::wstring& vr)
{
    return vr == L"ST" || vr == L"LT" || vr == L"UT";
}

bool HasValueBytes(const CDicomTag* tag)
{
    // A null buffer, a zero length or the undefined length 0xFFFFFFFF means there is no text to
    // convert.
    return tag->value.bytes != nullptr && tag->GetLength() != 0 && tag->value.longLength != 0xFFFFFFFFu;
}

bool IsSequence(const CDicomTag* tag)
{
    const std::wstring& vr = tag->GetEffectiveVR();
    // A UN value read as items is a sequence too.
    return vr == L"SQ" || ((vr.empty() || vr == L"UN") && !tag->children.empty());
}

} // namespace

// Decodes the whole value with the old set and stores it encoded with the new
// one. The value keeps its length form; on failure the old value stays.
bool CDicomHeader::ReencodeValue(CDicomTag* tag, const std::wstring& oldCharset, const std::wstring& newCharset)
{
    char* copy = tag->GetValueCopy();
    if (copy == nullptr)
        return false;
    std::wstring text = DecodeText(copy, oldCharset);
    std::free(copy);
    const std::wstring& vr = tag->GetEffectiveVR();
    // For ST, LT and UT only trailing white space is cut; other VRs are trimmed on both sides, so
    // PN " Doe^John " becomes "Doe^John".
    text = KeepsLeadingSpaces(vr) ? TrimWhiteRight(text) : TrimWhite(text);
    // A value that is blank after trimming is left as it was and reported as not replaced.
    if (text.empty())
        return false;
    char* encoded = EncodeText(text, newCharset);
    if (encoded == nullptr)
        return false;
    const size_t length = std::strlen(encoded);
    bool replaced = false;
    // An empty result, or one too long to fit a 32-bit length, is dropped and the old bytes stay.
    if (length != 0 && length < 0xFFFFFFFFu) {
        const bool longForm = tag->value.longLength != 0;
        unsigned char* before = tag->value.bytes;
        tag->SetValueBytes(static_cast<uint32_t>(length), encoded);
        // Success is judged by the value buffer changing, so a SetValueBytes that keeps the old
        // buffer counts as a failure.
        replaced = tag->value.bytes != before;
        // If the old length sat in longLength but the new one landed in shortLength, it is moved
        // back so the element keeps its length form.
        if (replaced && longForm && tag->value.shortLength != 0) {
            tag->value.longLength = tag->value.shortLength;
            tag->value.shortLength = 0;
        }
    }
    std::free(encoded);
    return replaced;
}

void CDicomHeader::ReencodeTextValues(const std::wstring& oldCharset, const std::wstring& newCharset)
{
    // Set names that differ only in surrounding white space count as the same set, so nothing
    // changes.
    if (TrimWhite(oldCharset) == TrimWhite(newCharset))
        return;
    for (size_t i = 0; i < tagList.size(); ++i) {
        CDicomTag* tag = tagList[i].get();
        if (tag == nullptr)
            continue;
        if (IsReencodedVR(tag->GetEffectiveVR())) {
            if (HasValueBytes(tag))
                ReencodeValue(tag, oldCharset, newCharset);
        } else if (IsSequence(tag)) {
            ReencodeSequenceText(tag, oldCharset, newCharset);
        }
    }
    // Each value is converted before any group length is computed, so every sum counts the new
    // byte lengths.
    std::vector<uint16_t> groups;
    for (const auto& tag : tagList) {
        if (tag && tag->element == 0x0000)
            groups.push_back(tag->group);
    }
    for (uint16_t group : groups)
        UpdateGroupLength(group);
}

void CDicomHeader::ReencodeSequenceText(CDicomTag* sequence, const std::wstring& oldCharset,
                                        const std::wstring& newCharset)
{
    if (sequence == nullptr || !IsSequence(sequence))
        return;
    for (auto& itemPtr : sequence->children) {
        CDicomTag* item = itemPtr.get();
        if (item == nullptr)
            continue;
        // An item whose own (0008,0005) is not blank is skipped whole, together with any sequences
        // nested in it.
        bool ownCharset = false;
        for (const auto& child : item->children) {
            if (child && child->group == 0x0008 && child->element == 0x0005 &&
                !TrimWhite(child->GetValueString(L"ISO_IR 100")).empty()) {
                ownCharset = true; // the item is encoded in its own set
                break;
            }
        }
        if (ownCharset)
            continue;
        for (size_t i = 0; i < item->children.size(); ++i) {
            CDicomTag* child = item->children[i].get();
            if (child == nullptr)
                continue;
            const std::wstring& vr = child->GetEffectiveVR();
            const bool undefined = child->value.longLength == 0xFFFFFFFFu;
            if (IsReencodedVR(vr) && HasValueBytes(child)) {
                if (ReencodeValue(child, oldCharset, newCharset))
                    RefreshSequenceGroupLength(sequence, child->group);
            } else if (IsSequence(child) || (undefined && !explicitVR) || (vr == L"UN" && undefined)) {
                ReencodeSequenceText(child, oldCharset, newCharset);
            }
        }
    }
    // Runs after every item is done, so this sequence and the levels above it get lengths that
    // include every changed value.
    RecomputeLengthsUpward(sequence);
}
