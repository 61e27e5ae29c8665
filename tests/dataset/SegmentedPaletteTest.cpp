// Expansion of segmented palette tables: discrete, linear and indirect segments, as
// pydicom expands them, and crafted data that must end in an empty table.

#include "dataset/SegmentedPalette.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> Words(const std::vector<uint16_t>& words)
{
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(uint8_t(w));
        bytes.push_back(uint8_t(w >> 8));
    }
    return bytes;
}

std::vector<uint16_t> Expand(const std::vector<uint16_t>& words, uint32_t entries)
{
    const std::vector<uint8_t> bytes = Words(words);
    return ExpandSegmentedTable(bytes.data(), bytes.size(), 16, entries);
}

TEST(SegmentedPalette, Segments)
{
    const struct {
        const char* name;
        std::vector<uint16_t> data;
        uint32_t entries;
        std::vector<uint16_t> table;
    } cases[] = {
        {"discrete", {0, 3, 7, 8, 9}, 3, {7, 8, 9}},
        // From the last value in equal steps, rounded half to even: 10 + 5 k / 2.
        {"linear", {0, 1, 10, 1, 4, 20}, 5, {10, 12, 15, 18, 20}},
        {"flat linear", {0, 1, 5, 1, 2, 5}, 3, {5, 5, 5}},
        {"falling linear", {0, 1, 100, 1, 2, 0}, 3, {100, 50, 0}},
        // Two segments again from unit 0: 1 2, then the linear one from the last value.
        {"indirect", {0, 2, 1, 2, 1, 2, 4, 2, 2, 0, 0}, 8, {1, 2, 3, 4, 1, 2, 3, 4}},
        {"short data repeats its last value", {0, 2, 1, 2}, 4, {1, 2, 2, 2}},
        {"long data is cut", {0, 4, 1, 2, 3, 4}, 2, {1, 2}},
        {"trailing padding unit", {0, 1, 9, 0}, 1, {9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Expand(c.data, c.entries), c.table);
    }
}

TEST(SegmentedPalette, EightBitUnits)
{
    // Discrete 3 values, then an indirect copy of that segment at byte offset 0 (four bytes).
    const std::vector<uint8_t> bytes = {0, 3, 10, 20, 30, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(ExpandSegmentedTable(bytes.data(), bytes.size(), 8, 6), (std::vector<uint16_t>{10, 20, 30, 10, 20, 30}));
}

TEST(SegmentedPalette, CraftedDataGivesNoTable)
{
    const struct {
        const char* name;
        std::vector<uint16_t> data;
    } cases[] = {
        {"unknown opcode", {3, 1, 5}},
        {"linear first", {1, 4, 100}},
        {"indirect first", {2, 1, 0, 0}},
        {"linear without its value", {0, 1, 5, 1, 4}},
        {"indirect outside the data", {0, 1, 5, 2, 1, 0x100, 0}},
        {"indirect without its offset", {0, 1, 5, 2, 1, 0}},
        // An indirect segment that names itself: nesting is bounded.
        {"indirect loop", {0, 1, 5, 2, 1, 3, 0}},
        {"nothing", {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Expand(c.data, 256).empty());
    }
    EXPECT_TRUE(ExpandSegmentedTable(nullptr, 0, 16, 256).empty());
}

// Indirect segments that fan out into blocks of indirect segments would visit a
// thousand million segments: the work is bounded and the data gives no table.
TEST(SegmentedPalette, FanOutIsBounded)
{
    std::vector<uint16_t> data = {0, 1, 7};
    uint16_t block = uint16_t(data.size());
    for (int k = 0; k < 1000; ++k)
        data.insert(data.end(), {0, 0});  // empty discrete segments
    for (int level = 0; level < 3; ++level) {
        const uint16_t start = uint16_t(data.size());
        for (int k = 0; k < 1000; ++k)
            data.insert(data.end(), {2, 1000, block, 0});
        block = start;
    }
    EXPECT_TRUE(Expand(data, 256).empty());
}

}  // namespace
