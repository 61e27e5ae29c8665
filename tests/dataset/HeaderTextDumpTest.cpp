// Header text lines, their UTF-16LE encoding, the file kind and the memory estimate.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/HeaderTextDump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The dump of one top-level element, decoded from UTF-16LE.
std::wstring Dump(CDicomHeader& set, CDicomTag* tag, const std::wstring& charset = L"")
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    DumpElementText(out, &set, tag, -1, charset);
    std::fclose(out);
    std::wstring text;
    // Reads little-endian 16-bit units; a trailing odd byte is dropped.
    for (size_t i = 0; i + 1 < size; i += 2) {
        uint32_t unit = uint8_t(buffer[i]) | (uint8_t(buffer[i + 1]) << 8);
        // A high surrogate is joined with the following unit. For example, D83D then DE00 gives
        // 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < size) {
            const uint32_t low = uint8_t(buffer[i + 2]) | (uint8_t(buffer[i + 3]) << 8);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        text.push_back(wchar_t(unit));
    }
    std::free(buffer);
    return text;
}

CDicomTag* Element(uint16_t group, uint16_t element, const wchar_t* vr, const std::string& value)
{
    auto* tag = new CDicomTag(group, element);
    tag->SetVR(vr);
    // An empty value string leaves the element with no value bytes.
    if (!value.empty())
        tag->ReplaceValueBytes(value.data(), uint32_t(value.size()));
    return tag;
}

std::wstring Padded(const std::wstring& name)
{
    std::wstring field = name;
    // The name column of a dump line is 48 characters wide.
    field.resize(48, L' ');
    return field;
}

}  // namespace

TEST(HeaderTextDump, LineLayout)
{
    CDicomHeader set;
    CDicomTag* name = Element(0x0010, 0x0010, L"PN", "Doe^Jane");
    set.AdoptTag(name);
    // Tag, the padded name, VR and length are separated by tabs. There is a space before "Value:",
    // and the line ends in CRLF.
    EXPECT_EQ(Dump(set, name), L"(0010,0010)\t" + Padded(L"Patient's Name") + L"\tVR: PN\tLength: 8\t Value: Doe^Jane\r\n");

    CDicomTag* unknown = Element(0x0011, 0x1234, L"LO", "ab");
    set.AdoptTag(unknown);
    // A tag with no dictionary name shows <Unknown Tag> in the name column.
    EXPECT_EQ(Dump(set, unknown).substr(0, 12 + 48), L"(0011,1234)\t" + Padded(L"<Unknown Tag>"));

    struct Case {
        const wchar_t* vr;
        std::string bytes;
        std::wstring value;
    };
    // Numbers are each followed by a space. AT prints "group, element" pairs joined by a backslash
    // and ignores the odd ninth byte. FD shows six decimals. OW lists lowercase hex bytes
    // separated by commas, and the six-byte value shows only its first four.
    const Case cases[] = {{L"US", std::string("\x01\x00\xFF\xFF", 4), L"Value: 1 65535 "},
                          {L"SS", std::string("\xFF\xFF", 2), L"Value: -1 "},
                          {L"UL", std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x80", 8), L"Value: 4294967295 2147483648 "},
                          {L"SL", std::string("\xFF\xFF\xFF\xFF", 4), L"Value: -1 "},
                          {L"AT", std::string("\x54\x00\x10\x00\x54\x00\x20\x00\x01", 9), L"Value: 0054, 0010\\0054, 0020"},
                          {L"FD", std::string("\0\0\0\0\0\0\xF8\x3F", 8), L"Value: 1.500000 "},
                          {L"OW", std::string("\x01\x0A\x00\xFF\x05\x06", 6), L"Value: 1,a,0,ff"},
                          {L"OW", std::string("\x01\x02", 2), L"Value: 1,2"}};
    for (const Case& c : cases) {
        CDicomTag* tag = Element(0x0028, 0x0106, c.vr, c.bytes);
        CDicomHeader holder;
        holder.AdoptTag(tag);
        const std::wstring line = Dump(holder, tag);
        EXPECT_EQ(line.substr(line.find(L"Value:")), c.value + L"\r\n") << c.vr;
    }
    // A US value one byte long shows no number.
    CDicomTag* shortValue = Element(0x0028, 0x0106, L"US", "");
    // The value is set by hand to one byte, less than one US number.
    shortValue->value.bytes = static_cast<unsigned char*>(std::malloc(1));
    shortValue->value.bytes[0] = 7;
    shortValue->value.shortLength = 1;
    set.AdoptTag(shortValue);
    const std::wstring shortLine = Dump(set, shortValue);
    EXPECT_EQ(shortLine.substr(shortLine.find(L"Length:")), L"Length: 1\t Value: \r\n");

    CDicomTag* longName = Element(0x0018, 0x9345, L"FD", "");
    longName->name = std::wstring(48, L'n');
    set.AdoptTag(longName);
    // A 48-character name is cut to 45 characters plus "..." so the column keeps its width.
    EXPECT_EQ(Dump(set, longName).substr(12, 49), std::wstring(45, L'n') + L"...\t");
}

TEST(HeaderTextDump, SequencesItemsAndCharacterSets)
{
    CDicomHeader set;
    CDicomTag* sequence = Element(0x0008, 0x1115, L"SQ", "");
    sequence->value.longLength = 0xFFFFFFFF;
    auto* inherits = new CDicomTag(0xFFFE, 0xE000);
    // The first item names no character set, so its UTF-8 bytes are decoded with the ISO_IR 192
    // passed to the dump.
    inherits->AddChild(Element(0x0010, 0x0010, L"PN", "\xC3\xA9"));
    auto* own = new CDicomTag(0xFFFE, 0xE000);
    own->AddChild(Element(0x0008, 0x0005, L"CS", "ISO_IR 100"));
    // The second item declares ISO_IR 100, in which the single byte E9 is é.
    own->AddChild(Element(0x0010, 0x0010, L"PN", "\xE9 "));
    sequence->AddChild(inherits);
    sequence->AddChild(own);
    set.AdoptTag(sequence);
    const std::wstring text = Dump(set, sequence, L"ISO_IR 192");
    EXPECT_NE(text.find(L"Length: FFFFFFFF\t \r\n"), std::wstring::npos);
    // Item lines are indented one tab and their elements two.
    EXPECT_NE(text.find(L"\r\n\t(FFFE,E000)\t\r\n\t\t(0010,0010)"), std::wstring::npos);
    // Both items show é: one through the set handed down, one through its own.
    size_t count = 0;
    for (size_t at = text.find(L"Value: \u00E9"); at != std::wstring::npos; at = text.find(L"Value: \u00E9", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
}

TEST(HeaderTextDump, Utf16Encoding)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    EXPECT_TRUE(WriteUtf16ByteOrderMark(out));
    EXPECT_TRUE(WriteUtf16Text(out, L"A\u00E9\U0001F600"));
    std::fclose(out);
    const std::string bytes(buffer, size);
    std::free(buffer);
    // After the FF FE byte order mark, 'A' is 41 00 and é is E9 00. U+1F600 becomes the surrogate
    // pair 3D D8 00 DE.
    EXPECT_EQ(bytes, std::string("\xFF\xFE" "A\0" "\xE9\0" "\x3D\xD8\x00\xDE", 10));
}

TEST(HeaderTextDump, FileKindAndMemoryEstimate)
{
    CDicomHeader set;
    set.fileName = "dicomdir";
    // Only the file name is set here, and it alone gives kind 3.
    set.ClassifyFile();
    EXPECT_EQ(set.fileKind, 3);

    CDicomHeader waveform;
    waveform.AdoptTag(Element(0x0028, 0x0004, L"CS", ""));
    CDicomTag* sequence = Element(0x5400, 0x0100, L"SQ", "");
    sequence->value.longLength = 0xFFFFFFFF;
    waveform.AdoptTag(sequence);
    // An empty photometric element together with a (5400,0100) sequence gives kind 2.
    waveform.ClassifyFile();
    EXPECT_EQ(waveform.fileKind, 2);

    CDicomHeader image;
    image.AdoptTag(Element(0x0028, 0x0004, L"CS", "MONOCHROME2 "));
    image.rows = 512;
    image.columns = 512;
    image.bitsAllocated = 16;
    image.numberOfFrames = 1;
    image.fileSize = 524800;
    // The estimate for this single 512 × 512 16-bit frame and file size is checked against a fixed
    // figure.
    image.EstimateMemoryUse();
    EXPECT_EQ(image.memoryEstimate, 1835520u);
}
