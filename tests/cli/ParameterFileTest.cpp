#include "cli/ParameterFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TempTextFile.h"

namespace {

using Rows = std::vector<std::vector<std::wstring>>;

TEST(ReadParameterFile, RowsOfFields)
{
    struct Row {
        const char* name;
        std::string bytes;
        Rows rows;
    };
    const Row table[] = {
        {"blanks, tabs and mixed line ends", "  0010 0010   Anonymous \t\r\n\r\nr 1 2 3 4\n",
         {{L"0010", L"0010", L"Anonymous"}, {L"r", L"1", L"2", L"3", L"4"}}},
        {"last line without line end", "m 0010 0010 X\ni 0008 0020", {{L"m", L"0010", L"0010", L"X"}, {L"i", L"0008", L"0020"}}},
        {"CR alone ends a line", "a b\rc\r\rd", {{L"a", L"b"}, {L"c"}, {L"d"}}},
        {"quotes and hashes are ordinary", "0010 0010 \"John Doe\" #x\n",
         {{L"0010", L"0010", L"\"John", L"Doe\"", L"#x"}}},
        {"only blank lines and spaces", "\r\n   \n\t\t\n \r", {}},
        {"empty file", "", {}},
        {"bytes above 0x7F are characters of the same value", "\xEF\xBB\xBFk \xE9t\xE9\n",
         {{L"\u00EF\u00BB\u00BFk", L"\u00E9t\u00E9"}}},
    };
    for (const Row& row : table) {
        TempTextFile file(row.bytes);
        EXPECT_EQ(ReadParameterFile(file.path()), row.rows) << row.name;
    }
}

TEST(ReadParameterFile, UnreadableGivesNoRows)
{
    EXPECT_TRUE(ReadParameterFile("/tmp/kestrova-no-such-parameter-file").empty());
    EXPECT_TRUE(ReadParameterFile("/tmp").empty());
    EXPECT_TRUE(ReadParameterFile("").empty());
}

TEST(ReadParameterFile, OnlyARegularFileOfAtMost16MegabytesIsRead)
{
    // A FIFO would be waited on for ever and a device read without end: neither is opened for reading.
    const std::string fifo = "/tmp/kestrova-parameter-fifo-" + std::to_string(getpid());
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TempTextFile large("");
    ASSERT_EQ(truncate(large.path().c_str(), static_cast<off_t>(kMaxParameterFileBytes) + 1), 0);
    TempTextFile fits("0010 0010\n");
    struct Case {
        std::string path;
        TextRefusal why;
        std::string text;
    };
    const Case cases[] = {
        {fifo, TextRefusal::NotRegularFile, "is not a regular file"},
        {"/dev/zero", TextRefusal::NotRegularFile, "is not a regular file"},
        {"/tmp", TextRefusal::NotRegularFile, "is not a regular file"},
        {large.path(), TextRefusal::TooLarge, "is larger than 16 MB"},
        {"/tmp/kestrova-no-such-parameter-file", TextRefusal::Unreadable, ""},
        {fits.path(), TextRefusal::None, ""},
    };
    for (const Case& c : cases) {
        TextRefusal why = TextRefusal::None;
        const Rows rows = ReadParameterFile(c.path, &why);
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(rows.empty(), c.why != TextRefusal::None) << c.path;
        EXPECT_EQ(ParameterFileRefusalText(why), c.text) << c.path;
    }
    std::remove(fifo.c_str());
}

}  // namespace
