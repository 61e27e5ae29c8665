#pragma once

#include <string>

// A new NUL-terminated UTF-8 copy of wide text, allocated with malloc (the
// caller frees it); null when the buffer cannot be allocated. Code points that
// are not Unicode scalar values become U+FFFD.
char* Utf16ToUtf8(const std::wstring& text);

// UTF-8 text as wide text; malformed bytes become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);

// The process's current folder ending in '/'; empty when it cannot be read.
std::string GetCurrentFolder();

// Path parts split at the last '/': the folder part includes the '/' (empty
// when there is none); the file-name part is the whole path when there is no
// '/' or nothing follows the last one.
std::string GetPathFolder(const std::string& path);
std::wstring GetPathFolder(const std::wstring& path);
std::string GetPathFileName(const std::string& path);
std::wstring GetPathFileName(const std::wstring& path);

// The user's short-date pattern in picture form ("dd.MM.yyyy", "M/d/yy"),
// derived from the LC_TIME locale of the environment.
std::string LocaleShortDateFormat();

// Turns a locale date format of strftime form ("%d.%m.%Y") into picture form.
std::string ShortDateFormatFromStrftime(const std::string& format);

// A DA value (YYYYMMDD, or 10 characters with separators) shown in the order
// of the short-date pattern with '/' between the fields; text that does not
// parse, or a pattern of unknown order, leaves the value unchanged.
std::wstring FormatDicomDate(const std::wstring& text);
std::wstring FormatDicomDate(const std::wstring& text, const std::string& shortDateFormat);

// A TM value shown as hh:mm[:ss]; the fraction is dropped and text that does
// not parse comes back unchanged.
std::wstring FormatDicomTime(const std::wstring& text);
