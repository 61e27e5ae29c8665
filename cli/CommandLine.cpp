/*
 * Turns the program's arguments into CommandLine's action, setting and flag lists, checking each
 * one against the options table. ParseCommandLine reads the arguments from left to right and
 * classes each by the table row of its first two characters. A switch whose row needs a parameter
 * takes the next argument as that parameter. Every switch reaches its list through AddSwitch,
 * which refuses text the table lacks and keeps only the first occurrence of a switch. The first
 * argument that cannot be placed prints one message and ends the parse with false.
 */
#include "cli/CommandLine.h"

#include <string>

#include "cli/Console.h"

namespace {

void PrintMessage(std::string_view prefix, std::string_view argument, std::string_view suffix = {})
{
    // The message is built as one string so that ConsoleWrite sends it in one piece rather than
    // three.
    std::string text(prefix);
    text.append(argument);
    text.append(suffix);
    ConsoleWrite(text);
}

}  // namespace

const OptionRecord* CommandLine::FindOption(std::string_view switchText) const
{
    // The scan is linear and the first row with exactly this text wins, so a later row with the
    // same text is never found.
    for (const OptionRecord& row : options)
        if (row.switchText == switchText)
            return &row;
    return nullptr;
}

bool CommandLine::AddSwitch(std::vector<ParsedSwitch>& list, std::string_view switchText,
                            const std::string* parameter)
{
    const OptionRecord* row = FindOption(switchText);
    if (row == nullptr)
        return false;
    // Returning true for a repeat keeps ParseCommandLine from reporting a switch given twice as an
    // invalid switch.
    for (const ParsedSwitch& entry : list)
        if (entry.switchText == row->switchText)
            return true;
    list.push_back({row->switchText, parameter != nullptr ? *parameter : std::string()});
    return true;
}

bool CommandLine::AddActionSwitch(std::string_view switchText, const std::string* parameter)
{
    return AddSwitch(actions, switchText, parameter);
}

bool CommandLine::AddSettingSwitch(std::string_view switchText, const std::string* parameter)
{
    return AddSwitch(settings, switchText, parameter);
}

bool CommandLine::AddFlagSwitch(std::string_view switchText)
{
    return AddSwitch(flags, switchText, nullptr);
}

void CommandLine::PrintSwitchExample(std::string_view switchText) const
{
    for (const OptionRecord& row : options)
        if (row.switchText == switchText)
            PrintMessage("\nExample: ", row.example, "\r\n\r\n");
}

bool CommandLine::ParseCommandLine(int argc, const char* const* argv)
{
    int index = 1;
    while (index < argc) {
        const std::string argument = argv[index] != nullptr ? argv[index] : "";
        if (argument.empty() || argument[0] != '-') {
            PrintMessage("Syntax error: ", argument);
            return false;
        }
        if (argument.size() < 2) {
            PrintMessage("Invalid switch: ", argument);
            return false;
        }
        // The kind comes from the first two characters only: "-fx" is classed by the "-f" row,
        // while the full text is matched against the table below.
        const OptionRecord* keyRow = FindOption(std::string_view(argument).substr(0, 2));
        if (keyRow == nullptr) {
            PrintMessage("Unknown switch: ", argument);
            return false;
        }

        bool added = false;
        switch (keyRow->kind) {
        case OptionKind::Action:
        case OptionKind::Setting: {
            const bool isAction = keyRow->kind == OptionKind::Action;
            const OptionRecord* row = FindOption(argument);
            if (row != nullptr && row->needsParameter) {
                // A following argument that begins with '-' is taken as the next switch, never as
                // this one's parameter, so a parameter can never start with '-'.
                if (index + 1 >= argc || (argv[index + 1] != nullptr && argv[index + 1][0] == '-')) {
                    PrintMessage("switch ", argument, " requires a parameter\r\n");
                    PrintSwitchExample(argument);
                    return false;
                }
                const std::string parameter = argv[index + 1] != nullptr ? argv[index + 1] : "";
                added = isAction ? AddActionSwitch(argument, &parameter) : AddSettingSwitch(argument, &parameter);
                index += 2;
            } else {
                // An argument longer than its two-character key matches no row and is refused below.
                added = isAction ? AddActionSwitch(argument) : AddSettingSwitch(argument);
                index += 1;
            }
            break;
        }
        case OptionKind::Flag:
            // A flag's two-character key followed by more characters is refused here, before any
            // lookup of the full text.
            if (argument.size() != 2) {
                PrintMessage("Invalid switch: ", argument);
                return false;
            }
            added = AddFlagSwitch(argument);
            index += 1;
            break;
        default:
            PrintMessage("Unknown switch: ", argument);
            return false;
        }
        if (!added) {
            PrintMessage("Invalid switch: ", argument);
            return false;
        }
    }
    return true;
}
