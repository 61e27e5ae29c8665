#pragma once
// Reading of the program's small text files (parameter files, uidroot.txt): 8-bit text, one byte per
// character, lines ending at CR or LF, blank lines dropped.

#include <optional>
#include <string>
#include <vector>

// The non-empty lines of a file as raw bytes; nothing when it cannot be opened or read.
std::optional<std::vector<std::string>> ReadTextLines(const std::string& path);

// Rows of fields: each kept line split at runs of spaces and tabs. Every byte becomes the character of
// the same value (0x80..0xFF become U+0080..U+00FF). Empty when the file cannot be read or holds no field.
std::vector<std::vector<std::wstring>> ReadParameterFile(const std::string& path);
