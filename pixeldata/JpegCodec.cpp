// Chooses the libjpeg build for a frame: by depth when compressing, by the stream's
// own frame header when decompressing.
#include "pixeldata/JpegCodec.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "pixeldata/JpegLosslessEncoder.h"

namespace {

bool IsFrameMarker(int m)
{
    // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

bool IsJpegLsFrameMarker(int m)
{
    return m == 0xF7;  // SOF55
}

uint64_t CeilDiv(uint64_t a, uint64_t b)
{
    return (a + b - 1) / b;
}

// JpegFrameHeader::leastCodedBits of a frame header whose component entries (three bytes each:
// identifier, sampling factors, table) start at specs.
uint64_t LeastCodedBits(const JpegFrameHeader& header, const uint8_t* specs, bool jpegLs)
{
    // A factor of 0 is no valid header; counted as 1 it still gives a floor.
    const auto h = [specs](int c) { return std::max(1, specs[3 * c + 1] >> 4); };
    const auto v = [specs](int c) { return std::max(1, specs[3 * c + 1] & 0x0F); };
    int hMax = 1, vMax = 1;
    for (int c = 0; c < header.components; ++c) {
        hMax = std::max(hMax, h(c));
        vMax = std::max(vMax, v(c));
    }
    uint64_t least = 0;
    for (int c = 0; c < header.components; ++c) {
        // Each component's own samples across and down, as the sampling factors give them.
        const uint64_t across = CeilDiv(uint64_t(header.width) * h(c), hMax);
        const uint64_t down = CeilDiv(uint64_t(header.height) * v(c), vMax);
        const uint64_t units = jpegLs ? down * CeilDiv(across, 32768)
                               : header.lossless ? across * down
                                                 : CeilDiv(across, 8) * CeilDiv(down, 8);
        // A JPEG-LS frame codes every component whole; a JPEG stream may leave all but one to scans
        // that never come.
        least = c == 0 ? units : jpegLs ? std::max(least, units) : std::min(least, units);
    }
    return header.arithmetic ? least / 65536 : least;
}

// The first frame header whose marker isFrame accepts: JPEG and JPEG-LS share the marker syntax. The
// segments before it are skipped by their lengths, never read.
bool ReadFrameHeader(CStreamBytes& stream, bool (*isFrame)(int), JpegFrameHeader& header)
{
    const uint64_t length = stream.Length();
    // The byte at pos, or -1 where the stream gives none.
    const auto byteAt = [&stream](uint64_t pos) {
        const uint8_t* b = stream.At(pos, 1);
        return b ? int(*b) : -1;
    };
    if (length < 4 || byteAt(0) != 0xFF || byteAt(1) != 0xD8)
        return false;
    uint64_t pos = 2;
    while (pos + 2 <= length) {
        if (byteAt(pos) != 0xFF)
            return false;
        // Any number of fill bytes may precede a marker code.
        while (pos + 1 < length && byteAt(pos + 1) == 0xFF)
            ++pos;
        if (pos + 2 > length)
            return false;
        const int m = byteAt(pos + 1);
        pos += 2;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            continue; // markers without a segment
        if (m < 0 || m == 0xD8 || m == 0xD9 || m == 0xDA || m == 0x00)
            return false; // no frame header before the image data or the end
        const uint8_t* size = stream.At(pos, 2);
        if (!size)
            return false;
        const uint32_t segment = uint32_t(size[0]) << 8 | size[1];
        if (segment < 2 || pos + segment > length)
            return false;
        if (isFrame(m)) {
            const uint8_t* s = stream.At(pos, segment);
            if (!s || segment < 8 || segment < 8 + 3 * uint32_t(s[7]))
                return false;
            header.marker = m;
            header.precision = s[2];
            header.height = uint32_t(s[3]) << 8 | s[4];
            header.width = uint32_t(s[5]) << 8 | s[6];
            header.components = s[7];
            header.lossless = m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF;
            header.progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
            header.arithmetic = m >= 0xC9 && m <= 0xCF;
            header.leastCodedBits = LeastCodedBits(header, s + 8, IsJpegLsFrameMarker(m));
            return true;
        }
        pos += segment;
    }
    return false;
}

} // namespace

bool JpegReadFrameHeader(CStreamBytes& stream, JpegFrameHeader& header)
{
    return ReadFrameHeader(stream, IsFrameMarker, header);
}

bool JpegLsReadFrameHeader(CStreamBytes& stream, JpegFrameHeader& header)
{
    return ReadFrameHeader(stream, IsJpegLsFrameMarker, header);
}

bool JpegReadFrameHeader(const uint8_t* stream, uint64_t length, JpegFrameHeader& header)
{
    CStreamBlock block(stream, length);
    return JpegReadFrameHeader(block, header);
}

bool JpegLsReadFrameHeader(const uint8_t* stream, uint64_t length, JpegFrameHeader& header)
{
    CStreamBlock block(stream, length);
    return JpegLsReadFrameHeader(block, header);
}

bool JpegDecodes(const JpegFrameHeader& header)
{
    const int m = header.marker;
    return m == 0xC3 || ((m == 0xC0 || m == 0xC1 || m == 0xC2) && (header.precision == 8 || header.precision == 12));
}

bool JpegEncodeByDepth(const void* pixels, uint32_t width, uint32_t height, int depth, uint8_t quality,
                       uint8_t** out, uint64_t* outLength, bool keepRgb)
{
    // Lossless frames go through our own coder, which writes the library's bytes in a
    // fraction of its time; the precision is the one each library build would write.
    if (quality == 0 && width >= 1 && height >= 1 && width <= JpegLosslessMaxDimension &&
        height <= JpegLosslessMaxDimension) {
        switch (depth) {
        case 8:
        case 24:
            return JpegLosslessEncode(pixels, width, height, depth / 8, 1, 8, out, outLength);
        case 12:
            return JpegLosslessEncode(pixels, width, height, 1, 2, 12, out, outLength);
        case 14:
        case 16:
        case 48:
            return JpegLosslessEncode(pixels, width, height, depth == 48 ? 3 : 1, 2, 16, out, outLength);
        default:
            break;
        }
    }
    switch (depth) {
    case 8:
    case 24:
        return JpegCompress8(pixels, width, height, depth, quality, out, outLength, keepRgb);
    case 12:
        return JpegCompress12(pixels, width, height, depth, quality, out, outLength, keepRgb);
    case 14:
    case 16:
    case 48:
        return JpegCompress16(pixels, width, height, depth, quality, out, outLength, keepRgb);
    default:
        // Four-sample pixels have no JPEG coding here; callers reduce them to R, G, B.
        return false;
    }
}

bool JpegDecodeByDepth(const uint8_t* stream, uint64_t length, int depth, void* out, uint64_t capacity,
                       bool assumeRgb, uint64_t* written)
{
    int sampleBytes = 0;
    if ((depth >= 1 && depth <= 8) || depth == 24 || depth == 32)
        sampleBytes = 1;
    else if ((depth >= 9 && depth <= 16) || depth == 48)
        sampleBytes = 2;
    JpegFrameHeader header;
    if (!sampleBytes || !JpegReadFrameHeader(stream, length, header) || !JpegDecodes(header))
        return false;
    // The 8- and 12-bit builds would silently cut a lossless stream of higher
    // precision; the 16-bit build decodes lossless streams of every precision.
    if (header.lossless)
        return JpegDecompress16(stream, length, out, capacity, sampleBytes, assumeRgb, written);
    if (header.precision == 8) {
        // The SIMD library first where it decodes as the 8-bit build does; the build decides the rest.
        if (sampleBytes == 1 && (header.marker == 0xC0 || header.marker == 0xC1) &&
            JpegDecompressSimd8(stream, length, out, capacity, assumeRgb, written))
            return true;
        return JpegDecompress8(stream, length, out, capacity, sampleBytes, assumeRgb, written);
    }
    if (header.precision == 12)
        return JpegDecompress12(stream, length, out, capacity, sampleBytes, assumeRgb, written);
    return false;
}

bool JpegStreamWrapsValues(const uint8_t* stream, uint64_t length, const void* samples, uint32_t width,
                           uint32_t height, int depth, const GreyValueReader& value)
{
    if (depth != 8 && depth != 12 && depth != 24)
        return true;
    const uint64_t count = uint64_t(width) * height * (depth == 24 ? 3 : 1);
    const uint64_t sampleBytes = depth == 12 ? 2 : 1;
    std::vector<uint8_t> decoded(count * sampleBytes);
    uint64_t written = 0;
    if (!JpegDecodeByDepth(stream, length, depth, decoded.data(), decoded.size(), false, &written) ||
        written != decoded.size())
        return true;
    const auto* coded = static_cast<const uint8_t*>(samples);
    const auto sampleAt = [sampleBytes](const uint8_t* from, uint64_t i) {
        uint16_t v = 0;
        std::memcpy(&v, from + i * sampleBytes, sampleBytes);  // little-endian machine
        return v;
    };
    // A wrapped value lands about a whole range away; the errors of a lossy coding stay far below half.
    const int64_t half = int64_t(value.sign);
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t error = value(sampleAt(decoded.data(), i)) - value(sampleAt(coded, i));
        if (error > half || error < -half)
            return true;
    }
    return false;
}
