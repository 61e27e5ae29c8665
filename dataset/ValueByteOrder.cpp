/*
 * Maps a VR to the width of the units its big-endian values are byte-swapped in, and reverses the
 * bytes of each whole unit of a block in place.
 */
#include "dataset/ValueByteOrder.h"

#include <utility>

int ByteSwapUnit(const std::wstring& vr)
{
    // AT is a pair of 16-bit numbers, so it swaps like US.
    if (vr == L"OW" || vr == L"SS" || vr == L"US" || vr == L"AT")
        return 2;
    if (vr == L"SL" || vr == L"UL" || vr == L"FL" || vr == L"OF" || vr == L"OL")
        return 4;
    if (vr == L"FD" || vr == L"OD" || vr == L"SV" || vr == L"UV" || vr == L"OV")
        return 8;
    return 0;
}

void SwapBytesInUnits(uint8_t* bytes, size_t length, int unit)
{
    if (!bytes || unit < 2)
        return;
    // A length of 7 in units of 2 gives 6, so the odd last byte is never touched.
    const size_t whole = length - length % static_cast<size_t>(unit);
    if (unit == 2) {
        for (size_t i = 0; i < whole; i += 2)
            std::swap(bytes[i], bytes[i + 1]);
        return;
    }
    for (size_t i = 0; i < whole; i += static_cast<size_t>(unit))
        for (int a = 0, b = unit - 1; a < b; ++a, --b)
            std::swap(bytes[i + a], bytes[i + b]);
}
