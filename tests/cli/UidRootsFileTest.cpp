/*
 * Tests LoadUidRoots, which reads a file of three non-blank lines into the global StudyUidRoot,
 * SeriesUidRoot and InstanceUidRoot. A file it accepts replaces all three roots. A file it
 * refuses, or a path that is not a regular file, leaves all three as they were. A last check runs
 * GenerateUID with a root of the longest accepted length. SavedRoots wraps every case, so whatever
 * a case writes to the globals is put back before the next case or test.
 */
#include "cli/UidRootsFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TempTextFile.h"

#include "dataset/UidGenerator.h"

namespace {

// Copies the three globals when built and writes them back when destroyed, so it must be
// constructed before any assignment to the roots for the restore to undo that assignment.
struct SavedRoots {
    SavedRoots() : study(StudyUidRoot), series(SeriesUidRoot), instance(InstanceUidRoot) {}
    ~SavedRoots()
    {
        StudyUidRoot = study;
        SeriesUidRoot = series;
        InstanceUidRoot = instance;
    }
    std::wstring study, series, instance;
};

const std::wstring kStudy = L"1.2.3.1";
const std::wstring kSeries = L"1.2.3.2";
const std::wstring kInstance = L"1.2.3.3";

TEST(LoadUidRoots, AcceptedFilesReplaceAllThreeRoots)
{
    // kMaxUidRootLength sevens is the longest root expected to pass; tooLong below, one character
    // more, must be refused.
    const std::string longest(kMaxUidRootLength, '7');
    struct Row {
        const char* name;
        std::string bytes;
        std::wstring study, series, instance;
    };
    // Each row holds a name for failure messages, the file's bytes and the three roots expected.
    // Together the rows show that LF, CR LF and lone CR all end a line, that blank lines are
    // skipped in any number and place, that a final line end is optional and that a root made only
    // of full stops passes.
    const Row rows[] = {
        {"LF line ends", "9.1\n9.2\n9.3\n", L"9.1", L"9.2", L"9.3"},
        {"CR LF, no final line end", "9.1\r\n9.2\r\n9.3", L"9.1", L"9.2", L"9.3"},
        {"CR only", "9.1\r9.2\r9.3\r", L"9.1", L"9.2", L"9.3"},
        {"blank lines around and between", "\r\n\n9.1\n\n\r\n9.2\r\r9.3\n\n\n", L"9.1", L"9.2", L"9.3"},
        {"only full stops", "...\n.\n..\n", L"...", L".", L".."},
        {"many blank lines", std::string(100000, '\n') + "9.1\r\n" + std::string(5000, '\r') + "9.2\n9.3",
         L"9.1", L"9.2", L"9.3"},
        {"longest root that leaves room for the counter", longest + "\n1\n2\n",
         std::wstring(longest.begin(), longest.end()), L"1", L"2"},
    };
    for (const Row& row : rows) {
        SavedRoots saved;
        // Preset values unlike any row's result, so a load that silently did nothing fails the
        // checks below.
        StudyUidRoot = kStudy;
        SeriesUidRoot = kSeries;
        InstanceUidRoot = kInstance;
        // The TempTextFile temporary lives until the end of this statement, so its path stays
        // valid for the whole call.
        LoadUidRoots(TempTextFile(row.bytes).path());
        EXPECT_EQ(StudyUidRoot, row.study) << row.name;
        EXPECT_EQ(SeriesUidRoot, row.series) << row.name;
        EXPECT_EQ(InstanceUidRoot, row.instance) << row.name;
    }
}

TEST(LoadUidRoots, RefusedFilesLeaveAllThreeRoots)
{
    const std::string tooLong(kMaxUidRootLength + 1, '7');
    // The refused cases are a wrong line count, whitespace inside a line, any character other than
    // digits and full stops, a byte-order mark, an over-long root and an empty file; "two lines"
    // shows that a partial file sets no root at all.
    const std::pair<const char*, std::string> rows[] = {
        {"two lines", "9.1\n9.2\n"},
        {"four lines", "9.1\n9.2\n9.3\n9.4\n"},
        {"trailing space", "9.1\n9.2 \n9.3\n"},
        {"trailing tab", "9.1\n9.2\n9.3\t\n"},
        {"letter", "9.1\n9.a\n9.3\n"},
        {"minus sign", "-9.1\n9.2\n9.3\n"},
        {"comma", "9,1\n9.2\n9.3\n"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" "9.1\n9.2\n9.3\n"},
        {"UTF-16 byte-order mark", std::string("\xFF\xFE" "9\0.\0" "1\0\n\0", 10) + "9.2\n9.3\n"},
        {"root leaving no room for a unique suffix", "9.1\n9.2\n" + tooLong + "\n"},
        {"empty file", ""},
    };
    // The checks below expect the preset roots unchanged after every refused file.
    for (const auto& [name, bytes] : rows) {
        SavedRoots saved;
        StudyUidRoot = kStudy;
        SeriesUidRoot = kSeries;
        InstanceUidRoot = kInstance;
        LoadUidRoots(TempTextFile(bytes).path());
        EXPECT_EQ(StudyUidRoot, kStudy) << name;
        EXPECT_EQ(SeriesUidRoot, kSeries) << name;
        EXPECT_EQ(InstanceUidRoot, kInstance) << name;
    }
}

// Missing files, folders and pipes change nothing, and a pipe with no writer does not hold up the run.
TEST(LoadUidRoots, NoRegularFileChangesNothing)
{
    SavedRoots saved;
    // mkdtemp rewrites the trailing X characters in place, so the template must be a writable
    // array, not a pointer to a literal.
    char folder[] = "/tmp/kestrova-uidroot-dir-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/uidroot.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Three cases: a path that does not exist, a directory, and a FIFO inside that directory with
    // no writer.
    for (const std::string& path : {std::string("/tmp/kestrova-no-such-uidroot.txt"), std::string(folder), fifo}) {
        LoadUidRoots(path);
        EXPECT_EQ(StudyUidRoot, saved.study) << path;
        EXPECT_EQ(SeriesUidRoot, saved.series) << path;
        EXPECT_EQ(InstanceUidRoot, saved.instance) << path;
    }
    // The FIFO is unlinked first because rmdir removes only an empty directory.
    unlink(fifo.c_str());
    rmdir(folder);
}

// The longest accepted root still gives UIDs that keep their whole counter and stay apart.
TEST(LoadUidRoots, LongestAcceptedRootKeepsUidsUnique)
{
    const std::wstring root(kMaxUidRootLength, L'7');
    char first[64];
    char second[64];
    GenerateUID(first, root);
    GenerateUID(second, root);
    // Two calls with the same root must give different UIDs, so the part after the root still
    // varies at the longest root.
    EXPECT_NE(std::string(first), std::string(second));
    // rfind with position 0 is a starts-with test: the first UID begins with the whole root, not a
    // shortened one.
    EXPECT_EQ(std::string(first).rfind(std::string(kMaxUidRootLength, '7'), 0), 0u);
}

}  // namespace
