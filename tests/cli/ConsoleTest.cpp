// The program's console lines as a reader on a pipe gets them: each line whole, as it is printed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

// Through a pipe that holds one page, a few dozen lines, the 300 lines of a run arrive in many reads.
// A line is written whole as it is printed, so every read ends at a line end whatever the timing: a
// write of at most a page to a pipe is never split, while a block cut at a buffer's size ends inside a
// line.
TEST(Console, LinesReachAPipeWholeAsTheyArePrinted)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::canonical(temp.Path());
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / (std::to_string(i) + ".dcm"));

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    if (::fcntl(ends[1], F_SETPIPE_SZ, 4096) != 4096) {
        ::close(ends[0]);
        ::close(ends[1]);
        GTEST_SKIP() << "a pipe of one 4 KB page is needed";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(ends[1], 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        const std::string program = KestrovaPath();
        const std::string target = folder.string();
        ::execl(program.c_str(), program.c_str(), "-x", "-F", target.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(ends[1]);
    std::vector<std::string> reads;
    char buffer[65536];
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (count > 0)
            reads.emplace_back(buffer, static_cast<std::size_t>(count));
        else if (errno != EINTR)
            break;
    }
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::string all;
    std::size_t cutReads = 0;
    for (const std::string& piece : reads) {
        all += piece;
        if (piece.size() < 2 || piece.compare(piece.size() - 2, 2, "\r\n") != 0)
            ++cutReads;
    }
    std::vector<std::string> paths;
    ASSERT_TRUE(FileLines(all, "copied to compressed file", paths)) << all;
    EXPECT_EQ(paths.size(), std::size_t(kFiles));
    EXPECT_GE(reads.size(), all.size() / 4096);
    EXPECT_EQ(cutReads, 0u) << "of " << reads.size() << " reads";
}

}  // namespace
