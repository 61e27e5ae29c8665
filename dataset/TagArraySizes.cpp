// Encoded sizes of elements, items and sequences in a data set's current
// encoding. Every size follows GetElementForm, the rule the writer follows,
// so that group lengths, sequence and item lengths and record offsets equal
// the bytes written.

#include "dataset/TagArray.h"

#include "dataset/DicomDictionary.h"

#include <cstring>

namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFFu;

bool IsItem(const CDicomTag* tag)
{
    return tag->group == 0xFFFE && tag->element == 0xE000;
}

bool IsUndefined(const CDicomTag* tag)
{
    return tag->value.longLength == kUndefined;
}

uint32_t Clamp32(uint64_t size)
{
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

// Clears explicitVR while the contents of a "UN" sequence are measured
// (they are written in implicit VR) and restores it on every exit.
class ImplicitScope {
public:
    ImplicitScope(bool& flag, bool active) : flag_(flag), saved_(flag)
    {
        if (active)
            flag_ = false;
    }
    ~ImplicitScope() { flag_ = saved_; }
    ImplicitScope(const ImplicitScope&) = delete;
    ImplicitScope& operator=(const ImplicitScope&) = delete;

private:
    bool& flag_;
    bool saved_;
};

} // namespace

// --- the layout rule ---

std::wstring CTagArray::LayoutVR(CDicomTag* tag)
{
    const std::wstring& stored = tag->GetEffectiveVR();
    if (!stored.empty())
        return stored;
    std::wstring vr = tag->GetVR();
    if (vr.empty() && IsUndefined(tag))
        vr = L"SQ";
    return vr;
}

bool CTagArray::UsesExplicitHeader(const CDicomTag* tag) const
{
    return explicitVR || (tag->group == 0x0002 && tag->parent == nullptr);
}

uint64_t CTagArray::JoinedPixelLength(const CDicomTag7FE0* pixelData)
{
    if (pixelData == nullptr)
        return 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < pixelData->buffers.size(); ++i) {
        if (i < pixelData->sizes.size() && pixelData->sizes[i] > 0)
            sum += static_cast<uint64_t>(pixelData->sizes[i]);
    }
    return sum + (sum & 1);
}

ElementForm CTagArray::GetElementForm(CDicomTag* tag)
{
    const bool pixelData = tag->group == 0x7FE0 && tag->element == 0x0010;
    if (pixelData && !tag->children.empty())
        return ElementForm::Encapsulated;
    const std::wstring vr = LayoutVR(tag);
    // A UN value of defined length read as items is written as items (in implicit VR).
    if ((vr == L"SQ" || (vr == L"UN" && !tag->children.empty())) && !IsItem(tag))
        return ElementForm::Sequence;
    if (IsUndefined(tag) && (!UsesExplicitHeader(tag) || vr == L"OB" || vr == L"UN"))
        return ElementForm::Sequence;
    if (pixelData && tag->parent == nullptr && IsNativeTransferSyntax()) {
        // Native frames live in the frame buffers. An element that holds its
        // value bytes but no frames (a copied data set), or leaves them in its
        // file, is written from its value.
        const auto* pixel = dynamic_cast<const CDicomTag7FE0*>(tag);
        const bool hasFrames = pixel != nullptr && !pixel->buffers.empty();
        const bool inFile = pixel != nullptr && pixel->valueFile != nullptr;
        if (hasFrames || (tag->value.bytes == nullptr && !inFile))
            return ElementForm::JoinedNative;
    }
    return ElementForm::Plain;
}

namespace {

uint64_t WrittenLength(CTagArray& set, CDicomTag* tag, ElementForm form)
{
    if (form == ElementForm::JoinedNative)
        return CTagArray::JoinedPixelLength(dynamic_cast<const CDicomTag7FE0*>(tag));
    (void)set;
    return tag->GetLength();
}

} // namespace

bool CTagArray::UsesLongHeader(CDicomTag* tag)
{
    const ElementForm form = GetElementForm(tag);
    if (form == ElementForm::Encapsulated || form == ElementForm::Sequence)
        return true;
    return IsLongLengthVR(LayoutVR(tag)) || WrittenLength(*this, tag, form) > 0xFFFF;
}

std::wstring CTagArray::WrittenVR(CDicomTag* tag)
{
    const ElementForm form = GetElementForm(tag);
    std::wstring vr = LayoutVR(tag);
    if (form == ElementForm::Sequence && vr.empty())
        return L"SQ";
    if (form != ElementForm::Sequence && form != ElementForm::Encapsulated && !IsLongLengthVR(vr) &&
        WrittenLength(*this, tag, form) > 0xFFFF)
        return LongFormAlternative(tag); // a short-form VR cannot carry this length
    return vr;
}

std::wstring CTagArray::LongFormAlternative(const CDicomTag* tag)
{
    // A LUT Data element read from implicit VR holds US but may be written as
    // OW, which every reader takes for the same table; UN would hide it.
    const DictionaryRow* row = DataDictionary().FindRow(CDicomDictionary::FoldGroup(tag->group), tag->element);
    if (row != nullptr)
        for (const auto& code : row->vr)
            if (std::strcmp(code, "OW") == 0 || std::strcmp(code, "OB") == 0)
                return std::wstring(code, code + 2);
    return L"UN";
}

bool CTagArray::IsRawItem(CDicomTag* item)
{
    return item != nullptr && item->children.empty() && item->value.bytes != nullptr && !IsUndefined(item);
}

// Bytes an item (or undefined-length child) takes inside a sequence: header,
// content, and its delimiter when its length is undefined.
uint64_t CTagArray::ItemContentSize(CDicomTag* item, bool correctLength)
{
    uint64_t content = 0;
    if (IsRawItem(item)) {
        content = item->GetLength();
    } else {
        for (auto& child : item->children) {
            if (child)
                content += Size(child.get(), correctLength);
        }
        if (correctLength && !IsUndefined(item) && item->value.longLength != content) {
            item->value.longLength = Clamp32(content);
            item->value.shortLength = 0;
        }
    }
    return 8 + content + (IsUndefined(item) ? 8 : 0);
}

uint64_t CTagArray::SequenceRuleSize(CDicomTag* tag, bool correctLengths)
{
    const bool header = UsesExplicitHeader(tag);
    uint64_t sum = 0;
    {
        // Contents of a "UN" sequence are written in implicit VR.
        ImplicitScope scope(explicitVR, LayoutVR(tag) == L"UN");
        for (auto& childPtr : tag->children) {
            CDicomTag* child = childPtr.get();
            if (child == nullptr)
                continue;
            if (!IsItem(child) && !IsUndefined(child))
                sum += Size(child, correctLengths);
            else
                sum += ItemContentSize(child, correctLengths);
        }
    }
    if (IsUndefined(tag)) {
        sum += 8;
    } else if (correctLengths && tag->GetLength() != sum) {
        const uint32_t length = Clamp32(sum);
        if (tag->NeedsLongLength() || length > 0xFFFF) {
            tag->value.longLength = length;
            tag->value.shortLength = 0;
        } else {
            tag->value.shortLength = static_cast<uint16_t>(length);
            tag->value.longLength = 0;
        }
    }
    return (header ? 12 : 8) + sum;
}

uint64_t CTagArray::Size(CDicomTag* tag, bool correctLengths)
{
    if (tag == nullptr)
        return 0;
    if (IsItem(tag))
        return ItemContentSize(tag, correctLengths);
    const bool header = UsesExplicitHeader(tag);
    const ElementForm form = GetElementForm(tag);
    switch (form) {
    case ElementForm::Encapsulated: {
        uint64_t sum = 0;
        // Every item is written with its bytes and a defined length (0 for an undefined one).
        for (auto& child : tag->children) {
            if (child)
                sum += 8 + (IsUndefined(child.get()) ? 0 : child->GetLength());
        }
        return (header ? 12 : 8) + sum + 8;
    }
    case ElementForm::Sequence:
        if (correctLengths && tag->vr.vr.empty() && tag->vr.guessedVR.empty())
            tag->SetVR(L"SQ");
        return SequenceRuleSize(tag, correctLengths);
    case ElementForm::JoinedNative:
    case ElementForm::Plain:
        break;
    }
    const uint64_t length = IsUndefined(tag) ? 0 : WrittenLength(*this, tag, form);
    const uint64_t head = header ? (UsesLongHeader(tag) ? 12 : 8) : 8;
    return head + length;
}

// --- the five size functions ---

uint32_t CTagArray::ItemLength(CDicomTag* tag)
{
    if (tag == nullptr)
        return 0;
    if (!IsItem(tag))
        return ElementSize(tag);
    uint64_t size = 8;
    if (IsRawItem(tag)) {
        size += tag->GetLength();
    } else {
        for (auto& child : tag->children) {
            if (child)
                size += ElementSize(child.get());
        }
    }
    if (IsUndefined(tag)) {
        size += 8;
    } else if (!IsRawItem(tag)) {
        tag->value.longLength = Clamp32(size - 8);
        tag->value.shortLength = 0;
    }
    return Clamp32(size);
}

uint32_t CTagArray::ElementSize(CDicomTag* tag)
{
    if (tag != nullptr && IsItem(tag))
        return ItemLength(tag);
    return Clamp32(Size(tag, false));
}

uint64_t CTagArray::EncodedElementSize(CDicomTag* tag)
{
    return Size(tag, true);
}

uint64_t CTagArray::EncodedSequenceSize(CDicomTag* tag)
{
    if (tag == nullptr)
        return 0;
    if (tag->vr.vr.empty() && tag->vr.guessedVR.empty() && IsUndefined(tag))
        tag->SetVR(L"SQ");
    return SequenceRuleSize(tag, true);
}

uint32_t CTagArray::LengthHeaderSize(CDicomTag* tag)
{
    if (tag == nullptr)
        return 0;
    if (IsItem(tag) || !UsesExplicitHeader(tag))
        return 4;
    return UsesLongHeader(tag) ? 8 : 4;
}

uint32_t CTagArray::ElementEncodedLength(CDicomTag* tag)
{
    if (tag == nullptr)
        return 0;
    if (GetElementForm(tag) == ElementForm::JoinedNative && tag->value.bytes == nullptr) {
        // Record the joined length of the native frames in the element.
        const uint32_t length = Clamp32(JoinedPixelLength(dynamic_cast<const CDicomTag7FE0*>(tag)));
        tag->value.longLength = length;
        tag->value.shortLength = 0;
    }
    return ElementSize(tag);
}
