#include "dataset/DicomDictionary.h"

#include <algorithm>
#include <cstring>

namespace {

// Order of the index: group, then element.
uint32_t SortKey(uint16_t group, uint16_t element)
{
    return static_cast<uint32_t>(group) << 16 | element;
}

uint32_t SortKey(const DictionaryRow* row)
{
    return SortKey(row->group, row->element);
}

// The table's bytes are ASCII plus the micro sign 0xB5, which map to the same
// code points in Latin-1 and Windows-1252, so a plain widening is exact here.
std::wstring WidenTableText(const char* text, size_t capacity)
{
    // Measured first: one allocation for the text, looked up for every element made.
    size_t length = 0;
    while (length < capacity && text[length] != '\0')
        ++length;
    std::wstring result(length, L'\0');
    for (size_t i = 0; i < length; ++i)
        result[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return result;
}

}  // namespace

CDicomDictionary::CDicomDictionary() = default;

CDicomDictionary::~CDicomDictionary() = default;

void CDicomDictionary::Build(const DictionaryRow* rows, size_t count)
{
    table = rows;
    rowCount = count;
    index.clear();
    index.reserve(count);
    for (size_t i = 0; i < count; ++i)
        index.push_back(&rows[i]);
    // An insertion sort: stable, so the rows of one tag stay in table order and unique below keeps the
    // first of them, and linear on the generated table, whose rows are in order but for a handful.
    for (size_t i = 1; i < index.size(); ++i)
        for (size_t j = i; j > 0 && SortKey(index[j - 1]) > SortKey(index[j]); --j)
            std::swap(index[j - 1], index[j]);
    const auto same = [](const DictionaryRow* a, const DictionaryRow* b) { return SortKey(a) == SortKey(b); };
    index.erase(std::unique(index.begin(), index.end(), same), index.end());
}

const DictionaryRow* CDicomDictionary::FindRow(uint16_t group, uint16_t element) const
{
    const uint32_t key = SortKey(group, element);
    const auto found = std::lower_bound(index.begin(), index.end(), key,
                                        [](const DictionaryRow* row, uint32_t k) { return SortKey(row) < k; });
    return found == index.end() || SortKey(*found) != key ? nullptr : *found;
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

void CDicomDictionary::GetVRAndName(uint16_t group, uint16_t element, std::wstring& vr, std::wstring& name) const
{
    const DictionaryRow* row = FindRow(group, element);
    vr = row == nullptr ? std::wstring() : WidenTableText(row->vr[0], sizeof row->vr[0]);
    name = row == nullptr ? std::wstring() : WidenTableText(row->name, sizeof row->name);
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
