#include "gui/CommandBuilder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/OptionTable.h"
#include "gui/TempFolder.h"

namespace {

// What kestrova's own parser makes of a vector: its actions (switch=parameter) and settings.
struct Parsed {
    bool ok = false;
    std::vector<std::string> actions;
    std::vector<std::string> settings;
};

Parsed ParseWithKestrova(const std::vector<std::string>& arguments)
{
    CommandLine commandLine;
    BuildOptionTable(commandLine);
    std::vector<const char*> argv{"kestrova"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    Parsed parsed;
    parsed.ok = commandLine.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    for (const ParsedSwitch& entry : commandLine.actions)
        parsed.actions.push_back(entry.switchText + "=" + entry.parameter);
    for (const ParsedSwitch& entry : commandLine.settings)
        parsed.settings.push_back(entry.switchText + "=" + entry.parameter);
    return parsed;
}

enum class Box { None, Overwrite, OnePerFolder, BurnIn, DicomdirAtParent };

struct ActionRow {
    int action;
    const char* lower;  // switch when the box is clear
    const char* upper;  // switch when the box is ticked
    Box box;
    const char* argument;  // parameter file or type word; nullptr for none
};

constexpr char kParameters[] = "/p/params.txt";

// Every action, the box that picks its switch's case, and what each case must run.
const ActionRow kRows[] = {
    {0, "-a", "-A", Box::Overwrite, kParameters},
    {1, "-m", "-M", Box::Overwrite, kParameters},
    {2, "-y", "-Y", Box::Overwrite, nullptr},
    {3, "-w", "-W", Box::OnePerFolder, nullptr},
    {4, "-v", "-v", Box::None, nullptr},
    {5, "-I", "-i", Box::BurnIn, "jpeg2000"},  // burnt-in text is the lower-case form
    {6, "-E", "-e", Box::BurnIn, nullptr},
    {7, "-d", "-D", Box::DicomdirAtParent, nullptr},
    {8, "-j", "-j", Box::None, nullptr},
    {9, "-s", "-s", Box::None, nullptr},
    {10, "-p", "-P", Box::Overwrite, nullptr},
    {11, "-n", "-N", Box::Overwrite, nullptr},
    {12, "-l", "-L", Box::Overwrite, nullptr},
    {13, "-b", "-B", Box::Overwrite, nullptr},
    {14, "-x", "-X", Box::Overwrite, nullptr},
    {15, "-z", "-Z", Box::Overwrite, nullptr},
    {16, "-u", "-U", Box::Overwrite, nullptr},
    {17, "-t", "-t", Box::None, nullptr},
    {18, "-c", "-c", Box::None, nullptr},
    {19, "-H", "-H", Box::None, nullptr},
};

void SetBox(MCDialogState& state, Box box, bool ticked)
{
    switch (box) {
    case Box::None: break;
    case Box::Overwrite: state.overwrite = ticked; break;
    case Box::OnePerFolder: state.onePerFolder = ticked; break;
    case Box::BurnIn: state.burnIn = ticked; break;
    case Box::DicomdirAtParent: state.dicomdirAtParent = ticked; break;
    }
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string text = "kestrova";
    for (const std::string& part : parts)
        text += " " + part;
    return text;
}

TEST(CommandBuilder, EveryActionBoxAndSubfolderCaseRunsOneActionWithOneTarget)
{
    const std::string folder = "/data/Images/";
    for (const ActionRow& row : kRows) {
        for (bool ticked : {false, true}) {
            for (bool subfolders : {false, true}) {
                // The other boxes must not matter, whether clear or ticked.
                for (bool others : {false, true}) {
                    SCOPED_TRACE("action " + std::to_string(row.action) + " ticked " + std::to_string(ticked) +
                                 " subfolders " + std::to_string(subfolders) + " others " +
                                 std::to_string(others));
                    MCDialogState state;
                    state.action = row.action;
                    state.path = row.action >= 18 ? "" : folder;
                    state.parameterFile = kParameters;
                    state.typeWord = "jpeg2000";
                    state.includeSubfolders = subfolders;
                    for (Box box : {Box::Overwrite, Box::OnePerFolder, Box::BurnIn, Box::DicomdirAtParent})
                        SetBox(state, box, others);
                    SetBox(state, row.box, ticked);

                    const std::string switchText = ticked ? row.upper : row.lower;
                    std::vector<std::string> expected{switchText};
                    if (row.argument != nullptr)
                        expected.push_back(row.argument);
                    if (row.action < 18) {
                        expected.push_back(subfolders ? "-f" : "-F");
                        expected.push_back(folder);
                    }

                    const MCBuiltCommand command = BuildCommand(state);
                    ASSERT_EQ(command.kind, MCBuiltCommand::Kind::Run);
                    EXPECT_EQ(command.arguments, expected);
                    EXPECT_EQ(command.text, Join(expected));

                    const Parsed parsed = ParseWithKestrova(command.arguments);
                    ASSERT_TRUE(parsed.ok);
                    EXPECT_EQ(parsed.actions,
                              std::vector<std::string>{switchText + "=" + (row.argument ? row.argument : "")});
                    if (row.action < 18)
                        EXPECT_EQ(parsed.settings,
                                  std::vector<std::string>{std::string(subfolders ? "-f" : "-F") + "=" + folder});
                    else
                        EXPECT_TRUE(parsed.settings.empty());
                }
            }
        }
    }
}

// The shells that judge the shown command: sh and bash read it from a script file; "bash -i" has it typed
// in, and also expands "!" from its history.
const char* const kShells[] = {"sh", "bash", "bash -i"};

// The words a shell makes of the shown command, "kestrova" left out. It runs in a folder of its own that
// holds "a.dcm" and "b.dcm", which a pattern or a brace list left unquoted would name.
std::vector<std::string> WordsTheShellSees(const std::string& shell, const std::string& commandText)
{
    TempFolder folder;
    for (const char* name : {"a.dcm", "b.dcm"})
        std::ofstream(folder.path() + "/" + name) << "";
    const std::string script = folder.path() + "/script";
    std::ofstream(script) << "cd '" << folder.path() << "' || exit 1\n"
                          << "kestrova() { for word in \"$@\"; do printf '%s\\0' \"$word\"; done; }\n"
                          << commandText << "\n";
    const std::string command =
        shell == "bash -i" ? "HISTFILE=/dev/null timeout 10 /bin/bash --norc --noprofile -i <" + script + " 2>/dev/null"
                           : "timeout 10 /bin/" + shell + " " + script + " 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr)
        return {};
    char buffer[4096];
    for (size_t count; (count = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, count);
    pclose(pipe);
    std::vector<std::string> words;
    for (size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
        words.push_back(output.substr(start, end - start));
    return words;
}

// Paths reach kestrova as one argument each, byte for byte, and the shown command, typed into a shell,
// gives the program the same vector: every argument that needs it is quoted.
TEST(CommandBuilder, TargetsAndParameterFilesAreSingleArgumentsAndShownAsAShellTakesThem)
{
    struct Case {
        int action;
        std::string path;
        std::string parameterFile;
        std::vector<std::string> arguments;
        std::string text;
    };
    const Case cases[] = {
        {14, "/data/My Images/", "", {"-x", "-F", "/data/My Images"}, "kestrova -x -F \"/data/My Images\""},
        {14, "/data/My Images", "", {"-x", "-F", "/data/My Images"}, "kestrova -x -F \"/data/My Images\""},
        {14, "/data/My Images//", "", {"-x", "-F", "/data/My Images/"}, "kestrova -x -F \"/data/My Images/\""},
        {14, "/data/Images/", "", {"-x", "-F", "/data/Images/"}, "kestrova -x -F /data/Images/"},
        {14, "R&D; $(echo pwned)", "", {"-x", "-F", "R&D; $(echo pwned)"}, "kestrova -x -F 'R&D; $(echo pwned)'"},
        {0, "/data/Images/", "/p/my params.txt", {"-a", "/p/my params.txt", "-F", "/data/Images/"},
         "kestrova -a \"/p/my params.txt\" -F /data/Images/"},
        {1, "/d/a b/", "/p/x'y\"z.txt", {"-m", "/p/x'y\"z.txt", "-F", "/d/a b"},
         "kestrova -m '/p/x'\\''y\"z.txt' -F \"/d/a b\""},
        {17, "/data/file.dcm", "", {"-t", "-F", "/data/file.dcm"}, "kestrova -t -F /data/file.dcm"},
        {17, "/d/caf\xc3\xa9-1,2+3=4@5%6:7.dcm", "", {"-t", "-F", "/d/caf\xc3\xa9-1,2+3=4@5%6:7.dcm"},
         "kestrova -t -F /d/caf\xc3\xa9-1,2+3=4@5%6:7.dcm"},
        // Each character a shell would take as its own.
        {0, "~/*.dcm", "/p/#1 [a]{b,c}(d)<e>|f^g?h i\nj.txt",
         {"-a", "/p/#1 [a]{b,c}(d)<e>|f^g?h i\nj.txt", "-F", "~/*.dcm"},
         "kestrova -a \"/p/#1 [a]{b,c}(d)<e>|f^g?h i\nj.txt\" -F \"~/*.dcm\""},
        {1, "/d/$HOME`id`\\!x", "/p/wow!.txt", {"-m", "/p/wow!.txt", "-F", "/d/$HOME`id`\\!x"},
         "kestrova -m '/p/wow!.txt' -F '/d/$HOME`id`\\!x'"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path + " | " + item.parameterFile);
        MCDialogState state;
        state.action = item.action;
        state.path = item.path;
        state.parameterFile = item.parameterFile;
        const MCBuiltCommand command = BuildCommand(state);
        ASSERT_EQ(command.kind, MCBuiltCommand::Kind::Run);
        EXPECT_EQ(command.arguments, item.arguments);
        EXPECT_EQ(command.text, item.text);
        const Parsed parsed = ParseWithKestrova(command.arguments);
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.settings.back(), "-F=" + item.arguments.back());
        for (const char* shell : kShells)
            EXPECT_EQ(WordsTheShellSees(shell, command.text), command.arguments) << shell;
    }
}

// Each character a shell acts on, alone in its argument among plain ones, is shown so that every shell
// gives kestrova the argument unchanged: a character left out of the quoting fails its own case. A
// character a shell takes as it is leaves its argument as it is.
TEST(CommandBuilder, EachCharacterAShellActsOnIsQuotedEvenAlone)
{
    struct Case {
        std::string argument;
        bool plain;     // shown as it is
        bool typedToo;  // judged typed into bash as well: a terminal takes control characters as keys
    };
    const Case cases[] = {
        {"~/scans", false, true},
        {"x=~/scans", false, true},    // bash: the home folder after "=" in a word like an assignment
        {"x=a:~/scans", false, true},  // and after ":" there
        {"my scans", false, true},
        {"my\tscans", false, false},
        {"my\nscans", false, true},
        {"it's", false, true},
        {"say\"when", false, true},
        {"$HOME", false, true},
        {"`pwd`", false, true},
        {"a\\\\b", false, true},
        {"scans\\", false, true},
        {"wow!x", false, true},
        {"R&D", false, true},
        {"a;b", false, true},
        {"a|b", false, true},
        {"a<b", false, true},
        {"a>b", false, true},
        {"a(b", false, true},
        {"a)b", false, true},
        {"*.dcm", false, true},
        {"?.dcm", false, true},
        {"[a].dcm", false, true},
        {"{a,b}.dcm", false, true},
        {"#1", false, true},
        {"a=b", true, true},
        {"100%", true, true},
        {"%1", true, true},
        {"a]b}c^d", true, true},
        {"caf\xc3\xa9-\xe2\x80\x94-\xf0\x9f\x93\x81", true, true},
        {"a\rb\x01" "c\x1b" "d\x7f", true, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.argument);
        MCDialogState state;
        state.action = 0;
        state.path = "/d/";
        state.parameterFile = item.argument;
        const MCBuiltCommand command = BuildCommand(state);
        ASSERT_EQ(command.kind, MCBuiltCommand::Kind::Run);
        ASSERT_EQ(command.arguments, (std::vector<std::string>{"-a", item.argument, "-F", "/d/"}));
        if (item.plain) {
            EXPECT_EQ(command.text, "kestrova -a " + item.argument + " -F /d/");
        }
        for (const char* shell : kShells) {
            if (!item.typedToo && std::string(shell) == "bash -i")
                continue;
            EXPECT_EQ(WordsTheShellSees(shell, command.text), command.arguments) << shell << ": " << command.text;
        }
    }
}

TEST(CommandBuilder, MissingTargetOrParameterFileGivesItsMessageAndRunsNothing)
{
    for (int action = 0; action <= 17; ++action) {
        MCDialogState state;
        state.action = action;
        state.parameterFile = kParameters;
        const MCBuiltCommand command = BuildCommand(state);
        EXPECT_EQ(command.kind, MCBuiltCommand::Kind::Message) << action;
        EXPECT_EQ(command.message, kSelectTargetMessage) << action;
        EXPECT_TRUE(command.arguments.empty());
    }
    for (int action : {0, 1}) {
        MCDialogState state;
        state.action = action;
        state.path = "/data/";
        const MCBuiltCommand command = BuildCommand(state);
        EXPECT_EQ(command.kind, MCBuiltCommand::Kind::Message);
        EXPECT_EQ(command.message, kSelectParameterFileMessage);
    }
    // The target is asked for before the parameter file.
    MCDialogState neither;
    EXPECT_EQ(BuildCommand(neither).message, kSelectTargetMessage);

    for (int action : {-1, 20, 21}) {
        MCDialogState state;
        state.action = action;
        state.path = "/data/";
        state.parameterFile = kParameters;
        EXPECT_EQ(BuildCommand(state).kind, MCBuiltCommand::Kind::Nothing) << action;
    }
}

TEST(CommandBuilder, VersionAndHelpIgnoreTheTargetAndTheBoxes)
{
    MCDialogState state;
    state.path = "/data/My Images/";
    state.includeSubfolders = true;
    state.overwrite = true;
    state.action = 18;
    EXPECT_EQ(BuildCommand(state).arguments, std::vector<std::string>{"-c"});
    EXPECT_EQ(BuildCommand(state).text, "kestrova -c");
    state.action = 19;
    EXPECT_EQ(BuildCommand(state).arguments, std::vector<std::string>{"-H"});
    EXPECT_EQ(BuildCommand(state).text, "kestrova -H");
}

}  // namespace
