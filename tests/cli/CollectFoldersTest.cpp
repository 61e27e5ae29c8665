// The folders of a walk: absolute, ending with "/", depth first in byte order, links to folders not
// followed, however the folder is written, and the current folder left as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CollectDicomFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

TEST(CollectFolders, DepthFirstInByteOrderWithoutLinksHoweverWritten)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    // The canonical path resolves any link in the temporary folder's path, so the expected strings
    // match byte for byte.
    const std::string root = fs::canonical(temp.Path()).string() + "/";
    for (const char* folder : {"t/B", "t/a/z", "t/a/b", "t/A"})
        fs::create_directories(root + folder);
    // The link leads to t/a; "t/link/" is absent from `all`, so t/a's folders must not appear
    // twice.
    fs::create_directory_symlink(root + "t/a", root + "t/link");
    std::ofstream(root + "t/file");

    // Byte order puts "A" (0x41) and "B" (0x42) before "a" (0x61), and each folder comes before
    // its children.
    const std::vector<std::string> all{root + "t/", root + "t/A/", root + "t/B/", root + "t/a/", root + "t/a/b/",
                                       root + "t/a/z/"};
    char current[PATH_MAX];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    // Inside t/a, ".." names t, and "." is used as t/a further down.
    ASSERT_EQ(chdir((root + "t/a").c_str()), 0);
    for (const std::string& written : {root + "t", root + "t/", std::string(".."), root + "t/a/../../t"}) {
        // "kept" checks that folders are appended after what the vector already holds.
        std::vector<std::string> folders{"kept"};
        CollectFolders(written, 1, folders);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), all.begin(), all.end());
        EXPECT_EQ(folders, expected) << written;
        EXPECT_EQ(fs::current_path(), fs::path(root + "t/a"));
    }
    std::vector<std::string> one;
    // With 0 instead of 1, only the folder itself is expected.
    CollectFolders(".", 0, one);
    EXPECT_EQ(one, std::vector<std::string>{root + "t/a/"});
    std::vector<std::string> none;
    // Neither a plain file nor a missing path adds anything.
    CollectFolders(root + "t/file", 1, none);
    CollectFolders(root + "missing", 1, none);
    EXPECT_TRUE(none.empty());
    // This restores the original working folder so that later tests start where they did.
    ASSERT_EQ(chdir(current), 0);
}
