#include "gui/CommandBuilder.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

enum class Argument { None, ParameterFile, TypeWord };

// Which tick makes the switch upper case: the replacing forms, one file per folder, no burnt-in text.
enum class UpperWhen { Never, Overwrite, OnePerFolder, NoBurnIn, DicomdirAtParent, Always };

struct ActionSwitch {
    char letter;  // lower case
    Argument argument;
    UpperWhen upper;
};

constexpr std::array<ActionSwitch, 20> kSwitches = {{
    {'a', Argument::ParameterFile, UpperWhen::Overwrite},  // 0 anonymise
    {'m', Argument::ParameterFile, UpperWhen::Overwrite},  // 1 modify
    {'y', Argument::None, UpperWhen::Overwrite},           // 2 new UIDs
    {'w', Argument::None, UpperWhen::OnePerFolder},        // 3 images to DICOM
    {'v', Argument::None, UpperWhen::Never},               // 4 videos to DICOM
    {'i', Argument::TypeWord, UpperWhen::NoBurnIn},        // 5 export images
    {'e', Argument::None, UpperWhen::NoBurnIn},            // 6 export video
    {'d', Argument::None, UpperWhen::DicomdirAtParent},    // 7 DICOMDIR
    {'j', Argument::None, UpperWhen::Never},               // 8 merge
    {'s', Argument::None, UpperWhen::Never},               // 9 split
    {'p', Argument::None, UpperWhen::Overwrite},           // 10 NEMA2 to Part 10
    {'n', Argument::None, UpperWhen::Overwrite},           // 11 Part 10 to NEMA2
    {'l', Argument::None, UpperWhen::Overwrite},           // 12 big to little endian
    {'b', Argument::None, UpperWhen::Overwrite},           // 13 little to big endian
    {'x', Argument::None, UpperWhen::Overwrite},           // 14 JPEG lossless
    {'z', Argument::None, UpperWhen::Overwrite},           // 15 JPEG lossy
    {'u', Argument::None, UpperWhen::Overwrite},           // 16 decompress
    {'t', Argument::None, UpperWhen::Never},               // 17 header to text
    {'c', Argument::None, UpperWhen::Never},               // 18 version, no target
    {'h', Argument::None, UpperWhen::Always},              // 19 help dialog, no target
}};

bool IsUpper(UpperWhen rule, const MCDialogState& state)
{
    switch (rule) {
    case UpperWhen::Never: return false;
    case UpperWhen::Overwrite: return state.overwrite;
    case UpperWhen::OnePerFolder: return state.onePerFolder;
    case UpperWhen::NoBurnIn: return !state.burnIn;
    case UpperWhen::DicomdirAtParent: return state.dicomdirAtParent;
    case UpperWhen::Always: return true;
    }
    return false;
}

// The characters that sh or bash act on somewhere in a word: blanks and newlines split it; | & ; < > ( )
// end it; $ ` \ ' " expand or quote; * ? [ make a pattern, { a brace list; # starts a comment, ~ the home
// folder (after = or : too, in bash); ! the history, typed into bash. Every other byte stands for itself:
// ] and } (nothing without the [ or { before them, which is quoted), ^ (only at the start of a line), = and
// %, bytes above ASCII (names in UTF-8) and control characters (in a terminal they act as keys however
// quoted).
constexpr std::string_view kSpecialInShell = " \t\n|&;<>()$`\\'\"*?[{#~!";

bool IsPlainInShell(char c)
{
    return kSpecialInShell.find(c) == std::string_view::npos;
}

// The argument as a user would type it in a shell so that it arrives unchanged: as it is when no
// character of it is special, else in double quotes, or in single quotes when it holds a character
// double quotes leave special ($ ` \ " and the history's !), each ' then written as '\''.
std::string QuotedForShell(const std::string& argument)
{
    if (!argument.empty() && std::all_of(argument.begin(), argument.end(), IsPlainInShell))
        return argument;
    if (argument.find_first_of("$`\\\"!") == std::string::npos)
        return '"' + argument + '"';
    std::string quoted = "'";
    for (const char c : argument)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void Append(MCBuiltCommand& command, const std::string& argument)
{
    command.arguments.push_back(argument);
    command.text += ' ';
    command.text += QuotedForShell(argument);
}

}  // namespace

MCBuiltCommand BuildCommand(const MCDialogState& state)
{
    MCBuiltCommand command;
    if (state.action < 0 || state.action >= static_cast<int>(kSwitches.size()))
        return command;
    const ActionSwitch& entry = kSwitches[static_cast<size_t>(state.action)];
    const bool hasTarget = state.action <= 17;

    // A target holding a space loses one trailing "/", the way a user types it in quotes; the program gets
    // the same path as one argument.
    std::string target = state.path;
    if (target.find(' ') != std::string::npos && target.back() == '/')
        target.pop_back();

    if (hasTarget && state.path.empty()) {
        command.kind = MCBuiltCommand::Kind::Message;
        command.message = kSelectTargetMessage;
        return command;
    }
    if (entry.argument == Argument::ParameterFile && state.parameterFile.empty()) {
        command.kind = MCBuiltCommand::Kind::Message;
        command.message = kSelectParameterFileMessage;
        return command;
    }

    command.kind = MCBuiltCommand::Kind::Run;
    command.text = "kestrova";
    const char letter = IsUpper(entry.upper, state) ? static_cast<char>(entry.letter - 'a' + 'A') : entry.letter;
    const std::string switchText{'-', letter};
    Append(command, switchText);
    if (entry.argument == Argument::ParameterFile)
        Append(command, state.parameterFile);
    else if (entry.argument == Argument::TypeWord)
        Append(command, state.typeWord);
    if (hasTarget) {
        Append(command, state.includeSubfolders ? "-f" : "-F");
        Append(command, target);
    }
    return command;
}
