#include "dataset/CharacterSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string Encoded(char* bytes)
{
    std::unique_ptr<char, decltype(&std::free)> owner(bytes, &std::free);
    EXPECT_NE(bytes, nullptr);
    return bytes ? std::string(bytes) : std::string();
}

std::string EncodeTextStr(const std::wstring& text, const std::wstring& charset)
{
    return Encoded(EncodeText(text, charset));
}

const std::wstring Kim = L"\uAE40\uD76C\uC911";           // a Korean name
const std::string KimBytes = "\xb1\xe8\xc8\xf1\xc1\xdf";  // the same in KS X 1001

} // namespace

TEST(CharacterSet, CodePageOfCharacterSetText)
{
    const struct {
        const wchar_t* charset;
        uint16_t codePage;
    } cases[] = {
        {L"ISO_IR 100", 28591},
        {L"ISO 2022 IR 6\\ISO 2022 IR 87", 50222},
        {L"\\ISO 2022 IR 149", 949},
        {L"ISO_IR 13", 932},
        {L"ISO_IR 138", 28598},
        {L"ISO_IR 144", 28595},
        {L"ISO_IR 148", 28599},
        {L"ISO_IR 192", 65001},
        {L"ISO_IR 196", 65001},
        {L"GB18030", 54936},
        {L"ISO_IR 166", 874},
        {L"ISO 2022 IR 159", 50222},
        {L"ISO_IR 100\\ISO_IR 144", 28591},
        {L"ISO 2022 IR 13\\ISO 2022 IR 87", 932},
        {L"iso_ir 100", 0},
        {L"ISO_IR 6", 0},
        {L"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetToCodePage(c.charset), c.codePage) << std::string(c.charset, c.charset + wcslen(c.charset));
}

TEST(CharacterSet, SystemCodePageIsWindows1252)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    const std::wstring wide = DecodeMultiByte(all.c_str(), L"");
    ASSERT_EQ(wide.size(), 255u);
    EXPECT_EQ(wide[0x80 - 1], L'\u20AC');
    EXPECT_EQ(wide[0x9F - 1], L'\u0178');
    EXPECT_EQ(wide[0xE9 - 1], L'\u00E9');
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(wide[b - 1], static_cast<wchar_t>(b));
    EXPECT_EQ(Encoded(EncodeMultiByte(wide, L"")), all);
    EXPECT_EQ(Encoded(EncodeText(L"a\u4e2d", L"")), "a?");
    EXPECT_EQ(DecodeText(nullptr, L"ISO_IR 100"), L"");
}

TEST(CharacterSet, Utf8DecodesTheWholeValue)
{
    EXPECT_EQ(DecodeText("Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe6\x9d\xb1=", L" ISO_IR 192 "),
              L"Wang^XiaoDong=\u738b^\u5c0f\u6771=");
    EXPECT_EQ(EncodeTextStr(L"\u738b=\u5c0f", L"ISO_IR 192"), "\xe7\x8e\x8b=\xe5\xb0\x8f");
}

TEST(CharacterSet, KoreanGroupsLoseTheirEscapes)
{
    // Alphabetic group in ISO_IR 100, the others in KS X 1001 after their escapes.
    const std::string value = "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf";
    EXPECT_EQ(DecodeText(value.c_str(), L"\\ISO 2022 IR 149"),
              L"Hong^Gildong=\u6d2a^\u5409\u6d1e=\ud64d^\uae38\ub3d9");
    // The return to ASCII is an escape of three bytes: removing it must not
    // take the value delimiter that follows.
    const std::string twoValues = "\x1b$)C" + KimBytes + "\x1b(B\\\x1b$)C" + KimBytes + "\x1b(B";
    EXPECT_EQ(DecodeText(twoValues.c_str(), L"\\ISO 2022 IR 149"), Kim + L"\\" + Kim);
    // An escape cut off at the end of the value stays.
    const std::string cut = KimBytes + "\x1b$)";
    EXPECT_EQ(DecodeText(cut.c_str(), L"\\ISO 2022 IR 149"), Kim + L"\x1b$)");
}

TEST(CharacterSet, FirstGroupOfASingleCharacterSetIsLatin1)
{
    // "ISO_IR 144" names the later groups only: the alphabetic one is ISO_IR 100.
    EXPECT_EQ(DecodeText("\xe9=\xe9", L"ISO_IR 144"), L"\u00e9=\u0449");
    EXPECT_EQ(DecodeText("\xe9", L"ISO_IR 144"), L"\u0449");
}

TEST(CharacterSet, TrailingEqualsKeptUpTo255Bytes)
{
    EXPECT_EQ(DecodeText("A=", L"ISO_IR 100"), L"A=");
    EXPECT_EQ(DecodeText("A==", L"ISO_IR 100"), L"A==");
    EXPECT_EQ(DecodeText("A==C", L"ISO_IR 100"), L"A==C");
    EXPECT_EQ(DecodeText("=B", L"ISO_IR 100"), L"=B");
    const std::string shortValue = std::string(250, 'x') + "=y==";
    EXPECT_EQ(DecodeText(shortValue.c_str(), L"ISO_IR 100"), std::wstring(250, L'x') + L"=y==");
    const std::string longValue = std::string(260, 'x') + "=y=";
    EXPECT_EQ(DecodeText(longValue.c_str(), L"ISO_IR 100"), std::wstring(260, L'x') + L"=y");
}

TEST(CharacterSet, KoreanEncodingEscapes)
{
    // Single value: an escape after every '^' that has text after it.
    const std::string kimDoe = KimBytes + "^\x1b$)C" + KimBytes;
    EXPECT_EQ(EncodeTextStr(Kim + L"^" + Kim, L"ISO 2022 IR 149"), kimDoe);
    EXPECT_EQ(EncodeTextStr(Kim + L"^", L"ISO 2022 IR 149"), KimBytes + "^");
    // An empty first value means ISO_IR 100 for Latin-1 text: no escapes.
    EXPECT_EQ(EncodeTextStr(L"Doe^John", L"\\ISO 2022 IR 149"), "Doe^John");
    // Korean text that Latin-1 cannot hold keeps its characters, designated
    // at the start of each value and name component.
    const std::string kim = EncodeTextStr(Kim + L"\\" + Kim + L"^A", L"\\ISO 2022 IR 149");
    EXPECT_EQ(kim, "\x1b$)C" + KimBytes + "\\\x1b$)C" + KimBytes + "^\x1b$)CA");
    EXPECT_EQ(DecodeText(kim.c_str(), L"\\ISO 2022 IR 149"), Kim + L"\\" + Kim + L"^A");
    // By groups: the sample's own bytes.
    EXPECT_EQ(EncodeTextStr(L"Hong^Gildong=\u6d2a^\u5409\u6d1e=\ud64d^\uae38\ub3d9", L"\\ISO 2022 IR 149"),
              "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7=\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf");
}

TEST(CharacterSet, EncodingByComponentGroups)
{
    EXPECT_EQ(EncodeTextStr(L"A=B=C=D", L"ISO_IR 100"), "A=B=C=D");
    EXPECT_EQ(EncodeTextStr(L"A=B=", L"ISO_IR 100"), "A=B=");
    EXPECT_EQ(EncodeTextStr(L"A==", L"ISO_IR 100"), "A==");
    EXPECT_EQ(EncodeTextStr(L"=\u00e9", L"ISO_IR 100"), "=\xe9");
    // Japanese name as the H31 sample stores it.
    const std::wstring name = L"Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046";
    const std::string bytes = EncodeTextStr(name, L"\\ISO 2022 IR 87");
    EXPECT_EQ(bytes, "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B");
    EXPECT_EQ(DecodeText(bytes.c_str(), L"\\ISO 2022 IR 87"), name);
}

TEST(CharacterSet, JapaneseHalfWidthKatakana)
{
    const std::wstring kana = L"\uff94\uff8f\uff80\uff9e"; // half-width ya ma ta dakuten
    EXPECT_EQ(DecodeMultiByte("\x1b(I" "TO@^\x1b(B^A", L"ISO 2022 IR 87"), kana + L"^A");
    EXPECT_EQ(DecodeMultiByte("\x0e" "TO@^\x0f" "^A", L"ISO 2022 IR 87"), kana + L"^A");
    EXPECT_EQ(DecodeMultiByte("\xd4\xcf\xc0\xde^A", L"ISO 2022 IR 87"), kana + L"^A");
    // Kanji after a katakana run: the escape that ends the run switches set.
    EXPECT_EQ(DecodeMultiByte("\x1b(I" "T\x1b$B;3\x1b(B", L"ISO 2022 IR 87"), L"\uff94\u5c71");
    const std::wstring mixed = kana + L"^\u5c71\u7530 x";
    const std::string bytes = Encoded(EncodeMultiByte(mixed, L"ISO 2022 IR 87"));
    EXPECT_EQ(DecodeMultiByte(bytes.c_str(), L"ISO 2022 IR 87"), mixed);
    // ISO 2022 IR 13 is found first: 8-bit katakana through code page 932.
    EXPECT_EQ(DecodeText("\xd4\xcf\xc0\xde", L"ISO 2022 IR 13\\ISO 2022 IR 87"), kana);
}

TEST(CharacterSet, UnmappableAndBrokenInput)
{
    // A lead byte without its trail byte, a stray 8-bit byte in ISO-2022-JP.
    EXPECT_EQ(DecodeText("a\x82", L"ISO_IR 13"), L"a\ufffd");
    EXPECT_EQ(DecodeText("a\x80" "b", L"ISO 2022 IR 87"), L"a\ufffdb");
    EXPECT_EQ(DecodeText("\x1b$B;", L"ISO 2022 IR 87"), L"\ufffd");
    EXPECT_EQ(EncodeTextStr(L"a\u4e2d\u00e9", L"ISO_IR 100"), "a?\xe9");
    EXPECT_EQ(EncodeTextStr(L"\u0e01\u4e2d", L"ISO_IR 166"), "\xa1?");
    // A kanji the encoder lacks leaves no shift state behind the '?'.
    const std::string bytes = EncodeTextStr(L"\u5c71\U0001F600A", L"ISO 2022 IR 87");
    EXPECT_EQ(DecodeText(bytes.c_str(), L"ISO 2022 IR 87"), L"\u5c71?A");
}

TEST(CharacterSet, RoundTripsThroughEachCodePage)
{
    const struct {
        const wchar_t* charset;
        const wchar_t* text;
    } cases[] = {
        {L"ISO_IR 100", L"Buc^J\u00e9r\u00f4me"},
        {L"ISO_IR 101", L"\u0141\u00f3d\u017a"},
        {L"ISO_IR 126", L"\u0394\u03b9\u03bf\u03bd\u03c5\u03c3\u03b9\u03bf\u03c2"},
        {L"ISO_IR 127", L"\u0642\u0628\u0627\u0646\u064a"},
        {L"ISO_IR 138", L"\u05e9\u05e8\u05d5\u05df"},
        {L"ISO_IR 144", L"\u041b\u044e\u043a"},
        {L"ISO_IR 148", L"\u011f\u0130\u015f"},
        {L"ISO_IR 166", L"\u0e01\u0e02"},
        {L"GB18030", L"\u738b^\u5c0f\u4e1c\U00020000"},
        {L"ISO_IR 13", L"\uff94\u5c71"},
        {L"ISO_IR 149", L"\uae40^\ud76c\uc911"},
    };
    for (const auto& c : cases) {
        const std::string bytes = Encoded(EncodeMultiByte(c.text, c.charset));
        EXPECT_EQ(DecodeText(bytes.c_str(), c.charset), c.text)
            << std::string(c.charset, c.charset + wcslen(c.charset));
    }
}
