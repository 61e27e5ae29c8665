/*
 * Tests the runner that starts the kestrova program and collects its output, the conversion of
 * that output into display text, and the searches for the program and its help file. A small shell
 * script written into a temporary folder plays the program, choosing what it prints by its first
 * argument, and RunProgramForOutput starts it with an argument vector. FindKestrovaProgram is
 * checked against program folders and PATH-style strings, some tests changing the current folder
 * for a while, and FindHelpFile against two folders. The last two tests use the built command-line
 * program and its PDF help file under KESTROVA_BINARY_DIR.
 */
#include "gui/CommandRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// A stand-in kestrova: what it prints depends on its first argument.
constexpr char kStubScript[] = R"(#!/bin/sh
case "$1" in
  args) shift; for a in "$@"; do printf '[%s]\n' "$a"; done ;;
  crlf) printf 'one\r\ntwo\r\n\r\nlone\rcr\n' ;;
  bytes) printf 'caf\351 \303\251t\303\251 \377\n' ;;
  stderr) head -c 1048576 /dev/zero | tr '\0' x >&2; printf 'after\n' ;;
esac
)";

// Creates the folder if needed, writes the script under the name "kestrova" and sets mode 0755 so
// it can be started directly; the fixed name is what FindKestrovaProgram looks for.
std::string WriteStub(const std::string& folder, const char* script = kStubScript)
{
    fs::create_directories(folder);
    const std::string path = folder + "/kestrova";
    std::ofstream(path) << script;
    chmod(path.c_str(), 0755);
    return path;
}

// A failed start is recorded as a test failure, but whatever the output string holds is still
// returned.
std::string RunStub(const std::string& program, const std::vector<std::string>& arguments)
{
    std::string output;
    EXPECT_TRUE(RunProgramForOutput(program, arguments, output));
    return output;
}

TEST(CommandRunner, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    TempFolder folder;
    const std::string stub = WriteStub(folder.path());
    // Run through a shell, the argument "R&D; $(touch pwned)" would create this file in the
    // current folder; removing it first makes the final check mean something.
    const fs::path planted = fs::current_path() / "pwned";
    fs::remove(planted);
    const std::string output =
        RunStub(stub, {"args", "/data/My Images", "", "R&D; $(touch pwned)", "a\"b'c", "*", "-f", "caf\xe9"});
    // The script prints each argument in brackets on its own line, so the empty argument shows as
    // [] and spaces, quotes, "*", "-f" and the lone byte 0xE9 each arrive as one unchanged
    // argument.
    EXPECT_EQ(output, "[/data/My Images]\n[]\n[R&D; $(touch pwned)]\n[a\"b'c]\n[*]\n[-f]\n[caf\xe9]\n");
    EXPECT_FALSE(fs::exists(planted));
}

TEST(CommandRunner, OutputBecomesBoxText)
{
    TempFolder folder;
    const std::string stub = WriteStub(folder.path());
    // CR LF becomes LF; a lone CR stays.
    EXPECT_EQ(OutputToDisplayText(RunStub(stub, {"crlf"})), "one\ntwo\n\nlone\rcr\n");
    // Valid UTF-8 stays, every other byte is read as Latin-1.
    EXPECT_EQ(OutputToDisplayText(RunStub(stub, {"bytes"})), "caf\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xbf\n");

    // Bytes that do not form valid UTF-8 are converted one at a time as Latin-1: for "\xe2\x82",
    // 0xE2 becomes C3 A2 and 0x82 becomes C2 82.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"\r", "\r"},
        {"a\r\r\n", "a\r\n"},                  // CR CR LF keeps one CR
        {"\xe2\x82\xac", "\xe2\x82\xac"},      // three-byte sequence
        {"\xe2\x82", "\xc3\xa2\xc2\x82"},      // cut short at the end
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},      // overlong form
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},     // four-byte sequence
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(OutputToDisplayText(bytes), text);
}

// Silences this process's standard error while a test floods the inherited one.
class MCQuietStandardError {
public:
    // The original descriptor 2 is duplicated first so the destructor can put it back; after dup2
    // the /dev/null descriptor is no longer needed and is closed.
    MCQuietStandardError() : saved_(dup(STDERR_FILENO))
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~MCQuietStandardError()
    {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    MCQuietStandardError(const MCQuietStandardError&) = delete;
    MCQuietStandardError& operator=(const MCQuietStandardError&) = delete;

private:
    int saved_;
};

TEST(CommandRunner, MuchStandardErrorDoesNotHang)
{
    TempFolder folder;
    const std::string stub = WriteStub(folder.path());
    MCQuietStandardError quiet;
    // The script writes 1 MiB of 'x' to standard error before "after"; the expected result shows
    // that standard error is not part of the collected output.
    EXPECT_EQ(RunStub(stub, {"stderr"}), "after\n");
}

TEST(CommandRunner, AProgramThatCannotStartGivesNoOutput)
{
    // The output is preset so the test shows that a failed start empties it rather than leaving
    // old text.
    std::string output = "left over";
    EXPECT_FALSE(RunProgramForOutput("/nonexistent/kestrova", {"-c"}, output));
    EXPECT_TRUE(output.empty());
}

TEST(CommandRunner, KestrovaIsFoundBesideTheDialogThenOnAbsolutePathFolders)
{
    TempFolder folder;
    const std::string own = folder.path() + "/own";
    const std::string onPath = folder.path() + "/bin";
    const std::string empty = folder.path() + "/empty";
    fs::create_directories(empty);
    WriteStub(own);
    WriteStub(onPath);
    // The empty folder comes first, so the search has to pass over an entry that lacks the file
    // and go on to bin.
    const std::string pathVariable = empty + ":" + onPath;

    // The program's own folder wins over PATH, and a trailing slash does not double the separator;
    // a null PATH or no match gives "".
    EXPECT_EQ(FindKestrovaProgram(own, pathVariable.c_str()), own + "/kestrova");
    EXPECT_EQ(FindKestrovaProgram(own + "/", pathVariable.c_str()), own + "/kestrova");
    EXPECT_EQ(FindKestrovaProgram(empty, pathVariable.c_str()), onPath + "/kestrova");
    EXPECT_EQ(FindKestrovaProgram(empty, empty.c_str()), "");
    EXPECT_EQ(FindKestrovaProgram(empty, nullptr), "");
    EXPECT_EQ(FindKestrovaProgram("", ""), "");

    // A file that cannot be run, or a folder of that name, is passed over.
    const std::string notExecutable = folder.path() + "/plain";
    fs::create_directories(notExecutable);
    std::ofstream(notExecutable + "/kestrova") << "#!/bin/sh\n";
    fs::create_directories(empty + "/kestrova");
    // The file written by ofstream has no execute permission, and empty/kestrova is a folder; both
    // are skipped, so the copy in bin is returned.
    EXPECT_EQ(FindKestrovaProgram(notExecutable, (empty + ":" + onPath).c_str()), onPath + "/kestrova");

    // One planted in the current folder is never run, neither for an empty entry nor a relative one.
    const fs::path before = fs::current_path();
    // The current folder now holds a runnable kestrova; an empty PATH entry, ".", a relative
    // program folder and relative PATH entries must all give "".
    fs::current_path(own);
    EXPECT_EQ(FindKestrovaProgram(empty, ""), "");
    EXPECT_EQ(FindKestrovaProgram(empty, ":."), "");
    EXPECT_EQ(FindKestrovaProgram(empty, "."), "");
    EXPECT_EQ(FindKestrovaProgram("own", (folder.path()).c_str()), "");
    fs::current_path(folder.path());
    EXPECT_EQ(FindKestrovaProgram(empty, "own::bin"), "");
    fs::current_path(before);
}

TEST(CommandRunner, HelpFileBesideTheProgramComesFirst)
{
    TempFolder folder;
    const std::string programFolder = folder.path() + "/program";
    const std::string current = folder.path() + "/home";
    fs::create_directories(programFolder);
    fs::create_directories(current);
    // With neither folder holding the file the result is ""; once both do, the program folder's
    // copy is returned.
    EXPECT_EQ(FindHelpFile(programFolder, current), "");
    std::ofstream(current + "/kestrova_gui.pdf") << "%PDF";
    EXPECT_EQ(FindHelpFile(programFolder, current), current + "/kestrova_gui.pdf");
    std::ofstream(programFolder + "/kestrova_gui.pdf") << "%PDF";
    EXPECT_EQ(FindHelpFile(programFolder, current), programFolder + "/kestrova_gui.pdf");
}

// The real program gets a hostile folder name as data: it says the folder is not there, and nothing runs.
TEST(CommandRunner, RealKestrovaTakesAHostileTargetAsData)
{
    TempFolder folder;
    const fs::path before = fs::current_path();
    fs::current_path(folder.path());
    std::string output;
    // The built program is given -x with a folder name that does not exist, so it should report an
    // invalid directory.
    const std::string program = std::string(KESTROVA_BINARY_DIR) + "/cli/kestrova";
    ASSERT_TRUE(RunProgramForOutput(program, {"-x", "-F", "R&D; $(touch pwned)"}, output));
    fs::current_path(before);
    EXPECT_NE(output.find("Invalid Directory"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(folder.path() + "/pwned"));
    EXPECT_FALSE(fs::exists(before / "pwned"));
}

// The help file built beside the program is a PDF whose cross-reference table points at its objects.
TEST(CommandRunner, BuiltHelpFileIsAWellFormedPdf)
{
    std::ifstream file(std::string(KESTROVA_BINARY_DIR) + "/cli/kestrova_gui.pdf", std::ios::binary);
    ASSERT_TRUE(file) << "kestrova_gui.pdf is not beside the programs";
    const std::string pdf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
    const size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    // "startxref\n" is ten bytes long and is followed by the byte offset of the cross-reference
    // table.
    const size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    for (int object = 1; object <= 5; ++object) {
        // Each table row is 20 bytes, and the header plus the row for object 0 take 29 bytes, so
        // object 3's row starts at xref + 29 + 40 = xref + 69; its first ten digits give the
        // object's offset.
        const size_t row = xref + std::string("xref\n0 6\n0000000000 65535 f \n").size() + (object - 1) * 20u;
        const size_t offset = std::stoul(pdf.substr(row, 10));
        const std::string header = std::to_string(object) + " 0 obj\n";
        EXPECT_EQ(pdf.compare(offset, header.size(), header), 0) << object;
    }
    const size_t length = std::stoul(pdf.substr(pdf.find("/Length ") + 8));
    // Skipping "stream\n" (seven bytes) and then /Length bytes must land exactly on "endstream".
    const size_t stream = pdf.find("stream\n") + 7;
    EXPECT_EQ(pdf.compare(stream + length, 9, "endstream"), 0);
    EXPECT_NE(pdf.find("(KestrovaGUI - help) Tj"), std::string::npos);
}

}  // namespace
