#include "gui/RunningProgram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <fstream>
#include <string>
#include <vector>

#include "gui/CommandRunner.h"
#include "gui/TempFolder.h"

namespace {

// A stand-in kestrova: what it does depends on its first argument. "ordered" writes its two streams in
// turn as fast as it can, the way kestrova writes a file's line and the next file's note within a
// millisecond.
constexpr char kStubScript[] = R"(#!/bin/sh
case "$1" in
  mixed) printf 'out 1\n'; printf 'err 1\n' >&2; printf 'out 2\nout 3'; printf 'err 2' >&2; exit 3 ;;
  ordered) i=0; while [ $i -lt 2000 ]; do printf 'out %d\n' $i; printf 'err %d\n' $i >&2; i=$((i+1)); done
           printf 'out end'; : > "$2" ;;
  flood) head -c 3000000 /dev/zero | tr '\0' e >&2 & head -c 3000000 /dev/zero | tr '\0' o; wait ;;
  crash) printf 'partial\n'; kill -SEGV $$ ;;
  stubborn) trap '' TERM; printf 'ready\n'; while :; do :; done ;;
  ignored) grep '^SigIgn:' /proc/$$/status ;;
esac
)";

std::string WriteStub(const std::string& folder)
{
    const std::string path = folder + "/kestrova";
    std::ofstream(path) << kStubScript;
    chmod(path.c_str(), 0755);
    return path;
}

// Starts the stand-in with `mode` in a folder of its own.
void StartStub(MCRunningProgram& program, const TempFolder& folder, const char* mode)
{
    std::string error;
    ASSERT_TRUE(program.Start(WriteStub(folder.path()), {mode}, error)) << error;
}

// Polls as the dialog's timer does until the program has ended.
std::vector<std::string> PollToTheEnd(MCRunningProgram& program)
{
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    const auto keep = [&](const std::string& text) { lines.push_back(text); };
    while (!program.Poll(keep)) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end";
            program.Stop();
            break;
        }
        usleep(5000);
    }
    return lines;
}

// Both streams come as a terminal shows them: one sequence of lines in the order they were written, an
// unended line joined to what follows it, the last one handed on at the end.
TEST(RunningProgram, LinesOfBothStreamsComeInTheOrderTheyWereWritten)
{
    TempFolder folder;
    MCRunningProgram program;
    StartStub(program, folder, "mixed");
    EXPECT_TRUE(program.IsRunning());
    EXPECT_EQ(PollToTheEnd(program), (std::vector<std::string>{"out 1\n", "err 1\n", "out 2\n", "out 3err 2"}));
    EXPECT_FALSE(program.IsRunning());
    EXPECT_EQ(ProgramEndMessage(program.WaitStatus()), "kestrova ended with exit status 3.");

    // Written in turn as fast as the program can, and first looked at after it has ended.
    const std::string done = folder.path() + "/done";
    std::string error;
    ASSERT_TRUE(program.Start(WriteStub(folder.path()), {"ordered", done}, error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    std::string expected;
    for (int i = 0; i < 2000; ++i)
        expected += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
    expected += "out end";
    const std::vector<std::string> lines = PollToTheEnd(program);
    EXPECT_EQ(lines.size(), 4001u);
    EXPECT_EQ(std::accumulate(lines.begin(), lines.end(), std::string()), expected);
    EXPECT_EQ(ProgramEndMessage(program.WaitStatus()), "");
}

TEST(RunningProgram, BothStreamsFloodingAtOnceNeitherHangsNorLosesBytes)
{
    TempFolder folder;
    MCRunningProgram program;
    StartStub(program, folder, "flood");
    std::string bytes;
    for (const std::string& line : PollToTheEnd(program))
        bytes += line;
    EXPECT_EQ(bytes.size(), 6000000u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'o'), 3000000);
    EXPECT_EQ(ProgramEndMessage(program.WaitStatus()), "");
}

TEST(RunningProgram, ACrashIsToldAfterWhatWasPrinted)
{
    TempFolder folder;
    MCRunningProgram program;
    StartStub(program, folder, "crash");
    EXPECT_EQ(PollToTheEnd(program), std::vector<std::string>{"partial\n"});
    EXPECT_TRUE(WIFSIGNALED(program.WaitStatus()));
    EXPECT_EQ(ProgramEndMessage(program.WaitStatus()), "kestrova was ended by signal 11 (Segmentation fault).");
}

TEST(RunningProgram, StopEndsEvenAProgramThatIgnoresTermination)
{
    TempFolder folder;
    MCRunningProgram program;
    StartStub(program, folder, "stubborn");
    std::string error;
    // Once it says it is ready, its handler is in place.
    std::string seen;
    while (seen.empty())
        program.Poll([&](const std::string& text) { seen += text; });
    EXPECT_EQ(seen, "ready\n");
    // A second start while one runs is refused.
    EXPECT_FALSE(program.Start("/bin/true", {}, error));
    program.Stop();
    EXPECT_FALSE(program.IsRunning());
    EXPECT_TRUE(WIFSIGNALED(program.WaitStatus()));
    EXPECT_EQ(WTERMSIG(program.WaitStatus()), SIGKILL);
    // Nothing is left to poll, and the object can run the next program.
    EXPECT_TRUE(program.Poll([](const std::string&) { ADD_FAILURE(); }));
    ASSERT_TRUE(program.Start("/bin/true", {}, error)) << error;
    PollToTheEnd(program);
    EXPECT_EQ(ProgramEndMessage(program.WaitStatus()), "");
}

// The toolkit's libraries ignore SIGPIPE in the dialog; the program starts with it at its default, so a
// run whose reader is gone ends by it as under a shell.
TEST(RunningProgram, TheProgramStartsWithSigpipeAtItsDefault)
{
    TempFolder folder;
    MCRunningProgram program;
    const auto previous = signal(SIGPIPE, SIG_IGN);
    StartStub(program, folder, "ignored");
    signal(SIGPIPE, previous);
    const std::vector<std::string> lines = PollToTheEnd(program);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].rfind("SigIgn:", 0), 0u) << lines[0];
    const unsigned long long ignored = std::stoull(lines[0].substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines[0];
}

TEST(RunningProgram, AProgramThatCannotStartSaysWhy)
{
    TempFolder folder;
    MCRunningProgram program;
    std::string error;
    EXPECT_FALSE(program.Start(folder.path() + "/kestrova", {}, error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(program.IsRunning());
}

TEST(RunningProgram, MissingKestrovaNamesTheFoldersLookedIn)
{
    EXPECT_EQ(MissingKestrovaMessage("/opt/k", "/usr/bin:relative::/bin"),
              "No kestrova program was found. Looked in:\n  /opt/k\n  /usr/bin\n  /bin");
    EXPECT_EQ(MissingKestrovaMessage("", "."),
              "No kestrova program was found: the dialog has no folder of its own and PATH has no absolute "
              "folder.");
}

}  // namespace
