/*
 * Writes a text dump of a DICOM element tree as little-endian UTF-16 with one CRLF-ended,
 * tab-indented line per element. Item and delimiter lines show only the tag; every other line adds
 * a name padded to a fixed field, the VR, the length and a decoded value. The dump then recurses
 * into the children with the character set they inherit. Values stored as UN are decoded by the
 * dictionary's VR, which the data set's Pixel Representation can turn into SS.
 * WriteUtf16ByteOrderMark writes the mark that can precede the text.
 */
#include "dataset/HeaderTextDump.h"

#include "dataset/DicomDictionary.h"
#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Every name is padded or cut to this width, so the VR column lines up.
constexpr size_t kNameField = 48;
// Items count as a level of their own, so this allows every nesting the reader accepts.
constexpr int kDeepestDump = 2 * CDicomHeader::MaxNestingDepth + 2;

std::wstring Widen(const char* text)
{
    // Each byte becomes the code point with the same value.
    std::wstring out;
    for (; *text; ++text)
        out.push_back(static_cast<unsigned char>(*text));
    return out;
}

std::wstring Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::wstring Format(const char* format, ...)
{
    // vsnprintf cuts longer output to 127 characters; callers format only single numbers or short
    // fixed text.
    char buffer[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return Widen(buffer);
}

template <typename T>
T ReadLittle(const uint8_t* p)
{
    T value;
    // memcpy reads the value without needing the buffer to be aligned.
    std::memcpy(&value, p, sizeof value);  // values are held little endian in memory
    return value;
}

std::wstring NameField(const std::wstring& name)
{
    std::wstring field = name.empty() ? L"<Unknown Tag>" : name;
    // A name of 48 or more characters becomes its first 45 characters plus "...", which exactly
    // fills the field.
    if (field.size() >= kNameField)
        field = field.substr(0, kNameField - 3) + L"...";
    field.resize(kNameField, L' ');
    return field;
}

std::wstring ValuePart(CDicomTag* tag, const std::wstring& vr, const std::wstring& charset)
{
    const uint32_t length = tag->GetLength();
    const uint8_t* bytes = tag->value.bytes;
    std::wstring out;
    if (vr == L"OW") {
        out = L"Value: ";
        // Only the first four bytes are shown, each in unpadded hex.
        for (uint32_t i = 0; i < 4 && i < length; ++i)
            out += Format(i ? ",%x" : "%x", bytes[i]);
    } else if (vr == L"US" || vr == L"SS") {
        out = L"Value: ";
        // Only whole values are read, so a trailing odd byte is ignored. SS reads the same bits as
        // signed, so 0xFFFF prints as 65535 for US and as -1 for SS.
        for (uint32_t i = 0; i + 2 <= length; i += 2) {
            const uint16_t v = ReadLittle<uint16_t>(bytes + i);
            out += Format("%d ", vr == L"US" ? static_cast<int>(v) : static_cast<int>(static_cast<int16_t>(v)));
        }
    } else if (vr == L"UL") {
        out = L"Value: ";
        for (uint32_t i = 0; i + 4 <= length; i += 4)
            out += Format("%u ", ReadLittle<uint32_t>(bytes + i));
    } else if (vr == L"SL") {
        out = L"Value: ";
        for (uint32_t i = 0; i + 4 <= length; i += 4)
            out += Format("%d ", ReadLittle<int32_t>(bytes + i));
    } else if (vr == L"FL" || vr == L"OF") {
        out = L"Value: ";
        for (uint32_t i = 0; i + 4 <= length; i += 4)
            out += Format("%f ", static_cast<double>(ReadLittle<float>(bytes + i)));
    } else if (vr == L"FD") {
        out = L"Value: ";
        for (uint32_t i = 0; i + 8 <= length; i += 8)
            out += Format("%f ", ReadLittle<double>(bytes + i));
    } else if (vr == L"AT") {
        // Every tag, each as group and element (a value stored as UN reaches here too).
        for (uint32_t i = 0; i + 4 <= length; i += 4)
            out += Format(i ? "\\%04X, %04X" : "Value: %04X, %04X", ReadLittle<uint16_t>(bytes + i),
                          ReadLittle<uint16_t>(bytes + i + 2));
    } else {
        // Any other VR is shown as text decoded with the inherited character set, and an empty
        // result adds no Value part.
        const std::wstring text = tag->GetValueString(charset);
        if (!text.empty())
            out = L"Value: " + text;
    }
    return out;
}

// The VR a value stored as UN is read by: the dictionary's (the stored UN for a tag it does not know);
// for a tag it gives as US or SS, the one the data set's Pixel Representation selects.
std::wstring UnknownValueVR(const CDicomTag* tag, const CDicomHeader* dataSet)
{
    const std::wstring vr = tag->GetValueVR();
    // The Pixel Representation is read as a signed byte and must be positive for the VR to switch.
    if (vr != L"US" || !dataSet || static_cast<int8_t>(dataSet->pixelRepresentation) <= 0)
        return vr;
    const DictionaryRow* row = DataDictionary().FindRow(CDicomDictionary::FoldGroup(tag->group), tag->element);
    // The VR switches only when the dictionary row's second VR entry is SS.
    return row && std::strcmp(row->vr[1], "SS") == 0 ? L"SS" : vr;
}

}  // namespace

bool WriteUtf16Text(FILE* out, const std::wstring& text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    // Appends one UTF-16 code unit, low byte first.
    auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        // Values above U+10FFFF and lone surrogate code points are replaced by U+FFFD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives 0xD800+0x3D = 0xD83D and
        // 0xDC00+0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    // Empty text writes nothing and still counts as success.
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

bool WriteUtf16ByteOrderMark(FILE* out)
{
    static const uint8_t mark[2] = {0xFF, 0xFE};
    return std::fwrite(mark, 1, sizeof mark, out) == sizeof mark;
}

void DumpElementText(FILE* out, CDicomHeader* dataSet, CDicomTag* element, int depth, std::wstring charset)
{
    // Depth past kDeepestDump ends the recursion, which bounds it on deeply nested input.
    if (!out || !element || depth > kDeepestDump)
        return;
    // Writes one tab more than the depth, so depth -1 gives no indent.
    std::wstring line(static_cast<size_t>(depth + 1 > 0 ? depth + 1 : 0), L'\t');
    line += Format("(%04X,%04X)\t", element->group, element->element);
    // Group FFFE marks items and delimiters, which get only their tag.
    if (element->group != 0xFFFE) {
        const std::wstring vr = element->GetEffectiveVR();
        line += NameField(element->GetName()) + L"\t";
        line += L"VR: " + vr + L"\t";
        const uint32_t length = element->GetLength();
        // An undefined length is printed in hex, and any other length as signed decimal.
        line += (length == 0xFFFFFFFFu ? std::wstring(L"Length: FFFFFFFF\t")
                                       : Format("Length: %d\t", static_cast<int32_t>(length))) +
                L" ";
        // A value stored as UN is shown as the dictionary's VR reads it, as the rest of the program reads it.
        if (element->value.bytes && length != 0xFFFFFFFFu)
            line += ValuePart(element, vr == L"UN" ? UnknownValueVR(element, dataSet) : vr, charset);
    }
    line += L"\r\n";
    WriteUtf16Text(out, line);

    // An item's own Specific Character Set overrides the one handed down.
    std::wstring childCharset = charset;
    // The first Specific Character Set child found is decoded as ISO_IR 100 and then used for all
    // of this element's children.
    for (const auto& child : element->children) {
        if (child && child->group == 0x0008 && child->element == 0x0005) {
            childCharset = child->GetValueString(L"ISO_IR 100");
            break;
        }
    }
    for (const auto& child : element->children)
        if (child)
            DumpElementText(out, dataSet, child.get(), depth + 1, childCharset);
}
