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

Rows FieldsOf(const std::vector<ParameterRow>& rows)
{
    Rows fields;
    for (const ParameterRow& row : rows)
        fields.push_back(row.fields);
    return fields;
}

std::vector<std::size_t> LinesOf(const std::vector<ParameterRow>& rows)
{
    std::vector<std::size_t> lines;
    for (const ParameterRow& row : rows)
        lines.push_back(row.line);
    return lines;
}

TEST(ReadParameterFile, RowsOfFieldsWithTheirLineNumbers)
{
    struct Row {
        const char* name;
        std::string bytes;
        Rows rows;
        std::vector<std::size_t> lines;
    };
    const Row table[] = {
        {"blanks, tabs and mixed line ends", "  0010 0010   Anonymous \t\r\n\r\nr 1 2 3 4\n",
         {{L"0010", L"0010", L"Anonymous"}, {L"r", L"1", L"2", L"3", L"4"}}, {1, 3}},
        {"last line without line end", "m 0010 0010 X\ni 0008 0020", {{L"m", L"0010", L"0010", L"X"}, {L"i", L"0008", L"0020"}},
         {1, 2}},
        {"CR alone ends a line", "a b\rc\r\rd", {{L"a", L"b"}, {L"c"}, {L"d"}}, {1, 2, 4}},
        {"LF then CR are two line ends", "a\n\rb\r\n\r\nc", {{L"a"}, {L"b"}, {L"c"}}, {1, 3, 5}},
        {"quotes and hashes are ordinary", "0010 0010 \"John Doe\" #x\n",
         {{L"0010", L"0010", L"\"John", L"Doe\"", L"#x"}}, {1}},
        {"only blank lines and spaces", "\r\n   \n\t\t\n \r", {}, {}},
        {"empty file", "", {}, {}},
        {"bytes above 0x7F are characters of the same value", "k \xE9t\xE9\xEF\xBB\xBF\n",
         {{L"k", L"\u00E9t\u00E9\u00EF\u00BB\u00BF"}}, {1}},
        {"a UTF-8 byte-order mark opening the file is no character", "\xEF\xBB\xBF" "0010 0010\r\n\xEF\xBB\xBFx\n",
         {{L"0010", L"0010"}, {L"\u00EF\u00BB\u00BFx"}}, {1, 2}},
        {"a mark alone on the first line", "\xEF\xBB\xBF\r\n m 1 2\n", {{L"m", L"1", L"2"}}, {2}},
    };
    for (const Row& row : table) {
        TempTextFile file(row.bytes);
        const std::vector<ParameterRow> rows = ReadParameterFile(file.path());
        EXPECT_EQ(FieldsOf(rows), row.rows) << row.name;
        EXPECT_EQ(LinesOf(rows), row.lines) << row.name;
    }
}

TEST(ReadParameterFile, UnreadableGivesNoRows)
{
    EXPECT_TRUE(ReadParameterFile("/tmp/kestrova-no-such-parameter-file").empty());
    EXPECT_TRUE(ReadParameterFile("/tmp").empty());
    EXPECT_TRUE(ReadParameterFile("").empty());
}

TEST(ReadParameterFile, OnlyARegularTextFileOfAtMost16MegabytesIsRead)
{
    // A FIFO would be waited on for ever and a device read without end: neither is opened for reading.
    const std::string fifo = "/tmp/kestrova-parameter-fifo-" + std::to_string(getpid());
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TempTextFile large("");
    ASSERT_EQ(truncate(large.path().c_str(), static_cast<off_t>(kMaxParameterFileBytes) + 1), 0);
    TempTextFile fits("0010 0010\n");
    // A NUL byte anywhere: a binary file, or text saved as UTF-16.
    TempTextFile binary(std::string(70000, 'A') + '\0' + "\n0010 0010\n");
    TempTextFile utf16(std::string("\xFF\xFE" "0\0" "0\0" "1\0" "0\0", 10));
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
        {binary.path(), TextRefusal::NotText, "is not a text file (it holds NUL bytes)"},
        {utf16.path(), TextRefusal::NotText, "is not a text file (it holds NUL bytes)"},
        {"/tmp/kestrova-no-such-parameter-file", TextRefusal::Unreadable, ""},
        {fits.path(), TextRefusal::None, ""},
    };
    for (const Case& c : cases) {
        TextRefusal why = TextRefusal::None;
        const std::vector<ParameterRow> rows = ReadParameterFile(c.path, &why);
        EXPECT_EQ(why, c.why) << c.path;
        EXPECT_EQ(rows.empty(), c.why != TextRefusal::None) << c.path;
        EXPECT_EQ(ParameterFileRefusalText(why), c.text) << c.path;
    }
    std::remove(fifo.c_str());
}

}  // namespace
