/*
 * Gives the program's image files their mandatory attributes as empty elements, and writes single
 * attributes of a CDicomFile: frame count, instance number, four dates and four times. Every value
 * is text: PutNumber prints the number and hands it to PutText, which builds an element padded to
 * even length and puts it into the data set. GetFileTitle derives a title from the file's path
 * alone and writes no attribute.
 */
#include "pixeldata/AttributeOperations.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "dataset/DicomHeader.h"
#include "pixeldata/DicomFile.h"

namespace {

struct TagId {
    uint16_t group;
    uint16_t element;
};

// Exactly 27 tags, put in this order; a failed put stops AddMandatoryAttributes at that tag.
constexpr TagId kMandatory[] = {
    {0x0008, 0x0005}, {0x0008, 0x0016}, {0x0008, 0x0018}, {0x0008, 0x0020}, {0x0008, 0x0030}, {0x0008, 0x0050},
    {0x0008, 0x0060}, {0x0008, 0x0064}, {0x0008, 0x0070}, {0x0008, 0x0090}, {0x0010, 0x0010}, {0x0010, 0x0020},
    {0x0010, 0x0030}, {0x0010, 0x0040}, {0x0020, 0x000D}, {0x0020, 0x000E}, {0x0020, 0x0010}, {0x0020, 0x0011},
    {0x0020, 0x0020}, {0x0028, 0x0002}, {0x0028, 0x0004}, {0x0028, 0x0010}, {0x0028, 0x0011}, {0x0028, 0x0100},
    {0x0028, 0x0101}, {0x0028, 0x0102}, {0x0028, 0x0103},
};

}  // namespace

bool AddMandatoryAttributes(CDicomHeader* dataSet)
{
    if (!dataSet) return false;
    for (const TagId& id : kMandatory) {
        // An element built from its tag alone, so it carries no value.
        CDicomTag empty(id.group, id.element);
        empty.PadToEvenLength();
        if (!dataSet->PutTag(&empty)) return false;
    }
    return true;
}

namespace {

// Puts a text value (8-bit characters) into the element of that tag.
bool PutText(CDicomHeader* dataSet, uint16_t group, uint16_t element, const char* text)
{
    CDicomTag tag(group, element, text);
    tag.PadToEvenLength();
    return dataSet->PutTag(&tag);
}

bool PutNumber(CDicomHeader* dataSet, uint16_t group, uint16_t element, uint32_t number)
{
    char text[256];
    std::snprintf(text, sizeof text, "%d", int(number));
    return PutText(dataSet, group, element, text);
}

}  // namespace

void CDicomFile::SetNumberOfFrames(uint32_t count)
{
    PutNumber(this, 0x0028, 0x0008, count);
    // The cached frame count takes the argument whether or not the put succeeded, because
    // PutNumber's result is not checked.
    numberOfFrames = int32_t(count);
}

void CDicomFile::SetInstanceNumber(uint32_t number)
{
    PutNumber(this, 0x0020, 0x0013, number);
}

std::string& CDicomFile::GetFileTitle(std::string& title) const
{
    // The extension is searched only after the directory part is cut off, so a dot in a directory
    // name is never taken for one.
    const size_t slash = fullPath.rfind('/');
    title = slash == std::string::npos ? fullPath : fullPath.substr(slash + 1);
    const size_t dot = title.rfind('.');
    // Only the last dot is cut: "/data/ct/scan.01.dcm" gives "scan.01".
    if (dot != std::string::npos) title.erase(dot);
    // A path ending in '/' or a name such as ".dcm" leaves nothing, and the title falls back to
    // "Anonymous".
    if (title.empty()) title = "Anonymous";
    return title;
}

void CDicomFile::SetDates(const char* date)
{
    if (!date) return;
    // The four elements (0008,0020) to (0008,0023) all get the same text. A null date leaves them
    // unchanged.
    for (uint16_t element = 0x0020; element <= 0x0023; ++element) PutText(this, 0x0008, element, date);
}

void CDicomFile::SetTimes(const char* time)
{
    if (!time) return;
    // The same rule covers the four elements (0008,0030) to (0008,0033).
    for (uint16_t element = 0x0030; element <= 0x0033; ++element) PutText(this, 0x0008, element, time);
}
