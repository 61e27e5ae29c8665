#pragma once
// The main loop: runs the parsed actions in command-line order.

#include <optional>
#include <string>
#include <string_view>

class CommandLine;
struct ParsedSwitch;

// Runs every action of the command line; stops early at a failure that ends the run (missing target,
// missing parameter file, unknown image type, DICOMDIR folder that cannot be entered).
void RunActions(const CommandLine& commandLine);

// The first "-f" or "-F" setting, or null.
const ParsedSwitch* FindTarget(const CommandLine& commandLine);

// Quality of the first "-q"/"-Q" setting: leading blanks, optional sign and decimal digits as the C
// library reads an int, then clamped to 1..99; 96 without such a setting.
int FindQuality(const CommandLine& commandLine);
int QualityFromText(std::string_view text);

// Image type code of the word of "-i"/"-I", compared without regard to case.
std::optional<int> ImageTypeCode(std::string_view word);

// "-h": every row of the switch table with its example.
std::string BuildHelpText(const CommandLine& commandLine);
// "-c": product, version, copyright and web address, without the final line end.
std::string BuildVersionText();
