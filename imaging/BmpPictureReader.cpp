// Windows bitmap files. Every field is checked before it is used: the headers,
// palette and rows must lie in the file, palettes hold at most 2^bits entries
// and indices past the palette take its last entry, RLE runs stop at the row end.

#include <algorithm>
#include <bit>
#include <climits>

#include "dataset/ValueByteOrder.h"
#include "imaging/PictureReaders.h"

namespace {

// The file header holds the 'BM' signature and, at byte 10, the pixel data offset; the info header
// starts right after it.
constexpr std::uint64_t kFileHeaderSize = 14;

std::uint16_t U16(const std::uint8_t* p) { return ReadUInt16(p, true); }
std::uint32_t U32(const std::uint8_t* p) { return ReadUInt32(p, true); }

// One colour channel of a bit-field pixel, scaled to 0..255.
struct Channel {
    // A mask of 0 leaves max at 0, so that channel always reads as 0.
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint64_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m)
    {
        if (mask == 0) return;
        shift = unsigned(std::countr_zero(mask));
        // Example: mask 0x7C00 gives shift 10 and max 31.
        max = mask >> shift;
    }
    std::uint8_t operator()(std::uint32_t pixel) const
    {
        if (max == 0) return 0;
        // Scales with rounding: with max 31, a field of 31 gives (7905 + 15) / 31 = 255 and 16
        // gives 4095 / 31 = 132.
        return std::uint8_t((((pixel & mask) >> shift) * 255 + max / 2) / max);
    }
};

// Filled in by ReadLayout. Height is kept as a magnitude, with its sign moved into topDown.
struct BmpLayout {
    std::uint32_t headerSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
    std::uint64_t paletteOffset = 0;
    std::uint32_t paletteEntries = 0;
    std::uint32_t entryBytes = 4;
    std::uint64_t pixelOffset = 0;
};

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// Needs 30 bytes before reading the info header size, since that size sits at bytes 14 to 17. Only
// the six listed header sizes are accepted.
bool ReadLayout(const std::uint8_t* data, std::uint64_t size, BmpLayout& l)
{
    if (size < kFileHeaderSize + 16) return false;
    l.headerSize = U32(data + 14);
    switch (l.headerSize) {
    case 12: case 40: case 52: case 56: case 108: case 124: break;
    default: return false;
    }
    if (size < kFileHeaderSize + l.headerSize) return false;
    const std::uint8_t* h = data + kFileHeaderSize;
    std::uint32_t coloursUsed = 0;
    // The 12-byte core header has 16-bit unsigned dimensions, no compression field and 3-byte
    // palette entries.
    if (l.headerSize == 12) {
        l.width = U16(h + 4);
        l.height = U16(h + 6);
        l.bits = U16(h + 10);
        l.entryBytes = 3;
    } else {
        const auto width = std::int32_t(U32(h + 4));
        const auto height = std::int32_t(U32(h + 8));
        // INT_MIN is rejected because negating it would overflow.
        if (width <= 0 || height == 0 || height == INT_MIN) return false;
        l.width = std::uint32_t(width);
        l.topDown = height < 0;
        l.height = std::uint32_t(height < 0 ? -height : height);
        l.bits = U16(h + 14);
        l.compression = U32(h + 16);
        coloursUsed = U32(h + 32);
    }
    // Catches zero dimensions from the core header, which the check above does not cover.
    if (l.width == 0 || l.height == 0) return false;

    switch (l.bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
    }
    switch (l.compression) {
    case kRgb: break;
    // RLE streams are only decoded bottom-up, so a negative height is refused.
    case kRle8: if (l.bits != 8 || l.topDown) return false; break;
    case kRle4: if (l.bits != 4 || l.topDown) return false; break;
    case kBitFields: if (l.bits != 16 && l.bits != 32) return false; break;
    default: return false;
    }

    // Masks: inside the longer headers, or in the 12 bytes after a 40-byte one;
    // either way they start right after the first 40 header bytes.
    std::uint64_t afterHeader = kFileHeaderSize + l.headerSize;
    if (l.compression == kBitFields) {
        // The three masks occupy file bytes 54 to 65, which must exist even when the header is
        // shorter than 52 bytes.
        if (size < kFileHeaderSize + 40 + 12) return false;
        for (int i = 0; i < 3; ++i)
            l.masks[i] = U32(data + kFileHeaderSize + 40 + 4 * i);
        // With a 40-byte header the masks follow it, so any palette starts 12 bytes later.
        if (l.headerSize == 40) afterHeader += 12;
    } else if (l.bits == 16) {
        // Default layouts: 5-5-5 for 16 bits and 8-8-8 for 32 bits.
        l.masks[0] = 0x7C00, l.masks[1] = 0x03E0, l.masks[2] = 0x001F;
    } else if (l.bits == 32) {
        l.masks[0] = 0xFF0000, l.masks[1] = 0xFF00, l.masks[2] = 0xFF;
    }

    // The bits < 32 test keeps the shift defined. Example: a 4-bit file that claims 17 colours is
    // rejected.
    if (l.bits < 32 && coloursUsed > (1u << l.bits)) return false;
    if (l.bits <= 8) {
        // Every palette has at least one entry, which PaletteEntry's clamp relies on. Example: an
        // 8-bit file with no count needs 256 × 4 = 1024 palette bytes in the file.
        l.paletteEntries = coloursUsed != 0 ? coloursUsed : 1u << l.bits;
        l.paletteOffset = afterHeader;
        if (l.paletteOffset + std::uint64_t(l.paletteEntries) * l.entryBytes > size) return false;
    }
    l.pixelOffset = U32(data + 10);
    // Keeping pixelOffset below size also keeps the later size - pixelOffset and size - p from
    // underflowing.
    return l.pixelOffset >= kFileHeaderSize + l.headerSize && l.pixelOffset < size;
}

// Palette entry i (clamped to the last one) as B, G, R.
const std::uint8_t* PaletteEntry(const std::uint8_t* data, const BmpLayout& l, std::uint32_t index)
{
    return data + l.paletteOffset + std::uint64_t(std::min(index, l.paletteEntries - 1)) * l.entryBytes;
}

void PutBgr(std::uint8_t* out, const std::uint8_t* bgr) { out[0] = bgr[0], out[1] = bgr[1], out[2] = bgr[2]; }

// Writes width pixels as B, G, R. 1-bit pixels are read from the most significant bit first, and
// 4-bit pixels from the high nibble first.
void DecodeRow(const std::uint8_t* data, const BmpLayout& l, const std::uint8_t* row, std::uint8_t* out)
{
    const Channel red(l.masks[0]), green(l.masks[1]), blue(l.masks[2]);
    for (std::uint32_t x = 0; x < l.width; ++x, out += 3) {
        switch (l.bits) {
        case 1: PutBgr(out, PaletteEntry(data, l, (row[x >> 3] >> (7 - (x & 7))) & 1)); break;
        case 4: PutBgr(out, PaletteEntry(data, l, (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15)); break;
        case 8: PutBgr(out, PaletteEntry(data, l, row[x])); break;
        case 24: PutBgr(out, row + 3ull * x); break;
        default: {
            const std::uint32_t pixel = l.bits == 16 ? U16(row + 2ull * x) : U32(row + 4ull * x);
            out[0] = blue(pixel), out[1] = green(pixel), out[2] = red(pixel);
        }
        }
    }
}

bool DecodeRows(const std::uint8_t* data, std::uint64_t size, const BmpLayout& l, Rgb24Bitmap& picture)
{
    // Rows are padded to 4 bytes. Example: a width of 3 at 24 bits gives a stride of 12 and a last
    // row of 9 bytes.
    const std::uint64_t stride = (std::uint64_t(l.width) * l.bits + 31) / 32 * 4;
    const std::uint64_t lastRow = (std::uint64_t(l.width) * l.bits + 7) / 8;  // the last row may lack its padding
    // The whole pixel area is checked once, so DecodeRow can read rows without per-row bounds
    // checks.
    if ((std::uint64_t(l.height) - 1) * stride + lastRow > size - l.pixelOffset) return false;
    for (std::uint32_t r = 0; r < l.height; ++r) {
        // A bottom-up file's first row lands on the picture's last row.
        const std::uint32_t y = l.topDown ? r : l.height - 1 - r;
        DecodeRow(data, l, data + l.pixelOffset + r * stride, picture.Row(y));
    }
    return true;
}

// RLE8 and RLE4, bottom-up. Pixels the stream skips keep palette entry 0. The
// stream may stop without its end marker once every row has been reached.
bool DecodeRle(const std::uint8_t* data, std::uint64_t size, const BmpLayout& l, Rgb24Bitmap& picture)
{
    // Pixels the stream never reaches, through a delta, an early end of line or a missing end
    // marker, keep entry 0.
    const std::uint8_t* background = PaletteEntry(data, l, 0);
    for (std::uint32_t y = 0; y < l.height; ++y)
        for (std::uint32_t x = 0; x < l.width; ++x)
            PutBgr(picture.Row(y) + 3ull * x, background);

    const bool four = l.compression == kRle4;
    std::uint64_t x = 0, y = 0, p = l.pixelOffset;
    auto put = [&](std::uint32_t index) {
        // y counts up from the bottom, so rows are flipped here. Pixels past the width or height
        // are dropped, but x still advances.
        if (x < l.width && y < l.height) PutBgr(picture.Row(l.height - 1 - std::uint32_t(y)) + 3 * x, PaletteEntry(data, l, index));
        ++x;
    };
    // Escapes after a 0 count: 0 ends the line, 1 ends the bitmap, and 2 is a delta of two bytes.
    // Any other value starts an absolute run of that many pixels.
    while (y < l.height) {
        if (size - p < 2) return false;
        const std::uint8_t count = data[p], value = data[p + 1];
        p += 2;
        if (count > 0) {
            // In RLE4 a run alternates the high and low nibble of value.
            for (unsigned i = 0; i < count && x < l.width; ++i)
                put(four ? ((i & 1) ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            x = 0, ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (size - p < 2) return false;
            x += data[p], y += data[p + 1];
            p += 2;
        } else {
            // Example: an RLE4 absolute run of 5 pixels takes 3 bytes, padded to 4.
            const std::uint64_t bytes = four ? (value + 1) / 2 : value;
            const std::uint64_t padded = (bytes + 1) & ~std::uint64_t(1);
            if (size - p < bytes) return false;
            for (unsigned i = 0; i < value && x < l.width; ++i)
                put(four ? ((i & 1) ? data[p + i / 2] & 15 : data[p + i / 2] >> 4) : data[p + i]);
            // The clamp stops p from passing size when the final padding byte is missing.
            p += std::min(padded, size - p);
        }
    }
    return true;
}

}  // namespace

// Returns null for a missing signature, a rejected layout, a failed allocation or a failed decode.
std::unique_ptr<Rgb24Bitmap> ReadBmpPicture(const std::uint8_t* data, std::uint64_t size)
{
    BmpLayout layout;
    if (!data || size < 2 || data[0] != 'B' || data[1] != 'M' || !ReadLayout(data, size, layout)) return nullptr;
    std::unique_ptr<Rgb24Bitmap> picture = CreateRgb24Bitmap(layout.width, layout.height);
    if (!picture) return nullptr;
    // RLE files are decoded as a byte stream, and all other files row by row.
    const bool rle = layout.compression == kRle8 || layout.compression == kRle4;
    if (!(rle ? DecodeRle(data, size, layout, *picture) : DecodeRows(data, size, layout, *picture))) return nullptr;
    return picture;
}
