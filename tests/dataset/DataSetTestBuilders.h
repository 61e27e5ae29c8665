#pragma once
// Small builders for elements and data sets made in memory by the data set tests.

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testbuild {

inline CDicomTag* Bytes(uint16_t group, uint16_t element, const wchar_t* vr, const std::vector<uint8_t>& bytes)
{
    auto* tag = new CDicomTag(group, element);
    tag->SetVR(vr);
    tag->vr.guessedVR.clear();
    if (!bytes.empty())
        tag->SetValueBytes(static_cast<uint32_t>(bytes.size()), bytes.data());
    return tag;
}

inline CDicomTag* Text(uint16_t group, uint16_t element, const wchar_t* vr, const std::string& text)
{
    return Bytes(group, element, vr, std::vector<uint8_t>(text.begin(), text.end()));
}

inline CDicomTag* U16(uint16_t group, uint16_t element, uint16_t value, const wchar_t* vr = L"US")
{
    return Bytes(group, element, vr, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

inline CDicomTag* U32(uint16_t group, uint16_t element, uint32_t value, const wchar_t* vr = L"UL")
{
    return Bytes(group, element, vr,
                 {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 24)});
}

inline CDicomTag* F64(uint16_t group, uint16_t element, double value)
{
    std::vector<uint8_t> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return Bytes(group, element, L"FD", bytes);
}

// A sequence element (VR SQ) of undefined length unless a length is given.
inline CDicomTag* Sequence(uint16_t group, uint16_t element, uint32_t length = 0xFFFFFFFFu)
{
    auto* tag = new CDicomTag(group, element);
    tag->SetVR(L"SQ");
    tag->value.longLength = length;
    return tag;
}

// An item (FFFE,E000) holding the given children, undefined length unless given.
inline CDicomTag* Item(std::vector<CDicomTag*> children, uint32_t length = 0xFFFFFFFFu)
{
    auto* item = new CDicomTag(0xFFFE, 0xE000);
    item->value.longLength = length;
    for (CDicomTag* child : children) {
        child->parent = item;
        item->children.emplace_back(child);
    }
    return item;
}

inline CDicomTag* WithItems(CDicomTag* sequence, std::vector<CDicomTag*> items)
{
    for (CDicomTag* item : items) {
        item->parent = sequence;
        sequence->children.emplace_back(item);
    }
    return sequence;
}

// Native pixel data with one frame buffer per given size, filled with the frame index.
inline CDicomTag7FE0* NativePixels(std::vector<int32_t> frameSizes, const wchar_t* vr = L"OW")
{
    auto* pixel = new CDicomTag7FE0(0x7FE0, 0x0010);
    pixel->SetVR(vr);
    for (size_t i = 0; i < frameSizes.size(); ++i) {
        auto* block = static_cast<unsigned char*>(std::malloc(frameSizes[i] > 0 ? frameSizes[i] : 1));
        std::memset(block, static_cast<int>(i + 1), frameSizes[i] > 0 ? frameSizes[i] : 1);
        pixel->AddFragment(block, frameSizes[i]);
    }
    return pixel;
}

inline uint32_t ValueU32(const CDicomTag* tag)
{
    uint32_t v = 0;
    if (tag != nullptr && tag->value.bytes != nullptr && tag->GetLength() >= 4)
        std::memcpy(&v, tag->value.bytes, 4);
    return v;
}

inline std::string ValueBytes(const CDicomTag* tag)
{
    if (tag == nullptr || tag->value.bytes == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(tag->value.bytes), tag->GetLength());
}

// The bytes the data set's writer gives; empty when it fails.
inline std::vector<uint8_t> WriteToBytes(CDicomHeader& set)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    std::vector<uint8_t> bytes;
    if (!out)
        return bytes;
    const bool ok = set.WriteFile(out);
    std::fclose(out);
    if (ok)
        bytes.assign(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// The data set's transfer syntax becomes uid, with the flags it gives.
inline void SetSyntax(CDicomHeader& set, const char* uid)
{
    CDicomTag syntax(0x0002, 0x0010, uid);
    syntax.PadToEvenLength();
    set.PutTag(&syntax);
    set.ApplyTransferSyntaxFlags();
}

} // namespace testbuild
