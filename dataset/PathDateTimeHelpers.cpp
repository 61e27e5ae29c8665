/*
 * Converts between UTF-8 and wide text, splits paths at '/', and formats DICOM date and time
 * values for display. Dates follow the environment's LC_TIME short-date format:
 * LocaleShortDateFormat reads its strftime pattern, ShortDateFormatFromStrftime turns that into
 * picture form, and FormatDicomDate takes the order from the picture's first and last letters.
 * Numbers are read by ScanInt under scanf's width rules, and a value that does not parse comes
 * back unchanged.
 */
#include "dataset/PathDateTimeHelpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    // Values past U+10FFFF and surrogates become U+FFFD. Example: U+00E9 takes the two-byte branch
    // as C3 A9 (0xC0 | 3, then 0x80 | 0x29).
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads an integer the way scanf's "%Nd" does: leading white space skipped,
// then at most width characters of an optional sign and digits.
bool ScanInt(const std::wstring& s, size_t& pos, int width, int& value)
{
    while (pos < s.size() && std::iswspace(s[pos]))
        ++pos;
    // pos has already moved past the white space, so a failed read moves it only that far.
    size_t p = pos;
    bool negative = false;
    int used = 0;
    // The sign counts against the width, as in scanf, so "-5" at width 2 reads -5 but "-12" reads
    // -1.
    if (p < s.size() && (s[p] == L'+' || s[p] == L'-')) {
        negative = s[p] == L'-';
        ++p;
        ++used;
    }
    int v = 0;
    int digits = 0;
    while (used < width && p < s.size() && s[p] >= L'0' && s[p] <= L'9') {
        v = v * 10 + static_cast<int>(s[p] - L'0');
        ++p;
        ++used;
        ++digits;
    }
    if (digits == 0)
        return false;
    pos = p;
    value = negative ? -v : v;
    return true;
}

std::wstring Widen(const char* ascii)
{
    // Each char becomes one wchar_t unchanged, which suits the ASCII that snprintf writes here.
    return std::wstring(ascii, ascii + std::strlen(ascii));
}

template <class Str>
Str FolderPart(const Str& path)
{
    const auto slash = path.rfind('/');
    return slash == Str::npos ? Str() : path.substr(0, slash + 1);
}

template <class Str>
Str FileNamePart(const Str& path)
{
    const auto slash = path.rfind('/');
    if (slash == Str::npos || slash + 1 == path.size())
        return path;
    return path.substr(slash + 1);
}

} // namespace

char* Utf16ToUtf8(const std::wstring& text)
{
    std::string utf8;
    utf8.reserve(text.size());
    // Each wchar_t is taken as a whole code point, so a surrogate unit becomes U+FFFD.
    for (wchar_t c : text)
        AppendUtf8(utf8, static_cast<char32_t>(c));
    char* out = static_cast<char*>(std::malloc(utf8.size() + 1));
    if (out)
        std::memcpy(out, utf8.c_str(), utf8.size() + 1);
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out += static_cast<wchar_t>(b);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        // The narrower second-byte ranges after E0, ED, F0 and F4 reject overlong forms, encoded
        // surrogates and values above U+10FFFF.
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            // C0, C1, F5 to FF and stray continuation bytes start no valid sequence, and each one
            // gives its own U+FFFD.
            out += L'\xFFFD';
            ++i;
            continue;
        }
        // A broken sequence yields one U+FFFD for its valid leading part.
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            const unsigned char lowLimit = k == 0 ? lo : 0x80;
            const unsigned char highLimit = k == 0 ? hi : 0xBF;
            if (j >= n || s[j] < lowLimit || s[j] > highLimit) {
                ok = false;
                break;
            }
            c = (c << 6) | (s[j] & 0x3F);
        }
        out += ok ? static_cast<wchar_t>(c) : L'\xFFFD';
        // j stops on the byte that broke the sequence, so that byte is read again as a new start.
        // Example: E2 82 41 gives U+FFFD and then 'A'; E2 82 AC gives U+20AC.
        i = j;
    }
    return out;
}

std::string GetCurrentFolder()
{
    // getcwd with a null buffer and size 0 allocates the buffer, which is freed once it has been
    // copied.
    char* cwd = getcwd(nullptr, 0);
    if (!cwd)
        return {};
    std::string folder(cwd);
    std::free(cwd);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

std::string GetPathFolder(const std::string& path) { return FolderPart(path); }
std::wstring GetPathFolder(const std::wstring& path) { return FolderPart(path); }
std::string GetPathFileName(const std::string& path) { return FileNamePart(path); }
std::wstring GetPathFileName(const std::wstring& path) { return FileNamePart(path); }

std::string ShortDateFormatFromStrftime(const std::string& format)
{
    // Only the fields and what lies between them matter: the order is read
    // from the first and last field.
    std::string picture;
    std::string pendingLiteral;
    for (size_t i = 0; i < format.size(); ++i) {
        // Plain characters, and a '%' at the very end, are held as literal text until the next
        // field.
        if (format[i] != '%' || i + 1 >= format.size()) {
            pendingLiteral += format[i];
            continue;
        }
        char conv = format[++i];
        // The E and O modifiers only ask for alternative forms, so the letter after them decides
        // the field.
        if ((conv == 'E' || conv == 'O') && i + 1 < format.size())
            conv = format[++i];
        const char* field = nullptr;
        switch (conv) {
        case 'd': case 'e': field = "dd"; break;
        case 'm': field = "MM"; break;
        case 'y': field = "yy"; break;
        case 'Y': case 'C': case 'G': field = "yyyy"; break;
        case 'D': field = "MM/dd/yy"; break;
        case 'F': field = "yyyy-MM-dd"; break;
        case '%': pendingLiteral += '%'; continue;
        // Other conversions add no field, and the literal text around them stays pending for the
        // text between the neighbouring fields.
        default: continue;
        }
        // Literal text goes in only between two fields, so leading and trailing text is dropped.
        // Example: "%d.%m.%Y" builds "dd", then ".MM", then ".yyyy".
        if (!picture.empty())
            picture += pendingLiteral;
        pendingLiteral.clear();
        picture += field;
    }
    return picture;
}

std::string LocaleShortDateFormat()
{
    // A private locale object: the process's own locale stays untouched.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!loc)
        loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    if (!loc)
        return "MM/dd/yy";
    const char* fmt = nl_langinfo_l(D_FMT, loc);
    // The string from nl_langinfo_l belongs to the locale object, so it is converted before
    // freelocale.
    std::string picture = ShortDateFormatFromStrftime(fmt ? fmt : "");
    freelocale(loc);
    return picture;
}

std::wstring FormatDicomDate(const std::wstring& text)
{
    return FormatDicomDate(text, LocaleShortDateFormat());
}

std::wstring FormatDicomDate(const std::wstring& text, const std::string& shortDateFormat)
{
    int year = 0, month = 0, day = 0;
    size_t pos = 0;
    if (text.size() == 8) {
        // Widths 4, 2 and 2 split YYYYMMDD into year, month and day.
        if (!ScanInt(text, pos, 4, year) || !ScanInt(text, pos, 2, month) || !ScanInt(text, pos, 2, day))
            return text;
    } else if (text.size() == 10) {
        if (!ScanInt(text, pos, 4, year) || pos >= text.size())
            return text;
        ++pos; // any separator
        if (!ScanInt(text, pos, 2, month) || pos >= text.size())
            return text;
        ++pos;
        if (!ScanInt(text, pos, 2, day))
            return text;
    } else {
        return text;
    }
    if (shortDateFormat.empty())
        return text;
    char buf[64];
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(shortDateFormat.front())));
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(shortDateFormat.back())));
    // Only the picture's first and last letters pick the order, in either case. Example: with
    // "dd.MM.yyyy", month 3 and day 15 print as "15/03/" followed by the year.
    if (first == 'M')
        std::snprintf(buf, sizeof buf, "%02d/%02d/%d", month, day, year);
    else if (first == 'D')
        std::snprintf(buf, sizeof buf, "%02d/%02d/%d", day, month, year);
    else if (first == 'Y' && last == 'M')
        std::snprintf(buf, sizeof buf, "%d/%02d/%02d", year, day, month);
    else if (first == 'Y' && last == 'D')
        std::snprintf(buf, sizeof buf, "%d/%02d/%02d", year, month, day);
    else
        return text;
    return Widen(buf);
}

std::wstring FormatDicomTime(const std::wstring& text)
{
    if (text.size() > 127)
        return text;
    int fields = 0;
    // Four characters hold hours and minutes; a length of five cannot split into two-digit fields
    // and comes back unchanged.
    if (text.size() == 4)
        fields = 2;
    else if (text.size() >= 6)
        fields = 3; // a fraction after the seconds is not shown
    else
        return text;
    int value[3] = {0, 0, 0};
    int read = 0;
    size_t pos = 0;
    // Reading stops at the first field that does not parse. Example: "123045.5" reads 12, 30 and
    // 45 and gives "12:30:45"; "1230" gives "12:30".
    while (read < fields && ScanInt(text, pos, 2, value[read]))
        ++read;
    char buf[64];
    if (read == 3)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", value[0], value[1], value[2]);
    else if (read == 2)
        std::snprintf(buf, sizeof buf, "%02d:%02d", value[0], value[1]);
    else
        return text;
    return Widen(buf);
}
