/*
 * Guesses a value representation from value bytes and tests VR text against fixed lists of VR
 * names. GuessFromValue picks a branch from the length and form, sends lengths 1, 2, 4 and 8 to
 * GuessShortValue and other short values to GuessText, and stores the result in guessedVR.
 * GuessShortValue asks the owner's ReadInteger for the sign of a binary value. That call reads
 * only when the owner's vr is empty or an integer VR, so the guess depends on that state. The Is*
 * tests upper-case their argument first, except IsText; IsLongLengthVR compares the letters
 * exactly.
 */
#include "dataset/DicomVR.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <initializer_list>

namespace {

// Works on its own copy, upper-casing each character with towupper in the current locale.
std::wstring Upper(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return text;
}

// Compared in place: these tests run for every element read or written, and a comparison through the
// library measures each literal first.
bool OneOf(const std::wstring& text, std::initializer_list<const wchar_t*> list)
{
    for (const wchar_t* item : list) {
        // Walks while both strings agree; a match needs text and literal to end together. For
        // example, "FD" against "FL" stops at i = 1, and against "FD" it reaches i = 2 with
        // item[2] at the terminator.
        std::size_t i = 0;
        while (i < text.size() && item[i] != L'\0' && item[i] == text[i])
            ++i;
        if (i == text.size() && item[i] == L'\0')
            return true;
    }
    return false;
}

// Bytes below 0x20 or above 0xC0 count as non-printable, so 0x7F to 0xC0 pass as printable.
bool IsNonPrintable(unsigned char b) { return b < 0x20 || b > 0xC0; }
bool IsDigit(unsigned char b) { return b >= '0' && b <= '9'; }
bool IsDigitOrSpace(unsigned char b) { return IsDigit(b) || b == ' '; }

bool AnyNonPrintable(const unsigned char* bytes, uint32_t length)
{
    return std::any_of(bytes, bytes + length, IsNonPrintable);
}

bool AllDigitsOrSpaces(const unsigned char* bytes, uint32_t length)
{
    return std::all_of(bytes, bytes + length, IsDigitOrSpace);
}

// Decimal number of bytes [from, to) clipped to the value, read like atoi:
// leading spaces skipped, stopping at the first non-digit; no digit gives 0.
int ReadDecimal(const unsigned char* bytes, uint32_t length, uint32_t from, uint32_t to)
{
    // Clipping lets a slice run past a short value. With length 5, the slice from 4 to 6 reads
    // only byte 4.
    to = std::min(to, length);
    uint32_t i = from;
    while (i < to && bytes[i] == ' ')
        ++i;
    int result = 0;
    for (; i < to && IsDigit(bytes[i]); ++i)
        result = result * 10 + (bytes[i] - '0');
    return result;
}

const wchar_t* GuessShortValue(const CDicomVR& owner, const unsigned char* bytes, uint32_t length)
{
    if (length == 1)
        return L"CS";
    // Eight bytes: binary gives FD, and letters give CS. Digits with spaces give IS. Only eight
    // plain digits are tried as a date.
    if (length == 8) {
        if (AnyNonPrintable(bytes, length))
            return L"FD";
        if (!AllDigitsOrSpaces(bytes, length))
            return L"CS";
        if (std::find(bytes, bytes + length, ' ') != bytes + length)
            return L"IS";
        const int year = ReadDecimal(bytes, length, 0, 4);
        const int month = ReadDecimal(bytes, length, 4, 6);
        const int day = ReadDecimal(bytes, length, 6, 8);
        // The year must lie in 1900 to 2099, but month and day have only upper bounds, so month 00
        // and day 00 still give DA.
        return (year >= 1900 && year <= 2099 && month <= 12 && day <= 31) ? L"DA" : L"CS";
    }
    if (length == 4) {
        // Three digits or spaces followed by D, W, M or Y in either case give AS.
        const unsigned char last = static_cast<unsigned char>(std::toupper(bytes[3]));
        if (AllDigitsOrSpaces(bytes, 3) && (last == 'D' || last == 'W' || last == 'M' || last == 'Y'))
            return L"AS";
    }
    // Only lengths 2 and 4 reach here with binary bytes. Bytes FF FF give -1 and so SS, unless the
    // owner's vr is a non-integer VR, where ReadInteger gives 0 and the guess is unsigned.
    if (AnyNonPrintable(bytes, length)) {
        const bool negative = owner.ReadInteger(bytes, length) < 0;
        if (length == 2)
            return negative ? L"SS" : L"US";
        return negative ? L"SL" : L"UL";
    }
    return AllDigitsOrSpaces(bytes, length) ? L"IS" : L"CS";
}

const wchar_t* GuessText(const unsigned char* bytes, uint32_t length)
{
    if (std::all_of(bytes, bytes + length, [](unsigned char b) { return b == ' '; }))
        return L"CS";
    // Digits alone are tried as a time, with the slices clipped to the value. "123" reads hours
    // 12, minutes 3 and seconds 0, giving TM.
    if (AllDigitsOrSpaces(bytes, length)) {
        const int hours = ReadDecimal(bytes, length, 0, 2);
        const int minutes = ReadDecimal(bytes, length, 2, 4);
        const int seconds = ReadDecimal(bytes, length, 4, 6);
        if (hours <= 24 && minutes <= 60 && seconds <= 60)
            return L"TM";
    }
    uint32_t counts[256] = {};
    for (uint32_t i = 0; i < length; ++i)
        ++counts[bytes[i]];
    if (counts['^'] != 0)
        return L"PN";
    // Any byte from 0x41 to 0xBF other than E, e and backslash marks free text: CS up to 16 bytes,
    // LO beyond. Colons and dots lie below this range, so they reach the later tests.
    for (unsigned b = 0x41; b <= 0xBF; ++b)
        if (counts[b] != 0 && b != 'E' && b != '\\' && b != 'e')
            return length <= 16 ? L"CS" : L"LO";
    // Exactly two colons give TM when they sit at offsets 2 and 5, else SH.
    if (counts[':'] == 2)
        return (length > 5 && bytes[2] == ':' && bytes[5] == ':') ? L"TM" : L"SH";
    const bool backslash = counts['\\'] != 0;
    // Two dots with a backslash read as multi-valued DS; without one, dots at offsets 4 and 7 give
    // DT.
    if (counts['.'] == 2) {
        if (backslash)
            return L"DS";
        return (length > 7 && bytes[4] == '.' && bytes[7] == '.') ? L"DT" : L"SH";
    }
    // Three or more dots with no exponent, sign or backslash give UI.
    if (counts['.'] >= 3 && !backslash && counts['E'] == 0 && counts['e'] == 0 && counts['+'] == 0 &&
        counts['-'] == 0)
        return L"UI";
    if (counts['.'] != 0)
        return L"DS";
    if (backslash)
        return L"CS";
    return L"IS";
}

}  // namespace

bool CDicomVR::GuessFromValue(const unsigned char* bytes, uint32_t length, bool longForm)
{
    const wchar_t* guess = L"CS";
    // An undefined length never has bytes: test it first so it still reads as a sequence.
    if (length == 0xFFFFFFFFu)
        guess = L"SQ";
    else if (bytes == nullptr || length == 0)
        guess = L"CS";
    else if (longForm)
        guess = AnyNonPrintable(bytes, length) ? L"OB" : L"UT";
    else if (length > 64)
        guess = length < 1024 ? L"ST" : (length < 10240 ? L"LT" : L"CS");
    else if (length == 1 || length == 2 || length == 4 || length == 8)
        guess = GuessShortValue(*this, bytes, length);
    else
        guess = GuessText(bytes, length);
    // Overwritten on every call, whatever it held.
    guessedVR = guess;
    return true;
}

int32_t CDicomVR::ReadInteger(const unsigned char* bytes, uint32_t length) const
{
    // Reads only when vr is empty or an integer VR; any other VR, a null pointer, or a length
    // other than 1, 2 or 4 gives 0.
    if (bytes == nullptr || !(vr.empty() || IsInteger(vr)))
        return 0;
    switch (length) {
    case 1:
        return static_cast<int8_t>(bytes[0]);
    case 2:
        // Little-endian and sign-extended: bytes FE FF make 0xFFFE, which gives -2.
        return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
    case 4:
        return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
                                    (static_cast<uint32_t>(bytes[2]) << 16) |
                                    (static_cast<uint32_t>(bytes[3]) << 24));
    default:
        return 0;
    }
}

bool CDicomVR::IsText(std::wstring vr)
{
    // Not upper-cased, so lower-case "fd" counts as text here.
    return !OneOf(vr, {L"AT", L"OF", L"FL", L"FD", L"SL", L"SS", L"UL", L"US", L"OB", L"OW", L"SQ"});
}

bool CDicomVR::IsNumeric(std::wstring vr)
{
    return OneOf(Upper(std::move(vr)), {L"SS", L"US", L"SL", L"UL", L"FL", L"FD", L"OF", L"IS", L"DS"});
}

bool CDicomVR::IsFloat(std::wstring vr) { return OneOf(Upper(std::move(vr)), {L"FL", L"OF", L"FD"}); }
bool CDicomVR::IsFloat32(std::wstring vr) { return OneOf(Upper(std::move(vr)), {L"FL", L"OF"}); }
bool CDicomVR::IsFD(std::wstring vr) { return Upper(std::move(vr)) == L"FD"; }
bool CDicomVR::IsInteger(std::wstring vr) { return OneOf(Upper(std::move(vr)), {L"SS", L"US", L"SL", L"UL"}); }
bool CDicomVR::IsInteger16(std::wstring vr) { return OneOf(Upper(std::move(vr)), {L"SS", L"US"}); }
bool CDicomVR::IsInteger32(std::wstring vr) { return OneOf(Upper(std::move(vr)), {L"SL", L"UL"}); }
bool CDicomVR::IsIS(std::wstring vr) { return Upper(std::move(vr)) == L"IS"; }
bool CDicomVR::IsDS(std::wstring vr) { return Upper(std::move(vr)) == L"DS"; }
bool CDicomVR::IsAT(std::wstring vr) { return Upper(std::move(vr)) == L"AT"; }
bool CDicomVR::IsDA(std::wstring vr) { return Upper(std::move(vr)) == L"DA"; }
bool CDicomVR::IsTM(std::wstring vr) { return Upper(std::move(vr)) == L"TM"; }
bool CDicomVR::IsPN(std::wstring vr) { return Upper(std::move(vr)) == L"PN"; }

bool IsLongLengthVR(const std::wstring& vr)
{
    // OB, OW, OF, SQ, UN, UC and UT; UR, OD, OL, OV, SV and UV also carry a 32-bit length in explicit
    // VR. Asked for every element read or written, so by its letters.
    if (vr.empty())
        return true;
    if (vr.size() != 2)
        return false;
    const wchar_t second = vr[1];
    switch (vr[0]) {
    case L'O':
        return second == L'B' || second == L'W' || second == L'F' || second == L'D' || second == L'L' ||
               second == L'V';
    case L'S':
        return second == L'Q' || second == L'V';
    case L'U':
        return second == L'N' || second == L'C' || second == L'T' || second == L'R' || second == L'V';
    default:
        return false;
    }
}
