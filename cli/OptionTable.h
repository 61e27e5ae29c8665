#pragma once
// The program's fixed vocabulary of command-line switches.

#include <string>
#include <vector>

enum class OptionKind : int {
    Action = 0,   // runs something; kept in the action list
    Setting = 1,  // modifies actions; kept in the setting list
    Flag = 2,     // switch without parameter kept in the flag list (no row uses it)
};

struct OptionRecord {
    std::string switchText;  // "-" and one letter, matched exactly and case-sensitively
    std::string helpText;
    std::string example;
    OptionKind kind = OptionKind::Action;
    bool needsParameter = false;
};

class CommandLine;

// Appends the 40 rows to the object's options list, in help order.
void BuildOptionTable(CommandLine& commandLine);
