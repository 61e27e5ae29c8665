/*
 * Checks the helpers that read a run's settings: quality text becomes an integer clamped to 1..99,
 * the first quality or folder switch on a parsed command line is found, and image type words map
 * to codes whatever their case.
 */
#include "cli/RunActions.h"

#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "cli/OptionTable.h"

namespace {

TEST(Quality, ConvertedAsAnIntegerAndClamped)
{
    // Leading whitespace and a sign are accepted, reading stops at the first non-digit ("75x"
    // gives 75, a tab and space before "7 8" give 7), and overflowing text clamps like any value
    // out of range.
    const std::pair<const char*, int> rows[] = {
        {"0", 1},     {"abc", 1},  {"150", 99}, {"75x", 75},  {"  42", 42}, {"+5", 5},  {"-5", 1},
        {"1", 1},     {"99", 99},  {"", 1},     {"99999999999999999999", 99}, {"-99999999999999999999", 1},
        {"\t 7 8", 7},
    };
    for (const auto& [text, quality] : rows)
        EXPECT_EQ(QualityFromText(text), quality) << text;
}

TEST(Quality, FirstQualitySettingOrDefault)
{
    CommandLine commandLine;
    BuildOptionTable(commandLine);
    // With no -Q or -q given, the default 96 comes back.
    EXPECT_EQ(FindQuality(commandLine), 96);
    const char* argv[] = {"kestrova", "-Q", "20", "-q", "30"};
    ASSERT_TRUE(commandLine.ParseCommandLine(5, argv));
    // Both -Q 20 and -q 30 are given; the earlier one, 20, is returned.
    EXPECT_EQ(FindQuality(commandLine), 20);
}

TEST(Target, FirstFolderSettingWhicheverCase)
{
    CommandLine commandLine;
    BuildOptionTable(commandLine);
    EXPECT_EQ(FindTarget(commandLine), nullptr);
    const char* argv[] = {"kestrova", "-q", "5", "-F", "/a", "-f", "/b"};
    ASSERT_TRUE(commandLine.ParseCommandLine(7, argv));
    ASSERT_NE(FindTarget(commandLine), nullptr);
    // The -F switch comes before -f, so it is the first in order that is returned.
    EXPECT_EQ(FindTarget(commandLine)->switchText, "-F");
    EXPECT_EQ(FindTarget(commandLine)->parameter, "/a");
}

TEST(ImageType, WordsWithoutRegardToCase)
{
    const std::pair<const char*, int> rows[] = {
        {"TIFF", 0}, {"Tif", 0}, {"jpg", 1},  {"JPEG", 1},   {"jpg2000", 2}, {"jpeg2000", 2},
        {"J2K", 2},  {"jp2", 2}, {"bmp", 3},  {"Bitmap", 3}, {"png", 4},
    };
    for (const auto& [word, code] : rows)
        EXPECT_EQ(ImageTypeCode(word), code) << word;
    // A trailing space, a partial word or an unknown format gives no code.
    for (const char* word : {"gif", "", "tiff ", "jpeg-ls", "pn"})
        EXPECT_FALSE(ImageTypeCode(word).has_value()) << word;
}

}  // namespace
