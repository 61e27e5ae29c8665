#include "gui/RunningProgram.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/CommandRunner.h"
#include "gui/TempFolder.h"

namespace {

// A stand-in kestrova: what it does depends on its first argument.
constexpr char kStubScript[] = R"(#!/bin/sh
case "$1" in
  mixed) printf 'out 1\n'; printf 'err 1\n' >&2; printf 'out 2\nout 3'; printf 'err 2' >&2; exit 3 ;;
  flood) head -c 3000000 /dev/zero | tr '\0' e >&2 & head -c 3000000 /dev/zero | tr '\0' o; wait ;;
  crash) printf 'partial\n'; kill -SEGV $$ ;;
  stubborn) trap '' TERM; printf 'ready\n'; while :; do :; done ;;
  ordered) printf 'out 1\n'; sleep 0.05; printf 'err 1\n' >&2; sleep 0.05; printf 'out 2\n'; sleep 0.05
           printf 'err 2' >&2; sleep 0.05; printf 'out 3'; : > "$2" ;;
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

struct Line {
    std::string text;
    bool standardError;
    bool operator==(const Line&) const = default;
    friend void PrintTo(const Line& line, std::ostream* out)
    {
        *out << (line.standardError ? "stderr " : "stdout ") << testing::PrintToString(line.text);
    }
};

// Polls as the dialog's timer does until the program has ended.
std::vector<Line> PollToTheEnd(MCRunningProgram& program)
{
    std::vector<Line> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto keep = [&](const std::string& text, bool standardError) { lines.push_back({text, standardError}); };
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

TEST(RunningProgram, HandsOnEachStreamsLinesAndTheExitStatus)
{
    TempFolder folder;
    MCRunningProgram program;
    StartStub(program, folder, "mixed");
    EXPECT_TRUE(program.IsRunning());
    std::vector<Line> lines = PollToTheEnd(program);
    EXPECT_FALSE(program.IsRunning());
    // The order between the streams depends on when each was read; within a stream it is kept, and the
    // unended last line of each comes at the end.
    std::vector<Line> output;
    std::vector<Line> errors;
    for (const Line& line : lines)
        (line.standardError ? errors : output).push_back(line);
    EXPECT_EQ(output, (std::vector<Line>{{"out 1\n", false}, {"out 2\n", false}, {"out 3", false}}));
    EXPECT_EQ(errors, (std::vector<Line>{{"err 1\n", true}, {"err 2", true}}));
    EXPECT_EQ(ProgramEndMessage(program.WaitStatus()), "kestrova ended with exit status 3.");
}

// Lines come in the order the program wrote them, unended last lines too, even when the first poll comes
// after the program has ended.
TEST(RunningProgram, LinesOfBothStreamsComeInTheOrderTheyWereWritten)
{
    TempFolder folder;
    const std::string done = folder.path() + "/done";
    MCRunningProgram program;
    std::string error;
    ASSERT_TRUE(program.Start(WriteStub(folder.path()), {"ordered", done}, error)) << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    EXPECT_EQ(PollToTheEnd(program), (std::vector<Line>{{"out 1\n", false},
                                                        {"err 1\n", true},
                                                        {"out 2\n", false},
                                                        {"err 2", true},
                                                        {"out 3", false}}));
    EXPECT_EQ(ProgramEndMessage(program.WaitStatus()), "");
}

TEST(RunningProgram, BothStreamsFloodingAtOnceNeitherHangsNorLosesBytes)
{
    TempFolder folder;
    MCRunningProgram program;
    StartStub(program, folder, "flood");
    size_t outputBytes = 0;
    size_t errorBytes = 0;
    for (const Line& line : PollToTheEnd(program)) {
        (line.standardError ? errorBytes : outputBytes) += line.text.size();
        EXPECT_EQ(line.text.find(line.standardError ? 'o' : 'e'), std::string::npos);
    }
    EXPECT_EQ(outputBytes, 3000000u);
    EXPECT_EQ(errorBytes, 3000000u);
    EXPECT_EQ(ProgramEndMessage(program.WaitStatus()), "");
}

TEST(RunningProgram, ACrashIsToldAfterWhatWasPrinted)
{
    TempFolder folder;
    MCRunningProgram program;
    StartStub(program, folder, "crash");
    EXPECT_EQ(PollToTheEnd(program), (std::vector<Line>{{"partial\n", false}}));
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
        program.Poll([&](const std::string& text, bool) { seen += text; });
    EXPECT_EQ(seen, "ready\n");
    // A second start while one runs is refused.
    EXPECT_FALSE(program.Start("/bin/true", {}, error));
    program.Stop();
    EXPECT_FALSE(program.IsRunning());
    EXPECT_TRUE(WIFSIGNALED(program.WaitStatus()));
    EXPECT_EQ(WTERMSIG(program.WaitStatus()), SIGKILL);
    // Nothing is left to poll, and the object can run the next program.
    EXPECT_TRUE(program.Poll([](const std::string&, bool) { ADD_FAILURE(); }));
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
    const std::vector<Line> lines = PollToTheEnd(program);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].text.rfind("SigIgn:", 0), 0u) << lines[0].text;
    const unsigned long long ignored = std::stoull(lines[0].text.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines[0].text;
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
