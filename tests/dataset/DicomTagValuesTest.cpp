/*
 * Checks how element values turn into text and numbers. WithBytes gives an element an explicit VR
 * and raw bytes, so most cases test the VR alone on a private tag. Other cases use dictionary
 * tags: there a UN value is read by the dictionary's VR, and the text constructors take VR and
 * name from the dictionary. The conversions covered are value text, display text, integers and
 * doubles from text or binary, caller-owned value copies, and names encoded through DICOM
 * character sets.
 */
#include "dataset/DicomTag.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The VR is set first, then the bytes are stored through ReplaceValueBytes; the element is
// returned by value.
CDicomTag WithBytes(uint16_t group, uint16_t element, const std::wstring& vr, const std::string& bytes)
{
    CDicomTag tag(group, element);
    tag.SetVR(vr);
    tag.ReplaceValueBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return tag;
}

TEST(DicomTagValues, BinaryValuesAsText)
{
    // Value text puts a space after each number and joins values with a backslash, while display
    // text drops the spaces and shows floats with two decimals. AT text is group and element in
    // hex with an empty display, and OB text is just 0.
    const struct {
        std::wstring vr;
        std::string bytes;
        const wchar_t* text;
        const wchar_t* display;
    } cases[] = {
        {L"US", std::string("\x00\x02\x00\x01", 4), L"512 \\256 ", L"512\\256"},
        {L"SS", std::string("\xFF\xFF", 2), L"-1 ", L"-1"},
        {L"UL", std::string("\xFF\xFF\xFF\xFF", 4), L"4294967295 ", L"4294967295"},
        {L"SL", std::string("\xFE\xFF\xFF\xFF", 4), L"-2 ", L"-2"},
        {L"FL", std::string("\x00\x00\xC0\x3F", 4), L"1.500000 ", L"1.50"},
        {L"FD", std::string("\x00\x00\x00\x00\x00\x00\x04\xC0", 8), L"-2.500000 ", L"-2.50"},
        {L"AT", std::string("\x10\x00\x20\x00", 4), L"0010, 0020", L""},
        // Values shorter than one number give nothing, never a read past the end.
        {L"AT", std::string("\x10\x00", 2), L"", L""},
        {L"US", std::string("\x05", 1), L"", L""},
        {L"FD", std::string("\x00\x00\x00\x00", 4), L"", L""},
        {L"OB", std::string("\x01\x02\x03\x04", 4), L"0", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes");
        // (0009,1010) is unknown, so only the given VR counts.
        CDicomTag tag = WithBytes(0x0009, 0x1010, c.vr, c.bytes);
        EXPECT_EQ(tag.GetValueString(L""), c.text);
        EXPECT_EQ(tag.GetDisplayValue(), c.display);
    }
}

TEST(DicomTagValues, TextValuesAndPlaceholders)
{
    CDicomTag name(0x0010, 0x0010, "Doe^Jane");
    EXPECT_EQ(name.GetValueString(L"ISO_IR 100"), L"Doe^Jane");
    EXPECT_EQ(name.GetValueText(), L"Doe^Jane");

    CDicomTag longText(0x0008, 0x0070, std::string(200, 'A').c_str());
    // A 200-character LO value is shown as a placeholder instead of its text.
    EXPECT_EQ(longText.GetValueString(L""), L"(Long Size Data)");

    CDicomTag sequence = WithBytes(0x0009, 0x1010, L"SQ", "abcd");
    EXPECT_EQ(sequence.GetValueString(L""), L"(Sequence Data)");

    // Pixel data without a VR but with the guess "OB".
    CDicomTag pixels;
    pixels.group = 0x7FE0;
    pixels.element = 0x0010;
    pixels.ReplaceValueBytes("\x01\x02\x03\x04", 4);
    EXPECT_EQ(pixels.GetVR(), L"OB");
    // Pixel data guessed as OB gets its own placeholder.
    EXPECT_EQ(pixels.GetValueString(L""), L"(Frame Data)");

    // No VR at all: short binary values print as integers.
    CDicomTag raw;
    raw.group = 0x0009;
    raw.element = 0x1010;
    raw.ReplaceValueBytes("\x05\x00", 2);
    // The two bytes 05 00, read as a little-endian integer, give 5.
    EXPECT_EQ(raw.GetValueString(L""), L"5");

    // An element with no value gives an empty string.
    EXPECT_EQ(CDicomTag(0x0008, 0x0070).GetValueString(L""), L"");
}

TEST(DicomTagValues, DecimalAndIntegerStringsForDisplay)
{
    // 1e12 is clamped: 21474836.47 is 2147483647 hundredths.
    EXPECT_EQ(WithBytes(0x0028, 0x0030, L"DS", "1.004\\2\\-0.5").GetDisplayValue(), L"1\\2\\-0.49");
    EXPECT_EQ(WithBytes(0x0028, 0x0030, L"DS", "2.5").GetDisplayValue(), L"2.50");
    EXPECT_EQ(WithBytes(0x0028, 0x0030, L"DS", "1e12").GetDisplayValue(), L"21474836.47");
    // An empty IS value between backslashes shows as 0, the trailing empty one is dropped, and
    // leading spaces are trimmed.
    EXPECT_EQ(WithBytes(0x0020, 0x0013, L"IS", " 7\\\\9\\").GetDisplayValue(), L"7\\0\\9");
    // Eleven digits exceed 32 bits and clamp to INT32_MAX.
    EXPECT_EQ(WithBytes(0x0020, 0x0013, L"IS", "99999999999").GetDisplayValue(), L"2147483647");
    // A non-numeric VR has no display value.
    EXPECT_EQ(WithBytes(0x0008, 0x0070, L"LO", "12").GetDisplayValue(), L"");
}

TEST(DicomTagValues, NumbersFromText)
{
    // Integers from text: leading spaces are skipped, reading stops at the first character that
    // does not fit, decimals truncate toward zero, an exponent is applied, and values clamp to the
    // int32 range. LO text gives 0, and GetInt agrees with GetIntFromText on each row.
    const struct {
        std::wstring vr;
        std::string text;
        int32_t integer;
    } cases[] = {
        {L"IS", " 12 ", 12},
        {L"IS", "12abc", 12},
        {L"IS", "-3.7", -3},
        {L"IS", "1e3", 1000},
        {L"IS", "abc", 0},
        {L"IS", "99999999999", INT32_MAX},
        {L"IS", "-99999999999", INT32_MIN},
        {L"DS", "1e12", INT32_MAX},
        {L"DS", "-2.9", -2},
        {L"LO", "12", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CDicomTag tag = WithBytes(0x0009, 0x1010, c.vr, c.text);
        EXPECT_EQ(tag.GetIntFromText(), c.integer);
        EXPECT_EQ(tag.GetInt(), c.integer);
    }
    EXPECT_DOUBLE_EQ(WithBytes(0x0009, 0x1010, L"DS", "-2.5e1 ").GetDoubleFromText(), -25.0);
    // Only DS text is read as a double; IS text gives 0.0.
    EXPECT_DOUBLE_EQ(WithBytes(0x0009, 0x1010, L"IS", "3").GetDoubleFromText(), 0.0);
}

TEST(DicomTagValues, BinaryNumbers)
{
    // The same US bytes FF FF give -1 from GetInt and 65535 from GetUInt.
    EXPECT_EQ(WithBytes(0x0009, 0x1010, L"US", std::string("\xFF\xFF", 2)).GetInt(), -1);
    EXPECT_EQ(WithBytes(0x0009, 0x1010, L"US", std::string("\xFF\xFF", 2)).GetUInt(), 65535);
    // The UL bytes 01 00 00 80 hold 0x80000001, the bit pattern of INT32_MIN + 1.
    EXPECT_EQ(WithBytes(0x0009, 0x1010, L"UL", std::string("\x01\x00\x00\x80", 4)).GetUInt(), INT32_MIN + 1);
    // A three-byte US value gives 0, and a three-byte FD gives 0.0 below.
    EXPECT_EQ(WithBytes(0x0009, 0x1010, L"US", std::string("\x01\x02\x03", 3)).GetInt(), 0);
    EXPECT_DOUBLE_EQ(WithBytes(0x0009, 0x1010, L"FL", std::string("\x00\x00\xC0\x3F", 4)).GetDouble(), 1.5);
    EXPECT_DOUBLE_EQ(WithBytes(0x0009, 0x1010, L"FD", std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8)).GetDouble(),
                     1.5);
    EXPECT_DOUBLE_EQ(WithBytes(0x0009, 0x1010, L"FD", std::string("\x00\x00\xC0", 3)).GetDouble(), 0.0);
    // GetDouble reads binary floats only; DS text gives 0.0.
    EXPECT_DOUBLE_EQ(WithBytes(0x0009, 0x1010, L"DS", "1.5").GetDouble(), 0.0);
}

// A value stored as UN holds the encoding of the dictionary's VR, and is read by it; an element the
// dictionary does not know stays unread.
TEST(DicomTagValues, UnknownVrValuesReadThroughTheDictionary)
{
    // These UN bytes are read as text through the dictionary VR; from 40\400 only the first value,
    // 40, is taken.
    EXPECT_EQ(WithBytes(0x0028, 0x1050, L"UN", "40\\400 ").GetIntFromText(), 40);
    EXPECT_EQ(WithBytes(0x0028, 0x1051, L"UN", "350 ").GetInt(), 350);
    EXPECT_DOUBLE_EQ(WithBytes(0x0028, 0x1052, L"UN", "-1024").GetDoubleFromText(), -1024.0);
    EXPECT_DOUBLE_EQ(WithBytes(0x0028, 0x1053, L"UN", "2.5 ").GetDoubleFromText(), 2.5);
    EXPECT_EQ(WithBytes(0x0020, 0x0013, L"UN", "7 ").GetInt(), 7);
    // The same route reads binary: 80 00 as a little-endian US is 128.
    EXPECT_EQ(WithBytes(0x0028, 0x0010, L"UN", std::string("\x80\x00", 2)).GetUInt(), 128);
    EXPECT_DOUBLE_EQ(WithBytes(0x0018, 0x9087, L"UN", std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8)).GetDouble(),
                     1.5);
    // (0009,1010) has no dictionary entry, so its UN text gives 0.
    EXPECT_EQ(WithBytes(0x0009, 0x1010, L"UN", "12").GetIntFromText(), 0);
}

TEST(DicomTagValues, ValueCopyIsTerminatedAndOwnedByCaller)
{
    CDicomTag tag(0x0008, 0x0070, "ACME");
    // GetValueCopy returns a NUL-terminated copy, which the caller releases with std::free.
    char* copy = tag.GetValueCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "ACME");
    std::free(copy);

    CDicomTag undefinedLength(0x0008, 0x1140);
    undefinedLength.SetLength(0xFFFFFFFFu);
    // An undefined length yields an empty string, not null.
    copy = undefinedLength.GetValueCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "");
    std::free(copy);
}

TEST(DicomTagValues, ConstructorsFromText)
{
    // From "1\2" only the first value is stored, in 2 bytes; the VR is kept, and the name Rows
    // comes from the dictionary.
    CDicomTag us(0x0028, 0x0010, L"US", L"1\\2", L"");
    ASSERT_EQ(us.GetLength(), 2u);
    EXPECT_EQ(us.GetInt(), 1);
    EXPECT_EQ(us.vr.vr, L"US");
    EXPECT_EQ(us.name, L"Rows");

    // Text outside the binary VR's range clamps: 70000 to 65535 for US, -40000 to -32768 for SS,
    // and 1e300 to the largest float for FL.
    EXPECT_EQ(CDicomTag(0x0028, 0x0010, L"US", L"70000", L"").GetUInt(), 65535);
    EXPECT_EQ(CDicomTag(0x0028, 0x0010, L"SS", L"-40000", L"").GetInt(), -32768);
    EXPECT_EQ(CDicomTag(0x0028, 0x0010, L"SL", L"99999999999", L"").GetInt(), INT32_MAX);
    EXPECT_EQ(CDicomTag(0x0028, 0x0010, L"US", L"none", L"").GetInt(), 0);
    EXPECT_DOUBLE_EQ(CDicomTag(0x0018, 0x9449, L"FL", L" 2.25", L"").GetDouble(), 2.25);
    EXPECT_DOUBLE_EQ(CDicomTag(0x0018, 0x9449, L"FD", L"-1e300", L"").GetDouble(), -1e300);
    EXPECT_DOUBLE_EQ(CDicomTag(0x0018, 0x9449, L"FL", L"1e300", L"").GetDouble(), 3.4028234663852886e38);

    CDicomTag at(0x0020, 0x5000, L"AT", L"0010,0010", L"");
    EXPECT_EQ(at.group, 0);
    EXPECT_EQ(at.element, 0);
    EXPECT_EQ(at.GetLength(), 0u);
    EXPECT_TRUE(at.name.empty());

    // A private tag keeps its length in the 32-bit field: the dictionary has no VR for it.
    CDicomTag priv(0x0009, 0x1010, L"LO", L"ACME", L"ISO_IR 100");
    EXPECT_EQ(priv.value.longLength, 4u);
    EXPECT_EQ(priv.vr.vr, L"LO");

    // With no VR given, the dictionary supplies DA, and the surrounding spaces are trimmed down to
    // the 8 digits.
    CDicomTag date(0x0008, 0x0020, L" 20240115 ", L"");
    EXPECT_EQ(date.vr.vr, L"DA");
    EXPECT_EQ(date.value.shortLength, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(date.value.bytes), 8), "20240115");

    CDicomTag blank(0x0008, 0x0070, L"   ", L"");
    EXPECT_EQ(blank.GetLength(), 4u);  // all white space: the untrimmed text, padded

    CDicomTag uid(0x0008, 0x0018, L"1.2.3", L"");
    // A UID of 5 characters is padded with a NUL to 6.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(uid.value.bytes), uid.GetLength()), std::string("1.2.3\0", 6));
}

TEST(DicomTagValues, TextThroughCharacterSets)
{
    const struct {
        const wchar_t* charset;
        const wchar_t* text;
    } cases[] = {
        {L"ISO_IR 100", L"M\u00FCller^Hans"},
        {L"ISO_IR 192", L"Wang^XiaoDong=\u738B^\u5C0F\u4E1C="},
        {L"\\ISO 2022 IR 149", L"Hong^Gildong=\u6D2A^\u5409\u6D1E=\uD64D^\uAE38\uB3D9"},
        {L"ISO_IR 144", L"\u041B\u044E\u043A\u0441\u0435\u043C\u0431\u0443\u0440\u0433"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.charset);
        // The name is encoded with the given character set, and decoding with the same set must
        // give the text back.
        CDicomTag name(0x0010, 0x0010, c.text, c.charset);
        std::wstring decoded = name.GetValueString(c.charset);
        if (name.GetLength() % 2 == 0 && !decoded.empty() && decoded.back() == L' ')
            decoded.pop_back();  // the padding of an odd byte count
        EXPECT_EQ(decoded, c.text);
        CDicomTag byVr(0x0010, 0x0010, L"PN", c.text, c.charset);
        // Passing PN explicitly must give an element equal to the one that takes its VR from the
        // dictionary.
        EXPECT_TRUE(name.IsEqual(&byVr));
    }
    // Latin-1 bytes read without a character set use the system code page.
    CDicomTag latin(0x0010, 0x0010, L"M\u00FCller", L"ISO_IR 100");
    EXPECT_EQ(latin.GetValueText(), L"M\u00FCller");
}

}  // namespace
