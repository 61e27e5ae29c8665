#pragma once
// The parsed command line: the switch table and the action, setting and flag switches found in the
// program's arguments, each list in the order of the first occurrence of its switches.

#include <string>
#include <string_view>
#include <vector>

#include "cli/OptionTable.h"

struct ParsedSwitch {
    std::string switchText;  // copied from the matching table row
    std::string parameter;   // the argument after the switch when its row needs one; empty otherwise
};

class CommandLine {
public:
    // Fills the three lists from the arguments (argument 0 is the program). On the first argument that
    // cannot be placed it prints its message and returns false.
    bool ParseCommandLine(int argc, const char* const* argv);

    // Append to their list; false only when the text is no switch of the table. A switch already in the
    // list is not added again (the first occurrence keeps its parameter).
    bool AddActionSwitch(std::string_view switchText, const std::string* parameter = nullptr);
    bool AddSettingSwitch(std::string_view switchText, const std::string* parameter = nullptr);
    bool AddFlagSwitch(std::string_view switchText);

    // Prints the example of the row with exactly this switch text.
    void PrintSwitchExample(std::string_view switchText) const;

    const OptionRecord* FindOption(std::string_view switchText) const;

    bool parsed = false;
    std::vector<OptionRecord> options;
    std::vector<ParsedSwitch> actions;
    std::vector<ParsedSwitch> settings;
    std::vector<ParsedSwitch> flags;

private:
    bool AddSwitch(std::vector<ParsedSwitch>& list, std::string_view switchText, const std::string* parameter);
};
