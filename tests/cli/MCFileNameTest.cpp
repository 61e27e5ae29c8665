/*
 * Checks that MCFileName splits a path after its last slash into a folder that keeps that slash
 * and a file name, across absolute, relative, empty and root paths, and that parts longer than 255
 * characters are kept whole.
 */
#include "cli/MCFileName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MCFileName, SplitsFolderAndFileName)
{
    struct Row {
        std::string path, folder, fileName;
    };
    // In each row folder followed by fileName gives back the path, so no character is dropped or
    // moved.
    const Row rows[] = {
        {"/images/ct/a.dcm", "/images/ct/", "a.dcm"},
        {"a.dcm", "", "a.dcm"},
        {"/images/", "/images/", ""},
        {"/x.y/file", "/x.y/", "file"},
        {"//server/share/b.dcm", "//server/share/", "b.dcm"},
        {"images/.txt", "images/", ".txt"},
        {"rel/dir/name.tar.gz", "rel/dir/", "name.tar.gz"},
        // A backslash is an ordinary file-name character here.
        {"C:\\Images\\a.dcm", "", "C:\\Images\\a.dcm"},
        {"", "", ""},
        {"/", "/", ""},
    };
    for (const Row& row : rows) {
        MCFileName name(row.path);
        EXPECT_EQ(name.GetFolder(), row.folder) << row.path;
        EXPECT_EQ(name.GetFileName(), row.fileName) << row.path;
    }
}

// A long folder must never come back empty: outputs would land in the current folder.
TEST(MCFileName, LongPartsAreKeptWhole)
{
    std::string folder = "/";
    for (int i = 0; i < 40; ++i)
        folder += "folder-name-" + std::to_string(i) + "/";
    // The folder is 591 characters (1 + 10 × 14 + 30 × 15) and the file name 304.
    ASSERT_GT(folder.size(), 255u);
    const std::string file = std::string(300, 'n') + ".dcm";
    MCFileName name(folder + file);
    EXPECT_EQ(name.GetFolder(), folder);
    EXPECT_EQ(name.GetFileName(), file);
}

}  // namespace
