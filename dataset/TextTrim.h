/*
 * Strips white space, as iswspace judges it under the current C locale, from wide strings.
 * TrimWhite cuts both ends and TrimWhiteRight only the end. A text of nothing but spaces gives an
 * empty string.
 */
#pragma once
// White-space trimming of wide texts read from element values.

#include <cwctype>
#include <string>

inline std::wstring TrimWhite(const std::wstring& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

inline std::wstring TrimWhiteRight(const std::wstring& text)
{
    size_t end = text.size();
    while (end > 0 && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return text.substr(0, end);
}
