/*
 * Walks the parsed actions in command-line order and dispatches each one. Help and version
 * switches go to the console or to a dialog. Any other two-character switch whose letter is in
 * kBatchActions becomes a BatchRequest for RunBatchCommand, after the shared settings it needs are
 * looked up: the -f/-F target, the -q/-Q quality, the image type word and the parameter file. The
 * first lookup that fails writes its message and ends the whole run. Switches that match neither
 * form are passed over.
 */
#include "cli/RunActions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>

#include "cli/BatchCommands.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/FileNotes.h"
#include "cli/FolderTests.h"
#include "cli/HelpDialog.h"

namespace {

constexpr char kProductName[] = "Orvel Kestrova ";
constexpr char kVersion[] = "version 3.9.0 (64 bit)";
constexpr char kCopyright[] = "Copyright (c) Quillmoor. All rights reserved.";
constexpr char kWebAddress[] = "https://kestrova.example/";
constexpr char kApplicationTitle[] = "kestrova";

// Picks which of the two messages is written when no -f/-F target is given.
enum class TargetMessage { Directory, FolderOrFile };

// The three flags name the lookups RunBatchAction makes, in this order: the quality from
// FindQuality, the action's parameter as an image type word, and the action's parameter as a path
// that must exist.
struct ActionTraits {
    char letter;  // lower-case letter of the pair
    TargetMessage missingTarget;
    bool quality;
    bool imageType;
    bool parameterFile;
};

// Batch actions and the lookups each makes before its command runs, in the order they are made.
constexpr ActionTraits kBatchActions[] = {
    {'i', TargetMessage::FolderOrFile, true, true, false},
    {'e', TargetMessage::FolderOrFile, false, false, false},
    {'a', TargetMessage::Directory, false, false, true},
    {'m', TargetMessage::Directory, false, false, true},
    {'z', TargetMessage::Directory, true, false, false},
    {'x', TargetMessage::Directory, false, false, false},
    {'u', TargetMessage::Directory, false, false, false},
    {'n', TargetMessage::Directory, false, false, false},
    {'p', TargetMessage::Directory, false, false, false},
    {'b', TargetMessage::Directory, false, false, false},
    {'l', TargetMessage::Directory, false, false, false},
    {'y', TargetMessage::Directory, false, false, false},
    {'s', TargetMessage::Directory, false, false, false},
    {'j', TargetMessage::Directory, false, false, false},
    {'t', TargetMessage::Directory, false, false, false},
    {'v', TargetMessage::Directory, true, false, false},
    {'w', TargetMessage::Directory, false, false, false},
    {'d', TargetMessage::Directory, false, false, false},
};

// Pairs whose upper-case switch writes over the input. The other upper-case switches ("-I", "-E", "-D",
// "-W") change what the command makes and are told apart by the switch itself.
bool HasReplacingForm(char letter)
{
    // Only letters in this set replace. For example "-M" sets replace, but "-I" is upper case and
    // still does not.
    return std::string_view("amzxunpbly").find(letter) != std::string_view::npos;
}

const ActionTraits* FindBatchAction(std::string_view switchText)
{
    // Only "-x" shapes pass. The letter is folded to lower case, so "-i" and "-I" find the same
    // row, and RunBatchAction reads the case again afterwards.
    if (switchText.size() != 2)
        return nullptr;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(switchText[1])));
    for (const ActionTraits& traits : kBatchActions)
        if (traits.letter == letter)
            return &traits;
    return nullptr;
}

bool PathExists(const std::string& path)
{
    // Any stat failure counts as missing, not only a path that is absent.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

void PrintElapsed(std::chrono::steady_clock::time_point start)
{
    const double seconds =
        std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    char text[64];
    // Two decimals, so 1.236 s prints "Finished in 1.24 sec".
    std::snprintf(text, sizeof text, "Finished in %.2f sec\r\n", seconds);
    ConsoleWrite(text);
}

// Runs one batch action; false when the run must end.
bool RunBatchAction(const CommandLine& commandLine, const ParsedSwitch& action, const ActionTraits& traits)
{
    // Looked up afresh for each action, and always the first -f/-F, so every batch action of one
    // run works on the same target.
    const ParsedSwitch* target = FindTarget(commandLine);
    if (target == nullptr) {
        ConsoleWrite(traits.missingTarget == TargetMessage::FolderOrFile ? "Folder or file is not specified"
                                                                         : "Directory is not specified");
        return false;
    }

    BatchRequest request;
    request.action = action.switchText;
    request.target = target->parameter;
    // Only lower-case "-f" asks for a recursive walk. "-F" names the same target without
    // recursion.
    request.recursive = target->switchText == "-f";
    const bool upper = std::isupper(static_cast<unsigned char>(action.switchText[1])) != 0;
    request.replace = upper && HasReplacingForm(traits.letter);
    // Burn-in is the lower-case form of "-i" and "-e" only.
    request.burnIn = !upper && (traits.letter == 'i' || traits.letter == 'e');

    if (traits.quality)
        request.quality = FindQuality(commandLine);
    if (traits.imageType) {
        // Case is ignored, so "-i JPEG" gives code 1. A word not in the table, such as "gif", ends
        // the run.
        const std::optional<int> code = ImageTypeCode(action.parameter);
        if (!code) {
            ConsoleWrite("Invalid Image Type " + action.parameter);
            return false;
        }
        request.imageType = *code;
    }
    if (traits.parameterFile) {
        if (!PathExists(action.parameter)) {
            ConsoleWrite("The parameter file " + action.parameter + " does not exist");
            return false;
        }
        request.parameterFile = action.parameter;
    }

    // The DICOMDIR action checks the folder can be entered before running. It reports success by
    // the sign of the result and prints no elapsed time. Without a result it writes nothing.
    if (traits.letter == 'd') {
        if (!CanEnterFolder(request.target)) {
            ReportUnenterableFolder(request.target);
            ConsoleWrite("Invalid Directory\r\n" + request.target);
            return false;
        }
        const std::optional<int> result = RunBatchCommand(request);
        if (result)
            ConsoleWrite(*result > 0 ? "The DICOMDIR created successfully"
                                     : "The DICOMDIR was not created successfully");
        return true;
    }

    const auto start = std::chrono::steady_clock::now();
    // Elapsed time is printed only when the command returns a value.
    if (RunBatchCommand(request))
        PrintElapsed(start);
    return true;
}

}  // namespace

const ParsedSwitch* FindTarget(const CommandLine& commandLine)
{
    for (const ParsedSwitch& setting : commandLine.settings)
        if (setting.switchText == "-f" || setting.switchText == "-F")
            return &setting;
    return nullptr;
}

int QualityFromText(std::string_view text)
{
    std::size_t i = 0;
    // Traces: "  -7" reads -7 and clamps to 1; "150" clamps to 99; "abc" or "" read 0 and clamp to
    // 1; "99999999999" saturates at INT_MAX and clamps to 99.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Saturate instead of overflowing: any value beyond the range clamps the same way.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    if (negative)
        value = -value;
    return static_cast<int>(std::clamp<long long>(value, 1, 99));
}

int FindQuality(const CommandLine& commandLine)
{
    // The first quality setting wins, and later ones are ignored.
    for (const ParsedSwitch& setting : commandLine.settings)
        if (setting.switchText == "-q" || setting.switchText == "-Q")
            return QualityFromText(setting.parameter);
    return 96;
}

std::optional<int> ImageTypeCode(std::string_view word)
{
    std::string lower(word);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Entry {
        const char* word;
        int code;
    };
    // Several words map to one code: "tif" and "tiff" both give 0, and four spellings give 2.
    static constexpr Entry kWords[] = {
        {"tiff", 0}, {"tif", 0},      {"jpg", 1}, {"jpeg", 1}, {"jpg2000", 2},
        {"jpeg2000", 2}, {"j2k", 2}, {"jp2", 2}, {"bmp", 3},  {"bitmap", 3},
        {"png", 4},
    };
    for (const Entry& entry : kWords)
        if (lower == entry.word)
            return entry.code;
    return std::nullopt;
}

std::string BuildHelpText(const CommandLine& commandLine)
{
    std::string text;
    for (const OptionRecord& row : commandLine.options)
        text += row.switchText + ": " + row.helpText + "\r\nExample: " + row.example + "\r\n\r\n";
    return text;
}

std::string BuildVersionText()
{
    // No trailing line end; each caller adds its own.
    return std::string(kProductName) + kVersion + "\r\n" + kCopyright + "\r\n" + kWebAddress;
}

void RunActions(const CommandLine& commandLine)
{
    for (const ParsedSwitch& action : commandLine.actions) {
        if (action.switchText == "-h") {
            ConsoleWrite(BuildHelpText(commandLine));
        } else if (action.switchText == "-H") {
            ShowHelpDialog(BuildHelpText(commandLine));
        } else if (action.switchText == "-c") {
            ConsoleWrite(BuildVersionText() + "\r\n\r\n");
        } else if (action.switchText == "-C") {
            ShowMessageBox(BuildVersionText() + "\r\n", kApplicationTitle);
        } else if (const ActionTraits* traits = FindBatchAction(action.switchText)) {
            // A failed batch action stops the loop. Actions already run keep their effect, and the
            // later ones never run.
            if (!RunBatchAction(commandLine, action, *traits))
                return;
        }
    }
}
