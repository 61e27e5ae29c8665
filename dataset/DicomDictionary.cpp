#include "dataset/DicomDictionary.h"

#include <cstring>

namespace {

// The table's bytes are ASCII plus the micro sign 0xB5, which map to the same
// code points in Latin-1 and Windows-1252, so a plain widening is exact here.
std::wstring WidenTableText(const char* text, size_t capacity)
{
    std::wstring result;
    for (size_t i = 0; i < capacity && text[i] != '\0'; ++i)
        result.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    return result;
}

}  // namespace

CDicomDictionary::CDicomDictionary() = default;

CDicomDictionary::~CDicomDictionary() = default;

void CDicomDictionary::Build(const DictionaryRow* rows, size_t count)
{
    map.clear();
    table = rows;
    rowCount = count;
    for (size_t i = 0; i < count; ++i)
        map.emplace(MakeKey(rows[i].group, rows[i].element), rows[i]);  // first row of a key wins
}

const DictionaryRow* CDicomDictionary::FindRow(uint16_t group, uint16_t element) const
{
    const auto found = map.find(MakeKey(group, element));
    return found == map.end() ? nullptr : &found->second;
}

std::wstring CDicomDictionary::GetVR(uint16_t group, uint16_t element) const
{
    const DictionaryRow* row = FindRow(group, element);
    return row == nullptr ? std::wstring() : WidenTableText(row->vr[0], sizeof row->vr[0]);
}

std::wstring CDicomDictionary::GetName(uint16_t group, uint16_t element) const
{
    const DictionaryRow* row = FindRow(group, element);
    return row == nullptr ? std::wstring() : WidenTableText(row->name, sizeof row->name);
}

uint16_t CDicomDictionary::FoldGroup(uint16_t group)
{
    if ((group & 0xFF00) == 0x5400)
        return 0x5400;
    // Overlay groups repeat in the even groups 6000-601E; odd groups are private.
    if (group >= 0x6000 && group <= 0x601E && (group & 1) == 0)
        return 0x6000;
    return group;
}

CDicomDictionary& DataDictionary()
{
    // Built on first use (thread-safe), so any static initialiser may call it.
    static CDicomDictionary dictionary;
    static const bool built = [] {
        dictionary.Build(DictionaryTable, DictionaryTableRowCount);
        return true;
    }();
    (void)built;
    return dictionary;
}

void BuildDictionaryMap()
{
    DataDictionary();
}
