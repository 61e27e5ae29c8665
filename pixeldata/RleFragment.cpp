#include "pixeldata/RleFragment.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t BytesPerSample(uint16_t bitsAllocated)
{
    return bitsAllocated == 0 ? 1 : (bitsAllocated + 7u) / 8u;
}

// Where byte `byteIndex` (0 = least significant) of sample `sample` of pixel
// `pixel` sits in a native frame.
struct NativeIndex {
    uint64_t pixels;
    uint32_t samples;
    uint32_t bytes;
    bool planar;

    uint64_t operator()(uint64_t pixel, uint32_t sample, uint32_t byteIndex) const
    {
        const uint64_t s = planar ? uint64_t(sample) * pixels + pixel : pixel * samples + sample;
        return s * bytes + byteIndex;
    }
};

// The segments of a fragment as its header gives them.
struct RleSegments {
    uint32_t count = 0;
    uint64_t starts[RleMaxSegments] = {};
    uint64_t ends[RleMaxSegments] = {};
};

// False when the header is cut, names no segment or more than 15, or an offset leaves the fragment.
bool ReadSegments(const uint8_t* fragment, uint64_t length, RleSegments& segments)
{
    if (!fragment || length < RleHeaderSize) return false;
    segments.count = ReadLe32(fragment);
    if (segments.count == 0 || segments.count > RleMaxSegments) return false;
    for (uint32_t k = 0; k < segments.count; ++k) segments.starts[k] = ReadLe32(fragment + 4 + 4 * k);
    for (uint32_t k = 0; k < segments.count; ++k) {
        segments.ends[k] = k + 1 < segments.count ? segments.starts[k + 1] : length;
        if (segments.starts[k] < RleHeaderSize || segments.starts[k] > segments.ends[k] || segments.ends[k] > length)
            return false;
    }
    return true;
}

// A PackBits segment gives at most 128 bytes for every two of its own.
constexpr uint64_t kMostBytesPerSegmentByte = 64;

}  // namespace

uint64_t RleDecodeSegment(const uint8_t* fragment, uint64_t start, uint64_t end, uint8_t* out, uint64_t capacity,
                          uint64_t target)
{
    uint64_t produced = 0;
    uint64_t p = start;
    while (produced < target && p < end) {
        const int c = static_cast<int8_t>(fragment[p]);
        if (c >= 0) {
            const uint64_t count = uint64_t(c) + 1;
            if (p + count >= end) break;
            if (produced < capacity)
                std::memcpy(out + produced, fragment + p + 1, std::min<uint64_t>(count, capacity - produced));
            produced += count;
            p += count + 1;
        } else if (c != -128) {
            const uint64_t count = uint64_t(1 - c);
            if (p + 1 >= end) break;
            if (produced < capacity)
                std::memset(out + produced, fragment[p + 1], std::min<uint64_t>(count, capacity - produced));
            produced += count;
            p += 2;
        } else {
            ++p;
        }
    }
    return std::min(produced, target);
}

void RleEncodeRow(const uint8_t* row, uint64_t length, std::vector<uint8_t>& out)
{
    uint64_t x = 0;
    while (length > 0 && x < length - 1) {
        if (row[x + 1] == row[x]) {
            uint64_t r = 1;
            while (r < 128 && x + r < length && row[x + r] == row[x]) ++r;
            out.push_back(uint8_t(1 - int(r)));
            out.push_back(row[x]);
            x += r;
        } else {
            uint64_t m = 0;
            while (m < 127 && x + m + 1 < length && row[x + m] != row[x + m + 1]) ++m;
            // A literal that stops one short of the row's end takes the last byte too.
            const uint64_t literal = (x + m + 1 == length) ? m + 1 : m;
            out.push_back(uint8_t(literal - 1));
            out.insert(out.end(), row + x, row + x + literal);
            x += literal;
        }
    }
    if (x + 1 == length) {
        out.push_back(0);
        out.push_back(row[x]);
    }
}

bool RleDecodeFragment(const uint8_t* fragment, uint64_t length, const RleFrameLayout& layout, uint8_t* out,
                       uint64_t capacity)
{
    RleSegments segments;
    if (!out || !ReadSegments(fragment, length, segments)) return false;
    const uint32_t segmentCount = segments.count;
    const uint64_t* starts = segments.starts;
    const uint64_t* ends = segments.ends;

    const uint32_t samples = layout.samplesPerPixel == 0 ? 1 : layout.samplesPerPixel;
    const uint32_t bytes = BytesPerSample(layout.bitsAllocated);
    const uint64_t pixels = uint64_t(layout.rows) * layout.columns;
    const uint32_t needed = samples * bytes;

    // Every segment must give a byte for each pixel (as far as the buffer reaches): one that ends
    // before leaves the frame part garbage, and the frame fails.
    const uint64_t plane = std::min(pixels, capacity);
    if (segmentCount < needed) {
        if (segmentCount != 1 || bytes != 1) return false;
        // One plane of bytes for the whole frame, in order.
        return RleDecodeSegment(fragment, starts[0], ends[0], out, capacity, capacity) >= plane;
    }
    if (needed > RleMaxSegments) return false;

    if (bytes == 1 && samples == 1) {
        // A grey (or mislabelled single-plane) frame: the segment runs through the buffer.
        return RleDecodeSegment(fragment, starts[0], ends[0], out, capacity, capacity) >= plane;
    }
    if (bytes == 1 && layout.planar) {
        // Each segment is one plane of the output: decode in place.
        for (uint32_t s = 0; s < samples; ++s) {
            const uint64_t at = uint64_t(s) * pixels;
            if (at >= capacity) break;
            const uint64_t room = std::min(pixels, capacity - at);
            if (RleDecodeSegment(fragment, starts[s], ends[s], out + at, room, pixels) < room)
                return false;
        }
        return true;
    }

    // Memory that runs out here throws: the frame's size was borne out before its buffer was allocated.
    std::vector<uint8_t> segmentBytes(pixels);
    const NativeIndex index{pixels, samples, bytes, layout.planar};
    for (uint32_t s = 0; s < samples; ++s) {
        for (uint32_t b = 0; b < bytes; ++b) {
            const uint32_t segment = s * bytes + b;
            std::fill(segmentBytes.begin(), segmentBytes.end(), 0);
            const uint64_t got = RleDecodeSegment(fragment, starts[segment], ends[segment], segmentBytes.data(),
                                                  pixels, pixels);
            if (got < pixels)
                return false;
            const uint32_t byteIndex = bytes - 1 - b;  // segments run from the most significant byte
            for (uint64_t i = 0; i < got; ++i) {
                const uint64_t at = index(i, s, byteIndex);
                if (at >= capacity) break;
                out[at] = segmentBytes[i];
            }
        }
    }
    return true;
}

bool RleFragmentCarries(const uint8_t* fragment, uint64_t length, const RleFrameLayout& layout, uint64_t capacity)
{
    RleSegments segments;
    if (!ReadSegments(fragment, length, segments)) return false;
    const uint32_t samples = layout.samplesPerPixel == 0 ? 1 : layout.samplesPerPixel;
    const uint32_t bytes = BytesPerSample(layout.bitsAllocated);
    const uint64_t pixels = uint64_t(layout.rows) * layout.columns;
    const uint64_t needed = uint64_t(samples) * bytes;
    // As the decoder reads it: one segment of bytes through the whole buffer, or one segment for
    // every byte of every sample, each giving a byte a pixel.
    const bool onePlane = segments.count < needed || (bytes == 1 && samples == 1);
    if (segments.count < needed && (segments.count != 1 || bytes != 1)) return false;
    if (needed > RleMaxSegments) return false;
    const uint64_t target = std::min(pixels, capacity);
    const uint32_t used = onePlane ? 1 : uint32_t(needed);
    for (uint32_t k = 0; k < used; ++k)
        if ((segments.ends[k] - segments.starts[k]) * kMostBytesPerSegmentByte < target) return false;
    return true;
}

bool RleEncodeFragment(const uint8_t* frame, uint64_t frameSize, const RleFrameLayout& layout,
                       std::vector<uint8_t>& fragment)
{
    const uint32_t samples = layout.samplesPerPixel == 0 ? 1 : layout.samplesPerPixel;
    const uint32_t bytes = BytesPerSample(layout.bitsAllocated);
    const uint32_t segments = samples * bytes;
    const uint64_t pixels = uint64_t(layout.rows) * layout.columns;
    if (segments > RleMaxSegments || !frame || frameSize / samples / bytes < pixels) return false;

    fragment.assign(RleHeaderSize, 0);
    WriteLe32(fragment.data(), segments);
    const NativeIndex index{pixels, samples, bytes, layout.planar};
    std::vector<uint8_t> row(layout.columns);
    for (uint32_t s = 0; s < samples; ++s) {
        for (uint32_t b = 0; b < bytes; ++b) {
            const uint32_t segment = s * bytes + b;
            WriteLe32(fragment.data() + 4 + 4 * segment, uint32_t(fragment.size()));
            const uint32_t byteIndex = bytes - 1 - b;
            for (uint32_t y = 0; y < layout.rows; ++y) {
                const uint64_t first = uint64_t(y) * layout.columns;
                for (uint32_t x = 0; x < layout.columns; ++x) row[x] = frame[index(first + x, s, byteIndex)];
                RleEncodeRow(row.data(), row.size(), fragment);
            }
        }
    }
    return fragment.size() <= 0xFFFFFFFEu;
}
