#pragma once
// Reading of the program's small text files (parameter files, uidroot.txt): 8-bit text, one byte per
// character, lines ending at CR, LF or CR LF, blank lines dropped. A file holding a NUL byte is no such
// text (a binary file, or text saved as UTF-16) and gives nothing.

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
    std::size_t maxBytes = 0;       // 0: no limit
};

// Why a text file gave nothing.
enum class TextRefusal { None, Unreadable, NotRegularFile, TooLarge, NotText };

// A non-empty line and its number in the file, from 1 (a CR LF pair ends one line).
struct TextLine {
    std::size_t number = 0;
    std::string text;
};

// The non-empty lines of a file as raw bytes; nothing when it cannot be opened or read, holds a NUL byte,
// or breaks a limit (why, when asked).
std::optional<std::vector<TextLine>> ReadNumberedTextLines(const std::string& path, const TextLimits& limits = {},
                                                           TextRefusal* why = nullptr);
std::optional<std::vector<std::string>> ReadTextLines(const std::string& path, const TextLimits& limits = {},
                                                      TextRefusal* why = nullptr);

// The largest parameter file read: far more rows than any run needs, and a cost that stays small.
constexpr std::size_t kMaxParameterFileBytes = 16u << 20;

// One row of a parameter file: its fields (never empty, never holding a blank) and its line number.
struct ParameterRow {
    std::size_t line = 0;
    std::vector<std::wstring> fields;
};

// Rows of fields: each kept line split at runs of spaces and tabs. Every byte becomes the character of
// the same value (0x80..0xFF become U+0080..U+00FF); a UTF-8 byte-order mark that opens the file, as
// some editors save one, is no character of the first row. Empty when the file cannot be read, is not a
// regular file of at most kMaxParameterFileBytes (a FIFO or a device is never waited on or read without
// end), holds a NUL byte, or holds no field; why, when asked.
std::vector<ParameterRow> ReadParameterFile(const std::string& path, TextRefusal* why = nullptr);

// Why a parameter file was refused, for a note that names it ("is not a regular file", "is larger than
// 16 MB"); empty for a file that was read. A file that could not be read at all gives, when its path is
// given and it does not open, "could not be read: " and the system's reason; otherwise nothing.
std::string ParameterFileRefusalText(TextRefusal why, const std::string& path = {});

// The note for a row that gives nothing: "kestrova: the parameter file <path>, line <n>: <reason>; that
// row is ignored".
std::string IgnoredRowNote(const std::string& path, std::size_t line, const std::string& reason);
