#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Conversion of text values between the bytes of a data set's Specific
// Character Set (0008,0005) and wide text. Code pages keep their Windows
// numbers: 0 is the system code page (a fixed Windows-1252 table), 874, 932,
// 949, 28591-28599, 50222, 54936, 65001 (and 51949, which no character set
// produces). All functions are pure and may be called from any thread.

// The code page of a character-set text (several values separated by '\');
// 0 when it names none we know.
uint16_t CharsetToCodePage(const std::wstring& charset);

// Value bytes (NUL-terminated, may be null) to wide text. Values holding '='
// are decoded group by group (alphabetic, ideographic, phonetic), each with
// the character set of its position; UTF-8 sets decode the value whole.
std::wstring DecodeText(const char* bytes, const std::wstring& charset);
std::wstring DecodeCharsetText(const char* bytes, const std::wstring& charset);

// Value bytes decoded with the single code page of the character-set text.
std::wstring DecodeMultiByte(const char* bytes, const std::wstring& charset);
std::wstring DecodeTextForCharset(const char* bytes, const std::wstring& charset);

// Wide text to a new NUL-terminated byte string (malloc; the caller frees it),
// or null when memory runs out. Characters the code page cannot hold become '?'.
char* EncodeText(const std::wstring& text, const std::wstring& charset);
char* EncodeMultiByte(const std::wstring& text, const std::wstring& charset);

// The conversions underneath, for callers that hold a code page.
std::wstring CodePageToWide(uint16_t codePage, const char* bytes, std::size_t length);
std::string WideToCodePage(uint16_t codePage, const std::wstring& text);
