#pragma once
// Byte order of element values: which VRs are swapped in big-endian data sets
// and in what units, shared by the reader and the writer so both agree.

#include <cstddef>
#include <cstdint>
#include <string>

// Size of the unit a value of this VR is swapped in for big endian: 2, 4 or 8,
// or 0 for values kept as they are (texts, OB, UN, an empty VR). Pixel data
// follows its VR like any value: OW is a run of 16-bit words whatever Bits
// Allocated says, so a 32-bit sample is two words, each swapped on its own
// (the order other readers and writers of big-endian files use).
int ByteSwapUnit(const std::wstring& vr);

// Reverses the bytes of every whole unit of the block; bytes after the last
// whole unit stay as they are.
void SwapBytesInUnits(uint8_t* bytes, size_t length, int unit);

// 16- and 32-bit numbers in either byte order.
inline uint16_t ReadUInt16(const uint8_t* p, bool little)
{
    return little ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ReadUInt32(const uint8_t* p, bool little)
{
    return little ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24))
                  : ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

inline void StoreUInt16(uint8_t* p, uint16_t v, bool little)
{
    if (little) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
    else { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
}

inline void StoreUInt32(uint8_t* p, uint32_t v, bool little)
{
    if (little) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }
    else { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }
}
