// JPEG lossless coding of one frame with predictor 1, byte for byte as the libjpeg
// builds code it (their output stays the reference in the tests).
#include "pixeldata/JpegLosslessEncoder.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Categories 0..16 of a difference; the optimal-table procedure also sees a reserved
// symbol 256 so that no code is all ones.
constexpr int kSymbols = 257;

// The difference of one sample from its prediction, modulo 2^16, as the coder sends it: its category
// (bits of its magnitude) and, in the low bits of value, the extra bits that follow the category's
// code (the difference itself, or for a negative one its magnitude's complement). Category 16 (32768)
// sends no extra bits: the tables mask value off for it.
struct CodedDifference {
    int category;
    uint32_t value;
};

inline CodedDifference Classify(uint32_t sample, uint32_t prediction)
{
    const int32_t d = static_cast<int16_t>(static_cast<uint16_t>(sample - prediction));
    const int32_t sign = d >> 31;  // 0 or -1
    const auto magnitude = uint32_t((d ^ sign) - sign);
    // bit_width without a branch on zero (zero is the commonest difference of all): the highest bit of
    // magnitude | 1, plus one unless magnitude is zero.
    const int category = 31 - __builtin_clz(magnitude | 1) + int(magnitude != 0);
    return {category, uint32_t(d + sign)};
}

// Calls visit(CodedDifference) for every sample in coding order: pixel by pixel,
// components in turn. The first sample of a component is predicted from the middle of
// the range, the first of every later row from the one above, all others from the left.
template <typename Sample, typename Visit>
void ForEachDifference(const Sample* pixels, uint32_t width, uint32_t height, int components, uint32_t mask,
                       uint32_t firstPrediction, Visit&& visit)
{
    const size_t rowSamples = size_t(width) * size_t(components);
    for (uint32_t y = 0; y < height; ++y) {
        const Sample* row = pixels + y * rowSamples;
        for (int k = 0; k < components; ++k)
            visit(Classify(row[k] & mask, y == 0 ? firstPrediction : (row - rowSamples)[k] & mask));
        for (size_t i = size_t(components); i < rowSamples; ++i)
            visit(Classify(row[i] & mask, row[i - size_t(components)] & mask));
    }
}

template <typename Visit>
void ForEachDifferenceOf(const void* pixels, uint32_t width, uint32_t height, int components, int sampleBytes,
                         int precision, Visit&& visit)
{
    const uint32_t mask = (1u << precision) - 1;
    const uint32_t first = 1u << (precision - 1);
    if (sampleBytes == 1)
        ForEachDifference(static_cast<const uint8_t*>(pixels), width, height, components, mask, first, visit);
    else
        ForEachDifference(static_cast<const uint16_t*>(pixels), width, height, components, mask, first, visit);
}

// A Huffman table as the frame header carries it (code counts by length, symbols in
// code order) and as the coder uses it (code and length by symbol).
struct HuffmanTable {
    uint8_t bits[17] = {};  // bits[l]: codes of length l, 1..16
    uint8_t values[kSymbols] = {};
    int valueCount = 0;
    uint32_t code[kSymbols] = {};
    int length[kSymbols] = {};
    // By category: the code shifted over the extra bits, the bits sent in all, the extra bits' mask.
    uint32_t prefix[17] = {};
    int total[17] = {};
    uint32_t extraMask[17] = {};
};

// The optimal Huffman table for the counts, built as the library builds it: merge
// the two rarest symbols (ties go to the larger symbol) until one is left, then move
// codes longer than 16 bits up and drop the reserved all-ones code.
void BuildOptimalTable(long freq[kSymbols], HuffmanTable& table)
{
    constexpr int kMaxLength = 32;
    uint8_t bits[kMaxLength + 1] = {};
    int codesize[kSymbols] = {};
    int others[kSymbols];
    for (int& o : others)
        o = -1;
    freq[256] = 1;
    for (;;) {
        int c1 = -1;
        long v = 1000000000L;
        for (int i = 0; i < kSymbols; ++i)
            if (freq[i] && freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        int c2 = -1;
        v = 1000000000L;
        for (int i = 0; i < kSymbols; ++i)
            if (freq[i] && freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
            }
        if (c2 < 0)
            break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }
    for (int i = 0; i < kSymbols; ++i)
        if (codesize[i])
            ++bits[codesize[i]];  // a tree of at most 257 leaves is under 257 deep: never past 32 here
    int i = kMaxLength;
    for (; i > 16; --i)
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            bits[i - 1]++;
            bits[j + 1] += 2;
            bits[j]--;
        }
    while (bits[i] == 0)
        --i;
    bits[i]--;  // the reserved symbol's code, the longest
    memcpy(table.bits, bits, sizeof table.bits);

    table.valueCount = 0;
    for (int len = 1; len <= kMaxLength; ++len)
        for (int s = 0; s < 256; ++s)
            if (codesize[s] == len)
                table.values[table.valueCount++] = uint8_t(s);
    // Canonical codes: consecutive within a length, doubled from one length to the next.
    uint32_t code = 0;
    int p = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int n = 0; n < table.bits[len]; ++n, ++p) {
            table.code[table.values[p]] = code++;
            table.length[table.values[p]] = len;
        }
        code <<= 1;
    }
    for (int c = 0; c <= 16; ++c) {
        const int extra = c == 16 ? 0 : c;
        table.prefix[c] = table.code[c] << extra;
        table.total[c] = table.length[c] + extra;
        table.extraMask[c] = (1u << extra) - 1;
    }
}

// Writes entropy-coded bits, a zero byte after every 0xFF.
class BitWriter {
public:
    explicit BitWriter(uint8_t* out) : out_(out) {}

    // Up to 31 bits at once.
    void Put(uint32_t value, int count)
    {
        acc_ = (acc_ << count) | value;
        bits_ += count;
        if (bits_ >= 32) {
            bits_ -= 32;
            Emit(uint32_t(acc_ >> bits_), 4);
        }
    }

    // Fills the last byte with ones and writes what is left.
    uint8_t* Finish()
    {
        Put(0x7F, 7);
        const int whole = bits_ / 8;  // 0..3: Put leaves fewer than 32 bits
        bits_ -= whole * 8;
        if (whole > 0)
            Emit(uint32_t(acc_ >> bits_) << (32 - 8 * whole), whole);
        return out_;
    }

private:
    // Writes the top `count` bytes of word.
    void Emit(uint32_t word, int count)
    {
        // Most words hold no 0xFF byte: then they go out whole.
        const uint32_t inverted = ~word;
        if (count == 4 && ((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
            const uint32_t bigEndian = __builtin_bswap32(word);
            memcpy(out_, &bigEndian, 4);
            out_ += 4;
            return;
        }
        for (int i = 0; i < count; ++i) {
            const uint8_t b = uint8_t(word >> 24);
            word <<= 8;
            *out_++ = b;
            if (b == 0xFF)
                *out_++ = 0;
        }
    }

    uint8_t* out_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

uint8_t* Put16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    return p + 2;
}

uint8_t* PutMarker(uint8_t* p, uint8_t marker, uint32_t segmentLength)
{
    p[0] = 0xFF;
    p[1] = marker;
    return Put16(p + 2, segmentLength);
}

// SOI, JFIF or Adobe marker, SOF3, DHT and SOS, as the library writes them by default.
uint8_t* WriteHeaders(uint8_t* p, uint32_t width, uint32_t height, int components, int precision,
                      const HuffmanTable& table)
{
    static constexpr uint8_t kJfif[] = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    static constexpr uint8_t kAdobe[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    static constexpr uint8_t kGreyId[] = {1};
    static constexpr uint8_t kColourIds[] = {'R', 'G', 'B'};
    const uint8_t* ids = components == 3 ? kColourIds : kGreyId;

    *p++ = 0xFF;
    *p++ = 0xD8;
    if (components == 3) {
        p = PutMarker(p, 0xEE, 2 + sizeof kAdobe);
        p = static_cast<uint8_t*>(memcpy(p, kAdobe, sizeof kAdobe)) + sizeof kAdobe;
    } else {
        p = PutMarker(p, 0xE0, 2 + sizeof kJfif);
        p = static_cast<uint8_t*>(memcpy(p, kJfif, sizeof kJfif)) + sizeof kJfif;
    }
    p = PutMarker(p, 0xC3, 8 + 3 * components);
    *p++ = uint8_t(precision);
    p = Put16(p, height);
    p = Put16(p, width);
    *p++ = uint8_t(components);
    for (int k = 0; k < components; ++k) {
        *p++ = ids[k];
        *p++ = 0x11;  // no subsampling
        *p++ = 0;     // no quantisation table in a lossless frame
    }
    p = PutMarker(p, 0xC4, 2 + 1 + 16 + table.valueCount);
    *p++ = 0x00;  // DC class, table 0: every component shares it
    memcpy(p, table.bits + 1, 16);
    p += 16;
    memcpy(p, table.values, size_t(table.valueCount));
    p += table.valueCount;
    p = PutMarker(p, 0xDA, 6 + 2 * components);
    *p++ = uint8_t(components);
    for (int k = 0; k < components; ++k) {
        *p++ = ids[k];
        *p++ = 0x00;
    }
    *p++ = 1;  // predictor 1
    *p++ = 0;
    *p++ = 0;  // no point transform
    return p;
}

} // namespace

bool JpegLosslessEncode(const void* pixels, uint32_t width, uint32_t height, int components, int sampleBytes,
                        int precision, uint8_t** out, uint64_t* outLength)
{
    if (!pixels || !out || !outLength || (components != 1 && components != 3) ||
        (sampleBytes != 1 && sampleBytes != 2) || precision < 2 || precision > 8 * sampleBytes || width == 0 ||
        height == 0 || width > JpegLosslessMaxDimension || height > JpegLosslessMaxDimension)
        return false;

    // Four rows of counters taken in turn: a run of one category then adds to four counters, not
    // one after the other to the same.
    uint64_t lanes[4][17] = {};
    unsigned lane = 0;
    ForEachDifferenceOf(pixels, width, height, components, sampleBytes, precision, [&](CodedDifference d) {
        ++lanes[lane][d.category];
        lane = (lane + 1) & 3;
    });
    long counts[kSymbols] = {};
    for (int c = 0; c <= 16; ++c)
        counts[c] = long(lanes[0][c] + lanes[1][c] + lanes[2][c] + lanes[3][c]);

    // The scan's exact length in bits follows from the counts before the table takes them over.
    HuffmanTable table;
    long categoryCounts[17];
    memcpy(categoryCounts, counts, sizeof categoryCounts);
    BuildOptimalTable(counts, table);
    uint64_t scanBits = 0;
    for (int c = 0; c <= 16; ++c)
        scanBits += uint64_t(categoryCounts[c]) * uint64_t(table.total[c]);

    // Headers, then the scan with room for a stuffed zero after every byte, then EOI.
    constexpr uint64_t kHeaderRoom = 2 + 18 + 2 + 8 + 9 + 2 + 3 + 16 + 256 + 2 + 6 + 6;
    const uint64_t scanBytes = (scanBits + 7) / 8;
    const uint64_t capacity = kHeaderRoom + 2 * scanBytes + 2;
    auto* stream = static_cast<uint8_t*>(malloc(capacity));
    if (!stream)
        return false;

    uint8_t* p = WriteHeaders(stream, width, height, components, precision, table);
    BitWriter writer(p);
    ForEachDifferenceOf(pixels, width, height, components, sampleBytes, precision,
                        [&writer, &table](CodedDifference d) {
                            writer.Put(table.prefix[d.category] | (d.value & table.extraMask[d.category]),
                                       table.total[d.category]);
                        });
    p = writer.Finish();
    *p++ = 0xFF;
    *p++ = 0xD9;

    const uint64_t length = uint64_t(p - stream);
    if (auto* fitted = static_cast<uint8_t*>(realloc(stream, length)))
        stream = fitted;
    *out = stream;
    *outLength = length;
    return true;
}
