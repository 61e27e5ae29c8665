#pragma once
// The elements that parameter-file rows describe (anonymise and modify): group and element fields, VR
// fields and values turned into data elements.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class CDicomTag;
class CTagArray;

// A group or element field read as the C runtime's "%hx" reads it: an optional sign, an optional "0x",
// hexadecimal digits up to the first other character, the result taken to 16 bits. False when the
// field holds no hexadecimal digit there (such a row means nothing).
bool ReadHexField(const std::wstring& field, uint16_t& value);

// A field read as the C runtime's string-to-int conversion reads it: an optional sign, decimal digits up
// to the first other character, 0 without any; a number beyond the 32-bit range stays at its end.
int32_t ReadDecimalField(const std::wstring& field);

// The fields from `first` on, joined by one space.
std::wstring JoinFields(const std::vector<std::wstring>& row, std::size_t first);

// An element with no value and the dictionary's VR.
std::unique_ptr<CDicomTag> MakeEmptyElement(uint16_t group, uint16_t element);

// An element of the VR written in the row (any case) with the value: a number for FL, OF, FD, SL, SS,
// UL and US, text for the text VRs. Text with no character set keeps the bytes of the parameter file;
// with one it is encoded through it. Null for a VR that is not two characters, for AT, SQ, OB and OW,
// and for a code no text or single number can be written in.
std::unique_ptr<CDicomTag> MakeValueElement(uint16_t group, uint16_t element, const std::wstring& vrField,
                                            const std::wstring& value, const std::wstring& charset);

// An element of the dictionary's VR with the value (a number when that VR is a binary number); null
// when the dictionary gives a VR no such value fits (AT, SQ, OB, OW and the other binary VRs).
std::unique_ptr<CDicomTag> MakeDictionaryValueElement(uint16_t group, uint16_t element, const std::wstring& value);

// The field's characters as the bytes of the parameter file they were read from.
std::string FieldBytes(const std::wstring& field);

// "(gggg,eeee)", as notes name an element.
std::string TagText(uint16_t group, uint16_t element);

// Why the group and element fields of a row give no element. A tag written as one field, "(0010,0010)",
// is no form of the rows: the note shows the two fields it stands for.
std::string UnreadableTagReason(const std::wstring& groupField);

// Why an element named by a row is never set: items and delimiters are structure, group lengths follow
// the elements, and the meta group's SOP Class and Instance UIDs follow the data set's. Empty for every
// other element.
std::string StructureTagReason(uint16_t group, uint16_t element);

// Why an anonymising row of the element is ignored: StructureTagReason's, and the transfer syntax
// (0002,0010), which names the coding the pixel data is written in, and anonymising keeps that coding.
std::string AnonymiseTagReason(uint16_t group, uint16_t element);

// Why a row that gives a file the transfer syntax `syntax` (an element (0002,0010) built from the row)
// gives nothing: a file's bytes are written as its transfer syntax names them, so it must be a UI value
// naming a syntax this program writes (CDicomFile::WritesTransferSyntax). Empty when it does.
std::string UnwrittenTransferSyntaxReason(const CDicomTag& syntax);

// Why a row with a VR field gives no element (MakeValueElement gave none).
std::string UnusableVrReason(const std::wstring& vrField);

// Why a row with a value but no VR gives no element (MakeDictionaryValueElement gave none).
std::string DictionaryVrReason(uint16_t group, uint16_t element);

// Which of the SOP Class and Instance UIDs, (0008,0016) and (0008,0018), the rows of these sets (null
// for none) change: a file whose value they empty or remove loses its meta group copy too, so the
// original identity is not kept.
struct SopUidRows {
    bool classChanged = false;
    bool instanceChanged = false;
};
SopUidRows SopUidsChangedByRows(std::initializer_list<const CTagArray*> sets);
