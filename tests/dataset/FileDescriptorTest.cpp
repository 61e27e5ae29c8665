// A descriptor that keeps the state its file had when it was opened tells whether it is still that file,
// unchanged. On Linux a write or a touch moves the change time with the modification time, unless both
// fall within one tick of the clock; so each part of the kept state is judged on its own here: any one of
// them otherwise than the file's own makes it another file.

#include "DicomByteFixtures.h"

#include "dataset/FileDescriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using fixtures::TempDir;

TEST(FileDescriptor, AnyPartOfTheKeptStateOtherwiseMakesTheFileAnother)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string path = dir.Write("file", {1, 2, 3, 4});
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    struct stat opened {};
    ASSERT_EQ(::fstat(descriptor, &opened), 0);

    struct Case {
        const char* what;
        void (*alter)(struct stat&);
        bool unchanged;
    };
    const Case cases[] = {
        {"as it was", [](struct stat&) {}, true},
        {"another device", [](struct stat& s) { s.st_dev ^= 1; }, false},
        {"another inode", [](struct stat& s) { s.st_ino ^= 1; }, false},
        {"another size", [](struct stat& s) { s.st_size += 1; }, false},
        {"another modification time (seconds)", [](struct stat& s) { s.st_mtim.tv_sec -= 1; }, false},
        {"another modification time (nanoseconds)", [](struct stat& s) { s.st_mtim.tv_nsec ^= 1; }, false},
        {"another change time", [](struct stat& s) { s.st_ctim.tv_nsec ^= 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat kept = opened;
        c.alter(kept);
        const CFileDescriptor file(::dup(descriptor), OpenedFileState{path, kept});
        EXPECT_EQ(file.Unchanged(), c.unchanged);
    }

    // The path naming no file, or another file, makes it another too; a descriptor that keeps no state
    // is never taken for a changed one.
    const std::string moved = path + ".moved";
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    struct stat now {};
    ASSERT_EQ(::fstat(descriptor, &now), 0);
    EXPECT_TRUE(CFileDescriptor(::dup(descriptor), OpenedFileState{moved, now}).Unchanged());
    EXPECT_FALSE(CFileDescriptor(::dup(descriptor), OpenedFileState{path, now}).Unchanged());
    dir.Write("file", {1, 2, 3, 4});
    EXPECT_FALSE(CFileDescriptor(::dup(descriptor), OpenedFileState{path, now}).Unchanged());
    EXPECT_TRUE(CFileDescriptor(::dup(descriptor)).Unchanged());
    ::close(descriptor);
}
