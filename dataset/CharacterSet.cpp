#include "dataset/CharacterSet.h"

#include "dataset/PathDateTimeHelpers.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <iconv.h>
#include <map>

namespace {

constexpr unsigned char Esc = 0x1B;

// Windows-1252 bytes 0x80-0x9F; the five bytes it leaves undefined map to the
// C1 control of the same number.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

const char* IconvName(uint16_t codePage)
{
    switch (codePage) {
    case 874: return "CP874";
    case 932: return "CP932";
    case 949: return "CP949";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28593: return "ISO-8859-3";
    case 28594: return "ISO-8859-4";
    case 28595: return "ISO-8859-5";
    case 28596: return "ISO-8859-6";
    case 28597: return "ISO-8859-7";
    case 28598: return "ISO-8859-8";
    case 28599: return "ISO-8859-9";
    case 50222: return "ISO-2022-JP";
    case 51949: return "EUC-KR";
    case 54936: return "GB18030";
    default: return nullptr;
    }
}

// iconv descriptors are costly to open and not shareable between threads:
// each thread keeps its own, opened on first use.
class ConverterCache {
public:
    ~ConverterCache()
    {
        for (auto& entry : converters_)
            if (entry.second != reinterpret_cast<iconv_t>(-1))
                iconv_close(entry.second);
    }

    // toWide: code page -> wchar_t; otherwise wchar_t -> code page.
    iconv_t Get(uint16_t codePage, bool toWide)
    {
        const int key = codePage * 2 + (toWide ? 1 : 0);
        auto it = converters_.find(key);
        if (it == converters_.end()) {
            const char* name = IconvName(codePage);
            iconv_t cd = reinterpret_cast<iconv_t>(-1);
            if (name)
                cd = toWide ? iconv_open("WCHAR_T", name) : iconv_open(name, "WCHAR_T");
            it = converters_.emplace(key, cd).first;
        }
        if (it->second != reinterpret_cast<iconv_t>(-1))
            iconv(it->second, nullptr, nullptr, nullptr, nullptr); // initial shift state
        return it->second;
    }

private:
    std::map<int, iconv_t> converters_;
};

iconv_t Converter(uint16_t codePage, bool toWide)
{
    thread_local ConverterCache cache;
    return cache.Get(codePage, toWide);
}

// Bytes through iconv; a byte that does not decode becomes U+FFFD and
// decoding goes on with the next one.
void IconvToWide(iconv_t cd, const char* bytes, size_t length, std::wstring& out)
{
    char* in = const_cast<char*>(bytes);
    size_t inLeft = length;
    wchar_t buffer[256];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(buffer, reinterpret_cast<wchar_t*>(outPtr) - buffer);
        if (r != static_cast<size_t>(-1) || error == E2BIG)
            continue;
        out += L'\xFFFD';
        if (error != EILSEQ)
            break; // a sequence cut off at the end
        ++in;
        --inLeft;
    }
}

// ISO-2022-JP with the half-width katakana forms glibc lacks: ESC ( I
// designation, SO/SI shifts and 8-bit bytes A1-DF. Katakana runs are decoded
// here; the rest goes through iconv, whose shift state carries over.
void Iso2022JpToWide(const unsigned char* b, size_t n, std::wstring& out)
{
    iconv_t cd = Converter(50222, true);
    size_t chunkStart = 0;
    auto flush = [&](size_t end) {
        if (end > chunkStart) {
            if (cd == reinterpret_cast<iconv_t>(-1))
                out.append(end - chunkStart, L'\xFFFD');
            else
                IconvToWide(cd, reinterpret_cast<const char*>(b) + chunkStart, end - chunkStart, out);
        }
    };
    bool katakana = false;  // after ESC ( I
    bool shifted = false;   // between SO and SI
    size_t i = 0;
    while (i < n) {
        const unsigned char c = b[i];
        if (c == Esc && i + 2 < n && b[i + 1] == '(' && b[i + 2] == 'I') {
            flush(i);
            katakana = true;
            i += 3;
            chunkStart = i;
            continue;
        }
        if (c == Esc && katakana) {
            katakana = false;
            chunkStart = i; // iconv takes this escape and switches set itself
            ++i;
            continue;
        }
        if (c == 0x0E || c == 0x0F) {
            if (!katakana)
                flush(i);
            shifted = c == 0x0E;
            ++i;
            chunkStart = i;
            continue;
        }
        if (c >= 0xA1 && c <= 0xDF) {
            if (!katakana)
                flush(i);
            out += static_cast<wchar_t>(0xFF61 + (c - 0xA1));
            ++i;
            chunkStart = i;
            continue;
        }
        if ((katakana || shifted) && c >= 0x21 && c <= 0x5F) {
            if (!katakana)
                flush(i);
            out += static_cast<wchar_t>(0xFF61 + (c - 0x21));
            ++i;
            chunkStart = i;
            continue;
        }
        if (katakana) {
            out += static_cast<wchar_t>(c < 0x80 ? c : 0xFFFD);
            ++i;
            chunkStart = i;
            continue;
        }
        ++i;
    }
    if (!katakana)
        flush(n);
}

// Wide text through iconv; a character the code page lacks becomes '?'.
// Before the '?' the converter returns to its initial shift state, so the
// byte means '?' in stateful encodings too.
void IconvFromWide(iconv_t cd, const wchar_t* text, size_t length, std::string& out)
{
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text));
    size_t inLeft = length * sizeof(wchar_t);
    char buffer[512];
    auto drain = [&](char* end) { out.append(buffer, end - buffer); };
    for (;;) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const bool finishing = inLeft == 0;
        const size_t r = finishing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                   : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        drain(outPtr);
        if (finishing)
            return;
        if (r != static_cast<size_t>(-1) || error == E2BIG)
            continue;
        outPtr = buffer;
        outLeft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
        drain(outPtr);
        out += '?';
        if (error != EILSEQ && error != EINVAL)
            return;
        in += sizeof(wchar_t);
        inLeft -= sizeof(wchar_t);
    }
}

void Iso2022JpFromWide(const std::wstring& text, std::string& out)
{
    iconv_t cd = Converter(50222, false);
    size_t i = 0;
    while (i < text.size()) {
        size_t j = i;
        const bool kana = text[i] >= 0xFF61 && text[i] <= 0xFF9F;
        while (j < text.size() && (text[j] >= 0xFF61 && text[j] <= 0xFF9F) == kana)
            ++j;
        if (kana) {
            out += "\x1b(I";
            for (size_t k = i; k < j; ++k)
                out += static_cast<char>(text[k] - 0xFF61 + 0x21);
            out += "\x1b(B";
        } else if (cd == reinterpret_cast<iconv_t>(-1)) {
            out.append(j - i, '?');
        } else {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            IconvFromWide(cd, text.data() + i, j - i, out);
        }
        i = j;
    }
}

bool IsKorean(uint16_t codePage)
{
    return codePage == 949 || codePage == 51949;
}

// Removes the ISO 2022 escape sequences (ESC, intermediates 20-2F, final
// 30-7E) of a Korean value: ESC $ ) C before the Korean text and ESC ( B back
// to ASCII. A sequence cut off at the end stays.
std::string RemoveEscapes(const char* bytes, size_t length)
{
    std::string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        if (static_cast<unsigned char>(bytes[i]) == Esc) {
            size_t j = i + 1;
            while (j < length && bytes[j] >= 0x20 && bytes[j] <= 0x2F)
                ++j;
            if (j > i + 1 && j < length && bytes[j] >= 0x30 && bytes[j] <= 0x7E) {
                i = j + 1;
                continue;
            }
        }
        out += bytes[i++];
    }
    return out;
}

// An escape ESC $ ) C after every '^' and '=' from the first '=' on (every
// '^' when there is no '='), where more bytes follow.
void InsertKoreanEscapes(std::string& bytes)
{
    const size_t firstEquals = bytes.find('=');
    size_t k = firstEquals == std::string::npos ? 1 : firstEquals + 1;
    for (; k < bytes.size(); ++k) {
        const char prev = bytes[k - 1];
        if ((prev == '^' || prev == '=') && static_cast<unsigned char>(bytes[k]) != Esc) {
            bytes.insert(k, "\x1b$)C");
            k += 4;
        }
    }
}

// Korean text under a character set whose first value is not Korean carries
// its own designation, as other readers expect: ESC $ ) C at its start and
// after every '^' and '\' (where the designation resets) that text follows.
// Plain ASCII stays as it is.
void DesignateKoreanText(std::string& bytes)
{
    bool eightBit = false;
    for (char c : bytes)
        eightBit = eightBit || static_cast<unsigned char>(c) >= 0x80;
    if (!eightBit)
        return;
    if (static_cast<unsigned char>(bytes[0]) != Esc)
        bytes.insert(0, "\x1b$)C");
    for (size_t k = 1; k < bytes.size(); ++k) {
        if ((bytes[k - 1] == '^' || bytes[k - 1] == '\\') && static_cast<unsigned char>(bytes[k]) != Esc) {
            bytes.insert(k, "\x1b$)C");
            k += 4;
        }
    }
}

std::wstring Trim(const std::wstring& s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::iswspace(s[b]))
        ++b;
    while (e > b && std::iswspace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool IsUtf8Charset(const std::wstring& trimmed)
{
    return trimmed == L"ISO_IR 192" || trimmed == L"ISO_IR 196";
}

// The code pages of the three component groups: an empty first value means
// ISO_IR 100, an empty later value repeats the one before it.
void GroupCodePages(const std::wstring& charset, uint16_t codePages[3])
{
    std::wstring cs1, rest = charset, cs2, cs3;
    const size_t slash = charset.find(L'\\');
    if (slash != std::wstring::npos) {
        cs1 = charset.substr(0, slash);
        rest = charset.substr(slash + 1);
    }
    const size_t slash2 = rest.find(L'\\');
    if (slash2 != std::wstring::npos) {
        cs2 = rest.substr(0, slash2);
        cs3 = rest.substr(slash2 + 1);
    } else {
        cs2 = cs3 = rest;
    }
    if (cs1.empty())
        cs1 = L"ISO_IR 100";
    if (cs2.empty())
        cs2 = cs1;
    if (cs3.empty())
        cs3 = cs2;
    codePages[0] = CharsetToCodePage(cs1);
    codePages[1] = CharsetToCodePage(cs2);
    codePages[2] = CharsetToCodePage(cs3);
}

// Bytes of one code page to wide text, Korean escapes removed first.
std::wstring DecodeWithCodePage(uint16_t codePage, const char* bytes, size_t length)
{
    if (IsKorean(codePage)) {
        const std::string plain = RemoveEscapes(bytes, length);
        return CodePageToWide(codePage, plain.data(), plain.size());
    }
    return CodePageToWide(codePage, bytes, length);
}

char* CopyToMalloc(const std::string& bytes)
{
    char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (out)
        std::memcpy(out, bytes.c_str(), bytes.size() + 1);
    return out;
}

std::wstring UpToNul(const std::wstring& text)
{
    return text.substr(0, text.find(L'\0'));
}

} // namespace

std::wstring CodePageToWide(uint16_t codePage, const char* bytes, size_t length)
{
    std::wstring out;
    if (!bytes || length == 0)
        return out;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    if (codePage == 0) {
        out.reserve(length);
        for (size_t i = 0; i < length; ++i)
            out += static_cast<wchar_t>(b[i] >= 0x80 && b[i] <= 0x9F ? Cp1252High[b[i] - 0x80] : b[i]);
        return out;
    }
    if (codePage == 65001)
        return Utf8ToWide(std::string(bytes, length));
    if (codePage == 50222) {
        Iso2022JpToWide(b, length, out);
        return out;
    }
    iconv_t cd = Converter(codePage, true);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return CodePageToWide(0, bytes, length);
    IconvToWide(cd, bytes, length, out);
    return out;
}

std::string WideToCodePage(uint16_t codePage, const std::wstring& text)
{
    std::string out;
    if (codePage == 0) {
        out.reserve(text.size());
        for (wchar_t c : text) {
            char byte = '?';
            if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
                byte = static_cast<char>(c);
            } else {
                for (int k = 0; k < 32; ++k)
                    if (Cp1252High[k] == static_cast<char16_t>(c) && c <= 0xFFFF)
                        byte = static_cast<char>(0x80 + k);
            }
            out += byte;
        }
        return out;
    }
    if (codePage == 65001) {
        char* utf8 = Utf16ToUtf8(text);
        if (utf8) {
            out = utf8;
            std::free(utf8);
        }
        return out;
    }
    if (codePage == 50222) {
        Iso2022JpFromWide(text, out);
        return out;
    }
    iconv_t cd = Converter(codePage, false);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return WideToCodePage(0, text);
    IconvFromWide(cd, text.data(), text.size(), out);
    return out;
}

uint16_t CharsetToCodePage(const std::wstring& charset)
{
    if (charset.empty())
        return 0;
    // Searched in this order: "ISO_IR 13" is also found inside "ISO_IR 138",
    // "ISO_IR 14" inside "ISO_IR 144", "ISO_IR 148" and "ISO_IR 149".
    static const struct {
        const wchar_t* terms[3];
        uint16_t codePage;
    } table[] = {
        {{L"ISO_IR 126", L"ISO 2022 IR 126"}, 28597},
        {{L"ISO_IR 100", L"ISO 2022 IR 100"}, 28591},
        {{L"ISO_IR 101", L"ISO 2022 IR 101"}, 28592},
        {{L"ISO_IR 109", L"ISO 2022 IR 109"}, 28593},
        {{L"ISO_IR 110", L"ISO 2022 IR 110"}, 28594},
        {{L"ISO_IR 148", L"ISO 2022 IR 148"}, 28599},
        {{L"ISO_IR 127", L"ISO 2022 IR 127"}, 28596},
        {{L"ISO_IR 138", L"ISO 2022 IR 138"}, 28598},
        {{L"ISO_IR 144", L"ISO 2022 IR 144"}, 28595},
        {{L"ISO_IR 149", L"ISO 2022 IR 149"}, 949},
        {{L"ISO_IR 192", L"ISO 2022 IR 192", L"ISO_IR 196"}, 65001},
        {{L"GB18030"}, 54936},
        {{L"ISO_IR 166", L"ISO 2022 IR 166"}, 874},
        {{L"ISO_IR 13", L"ISO 2022 IR 13"}, 932},
        {{L"ISO_IR 14", L"ISO 2022 IR 14"}, 932},
        {{L"ISO_IR 87", L"ISO 2022 IR 87"}, 50222},
        {{L"ISO_IR 159", L"ISO 2022 IR 159"}, 50222},
    };
    for (const auto& row : table)
        for (const wchar_t* term : row.terms)
            if (term && charset.find(term) != std::wstring::npos)
                return row.codePage;
    return 0;
}

std::wstring DecodeMultiByte(const char* bytes, const std::wstring& charset)
{
    if (!bytes)
        return {};
    return DecodeWithCodePage(CharsetToCodePage(charset), bytes, std::strlen(bytes));
}

std::wstring DecodeTextForCharset(const char* bytes, const std::wstring& charset)
{
    return DecodeMultiByte(bytes, charset);
}

std::wstring DecodeText(const char* bytes, const std::wstring& charset)
{
    const std::wstring trimmed = Trim(charset);
    if (!bytes)
        return {};
    if (IsUtf8Charset(trimmed))
        return DecodeMultiByte(bytes, trimmed);
    // Groups are split on the value bytes themselves, so multi-byte text in
    // one group never moves a boundary.
    const size_t length = std::strlen(bytes);
    const char* firstEquals = static_cast<const char*>(std::memchr(bytes, '=', length));
    if (!firstEquals)
        return DecodeMultiByte(bytes, charset);

    uint16_t codePages[3];
    GroupCodePages(trimmed, codePages);
    const char* end = bytes + length;
    const char* g2 = firstEquals + 1;
    const char* secondEquals = static_cast<const char*>(std::memchr(g2, '=', end - g2));
    const char* g2End = secondEquals ? secondEquals : end;
    const char* g3 = secondEquals ? secondEquals + 1 : end;

    size_t n = 0;
    if (length <= 255)
        for (const char* p = bytes; p < end; ++p)
            n += *p == '=';

    std::wstring result = DecodeWithCodePage(codePages[0], bytes, firstEquals - bytes);
    if (g2End > g2)
        result += L'=' + DecodeWithCodePage(codePages[1], g2, g2End - g2);
    else if (n >= 1)
        result += L'=';
    if (end > g3)
        result += L'=' + DecodeWithCodePage(codePages[2], g3, end - g3);
    else if (n >= 2)
        result += L'=';
    return result;
}

std::wstring DecodeCharsetText(const char* bytes, const std::wstring& charset)
{
    return DecodeText(bytes, charset);
}

char* EncodeMultiByte(const std::wstring& text, const std::wstring& charset)
{
    const uint16_t codePage = CharsetToCodePage(charset);
    std::string bytes = WideToCodePage(codePage, UpToNul(text));
    if (IsKorean(codePage))
        InsertKoreanEscapes(bytes);
    return CopyToMalloc(bytes);
}

char* EncodeText(const std::wstring& text, const std::wstring& charset)
{
    std::wstring trimmed = Trim(charset);
    if (IsUtf8Charset(trimmed))
        return EncodeMultiByte(text, trimmed);
    const std::wstring value = UpToNul(text);
    const size_t firstEquals = value.find(L'=');
    if (firstEquals == std::wstring::npos) {
        // An empty first value stands for ISO_IR 100; text that Latin-1 cannot
        // hold takes the later values' code page instead of turning into '?'.
        bool latin1 = true;
        for (wchar_t c : value)
            latin1 = latin1 && c <= 0xFF;
        if (!trimmed.empty() && trimmed.front() == L'\\') {
            if (latin1) {
                trimmed = L"ISO_IR 100" + trimmed;
            } else if (IsKorean(CharsetToCodePage(trimmed))) {
                std::string bytes = WideToCodePage(CharsetToCodePage(trimmed), value);
                DesignateKoreanText(bytes);
                return CopyToMalloc(bytes);
            }
        }
        return EncodeMultiByte(value, trimmed);
    }

    uint16_t codePages[3];
    GroupCodePages(trimmed, codePages);
    const size_t secondEquals = value.find(L'=', firstEquals + 1);
    const std::wstring groups[3] = {
        value.substr(0, firstEquals),
        value.substr(firstEquals + 1, secondEquals == std::wstring::npos ? std::wstring::npos
                                                                        : secondEquals - firstEquals - 1),
        secondEquals == std::wstring::npos ? std::wstring() : value.substr(secondEquals + 1),
    };
    // The third group keeps any further '=' as its own text, so only the two
    // separators are added.
    const bool separator[2] = {true, secondEquals != std::wstring::npos};
    std::string bytes;
    for (int i = 0; i < 3; ++i) {
        if (!groups[i].empty()) {
            std::string group = WideToCodePage(codePages[i], groups[i]);
            if (IsKorean(codePages[i]))
                DesignateKoreanText(group);
            bytes += group;
        }
        if (i < 2 && separator[i])
            bytes += '=';
    }
    return CopyToMalloc(bytes);
}
