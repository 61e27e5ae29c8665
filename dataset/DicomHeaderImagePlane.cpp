// Image-plane attributes of a data set: padding value, orientation and its
// side letters, planar configuration, VOI lookup table, stored spacing and
// slice thickness.

#include "dataset/DicomHeader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Scans only the direct children of parent and returns the first one whose group and element
// match. Null child entries are skipped, and a null parent gives null.
CDicomTag* ChildWithTag(const CDicomTag* parent, uint16_t group, uint16_t element)
{
    if (parent == nullptr)
        return nullptr;
    for (const auto& child : parent->children) {
        if (child && child->group == group && child->element == element)
            return child.get();
    }
    return nullptr;
}

// An index past the last item gives null, as does a null sequence. Callers can therefore chain
// FindTag results straight into it without checking them first.
CDicomTag* ItemAt(const CDicomTag* sequence, size_t index)
{
    if (sequence == nullptr || index >= sequence->children.size())
        return nullptr;
    return sequence->children[index].get();
}

// First element (group, element) inside the items of any (seqGroup, seqElement) of item.
CDicomTag* FindInNestedItems(const CDicomTag* item, uint16_t seqGroup, uint16_t seqElement, uint16_t group,
                             uint16_t element)
{
    if (item == nullptr)
        return nullptr;
    // Items are searched in order across every matching sequence, and the first hit wins. A second
    // sequence with the same tag is reached only if the first yields nothing.
    for (const auto& child : item->children) {
        if (!child || child->group != seqGroup || child->element != seqElement)
            continue;
        for (const auto& nested : child->children) {
            if (CDicomTag* found = ChildWithTag(nested.get(), group, element))
                return found;
        }
    }
    return nullptr;
}

std::string ValueCopy(const CDicomTag* tag)
{
    // The copy from GetValueCopy is freed here after being turned into a string, and a null copy
    // gives an empty string. The tag itself must not be null.
    char* copy = tag->GetValueCopy();
    if (copy == nullptr)
        return std::string();
    std::string text(copy);
    std::free(copy);
    return text;
}

uint16_t U16At(const CDicomTag* tag, size_t index)
{
    // Reads the index-th 16-bit value as little endian, so bytes 0x34 0x12 give 0x1234. The caller
    // must make sure that 2*index+2 bytes exist.
    const unsigned char* p = tag->value.bytes + 2 * index;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

wchar_t Opposite(wchar_t c)
{
    switch (c) {
    case L'A': return L'P';
    case L'P': return L'A';
    case L'F': return L'H';
    case L'H': return L'F';
    case L'L': return L'R';
    case L'R': return L'L';
    // Zero marks any character that is not one of the six side letters, and callers test for it to
    // skip such characters.
    default: return 0;
    }
}

// Appends the letters of one direction vector: toward gets the side it points
// to, from the opposite side.
void AppendLetters(const double v[3], std::wstring& from, std::wstring& toward)
{
    // Index 0 is x, 1 is y and 2 is z. For v = (0,-1,0), only y passes the ±0.001 threshold, so
    // toward gets 'A' and from gets 'P'.
    static const wchar_t negative[3] = {L'R', L'A', L'F'}; // side toward which a negative component points
    for (int i = 0; i < 3; ++i) {
        if (v[i] < -0.001) {
            toward += negative[i];
            from += Opposite(negative[i]);
        } else if (v[i] > 0.001) {
            toward += Opposite(negative[i]);
            from += negative[i];
        }
    }
}

} // namespace

bool CDicomHeader::GetPixelPaddingValue(int32_t& value) const
{
    const CDicomTag* tag = FindTag(0x0028, 0x0120);
    // An absent, empty or undefined-length element has no usable padding value.
    if (tag == nullptr || tag->value.bytes == nullptr || tag->GetLength() == 0 ||
        tag->value.longLength == 0xFFFFFFFFu)
        return false;
    const std::wstring& vr = tag->GetEffectiveVR();
    const uint32_t length = tag->GetLength();
    if (vr == L"US" || vr == L"SS") {
        if (length < 2)
            return false;
        const uint16_t raw = U16At(tag, 0);
        // Under SS, raw 0xFC18 reads as -1000, while under US it reads as 64536. US is read signed
        // only for CT, and only when pixelRepresentation is positive as a signed byte.
        const bool readSigned =
            vr == L"SS" || (GetModality() == L"CT" && static_cast<int8_t>(pixelRepresentation) > 0);
        value = readSigned ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
        return true;
    }
    // Other VRs are read by size alone. Two bytes are taken as unsigned, and four bytes are copied
    // in host byte order, so values above 0x7FFFFFFF come out negative. Any other length fails.
    if (length == 2) {
        value = U16At(tag, 0);
        return true;
    }
    if (length == 4) {
        uint32_t raw = 0;
        std::memcpy(&raw, tag->value.bytes, 4);
        value = static_cast<int32_t>(raw);
        return true;
    }
    return false;
}

bool CDicomHeader::ParseImageOrientation(unsigned frame, double& rowX, double& rowY, double& rowZ, double& colX,
                                         double& colY, double& colZ) const
{
    const CDicomTag* source = FindTag(0x0020, 0x0037);
    // The top-level value wins. Otherwise the frame's per-frame functional group item is searched,
    // and the shared group's first item is consulted only when that per-frame item exists, so an
    // out-of-range frame fails even if shared data is present.
    if (source == nullptr) {
        const CDicomTag* perFrame = ItemAt(FindTag(0x5200, 0x9230), frame);
        if (perFrame == nullptr)
            return false;
        source = FindInNestedItems(perFrame, 0x0020, 0x9116, 0x0020, 0x0037);
        if (source == nullptr)
            source = FindInNestedItems(ItemAt(FindTag(0x5200, 0x9229), 0), 0x0020, 0x930F, 0x0020, 0x9302);
        if (source == nullptr)
            return false;
    }
    // Read from the value bytes themselves: a display text would stand in
    // "(Long Size Data)" for values over 127 bytes.
    std::string text = ValueCopy(source);
    size_t begin = 0;
    size_t end = text.size();
    // Surrounding whitespace is trimmed so that a value of only spaces counts as empty.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    text = text.substr(begin, end - begin);
    if (text.empty())
        return false;
    double* outputs[6] = {&rowX, &rowY, &rowZ, &colX, &colY, &colZ};
    size_t count = 0;
    size_t start = 0;
    // Each backslash-separated piece is parsed with strtod, and an empty or non-numeric piece
    // becomes 0 but still counts. For "1\0\0\0\1\0" the six outputs are filled; a seventh piece is
    // counted but not stored.
    while (start <= text.size()) {
        size_t slash = text.find('\\', start);
        if (slash == std::string::npos)
            slash = text.size();
        if (slash == text.size() && start == text.size() && count > 0)
            break; // a trailing backslash adds no component
        const std::string piece = text.substr(start, slash - start);
        if (count < 6)
            *outputs[count] = std::strtod(piece.c_str(), nullptr);
        ++count;
        start = slash + 1;
    }
    // Exactly six components are required, so five or seven pieces both fail even though the
    // outputs may already be overwritten.
    return count == 6;
}

bool CDicomHeader::GetOrientationLabels(unsigned frame, std::array<std::wstring, 4>& labels) const
{
    double v[6] = {};
    if (ParseImageOrientation(frame, v[0], v[1], v[2], v[3], v[4], v[5])) {
        for (double& x : v) {
            // Values are truncated to three decimals, and non-finite ones become 0. Magnitudes
            // under 0.2 are then zeroed, so 0.15 adds no letter while -0.7071 becomes -0.707 and
            // adds one.
            x = std::isfinite(x) ? std::trunc(x * 1000.0) / 1000.0 : 0.0;
            if (std::fabs(x) < 0.2)
                x = 0.0;
        }
        for (auto& label : labels)
            label.clear();
        // Labels 0 and 1 come from the row vector (the first three values), and labels 2 and 3
        // from the column vector.
        AppendLetters(v, labels[0], labels[1]);
        AppendLetters(v + 3, labels[2], labels[3]);
        return true;
    }
    const CDicomTag* tag = FindTag(0x0020, 0x0020);
    if (tag == nullptr)
        return false;
    const std::string text = ValueCopy(tag);
    // The fallback text is split at its first backslash or slash. For "L\P", the row gets toward
    // "L" and from "R", and the column gets toward "P" and from "A". Characters other than the six
    // side letters are ignored.
    size_t separator = text.find_first_of("\\/");
    const std::string rowPart = text.substr(0, separator);
    const std::string columnPart = separator == std::string::npos ? std::string() : text.substr(separator + 1);
    std::array<std::wstring, 4> fresh;
    auto build = [](const std::string& part, std::wstring& from, std::wstring& toward) {
        for (char c : part) {
            const wchar_t letter = static_cast<wchar_t>(static_cast<unsigned char>(c));
            const wchar_t opposite = Opposite(letter);
            if (opposite != 0) {
                toward += letter;
                from += opposite;
            }
        }
    };
    build(rowPart, fresh[0], fresh[1]);
    build(columnPart, fresh[2], fresh[3]);
    // The labels are replaced as a whole, and true is returned even when the text yields no
    // letters.
    labels = fresh;
    return true;
}

bool CDicomHeader::SetPlanarConfiguration(uint16_t value)
{
    // Only 0 and 1 are accepted. The value is written as two little-endian bytes before the cached
    // field is updated.
    if (value > 1)
        return false;
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    CDicomTag tag(0x0028, 0x0006, 2, bytes);
    PutTag(&tag);
    planarConfiguration = static_cast<uint8_t>(value);
    return true;
}

bool CDicomHeader::HasVoiLut() const
{
    // Only the first item is checked: a six-byte descriptor (three 16-bit values) with US or SS,
    // and data with US, SS or OW.
    const CDicomTag* item = ItemAt(FindTag(0x0028, 0x3010), 0);
    if (item == nullptr)
        return false;
    const CDicomTag* descriptor = ChildWithTag(item, 0x0028, 0x3002);
    if (descriptor == nullptr || descriptor->GetLength() != 6)
        return false;
    const std::wstring& descriptorVR = descriptor->GetEffectiveVR();
    if (descriptorVR != L"US" && descriptorVR != L"SS")
        return false;
    const CDicomTag* data = ChildWithTag(item, 0x0028, 0x3006);
    if (data == nullptr)
        return false;
    const std::wstring& dataVR = data->GetEffectiveVR();
    return dataVR == L"US" || dataVR == L"SS" || dataVR == L"OW";
}

bool CDicomHeader::GetVoiLut(unsigned item, std::vector<int32_t>& entries, int32_t& firstMapped) const
{
    // Since HasVoiLut looks only at item 0, a bad first item makes every other item unreadable
    // too. Entries are cleared before the item lookup, so later failures leave them empty.
    if (!HasVoiLut())
        return false;
    entries.clear();
    const CDicomTag* lutItem = ItemAt(FindTag(0x0028, 0x3010), item);
    if (lutItem == nullptr)
        return false;
    const CDicomTag* descriptor = ChildWithTag(lutItem, 0x0028, 0x3002);
    if (descriptor == nullptr || descriptor->GetLength() != 6 || descriptor->value.bytes == nullptr)
        return false;
    const std::wstring& descriptorVR = descriptor->GetEffectiveVR();
    // The second descriptor value is the first input value mapped, so bytes 00 F8 read as SS give
    // -2048.
    if (descriptorVR == L"US" || descriptorVR == L"OW")
        firstMapped = U16At(descriptor, 1);
    else if (descriptorVR == L"SS")
        firstMapped = static_cast<int16_t>(U16At(descriptor, 1));
    else
        return false;
    const CDicomTag* data = ChildWithTag(lutItem, 0x0028, 0x3006);
    if (data == nullptr)
        return false;
    const std::wstring& dataVR = data->GetEffectiveVR();
    const bool isSigned = dataVR == L"SS";
    if (!isSigned && dataVR != L"US" && dataVR != L"OW")
        return false;
    // Undefined length is treated as no entries, and null value bytes give success with an empty
    // table. With a length of 8192, 4096 entries are read, and an odd last byte is dropped.
    const uint32_t length = data->value.longLength == 0xFFFFFFFFu ? 0 : data->GetLength();
    if (data->value.bytes == nullptr)
        return true;
    const size_t count = length / 2;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t raw = U16At(data, i);
        entries.push_back(isSigned ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw));
    }
    return true;
}

void CDicomHeader::ReadPixelSpacing()
{
    const std::wstring modality = GetModality();
    // CR, DX and MG take (0018,1164); every other modality takes (0028,0030).
    const bool projection = modality == L"CR" || modality == L"DX" || modality == L"MG";
    const CDicomTag* tag = projection ? FindTag(0x0018, 0x1164) : FindTag(0x0028, 0x0030);
    // With no spacing element, the previous spacing values stay as they are.
    if (tag == nullptr)
        return;
    double x = 0.0;
    double y = 0.0;
    ParseSpacingPair(tag, x, y);
    pixelSpacingX = x;
    pixelSpacingY = y;
}

void CDicomHeader::ReadSliceThickness()
{
    const CDicomTag* tag = FindTag(0x0018, 0x0050);
    if (tag == nullptr)
        return;
    // Text that strtod cannot parse stores 0, and an absent element leaves the previous thickness.
    sliceThickness = std::strtod(ValueCopy(tag).c_str(), nullptr);
}
