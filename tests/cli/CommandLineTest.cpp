/*
 * Tests the parser that BuildOptionTable fills. One test checks the option table's shape. Another
 * feeds argument lists through ParseCommandLine and compares the action and setting lists that
 * result, where a repeated switch keeps its first occurrence. Others check that a hyphen-led word
 * is never taken as a parameter, and that AddActionSwitch and AddSettingSwitch refuse texts that
 * are not two-character switches. Parse turns each parsed list into flat strings so that rows
 * compare with one EXPECT_EQ.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/OptionTable.h"

namespace {

struct Parsed {
    bool ok;
    std::vector<std::string> actions;
    std::vector<std::string> settings;  // switch and parameter joined by "="
};

// The pointers taken from `args` stay valid because `args` lives until Parse returns.
Parsed Parse(std::vector<std::string> args)
{
    CommandLine commandLine;
    BuildOptionTable(commandLine);
    // A real command line starts with the program's name, so argv[0] is "kestrova".
    std::vector<const char*> argv{"kestrova"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    Parsed parsed{commandLine.ParseCommandLine(static_cast<int>(argv.size()), argv.data()), {}, {}};
    for (const ParsedSwitch& entry : commandLine.actions)
        parsed.actions.push_back(entry.switchText + (entry.parameter.empty() ? "" : "=" + entry.parameter));
    for (const ParsedSwitch& entry : commandLine.settings)
        parsed.settings.push_back(entry.switchText + "=" + entry.parameter);
    // None of these command lines should leave anything in `flags`.
    EXPECT_TRUE(commandLine.flags.empty());
    return parsed;
}

TEST(OptionTable, FortyRowsOfTwoCharactersWithSettingsAndParameters)
{
    CommandLine commandLine;
    BuildOptionTable(commandLine);
    ASSERT_EQ(commandLine.options.size(), 40u);
    EXPECT_EQ(commandLine.options.front().switchText, "-h");
    EXPECT_EQ(commandLine.options.back().switchText, "-Y");
    std::string settings;
    std::string withParameter;
    for (const OptionRecord& row : commandLine.options) {
        EXPECT_EQ(row.switchText.size(), 2u);
        EXPECT_LE(row.helpText.size(), 255u);
        EXPECT_LE(row.example.size(), 255u);
        if (row.kind == OptionKind::Setting)
            settings += row.switchText;
        if (row.needsParameter)
            withParameter += row.switchText;
    }
    // Exactly four rows are settings, and all four also need parameters; "-i", "-I", "-a", "-A",
    // "-m" and "-M" are actions that take one.
    EXPECT_EQ(settings, "-f-F-q-Q");
    EXPECT_EQ(withParameter, "-f-F-q-Q-i-I-a-A-m-M");
    EXPECT_EQ(commandLine.FindOption("-x")->switchText, "-x");
    // Lookup is case-sensitive: "-x" and "-X" are different rows.
    EXPECT_NE(commandLine.FindOption("-x"), commandLine.FindOption("-X"));
}

TEST(CommandLineParse, ListsKeepFirstOccurrenceInOrder)
{
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> actions;
        std::vector<std::string> settings;
    };
    // "-f /a -f /b" keeps only "/a", while "-F" and "-f" are different switches, so both are kept.
    const Row rows[] = {
        {{"-f", "/a", "-f", "/b"}, {}, {"-f=/a"}},
        {{"-F", "/a", "-f", "/b"}, {}, {"-F=/a", "-f=/b"}},
        {{"-z", "-x", "-z"}, {"-z", "-x"}, {}},
        {{"-q", "abc", "-i", "foo", "-Q", "150"}, {"-i=foo"}, {"-q=abc", "-Q=150"}},
        {{"-a", "first.txt", "-a", "second.txt"}, {"-a=first.txt"}, {}},
        {{"-f", ""}, {}, {"-f="}},
        {{"-i", "jpeg", "-I", "png", "-c"}, {"-i=jpeg", "-I=png", "-c"}, {}},
    };
    for (const Row& row : rows) {
        const Parsed parsed = Parse(row.args);
        EXPECT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.actions, row.actions);
        EXPECT_EQ(parsed.settings, row.settings);
    }
}

TEST(CommandLineParse, FolderBeginningWithHyphenIsNeverAParameter)
{
    // "-images" is read as a switch, which leaves "-f" without its parameter.
    EXPECT_FALSE(Parse({"-f", "-images"}).ok);
    EXPECT_FALSE(Parse({"-a", "-params.txt", "-f", "/a"}).ok);
}

TEST(CommandLineParse, AddRefusesTextsThatAreNoSwitch)
{
    CommandLine commandLine;
    BuildOptionTable(commandLine);
    // Table rows are two characters, so "-hx" and "-" match none.
    EXPECT_FALSE(commandLine.AddActionSwitch("-hx"));
    EXPECT_FALSE(commandLine.AddSettingSwitch("-"));
    EXPECT_TRUE(commandLine.AddActionSwitch("-c"));
    // A repeated add still returns true but adds no second entry.
    EXPECT_TRUE(commandLine.AddActionSwitch("-c"));
    EXPECT_EQ(commandLine.actions.size(), 1u);
}

}  // namespace
