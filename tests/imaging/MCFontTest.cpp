// Drawing with a font whose glyphs come as 1-bit bitmaps (a BDF strike written here), which
// FreeType hands over unrendered: each set bit paints the pixel, each clear bit leaves it. Lines
// the chosen font cannot draw alone: fallback glyphs in the measure, and text no font or shaper
// makes sense of.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/MCFont.h"

namespace {

TEST(MCFont, DrawsOneBitGlyphs)
{
    std::string folder = (std::filesystem::temp_directory_path() / "kestrova-bdf-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    // Glyph "A": 8 x 8, left half set on every row.
    std::ofstream(folder + "/mono.bdf")
        << "STARTFONT 2.1\nFONT -misc-KestrovaMono-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
           "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 6\nFAMILY_NAME \"KestrovaMono\"\nFONT_ASCENT 8\n"
           "FONT_DESCENT 0\nPIXEL_SIZE 8\nCHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\n"
           "ENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\n"
           "DWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\nF0\nF0\nF0\nF0\nF0\nF0\nF0\nF0\nENDCHAR\nENDFONT\n";
    const std::string config = folder + "/fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << folder << "</dir>\n<cachedir>"
                          << folder << "</cachedir>\n</fontconfig>\n";
    // The family is looked up once per process, with the configuration in force at that moment.
    const char* before = std::getenv("FONTCONFIG_FILE");
    const std::string saved = before ? before : "";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    const std::string file = MCFont::ResolveFontFile("KestrovaMono");
    if (before) setenv("FONTCONFIG_FILE", saved.c_str(), 1); else unsetenv("FONTCONFIG_FILE");
    ASSERT_EQ(file, folder + "/mono.bdf");

    const MCFont font("KestrovaMono", 8);
    ASSERT_TRUE(font.IsOpen());
    auto picture = CreateRgb24Bitmap(12, 8);
    ASSERT_TRUE(picture);
    font.Draw(*picture, 0, 0, L"A", 255, 255, 255);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 12; ++x)
            EXPECT_EQ(picture->Row(y)[3 * x], x < 4 ? 255 : 0) << x << "," << y;
    std::filesystem::remove_all(folder);
}

TEST(MCFont, MeasuresCharactersItLacksWithTheFallbackGlyphs)
{
    const MCFont font("Verdana", 20);
    ASSERT_TRUE(font.IsOpen());
    // Four ideographs from the CJK font, each one em (the pixel size) wide, not four missing-glyph boxes.
    EXPECT_EQ(font.Measure(L"\u5c71\u7530\u592a\u90ce").cx, 80);
    EXPECT_EQ(font.Measure(L"\u5c71\u7530\u592a\u90ce").cy, font.Measure(L"W").cy);
}

TEST(MCFont, OddTextMeasuresAndDrawsWithoutHarm)
{
    const MCFont font("Verdana", 14);
    ASSERT_TRUE(font.IsOpen());
    const std::vector<std::wstring> texts = {
        std::wstring(1, wchar_t(0xD800)),             // a lone surrogate
        std::wstring(1, wchar_t(0x7FFFFFFF)),         // beyond Unicode
        L"\U0010FFFD\u0378",                          // private use and unassigned: no font has them
        L"\u0301\u0308\u200d",                        // marks and a joiner with nothing before them
        L"\u202e\u05d0\u202a\u05d1\u2067a\u202c",    // unbalanced direction overrides and isolates
        std::wstring(300, L'\u0644') + L"\u0627",     // a long run of joining letters
    };
    for (const std::wstring& text : texts) {
        const TextExtent e = font.Measure(text);
        EXPECT_GE(e.cx, 0);
        auto picture = CreateRgb24Bitmap(64, 16);
        ASSERT_TRUE(picture);
        font.Draw(*picture, -3, -2, text, 255, 255, 255);
    }
    // A size from a file may be any number: FreeType bounds it, and so does the shaping.
    const MCFont huge("Verdana", INT_MAX);
    EXPECT_GT(huge.Measure(L"\u05d0b").cx, 0);
}

}  // namespace
