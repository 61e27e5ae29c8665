/*
 * Checks the path, text and date/time helpers against fixed inputs: splitting a path into folder
 * and file name on '/', the current folder with one trailing slash, UTF-8 conversion both ways
 * with U+FFFD for bad input, DICOM dates reordered by a short-date picture, strftime formats
 * turned into such pictures, and DICOM times shown as hh:mm or hh:mm:ss. Two tests change
 * process-wide state, the working directory and LC_ALL, and put it back before they return.
 */
#include "dataset/PathDateTimeHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(PathHelpers, FolderAndFileNameParts)
{
    // The folder keeps everything up to and including the last '/', so a bare name gives an empty
    // folder and "/" is its own folder.
    EXPECT_EQ(GetPathFolder(std::string("/a/b.dcm")), "/a/");
    EXPECT_EQ(GetPathFolder(std::string("b.dcm")), "");
    EXPECT_EQ(GetPathFolder(std::string("/")), "/");
    // When nothing follows the last slash, the file name is the whole path, not an empty string.
    EXPECT_EQ(GetPathFileName(std::string("/a/")), "/a/");
    EXPECT_EQ(GetPathFileName(std::string("b.dcm")), "b.dcm");
    EXPECT_EQ(GetPathFileName(std::string("/a/b.dcm")), "b.dcm");
    // '\' is an ordinary file-name character here.
    EXPECT_EQ(GetPathFolder(std::string("/x/a\\b.dcm")), "/x/");
    EXPECT_EQ(GetPathFileName(std::string("a\\b.dcm")), "a\\b.dcm");
    // The wide overloads split the same way and pass non-ASCII characters through untouched.
    EXPECT_EQ(GetPathFolder(std::wstring(L"/d/\u00e9t\u00e9.dcm")), L"/d/");
    EXPECT_EQ(GetPathFileName(std::wstring(L"/d/\u00e9t\u00e9.dcm")), L"\u00e9t\u00e9.dcm");
}

TEST(PathHelpers, CurrentFolderEndsInOneSlash)
{
    const std::string folder = GetCurrentFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // Comparing as paths, current_path() / "" appends an empty part, which gives exactly one
    // trailing separator.
    EXPECT_EQ(std::filesystem::path(folder), std::filesystem::current_path() / "");

    // The working directory is process-wide, so it is put back; EXPECT does not return early, so
    // the restore runs even if the check fails.
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path("/");
    EXPECT_EQ(GetCurrentFolder(), "/");
    std::filesystem::current_path(saved);
}

TEST(TextHelpers, Utf8RoundTrip)
{
    const std::wstring wide = L"A\u00e9\u4e2d\U0001F600";
    // The result is a heap buffer that the caller frees with std::free; the four-byte sequence
    // checks a character outside the 16-bit range.
    char* utf8 = Utf16ToUtf8(wide);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "A\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
    EXPECT_EQ(Utf8ToWide(utf8), wide);
    std::free(utf8);
    // Malformed input never reads past its end and gives U+FFFD.
    EXPECT_EQ(Utf8ToWide("a\xe4\xb8"), L"a\ufffd");
    // The literal is split after "\xff" so that 'b' is not read as another hex digit. Each byte of
    // the overlong pair c0 af gives its own U+FFFD.
    EXPECT_EQ(Utf8ToWide("\xff" "b\xc0\xaf"), L"\ufffdb\ufffd\ufffd");
    EXPECT_EQ(Utf8ToWide("\xed\xa0\x80"), L"\ufffd\ufffd\ufffd"); // encoded surrogate
    // A lone high surrogate is written as the three UTF-8 bytes of U+FFFD.
    char* replaced = Utf16ToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800)));
    EXPECT_STREQ(replaced, "\xef\xbf\xbd");
    std::free(replaced);
}

TEST(DateHelpers, ShortDateOrder)
{
    const struct {
        const char* text;
        const char* format;
        const wchar_t* expected;
    } cases[] = {
        {"20240131", "M/d/yyyy", L"01/31/2024"},
        {"20240131", "dd.MM.yyyy", L"31/01/2024"},
        {"20240131", "yyyy/MM/dd", L"2024/01/31"},
        {"20240131", "yyyy/dd/MM", L"2024/31/01"},
        {"2024.01.31", "yyyy/MM/dd", L"2024/01/31"},
        {"2024-01-31", "MM/dd/yy", L"01/31/2024"},
        {"2024131", "M/d/yyyy", L"2024131"},
        {"2024013", "M/d/yyyy", L"2024013"},
        {"2024AB31", "M/d/yyyy", L"2024AB31"},
        {"20240131", "yyyy", L"20240131"},
        {"20240131", "", L"20240131"},
        {"20240131", "gg yyyy", L"20240131"},
    };
    // The picture decides only the order of year, month and day. The output always uses '/' and a
    // four-digit year, even for "yy". Input separators '.' and '-' are accepted. Seven digits,
    // letters, or a picture without all three fields give the text back unchanged.
    for (const auto& c : cases) {
        const std::string t(c.text);
        // Widening byte by byte works because every case text is ASCII.
        EXPECT_EQ(FormatDicomDate(std::wstring(t.begin(), t.end()), c.format), c.expected) << c.text << " " << c.format;
    }
}

TEST(DateHelpers, LocaleFormatsTranslateToPictures)
{
    // %D and %F are expanded to their month/day/year and year-month-day forms.
    EXPECT_EQ(ShortDateFormatFromStrftime("%m/%d/%y"), "MM/dd/yy");
    EXPECT_EQ(ShortDateFormatFromStrftime("%d.%m.%Y"), "dd.MM.yyyy");
    EXPECT_EQ(ShortDateFormatFromStrftime("%Y-%m-%d"), "yyyy-MM-dd");
    EXPECT_EQ(ShortDateFormatFromStrftime("%D"), "MM/dd/yy");
    EXPECT_EQ(ShortDateFormatFromStrftime("%F"), "yyyy-MM-dd");
    // Text around the fields (as in East Asian formats) does not hide the order.
    EXPECT_EQ(ShortDateFormatFromStrftime("%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5"),
              "yyyy\xe5\xb9\xb4MM\xe6\x9c\x88" "dd");
}

TEST(DateHelpers, EnvironmentLocaleGivesTheOrder)
{
    // The value is copied into a string because a later setenv may invalidate the pointer that
    // getenv returned.
    const char* saved = std::getenv("LC_ALL");
    const std::string savedValue = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    // The C locale gives the month/day/year picture, and FormatDicomDate without a picture uses
    // it, still writing four year digits.
    EXPECT_EQ(LocaleShortDateFormat(), "MM/dd/yy");
    EXPECT_EQ(FormatDicomDate(L"20240131"), L"01/31/2024");
    // An unknown locale falls back to the C one.
    setenv("LC_ALL", "xx_NO.SUCH", 1);
    EXPECT_EQ(LocaleShortDateFormat(), "MM/dd/yy");
    // This restores LC_ALL, or unsets it if it was unset, so later tests see the caller's
    // environment.
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

TEST(DateHelpers, TimeDisplay)
{
    const struct {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"0930", L"09:30"},
        {L"093005", L"09:30:05"},
        {L"093005.123", L"09:30:05"},
        {L"0930051", L"09:30:05"},
        {L"093005.99999999999999999999", L"09:30:05"},
        {L"09300", L"09300"},
        {L"093", L"093"},
        {L"", L""},
        {L"09ab", L"09ab"},
        {L"0930ab", L"09:30"},
    };
    // Digits after the sixth and any fraction are dropped; five or three digits come back
    // unchanged. For "0930ab" the first four digits still give 09:30 because the rest is not
    // seconds.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDicomTime(c.text), c.expected) << c.text;
    // A 128-digit value comes back unchanged, though a seven-digit one is formatted.
    const std::wstring longText(128, L'1');
    EXPECT_EQ(FormatDicomTime(longText), longText);
}
