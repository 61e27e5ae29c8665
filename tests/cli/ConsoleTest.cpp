// The program's console lines as a reader on a pipe gets them: each line whole, and there as soon as it
// is printed, before the program prints the next.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

// The program with its standard output on a pipe of `pipeBytes` (0: the system's size) and standard
// error on /dev/null, or on the same pipe with `bothStreams` (as the dialog runs it); the pid, or -1.
// `out` gets the reading end.
pid_t StartWithPipe(const std::vector<std::string>& args, int pipeBytes, int& out, bool bothStreams = false)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    if (pipeBytes != 0 && ::fcntl(ends[1], F_SETPIPE_SZ, pipeBytes) != pipeBytes) {
        ::close(ends[0]);
        ::close(ends[1]);
        return -1;
    }
    std::vector<std::string> storage{KestrovaPath()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : storage)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp = EnvironmentPointers(environment);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(ends[1], 1);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(bothStreams ? ends[1] : devnull, 2);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(ends[1]);
    out = ends[0];
    return child;
}

// Reads the pipe to its end, one read a piece, while `alongside` (given the time left, in ms) answers
// whatever else the test watches. A program that has not ended within five minutes (it hangs: no machine
// is that slow) is killed: false.
bool ReadToEnd(int fd, pid_t child, std::vector<std::string>& reads, const std::function<void(int)>& alongside = {})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            ::close(fd);
            ::waitpid(child, nullptr, 0);
            return false;
        }
        if (alongside)
            alongside(int(std::min<long long>(left.count(), 100)));
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, alongside ? 0 : int(std::min<long long>(left.count(), 1000))) <= 0)
            continue;
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            reads.emplace_back(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || errno != EINTR)
            break;
    }
    ::close(fd);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a run of the program over a pipe of one page gave, read to its end.
struct OnePageRun {
    std::string all;
    std::size_t reads = 0;
    std::size_t cutReads = 0;  // reads that did not end at the end of a line
};

// Runs the program over a pipe of one page (standard error on it too with `bothStreams`); lines end
// with `lineEnd`.
::testing::AssertionResult RunThroughOnePage(const std::vector<std::string>& args, bool bothStreams,
                                             const std::string& lineEnd, OnePageRun& run)
{
    int out = -1;
    const pid_t child = StartWithPipe(args, 4096, out, bothStreams);
    if (child <= 0)
        return ::testing::AssertionFailure() << "a pipe of one 4 KB page is needed";
    std::vector<std::string> reads;
    if (!ReadToEnd(out, child, reads))
        return ::testing::AssertionFailure() << "the run did not end well within five minutes";
    for (const std::string& piece : reads) {
        run.all += piece;
        if (piece.size() < lineEnd.size() || piece.compare(piece.size() - lineEnd.size(), lineEnd.size(), lineEnd) != 0)
            ++run.cutReads;
    }
    run.reads = reads.size();
    return ::testing::AssertionSuccess();
}

// Through a pipe that holds one page, a few dozen lines, the 300 lines of a run arrive in many reads.
// A line is written whole as it is printed, so every read ends at a line end whatever the timing: a
// write of at most a page to a pipe is never split, while a block cut at a buffer's size ends inside a
// line.
TEST(Console, LinesReachAPipeWhole)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::canonical(temp.Path());
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i)
        fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / (std::to_string(i) + ".dcm"));

    OnePageRun run;
    ASSERT_TRUE(RunThroughOnePage({"-x", "-F", folder.string()}, false, "\r\n", run));
    std::vector<std::string> paths;
    ASSERT_TRUE(FileLines(run.all, "copied to compressed file", paths)) << run.all;
    EXPECT_EQ(paths.size(), std::size_t(kFiles));
    EXPECT_EQ(run.cutReads, 0u) << "of " << run.reads << " reads";
}

// Both streams on one pipe of one page, as the dialog reads them: each file's line, its success on
// standard output or its failure on standard error, comes in list order, whole. Runs of failures, of
// successes and of both mixed, and one of successes longer than a page: lines kept in a stdio buffer
// leave in pieces cut at its size, and lines gathered for one write must leave before an error line
// that follows them.
TEST(Console, BothStreamsOnOnePipeKeepListOrder)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::canonical(temp.Path());
    constexpr int kFiles = 240;
    const auto damaged = [](int i) { return i < 120 && (i % 5 == 1 || i % 13 == 0 || (i >= 60 && i < 70)); };
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.dcm", i);
        paths.push_back((folder / name).string());
        fs::copy_file(kPydicomTestFiles / "CT_small.dcm", paths.back());
        // Cut inside its pixel data: the walk takes it, the load fails.
        if (damaged(i))
            fs::resize_file(paths.back(), fs::file_size(paths.back()) - 1000);
    }

    OnePageRun run;
    ASSERT_TRUE(RunThroughOnePage({"-x", "-F", folder.string()}, true, "\n", run));
    const std::string& all = run.all;
    EXPECT_EQ(run.cutReads, 0u) << "of " << run.reads << " reads";
    bool finished = false;
    const std::string lines = WithoutFinishedLine(all, finished);
    EXPECT_TRUE(finished) << all;
    // Line by line, up to the first that is not the one due.
    std::size_t at = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::size_t end = lines.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "no line for " << paths[i] << " in\n" << all;
        const std::string line = lines.substr(at, end + 1 - at);
        at = end + 1;
        const std::string head = "kestrova: " + paths[i] + " ";
        const bool due = damaged(i) ? line.compare(0, head.size(), head) == 0 && line.find('\r') == std::string::npos &&
                                          line.find("The file ") == std::string::npos
                                    : line == "The file " + paths[i] + " copied to compressed file successfully.\r\n";
        ASSERT_TRUE(due) << "line " << i << " should be " << (damaged(i) ? "the error" : "the line") << " of "
                         << paths[i] << ", is: " << line << "whole output:\n" << all;
    }
    EXPECT_EQ(at, lines.size()) << lines.substr(at);
}

// The note that says where an output went, when another input of the run took its name, comes just before
// its file's line, both streams on one pipe as the dialog reads them: "scan" and "scan.dcm" both name
// "scan.wmv", "x.y" and "x_y" both name "x_y.png".
TEST(Console, ANoteWhereAnOutputWentComesBeforeItsFilesLine)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::canonical(temp.Path());
    for (const char* name : {"scan", "scan.dcm", "x.y", "x_y"})
        fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / name);
    const auto line = [&](const char* name) {
        return "The file " + (folder / name).string() + " converted successfully.\r\n";
    };
    const auto note = [&](const char* taken, const char* owner, const char* input, const char* output) {
        return "kestrova: " + (folder / taken).string() + " is given to " + (folder / owner).string() +
               " in this run, so " + (folder / input).string() + " is written to " + (folder / output).string() + "\n";
    };
    const struct {
        std::vector<std::string> action;
        std::string lines;
    } cases[] = {
        {{"-E"}, line("scan") + note("scan.wmv", "scan", "scan.dcm", "scan (2).wmv") + line("scan.dcm") + line("x.y") +
                     line("x_y")},
        {{"-I", "png"},
         line("scan") + line("scan.dcm") + line("x.y") + note("x_y.png", "x.y", "x_y", "x_y (2).png") + line("x_y")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.action;
        args.insert(args.end(), {"-F", folder.string()});
        OnePageRun run;
        ASSERT_TRUE(RunThroughOnePage(args, true, "\n", run)) << c.action[0];
        bool finished = false;
        EXPECT_EQ(WithoutFinishedLine(run.all, finished), c.lines) << c.action[0];
        EXPECT_TRUE(finished) << run.all;
    }
}

// The program is held, by the kernel, the moment it opens the temporary file of its second output, which
// it makes only after the first file's line is printed (the second input is the first under another
// name, so it waits for the first) and long before the second line: the first line must be in the pipe
// then. A line kept in a buffer until the next one is printed is not.
TEST(Console, ALineIsInThePipeBeforeTheProgramGoesOn)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = fs::canonical(temp.Path());
    fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / "a.dcm");
    fs::create_hard_link(folder / "a.dcm", folder / "b.dcm");

    // Every open in the folder waits for this test's answer.
    const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
    ASSERT_GE(watch, 0) << "fanotify is needed to hold the program: " << std::strerror(errno);
    ASSERT_EQ(::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()), 0)
        << std::strerror(errno);

    int out = -1;
    const pid_t child = StartWithPipe({"-t", "-F", folder.string()}, 0, out);
    ASSERT_GT(child, 0);
    const std::string held = "/.b_dcm.txt.";
    std::string atHold;
    bool wasHeld = false;
    std::vector<std::string> reads;
    const auto answer = [&](int waitMs) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) <= 0)
            return;
        alignas(fanotify_event_metadata) char events[4096];
        const ssize_t length = ::read(watch, events, sizeof events);
        if (length <= 0)
            return;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
        for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0)
                continue;
            char path[PATH_MAX] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
            const ssize_t size = ::readlink(link.c_str(), path, sizeof path - 1);
            if (event->pid == child && size > 0 && std::string(path, std::size_t(size)).find(held) != std::string::npos &&
                !wasHeld) {
                // Held: what arrived so far, and what the pipe holds now, taken without waiting.
                wasHeld = true;
                char buffer[65536];
                pollfd line{out, POLLIN, 0};
                while (::poll(&line, 1, 0) > 0) {
                    const ssize_t count = ::read(out, buffer, sizeof buffer);
                    if (count <= 0)
                        break;
                    reads.emplace_back(buffer, std::size_t(count));
                }
                for (const std::string& piece : reads)
                    atHold += piece;
            }
            const fanotify_response response{event->fd, FAN_ALLOW};
            EXPECT_EQ(::write(watch, &response, sizeof response), ssize_t(sizeof response));
            ::close(event->fd);
        }
    };
    const bool ended = ReadToEnd(out, child, reads, answer);
    ::close(watch);  // answers whatever is left
    ASSERT_TRUE(ended) << "the run did not end well within five minutes";

    ASSERT_TRUE(wasHeld) << "the program never opened a temporary file for b.dcm";
    EXPECT_EQ(atHold, "The file " + (folder / "a.dcm").string() + " exported successfully.\r\n");
    std::string all;
    for (const std::string& piece : reads)
        all += piece;
    std::vector<std::string> paths;
    ASSERT_TRUE(FileLines(all, "exported", paths)) << all;
    EXPECT_EQ(paths, (std::vector<std::string>{(folder / "a.dcm").string(), (folder / "b.dcm").string()}));
}

}  // namespace
