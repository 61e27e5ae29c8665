#pragma once
// Segmented palette colour lookup tables: the discrete, linear and indirect
// segments of (0028,1221)-(0028,1223) expanded into a plain table.

#include <cstdint>
#include <vector>

// Expands segment data of `length` bytes (little endian 16-bit units when
// bitsPerEntry is 16, single bytes when it is 8) into exactly `entries`
// values: a shorter expansion repeats its last value, a longer one is cut.
// Indirect segments give their offset in units from the start of the data.
// Empty for data that does not expand: an unknown opcode, a linear or
// indirect first segment, a reference outside the data, nesting or work
// beyond any sensible table (crafted loops), or no value at all.
std::vector<uint16_t> ExpandSegmentedTable(const uint8_t* data, uint64_t length, int bitsPerEntry, uint32_t entries);
