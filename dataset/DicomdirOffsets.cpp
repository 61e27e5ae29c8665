// Byte offsets that link the directory records of a DICOMDIR, computed from
// the encoded sizes of the elements as the writer will lay them out.

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/TextTrim.h"

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

namespace {

enum class Level { Patient, Study, Series, Other };

Level LevelOf(const std::wstring& type)
{
    std::wstring upper = type;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    if (upper == L"PATIENT")
        return Level::Patient;
    if (upper == L"STUDY")
        return Level::Study;
    if (upper == L"SERIES")
        return Level::Series;
    return Level::Other;
}

// True when a record of level `other` ends the search for the next record of
// a record of level `own` (it belongs to a higher level).
bool EndsLevel(Level own, Level other, bool sameType)
{
    switch (own) {
    case Level::Patient:
        return false;
    case Level::Study:
        return other == Level::Patient;
    case Level::Series:
        return other == Level::Patient || other == Level::Study;
    case Level::Other:
        return !sameType;
    }
    return false;
}

bool IsOneLevelDown(Level own, Level other)
{
    switch (own) {
    case Level::Patient:
        return other == Level::Study;
    case Level::Study:
        return other == Level::Series;
    case Level::Series:
        return other != Level::Patient && other != Level::Study;
    case Level::Other:
        return false;
    }
    return false;
}

void StoreOffset(CDicomTag* tag, uint32_t offset)
{
    if (!tag)
        return;
    const uint8_t bytes[4] = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                              static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)};
    tag->ReplaceValueBytes(bytes, 4);
}

struct Record {
    CDicomTag* next = nullptr;
    uint32_t offset = 0;
    CDicomTag* lower = nullptr;
    std::wstring type;
};

}  // namespace

void CDicomHeader::FixDicomdirOffsets()
{
    CDicomTag* first = nullptr;
    CDicomTag* last = nullptr;
    CDicomTag* records = nullptr;
    uint64_t position = hasPart10Header ? 132 : 0;
    // The last occurrence of each offset element counts.
    for (size_t i = 0; i < GetTagCount(); ++i) {
        CDicomTag* tag = GetTagAt(i);
        if (tag->group == 0x0004 && tag->element == 0x1200)
            first = tag;
        if (tag->group == 0x0004 && tag->element == 0x1202)
            last = tag;
    }
    for (size_t i = 0; i < GetTagCount(); ++i) {
        CDicomTag* tag = GetTagAt(i);
        if (tag->group == 0x0004 && tag->element == 0x1220) {
            records = tag;
            break;
        }
        // Group lengths the writer leaves out take no room.
        if (tag->element == 0x0000 && !writeGroupLengths && tag->group != 0x0002)
            continue;
        position += ElementSize(tag);
    }
    if (!records)
        return;
    // The sequence's own lengths are corrected before its items are measured.
    if (records->GetLength() != 0xFFFFFFFFu)
        EncodedSequenceSize(records);
    position += explicitVR ? 12 : 8;
    const uint32_t firstOffset = static_cast<uint32_t>(position);
    StoreOffset(first, firstOffset);
    StoreOffset(last, firstOffset);

    // One record per item. A record may lack its offset elements (some
    // writers leave out those that are 0); it is still linked to from others.
    std::vector<Record> list;
    uint64_t itemOffset = position;
    for (const auto& child : records->children) {
        CDicomTag* item = child.get();
        if (!item)
            continue;
        Record record;
        record.offset = static_cast<uint32_t>(itemOffset);  // a record starts at its item tag
        for (const auto& grandChild : item->children) {
            CDicomTag* tag = grandChild.get();
            if (!tag || tag->group != 0x0004)
                continue;
            if (tag->element == 0x1400)
                record.next = tag;
            else if (tag->element == 0x1420)
                record.lower = tag;
            else if (tag->element == 0x1430)
                record.type = TrimWhite(tag->GetValueString(L"ISO_IR 100"));
        }
        list.push_back(record);
        itemOffset += ItemLength(item);
    }

    const size_t n = list.size();
    int lastPatient = -1;
    for (size_t m = 0; m < n; ++m) {
        const Level own = LevelOf(list[m].type);
        if (own == Level::Patient)
            lastPatient = static_cast<int>(m);
        uint32_t next = 0;
        for (size_t k = m + 1; k < n; ++k) {
            const bool sameType = list[k].type == list[m].type;
            if (sameType) {
                next = list[k].offset;
                break;
            }
            if (EndsLevel(own, LevelOf(list[k].type), sameType))
                break;
        }
        uint32_t lower = 0;
        for (size_t k = m + 1; k < n; ++k) {
            if (list[k].type == list[m].type)
                continue;
            if (IsOneLevelDown(own, LevelOf(list[k].type)))
                lower = list[k].offset;
            break;
        }
        StoreOffset(list[m].next, next);
        StoreOffset(list[m].lower, lower);
    }
    if (lastPatient >= 0)
        StoreOffset(last, list[static_cast<size_t>(lastPatient)].offset);
}
