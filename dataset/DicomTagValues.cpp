// Values of CDicomTag as text and numbers, and the constructors that build a
// value from text.

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>

#include "dataset/CharacterSet.h"
#include "dataset/DicomDictionary.h"
#include "dataset/DicomTag.h"

namespace {

// Value bytes without a character set are read in the system code page.
std::wstring DecodeSystemCodePage(const char* bytes)
{
    // strlen stops at the first NUL, so a value with embedded zero bytes is decoded only up to the
    // first one.
    return CodePageToWide(0, bytes, std::strlen(bytes));
}

// Frees C-allocator blocks, such as GetValueCopy's calloc copy and EncodeText's result, when a
// CBlock goes out of scope.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using CBlock = std::unique_ptr<char, FreeDeleter>;

// For example, 3000000000 becomes INT32_MAX and -3000000000 becomes INT32_MIN.
int32_t ClampToInt32(long long v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Truncation toward zero into 32 bits, clamped (NaN gives 0).
int32_t TruncateToInt32(double v)
{
    // The range checks come before the cast, because converting an out-of-range double to int is
    // undefined behaviour. Examples: 2.9 gives 2, -2.9 gives -2, 1e10 gives INT32_MAX.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Little-endian: the bytes 34 12 read as 0x1234.
uint16_t ReadU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The 32 bits are reinterpreted as an IEEE float through memcpy, with no numeric conversion.
float ReadF32(const unsigned char* p)
{
    const uint32_t bits = ReadU32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double ReadF64(const unsigned char* p)
{
    // The low word comes first: bytes 0-3 are the low 32 bits and bytes 4-7 the high 32 bits.
    const uint64_t bits = static_cast<uint64_t>(ReadU32(p)) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::wstring Format(const wchar_t* format, ...)
{
    wchar_t buffer[512];
    va_list args;
    va_start(args, format);
    // vswprintf returns a negative count when the text does not fit in the 512 characters; the
    // caller then gets an empty string.
    const int n = std::vswprintf(buffer, sizeof buffer / sizeof buffer[0], format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(n));
}

// Formats each of the value's fixed-size numbers and joins them with '\'.
template <typename Formatter>
std::wstring JoinValues(const CDicomTag& tag, uint32_t size, Formatter format)
{
    std::wstring out;
    const unsigned char* bytes = tag.value.bytes;
    // A null or undefined-length value gives an empty string.
    if (bytes == nullptr || tag.value.IsUndefinedLength())
        return out;
    // Trailing bytes that do not make a whole number are ignored: for example, 6 bytes of 4-byte
    // values give one number.
    const uint32_t count = tag.GetLength() / size;
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0)
            out.push_back(L'\\');
        out += format(bytes + static_cast<size_t>(i) * size);
    }
    return out;
}

// Every value of a binary numeric VR, formatted and joined with '\': with a
// trailing space per value and "%f" for the header text, bare and with two
// decimals for display. False for other VRs.
bool FormatNumbers(const CDicomTag& tag, const std::wstring& e, bool display, std::wstring& out)
{
    const wchar_t* const signedFormat = display ? L"%d" : L"%d ";
    const wchar_t* const unsignedFormat = display ? L"%u" : L"%u ";
    const wchar_t* const floatFormat = display ? L"%.2f" : L"%f ";
    // US values pass through the signed format, but as uint16 promoted to int they still print as
    // 0 to 65535. For example, the bytes 02 00 05 00 give "2 \5 " for the header and "2\5" for
    // display.
    if (e == L"US")
        out = JoinValues(tag, 2, [&](const unsigned char* p) { return Format(signedFormat, ReadU16(p)); });
    else if (e == L"SS")
        out = JoinValues(tag, 2, [&](const unsigned char* p) {
            return Format(signedFormat, static_cast<int16_t>(ReadU16(p)));
        });
    else if (e == L"UL")
        out = JoinValues(tag, 4, [&](const unsigned char* p) { return Format(unsignedFormat, ReadU32(p)); });
    else if (e == L"SL")
        out = JoinValues(tag, 4, [&](const unsigned char* p) {
            return Format(signedFormat, static_cast<int32_t>(ReadU32(p)));
        });
    else if (e == L"FL" || e == L"OF")
        out = JoinValues(tag, 4, [&](const unsigned char* p) {
            return Format(floatFormat, static_cast<double>(ReadF32(p)));
        });
    else if (e == L"FD")
        out = JoinValues(tag, 8, [&](const unsigned char* p) { return Format(floatFormat, ReadF64(p)); });
    else
        return false;
    return true;
}

std::wstring Trim(const std::wstring& text)
{
    size_t begin = 0, end = text.size();
    // Whitespace is whatever iswspace accepts in the current locale.
    while (begin < end && std::iswspace(static_cast<wint_t>(text[begin])))
        ++begin;
    while (end > begin && std::iswspace(static_cast<wint_t>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Splits at '\'; a last piece that is empty is dropped.
std::vector<std::wstring> SplitValues(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (;;) {
        const size_t pos = text.find(L'\\', start);
        if (pos == std::wstring::npos) {
            // Examples: "1\2\" gives "1" and "2"; "\1" gives "" and "1"; an empty text gives no
            // pieces.
            if (start < text.size())
                pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return pieces;
}

bool IsDecimalChar(char c)
{
    // Space is accepted so that padded DS values such as "1.5 " are kept whole up to the cut.
    return c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 'E' || c == 'e';
}

// Wide-text number scans, clamped to the target range instead of overflowing.
long long ScanInteger(const std::wstring& text, long long low, long long high)
{
    const wchar_t* start = text.c_str();
    wchar_t* end = nullptr;
    errno = 0;
    // wcstoll skips leading whitespace and saturates at the long long range on overflow, and the
    // clamp then narrows the result. With the US limits, "70000" gives 65535 and "-1" gives 0.
    const long long v = std::wcstoll(start, &end, 10);
    // Text with no leading number, such as "abc", gives 0.
    if (end == start)
        return 0;
    return v < low ? low : (v > high ? high : v);
}

double ScanDouble(const std::wstring& text)
{
    const wchar_t* start = text.c_str();
    wchar_t* end = nullptr;
    const double v = std::wcstod(start, &end);
    // Text with no leading number gives 0.0.
    return end == start ? 0.0 : v;
}

float ToFloat(double v)
{
    // NaN and infinities pass through unchanged; finite values beyond float's range clamp, so 1e39
    // becomes FLT_MAX.
    if (std::isnan(v) || std::isinf(v))
        return static_cast<float>(v);
    if (v > FLT_MAX)
        return FLT_MAX;
    if (v < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(v);
}

}  // namespace

int32_t ParseIntText(char* text)
{
    if (text == nullptr)
        return 0;
    char* rest = text;
    // Leading spaces are skipped; an all-space or empty text gives 0.
    while (*rest == ' ')
        ++rest;
    if (*rest == '\0')
        return 0;
    char* p = rest;
    // The scan stops at the first character that cannot belong to an integer. Only the first of
    // several values is read, because the backslash stops it: "1\2" gives 1.
    while (*p == ' ' || *p == '-' || (*p >= '0' && *p <= '9'))
        ++p;
    // A sign, point or exponent switches to a decimal parse truncated toward zero: "12.7" gives
    // 12, and "+5" gives 5.
    if (*p == '+' || *p == '.' || *p == 'E' || *p == 'e') {
        char* q = rest;
        while (IsDecimalChar(*q))
            ++q;
        *q = '\0';
        return TruncateToInt32(std::strtod(rest, nullptr));
    }
    *p = '\0';
    if (*rest == '\0')
        return 0;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(rest, &end, 10);
    if (end == rest)
        return 0;
    // Values beyond 32 bits are clamped: "99999999999" gives INT32_MAX.
    return ClampToInt32(v);
}

double ParseDecimalText(char* text)
{
    if (text == nullptr)
        return 0.0;
    char* p = text;
    // Cuts the text at the first character that cannot be part of a decimal, so "1.5\2.5" reads as
    // 1.5; an empty text gives 0.
    while (IsDecimalChar(*p))
        ++p;
    *p = '\0';
    return std::strtod(text, nullptr);
}

char* CDicomTag::GetValueCopy() const
{
    // An undefined length gives a one-byte empty string, never a copy of 0xFFFFFFFF bytes.
    const uint32_t length = value.IsUndefinedLength() ? 0 : GetLength();
    // calloc supplies the terminating NUL; a length with null bytes gives a zero-filled block of
    // that size.
    auto* copy = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (copy != nullptr && length != 0 && value.bytes != nullptr)
        std::memcpy(copy, value.bytes, length);
    return copy;
}

std::wstring CDicomTag::GetValueText() const
{
    CBlock copy(GetValueCopy());
    return copy ? DecodeSystemCodePage(copy.get()) : std::wstring();
}

std::string CDicomTag::GetUnpaddedBytes() const
{
    if (value.bytes == nullptr || value.IsUndefinedLength())
        return {};
    std::string text(reinterpret_cast<const char*>(value.bytes), GetLength());
    // Only trailing padding is removed: "AB \0" gives "AB", while NULs inside the value are kept.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

std::wstring CDicomTag::GetValueString(const std::wstring& charset) const
{
    const uint32_t length = GetLength();
    if (length == 0)
        return std::wstring();
    const std::wstring& e = GetEffectiveVR();
    const auto decoded = [&] {
        CBlock copy(GetValueCopy());
        return copy ? DecodeText(copy.get(), charset) : std::wstring();
    };
    if (e.empty()) {
        // With no VR, a value of 1, 2, 4 or 8 bytes containing any byte below 0x20 or above 0xC8
        // is shown as a binary integer through GetInt. An 8-byte value shows 0 there, because the
        // integer reader takes only 1, 2 or 4 bytes.
        if ((length == 1 || length == 2 || length == 4 || length == 8) && value.bytes != nullptr) {
            for (uint32_t i = 0; i < length; ++i)
                if (value.bytes[i] < 0x20 || value.bytes[i] > 0xC8)
                    return Format(L"%d", GetInt());
        }
        // Values over 127 bytes are shown by a placeholder, not decoded.
        if (length > 127)
            return L"(Long Size Data)";
        return decoded();
    }
    // The text test uses the stored VR, while the placeholder choice below uses the effective one.
    if (CDicomVR::IsText(vr.vr)) {
        if (e == L"OB" || e == L"OW" || e == L"SQ")
            return (group == 0x7FE0 && element == 0x0010) ? L"(Frame Data)" : L"(Sequence Data)";
        if (length > 127)
            return L"(Long Size Data)";
        return decoded();
    }
    std::wstring numbers;
    if (FormatNumbers(*this, e, false, numbers))
        return numbers;
    if (e == L"AT") {
        // Only the first tag; a value too short for one gives nothing.
        if (value.bytes == nullptr || value.IsUndefinedLength() || length < 4)
            return std::wstring();
        // Only the first tag is shown, group then element: the bytes 10 00 20 00 give v =
        // 0x00200010 and the text "0010, 0020".
        const uint32_t v = ReadU32(value.bytes);
        return Format(L"%04X, %04X", v & 0xFFFFu, v >> 16);
    }
    if (e == L"SQ")
        return L"(Sequence Data)";
    // Any other VR falls back to GetInt, which reads text for IS and DS and gives 0 where neither
    // reading applies.
    return Format(L"%d", GetInt());
}

std::wstring CDicomTag::GetDisplayValue() const
{
    const std::wstring& e = GetEffectiveVR();
    std::wstring numbers;
    if (FormatNumbers(*this, e, true, numbers))
        return numbers;
    if (e != L"IS" && e != L"DS")
        return std::wstring();

    // IS and DS text is decoded with "ISO_IR 100", trimmed and split at backslashes, and each
    // piece is reformatted on its own.
    const std::vector<std::wstring> pieces = SplitValues(Trim(GetValueString(L"ISO_IR 100")));
    std::wstring out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const wchar_t* separator = i == 0 ? L"" : L"\\";
        if (e == L"IS") {
            out += Format(L"%ls%d", separator, static_cast<int32_t>(ScanInteger(pieces[i], INT32_MIN, INT32_MAX)));
            continue;
        }
        const double x = ScanDouble(pieces[i]);
        // DS is rounded to two decimals by adding 0.5 and truncating: 1.234 becomes 123.9, then
        // 123, then 1.23 and prints "1.23"; 2.0 prints "2"; -1.234 gives -1.22.
        const double r = TruncateToInt32(x * 100.0 + 0.5) / 100.0;
        if (r == std::trunc(r))
            out += Format(L"%ls%d", separator, static_cast<int32_t>(r));
        else
            out += Format(L"%ls%.2f", separator, r);
    }
    return out;
}

namespace {

// A 1-, 2- or 4-byte binary integer; 1- and 2-byte values sign- or zero-extended.
int32_t ReadBinaryInteger(const CDicomTag& tag, bool withSign)
{
    const unsigned char* p = tag.value.bytes;
    if (p == nullptr || tag.value.IsUndefinedLength())
        return 0;
    switch (tag.GetLength()) {
    case 1:
        // One- and two-byte values are sign- or zero-extended by withSign: the bytes FF FF give -1
        // signed and 65535 unsigned.
        return withSign ? static_cast<int8_t>(p[0]) : p[0];
    case 2:
        return withSign ? static_cast<int16_t>(ReadU16(p)) : ReadU16(p);
    case 4:
        // Four bytes are always taken as signed, so FF FF FF FF gives -1 for both GetInt and
        // GetUInt.
        return static_cast<int32_t>(ReadU32(p));
    default:
        // Any other length gives 0.
        return 0;
    }
}

}  // namespace

std::wstring CDicomTag::GetValueVR() const
{
    // Only a stored UN defers to the dictionary; any other stored VR, including an empty one, is
    // returned as it is.
    if (vr.vr != L"UN")
        return vr.vr;
    const std::wstring known =
        element == 0 ? L"UL" : DataDictionary().GetVR(CDicomDictionary::FoldGroup(group), element);
    // A tag the dictionary does not know stays UN.
    return known.empty() ? vr.vr : known;
}

int32_t CDicomTag::GetInt() const
{
    // A value whose VR reads as an integer, or an element with no VR at all, is read as a binary
    // integer; everything else goes through the IS/DS text path.
    if (!(CDicomVR::IsInteger(GetValueVR()) || GetEffectiveVR().empty()))
        return GetIntFromText();
    return ReadBinaryInteger(*this, true);
}

int32_t CDicomTag::GetUInt() const
{
    // The text path is the same as GetInt's, so only the binary reading differs.
    if (!(CDicomVR::IsInteger(GetValueVR()) || GetEffectiveVR().empty()))
        return GetIntFromText();
    return ReadBinaryInteger(*this, false);
}

double CDicomTag::GetDouble() const
{
    // Only the first value of a float VR is read, and only when the length is exactly 4 or 8
    // bytes; everything else gives 0.0.
    if (!CDicomVR::IsFloat(GetValueVR()) || value.bytes == nullptr || value.IsUndefinedLength())
        return 0.0;
    switch (GetLength()) {
    case 4:
        return ReadF32(value.bytes);
    case 8:
        return ReadF64(value.bytes);
    default:
        return 0.0;
    }
}

int32_t CDicomTag::GetIntFromText() const
{
    const std::wstring valueVR = GetValueVR();
    const bool isIS = valueVR == L"IS";
    // Only IS and DS (by GetValueVR) hold numbers as text; any other VR gives 0.
    if (!isIS && valueVR != L"DS")
        return 0;
    CBlock copy(GetValueCopy());
    if (!copy)
        return 0;
    // DS is truncated toward zero: "-2.7" gives -2.
    return isIS ? ParseIntText(copy.get()) : TruncateToInt32(ParseDecimalText(copy.get()));
}

double CDicomTag::GetDoubleFromText() const
{
    if (GetValueVR() != L"DS")
        return 0.0;
    CBlock copy(GetValueCopy());
    // A failed copy gives 0.0.
    return copy ? ParseDecimalText(copy.get()) : 0.0;
}

void CDicomTag::StoreTextValue(const std::wstring& valueText, const std::wstring& charset)
{
    std::wstring text = Trim(valueText);
    // Text that is all whitespace is kept untrimmed, so "  " is still stored rather than dropped.
    if (text.empty())
        text = valueText;
    CBlock bytes(EncodeText(text, charset));
    // VR and name are looked up before StoreValue, because the choice of length field and the
    // padding both read the VR.
    LookupVR();
    LookupName();
    // strlen stops at the first NUL of the encoding; a failed encoding counts as length 0.
    const size_t length = bytes ? std::strlen(bytes.get()) : 0;
    if (length != 0 && length <= UINT32_MAX)
        StoreValue(bytes.get(), static_cast<uint32_t>(length));
    else
        PadToEvenLength();
}

CDicomTag::CDicomTag(uint16_t group_, uint16_t element_, const std::wstring& valueText,
                     const std::wstring& charset)
{
    group = group_;
    element = element_;
    // No VR is passed here, so the dictionary VR found inside StoreTextValue governs the encoding
    // and padding.
    StoreTextValue(valueText, charset);
}

CDicomTag::CDicomTag(uint16_t group_, uint16_t element_, const std::wstring& vrText,
                     const std::wstring& valueText, const std::wstring& charset)
{
    // Text VRs are stored with the dictionary VR, then the given VR replaces it; the padding
    // already done followed the dictionary VR.
    if (CDicomVR::IsText(vrText)) {
        group = group_;
        element = element_;
        StoreTextValue(valueText, charset);
        SetVR(vrText);
        return;
    }
    // One number, scanned from the text and clamped to the type's range.
    unsigned char bytes[8];
    // The sizes 2, 4 and 8 are all even, so the padding in StoreValue adds nothing for these
    // numbers.
    uint32_t size = 0;
    if (vrText == L"FL" || vrText == L"OF") {
        const float v = ToFloat(ScanDouble(valueText));
        std::memcpy(bytes, &v, size = 4);
    } else if (vrText == L"FD") {
        const double v = ScanDouble(valueText);
        std::memcpy(bytes, &v, size = 8);
    } else if (vrText == L"SL") {
        // The scanned number is clamped to the type's range first: "70000" stored as US gives
        // 65535, "-5" as UL gives 0, and text with no number gives 0.
        const auto v = static_cast<int32_t>(ScanInteger(valueText, INT32_MIN, INT32_MAX));
        std::memcpy(bytes, &v, size = 4);
    } else if (vrText == L"SS") {
        const auto v = static_cast<int16_t>(ScanInteger(valueText, INT16_MIN, INT16_MAX));
        std::memcpy(bytes, &v, size = 2);
    } else if (vrText == L"UL") {
        const auto v = static_cast<uint32_t>(ScanInteger(valueText, 0, UINT32_MAX));
        std::memcpy(bytes, &v, size = 4);
    } else if (vrText == L"US") {
        const auto v = static_cast<uint16_t>(ScanInteger(valueText, 0, UINT16_MAX));
        std::memcpy(bytes, &v, size = 2);
    } else {
        // The element keeps tag (0000,0000), no name and no value.
        return;  // AT, OB, OW, SQ: the empty element
    }
    group = group_;
    element = element_;
    // The lookups run before StoreValue so the length field is chosen with a VR in place; SetVR
    // then replaces the dictionary VR with the one given.
    LookupVR();
    LookupName();
    StoreValue(bytes, size);
    SetVR(vrText);
}
