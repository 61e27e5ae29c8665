#pragma once
// Reading of the program's small text files (parameter files, uidroot.txt): 8-bit text, one byte per
// character, lines ending at CR or LF, blank lines dropped.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Bounds for a file whose acceptable content is small: the reading stops, with nothing, as soon as the
// file turns out larger, and only a regular file is read (a pipe or a device never holds up the run).
struct TextLimits {
    std::size_t maxLines = 0;       // 0: no limit
    std::size_t maxLineLength = 0;  // 0: no limit
    bool regularFileOnly = false;
};

// The non-empty lines of a file as raw bytes; nothing when it cannot be opened or read, or breaks a limit.
std::optional<std::vector<std::string>> ReadTextLines(const std::string& path, const TextLimits& limits = {});

// Rows of fields: each kept line split at runs of spaces and tabs. Every byte becomes the character of
// the same value (0x80..0xFF become U+0080..U+00FF). Empty when the file cannot be read or holds no field.
std::vector<std::vector<std::wstring>> ReadParameterFile(const std::string& path);
