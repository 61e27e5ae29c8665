/*
 * Turns the fields of parameter-file rows into data elements, and gives the texts that explain why
 * a row is refused. Group and element fields are read by ReadHexField and numbers by
 * ReadDecimalField. MakeValueElement builds an element from a row's VR field and
 * MakeDictionaryValueElement from the dictionary's VR; both check the code against the IsTextVR
 * and IsNumberVR lists and return null when no value fits. Each wide character of a field stands
 * for one byte of the file, and FieldBytes turns it back into that byte for notes and raw values.
 */
#include "cli/ParameterElements.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwctype>

#include "dataset/DicomTag.h"
#include "dataset/TagArray.h"
#include "pixeldata/DicomFile.h"

namespace {

bool IsOneOf(const std::wstring& code, std::initializer_list<const wchar_t*> codes)
{
    for (const wchar_t* c : codes)
        if (code == c)
            return true;
    return false;
}

bool IsTextVR(const std::wstring& code)
{
    return IsOneOf(code, {L"AE", L"AS", L"CS", L"DA", L"DS", L"DT", L"IS", L"LO", L"LT", L"PN", L"SH", L"ST",
                          L"TM", L"UC", L"UI", L"UR", L"UT"});
}

bool IsNumberVR(const std::wstring& code)
{
    return IsOneOf(code, {L"FL", L"OF", L"FD", L"SL", L"SS", L"UL", L"US"});
}

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Text whose characters are the bytes of the parameter file.
std::unique_ptr<CDicomTag> MakeRawTextElement(uint16_t group, uint16_t element, const std::wstring& vr,
                                              const std::wstring& value)
{
    // The element starts as built from group and element alone; the row's VR replaces that one
    // only when it is given, which is why MakeDictionaryValueElement passes an empty one.
    auto tag = std::make_unique<CDicomTag>(group, element);
    if (!vr.empty())
        tag->SetVR(vr);
    // The value's bytes are stored with no character-set coding, and an empty value leaves the
    // element without one.
    const std::string bytes = FieldBytes(value);
    if (!bytes.empty())
        tag->ReplaceValueBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return tag;
}

// Past the leading blanks and the sign of a number field; true for a minus sign.
bool SkipBlanksAndSign(const std::wstring& field, std::size_t& i)
{
    // The caller goes on from i past the sign: for "  -12", i ends at 3 and the result is true.
    while (i < field.size() && std::iswspace(static_cast<wint_t>(field[i])))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == L'+' || field[i] == L'-'))
        negative = field[i++] == L'-';
    return negative;
}

}  // namespace

int32_t ReadDecimalField(const std::wstring& field)
{
    std::size_t i = 0;
    const bool negative = SkipBlanksAndSign(field, i);
    long long value = 0;
    // Capping each step at INT_MAX + 1 keeps a long run of digits from overflowing and leaves room
    // for INT_MIN: "-2147483648" reaches 2147483648 and is negated to INT_MIN, while "99999999999"
    // stops at 2147483648 and clamps to INT_MAX.
    for (; i < field.size() && field[i] >= L'0' && field[i] <= L'9'; ++i)
        value = std::min<long long>(value * 10 + (field[i] - L'0'), 1LL + INT_MAX);
    return static_cast<int32_t>(std::clamp<long long>(negative ? -value : value, INT_MIN, INT_MAX));
}

bool ReadHexField(const std::wstring& field, uint16_t& value)
{
    std::size_t i = 0;
    const bool negative = SkipBlanksAndSign(field, i);
    // The "0x" is skipped only when a hex digit follows it, so "0x" alone reads as 0 and stops at
    // the "x", and "0xG" also gives 0.
    if (i + 2 < field.size() && field[i] == L'0' && (field[i + 1] == L'x' || field[i + 1] == L'X') &&
        HexDigit(field[i + 2]) >= 0)
        i += 2;
    if (i >= field.size() || HexDigit(field[i]) < 0)
        return false;
    // As strtoul: a number beyond its range stands as the largest one.
    unsigned long long number = 0;
    bool saturated = false;
    for (; i < field.size() && HexDigit(field[i]) >= 0; ++i) {
        // Above ~0ull >> 4 the next multiply by 16 would drop high bits, so the result becomes all
        // ones and is cut to 0xFFFF, however many digits follow.
        if (number > (~0ull >> 4))
            saturated = true;
        number = number * 16 + static_cast<unsigned>(HexDigit(field[i]));
    }
    if (saturated)
        number = ~0ull;
    else if (negative)
        number = 0 - number;
    // Only the low 16 bits are kept: "12345" gives 0x2345, and "-1" wraps to 0xFFFF.
    value = static_cast<uint16_t>(number);
    return true;
}

std::wstring JoinFields(const std::vector<std::wstring>& row, std::size_t first)
{
    std::wstring joined;
    // Rows are split at blanks, so a value that held single spaces comes back as it was, while a
    // run of blanks or a tab comes back as one space.
    for (std::size_t i = first; i < row.size(); ++i) {
        if (i > first)
            joined.push_back(L' ');
        joined += row[i];
    }
    return joined;
}

std::unique_ptr<CDicomTag> MakeEmptyElement(uint16_t group, uint16_t element)
{
    return std::make_unique<CDicomTag>(group, element);
}

std::unique_ptr<CDicomTag> MakeValueElement(uint16_t group, uint16_t element, const std::wstring& vrField,
                                            const std::wstring& value, const std::wstring& charset)
{
    // A field of any other length is refused before its case is changed; "us" passes and becomes
    // "US".
    if (vrField.size() != 2)
        return nullptr;
    std::wstring code = vrField;
    for (wchar_t& c : code)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    // A code outside these would be written as a VR no reader knows, or with a value it cannot hold.
    if (IsNumberVR(code))
        return std::make_unique<CDicomTag>(group, element, code, value, std::wstring());
    if (!IsTextVR(code))
        return nullptr;
    // Without a character set the text keeps the parameter file's bytes; with one, the constructor
    // codes the text through that set.
    if (charset.empty())
        return MakeRawTextElement(group, element, code, value);
    return std::make_unique<CDicomTag>(group, element, code, value, charset);
}

std::unique_ptr<CDicomTag> MakeDictionaryValueElement(uint16_t group, uint16_t element, const std::wstring& value)
{
    // The probe exists only to read this tag's dictionary VR; an unknown tag gives an empty code.
    const CDicomTag probe(group, element);
    const std::wstring& code = probe.vr.vr;
    if (IsNumberVR(code))
        return std::make_unique<CDicomTag>(group, element, code, value, std::wstring());
    // No dictionary entry: the text is stored as it is, as for any text VR.
    if (code.empty() || IsTextVR(code))
        return MakeRawTextElement(group, element, std::wstring(), value);
    // Any other dictionary VR takes no value from a row; DictionaryVrReason gives the note for
    // this case.
    return nullptr;
}

std::string FieldBytes(const std::wstring& field)
{
    std::string bytes;
    bytes.reserve(field.size());
    // Each character keeps only its low byte, which undoes ReadParameterFile's widening of each
    // byte to a character.
    for (wchar_t c : field)
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    return bytes;
}

std::string TagText(uint16_t group, uint16_t element)
{
    char text[16];
    // Sixteen bytes hold the eleven characters of "(gggg,eeee)" and the terminator; "%04X" pads,
    // so 0x10 and 0x10 give "(0010,0010)".
    std::snprintf(text, sizeof text, "(%04X,%04X)", group, element);
    return text;
}

std::string UnreadableTagReason(const std::wstring& groupField)
{
    // This reads the four characters from `from` on; it is called only after the size has been
    // checked to be 11, so positions 1..4 and 6..9 exist.
    const auto hexAt = [&](std::size_t from) {
        for (std::size_t i = from; i < from + 4; ++i)
            if (HexDigit(groupField[i]) < 0)
                return false;
        return true;
    };
    // For "(0010,0010)", substr(1,4) and substr(6,4) take "0010" and "0010", the two fields the
    // note shows.
    if (groupField.size() == 11 && groupField[0] == L'(' && groupField[5] == L',' && groupField[10] == L')' &&
        hexAt(1) && hexAt(6)) {
        const std::string tag = FieldBytes(groupField);
        return tag + " is one field; the group and the element are written as two: " + tag.substr(1, 4) + " " +
               tag.substr(6, 4);
    }
    return "it gives no group and element as two hexadecimal fields";
}

std::string StructureTagReason(uint16_t group, uint16_t element)
{
    // Group FFFE is tested first, so (FFFE,0000) is named as an item tag, not as a group length.
    if (group == 0xFFFE)
        return "it names " + TagText(group, element) + ", an item or delimiter tag";
    if (element == 0x0000)
        return "it names " + TagText(group, element) + ", a group length";
    // The file meta group's copies of the SOP UIDs are written from the data set's own.
    if (group == 0x0002 && (element == 0x0002 || element == 0x0003))
        return "it names " + TagText(group, element) + ", which follows " +
               TagText(0x0008, element == 0x0002 ? 0x0016 : 0x0018) + "; set that instead";
    return {};
}

std::string AnonymiseTagReason(uint16_t group, uint16_t element)
{
    // Labelling the pixel data as another coding would make readers misread it.
    if (group == 0x0002 && element == 0x0010)
        return "it names (0002,0010), the transfer syntax, which follows the coding of the pixel data as written "
               "(\"-m\" codes files anew)";
    // Every tag other than (0002,0010) falls back to the structure rules, so an anonymising row is
    // refused for each reason StructureTagReason gives and for this one more.
    return StructureTagReason(group, element);
}

std::string UnwrittenTransferSyntaxReason(const CDicomTag& syntax)
{
    // Another VR pads the value with a space, and the writer then takes it for no syntax it knows.
    if (syntax.vr.vr != L"UI")
        return "(0002,0010) takes the VR UI, not " + FieldBytes(syntax.vr.vr);
    const std::string uid = syntax.GetUnpaddedBytes();
    if (uid.empty())
        return "(0002,0010) without a value names no transfer syntax (\"r 0002 0010\" makes a NEMA2 data set)";
    // This syntax is tested before WritesTransferSyntax so that its note can say why it is not
    // written.
    if (uid == "1.2.840.10008.1.2.1.99")
        return "\"" + uid + "\" names a deflated data set, which this program reads but does not write";
    if (!CDicomFile::WritesTransferSyntax(uid))
        return "\"" + uid + "\" is not a transfer syntax this program writes its files in";
    return {};
}

std::string UnusableVrReason(const std::wstring& vrField)
{
    return "the VR \"" + FieldBytes(vrField) + "\" takes no value from a parameter file";
}

std::string DictionaryVrReason(uint16_t group, uint16_t element)
{
    const CDicomTag probe(group, element);
    return "the dictionary's VR " + FieldBytes(probe.vr.vr) + " of " + TagText(group, element) +
           " takes no value from a parameter file";
}

SopUidRows SopUidsChangedByRows(std::initializer_list<const CTagArray*> sets)
{
    // named(e) is true when any set that is not null holds (0008,e); null entries are skipped.
    const auto named = [&](uint16_t element) {
        return std::any_of(sets.begin(), sets.end(),
                           [&](const CTagArray* set) { return set != nullptr && set->FindTag(0x0008, element); });
    };
    return {named(0x0016), named(0x0018)};
}
