/*
 * Expands segmented palette data into a plain table of 16-bit values by walking its segments once
 * with one expander object. ExpandSegmentedTable turns away null data or a zero entry count and
 * hands the bytes to SegmentExpander. Its Run loop appends values to one output vector shared by
 * every nesting level, and an indirect segment re-enters Run at another offset one level deeper.
 * Expand then pads the output with its last value up to the entry count, or returns empty when any
 * segment fails.
 */
#include "dataset/SegmentedPalette.h"

#include <cmath>
#include <utility>

namespace {

// Caps on indirect nesting and on the segments read in total across all recursion, so that
// self-referring or looping data ends in an empty result instead of endless work.
constexpr int kMaxIndirectDepth = 4;
constexpr uint64_t kMaxSegments = uint64_t(1) << 20;

class SegmentExpander {
public:
    SegmentExpander(const uint8_t* data, uint64_t length, int bitsPerEntry, uint32_t entries)
        : data_(data), wide_(bitsPerEntry != 8), units_(wide_ ? length / 2 : length), limit_(entries)
    {
        out_.reserve(entries);
    }

    std::vector<uint16_t> Expand()
    {
        if (!Run(0, 0, 0) || out_.empty())
            return {};
        // An expansion that stopped short repeats its last value up to limit_; one that reached
        // limit_ is left as it is, since every append stops there.
        out_.resize(limit_, out_.back());
        return std::move(out_);
    }

private:
    uint32_t Unit(uint64_t i) const
    {
        // A 16-bit unit is built low byte first; for 8-bit data each byte is one unit.
        return wide_ ? uint32_t(data_[2 * i] | data_[2 * i + 1] << 8) : data_[i];
    }

    // Segments from unit `start`, at most `count` of them (0: to the end of the data).
    bool Run(uint64_t start, uint64_t count, int depth)
    {
        uint64_t at = start;
        // A trailing single unit is padding.
        for (uint64_t done = 0; at + 1 < units_ && out_.size() < limit_ && (count == 0 || done < count); ++done) {
            if (++segments_ > kMaxSegments)
                return false;
            const uint32_t opcode = Unit(at);
            const uint32_t length = Unit(at + 1);
            at += 2;
            if (opcode == 0) {
                // Discrete: the values themselves.
                for (uint32_t k = 0; k < length && at < units_ && out_.size() < limit_; ++k)
                    out_.push_back(uint16_t(Unit(at++)));
            } else if (opcode == 1) {
                // Linear: from the last value to y1 in `length` steps, rounded as other readers round.
                if (out_.empty() || at >= units_)
                    return false;
                // Example: last value 10, y1 20, length 4 appends 12 (12.5 rounds to even under
                // the default mode), 15, 18 (17.5 rounds to even), 20. The end value is included,
                // and a length of 0 appends nothing.
                const double y0 = out_.back();
                const double y1 = Unit(at++);
                for (uint32_t k = 1; k <= length && out_.size() < limit_; ++k)
                    out_.push_back(uint16_t(std::nearbyint(y0 + (y1 - y0) * k / length)));
            } else if (opcode == 2) {
                // Indirect: `length` segments again from an offset given in two units (four bytes).
                const uint64_t offsetUnits = wide_ ? 2 : 4;
                if (out_.empty() || depth >= kMaxIndirectDepth || at + offsetUnits > units_)
                    return false;
                // Wide data reads the offset as two units, low word first; 8-bit data reads it as
                // four bytes, low byte first. The offset counts units, not bytes.
                const uint64_t offset = wide_ ? Unit(at) | uint64_t(Unit(at + 1)) << 16
                                              : Unit(at) | Unit(at + 1) << 8 | Unit(at + 2) << 16 |
                                                    uint64_t(Unit(at + 3)) << 24;
                at += offsetUnits;
                if (offset >= units_ || !Run(offset, length, depth + 1))
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    const uint8_t* data_;
    bool wide_;
    uint64_t units_;
    uint32_t limit_;
    uint64_t segments_ = 0;
    std::vector<uint16_t> out_;
};

}  // namespace

std::vector<uint16_t> ExpandSegmentedTable(const uint8_t* data, uint64_t length, int bitsPerEntry, uint32_t entries)
{
    if (!data || entries == 0)
        return {};
    return SegmentExpander(data, length, bitsPerEntry, entries).Expand();
}
