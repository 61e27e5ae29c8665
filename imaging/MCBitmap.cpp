/*
 * Reads, builds and converts packed DIB blocks, and wraps one in MCBitmap. ReadDibLayout is the
 * single gate: every converter and every MCBitmap method first parses the header through it and
 * then works only inside the sizes it checked. The 4-, 8-, 16- and 32-bit converters share
 * ConvertTo24, which gets a fresh block from CreateDib24 and fills it row by row with a per-depth
 * pixel function. DibToRgbPixels instead flattens any supported depth into top-down rows without
 * padding. MCBitmap owns its block through the C allocator, swaps in a converted block only after
 * conversion succeeds, and CreateImage hands the flattened pixels to a new MCImage.
 */
#include "imaging/MCBitmap.h"

#include <cstring>

#include "dataset/ValueByteOrder.h"
#include "imaging/MCImage.h"
#include "imaging/RawBitmap.h"

namespace {

// DIB fields are little-endian.
std::uint16_t Get16(const std::uint8_t* p) { return ReadUInt16(p, true); }
std::uint32_t Get32(const std::uint8_t* p) { return ReadUInt32(p, true); }

// Bytes per row, rounded up to a multiple of 4 as DIB rows are; 32-bit rows are always aligned.
// Width 5 gives 4 bytes at 4 bits ((5+1)/2 = 3, padded to 4) and 16 bytes at 24 bits (15 padded to
// 16). Any other depth, 1 bit included, gives 0, which callers treat as unsupported; width 0 also
// gives 0 at every depth.
std::uint64_t StrideFor(std::uint16_t bits, std::uint64_t width)
{
    switch (bits) {
    case 4: return ((width + 1) / 2 + 3) & ~3ull;
    case 8: return (width + 3) & ~3ull;
    case 16: return (2 * width + 3) & ~3ull;
    case 24: return (3 * width + 3) & ~3ull;
    case 32: return 4 * width;
    default: return 0;
    }
}

// B, G, R of palette entry `index`, the last entry standing in for any index past the palette.
const std::uint8_t* PaletteEntry(const std::uint8_t* dib, const DibLayout& l, std::uint32_t index)
{
    // Returned when the block has no palette, so callers always get a readable entry.
    static constexpr std::uint8_t black[4] = {0, 0, 0, 0};
    if (l.paletteEntries == 0) return black;
    // Clamping keeps reads inside the palette that ReadDibLayout counted: index 9 in a 4-entry
    // palette reads entry 3.
    if (index >= l.paletteEntries) index = std::uint32_t(l.paletteEntries - 1);
    // Entries start right after the header and hold B, G, R first; each is 3 bytes under the core
    // header and 4 otherwise.
    return dib + l.headerSize + std::uint64_t(index) * l.entryBytes;
}

// Runs `pixel(source row, x, target BGR)` for every pixel into a new 24-bit DIB.
template <typename Pixel>
std::uint8_t* ConvertTo24(const std::uint8_t* dib, std::uint64_t available, std::uint16_t bits, Pixel pixel)
{
    DibLayout l;
    // The bit-count check keeps each pixel function on rows of the depth it decodes; the layout
    // check guarantees that every source row lies inside `available`.
    if (!ReadDibLayout(dib, available, l) || l.bitCount != bits) return nullptr;
    // The width fits int32 because ReadDibLayout rejects negative 32-bit widths and core widths
    // are 16-bit.
    std::uint8_t* out = CreateDib24(std::int32_t(l.width), l.height);
    if (!out) return nullptr;
    const std::uint64_t outStride = StrideFor(24, l.width);
    for (std::uint32_t r = 0; r < l.height; ++r) {
        // Source and target rows keep the same bottom-up order, so source row r maps to target row
        // r.
        const std::uint8_t* src = dib + l.pixelOffset + r * l.stride;
        std::uint8_t* dst = out + 40 + r * outStride;
        // CreateDib24 leaves rows uninitialised, so only the padding after the 3*width pixel bytes
        // is cleared here; the pixel function fills the rest.
        std::memset(dst + 3ull * l.width, 0, outStride - 3ull * l.width);
        for (std::uint32_t x = 0; x < l.width; ++x) pixel(l, src, x, dst + 3ull * x);
    }
    return out;
}

// Palette index of pixel x in a 4-bit row: high nibble first.
std::uint32_t Index4At(const std::uint8_t* row, std::uint32_t x)
{
    const std::uint8_t byte = row[x / 2];
    // Pixel 3 reads row[1] and takes its low nibble; pixel 2 takes the high nibble of the same
    // byte.
    return (x % 2 == 0) ? byte >> 4 : byte & 0x0F;
}

// Writes R, G, B from the palette's B, G, R, then a fourth byte: the entry's reserved byte for
// 4-byte entries, 0 for 3-byte core entries.
void Index4(const std::uint8_t* dib, const DibLayout& l, const std::uint8_t* row, std::uint32_t x, std::uint8_t* rgb)
{
    const std::uint8_t* e = PaletteEntry(dib, l, Index4At(row, x));
    rgb[0] = e[2], rgb[1] = e[1], rgb[2] = e[0];
    if (l.entryBytes == 4) rgb[3] = e[3]; else rgb[3] = 0;
}

// Bits 10-14 go to the first byte, 5-9 to the second and 0-4 to the third, each shifted left by 3,
// so full intensity 31 becomes 248, not 255.
void Rgb555(std::uint16_t w, std::uint8_t* rgb)
{
    rgb[0] = std::uint8_t(((w >> 10) & 31) << 3);
    rgb[1] = std::uint8_t(((w >> 5) & 31) << 3);
    rgb[2] = std::uint8_t((w & 31) << 3);
}

}  // namespace

bool ReadDibLayout(const std::uint8_t* dib, std::uint64_t available, DibLayout& l)
{
    // Clears the output first, so a failed read leaves zeros rather than part of a header.
    l = DibLayout{};
    if (!dib || available < 12) return false;
    l.headerSize = Get32(dib);
    // The header must lie within the block; a value below 12 is no known header.
    if (l.headerSize < 12 || l.headerSize > available) return false;
    std::uint64_t colorsUsed = 0;
    // The core header has 16-bit unsigned sizes, so no negative check is needed, 3-byte palette
    // entries, and no compression or colours-used field.
    if (l.headerSize == 12) {
        l.width = Get16(dib + 4);
        l.height = Get16(dib + 6);
        l.bitCount = Get16(dib + 10);
        l.entryBytes = 3;
    } else {
        // Compression is read at offset 16, so a header under 20 bytes cannot hold it; colours
        // used, at offset 32, is read only when the header reaches 36 bytes.
        if (l.headerSize < 20) return false;
        const std::int32_t width = std::int32_t(Get32(dib + 4));
        const std::int32_t height = std::int32_t(Get32(dib + 8));
        if (width < 0 || height < 0) return false;
        l.width = std::uint32_t(width);
        l.height = std::uint32_t(height);
        l.bitCount = Get16(dib + 14);
        l.compression = Get32(dib + 16);
        if (l.headerSize >= 36) colorsUsed = Get32(dib + 32);
    }
    // Up to 15 bits the palette is implied: at 8 bits, colours used 0 gives 256 entries, 100 gives
    // 100, and 300 fails.
    if (l.bitCount <= 15) {
        const std::uint64_t most = 1ull << l.bitCount;
        if (colorsUsed > most) return false;
        l.paletteEntries = colorsUsed != 0 ? colorsUsed : most;
    } else {
        // Deeper pixels carry a palette only when colours used names one, and never under the core
        // header.
        l.paletteEntries = l.entryBytes == 4 ? colorsUsed : 0;
    }
    // A 40-byte header with 256 four-byte entries puts the pixels at 40 + 1024 = 1064.
    l.pixelOffset = l.headerSize + l.paletteEntries * l.entryBytes + (l.compression == 3 ? 12 : 0);
    l.stride = StrideFor(l.bitCount, l.width);
    l.totalSize = l.pixelOffset + l.stride * l.height;
    // An unsupported depth has stride 0, so only its header and palette need to fit; the
    // converters and DibToRgbPixels then refuse it through the bit count or the zero stride.
    return l.totalSize <= available;
}

std::uint64_t GetDibSize(const std::uint8_t* dib, std::uint64_t available)
{
    DibLayout l;
    return ReadDibLayout(dib, available, l) ? l.totalSize : 0;
}

std::uint8_t* CreateDib24(std::int32_t width, std::uint32_t height)
{
    if (width < 0) return nullptr;
    // The header plus the padded rows: width 5 and height 2 give 40 + 16 * 2 = 72 bytes.
    const std::uint64_t bytes = 40 + StrideFor(24, std::uint64_t(width)) * height;
    if (bytes > RawBitmapMaxBytes) return nullptr;
    auto* dib = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (!dib) return nullptr;
    // Only the header is zeroed, leaving compression, palette counts and resolution at 0; the rows
    // are left to the caller.
    std::memset(dib, 0, 40);
    // Header size 40, then width, height, one plane and 24 bits, little-endian like every DIB
    // field.
    StoreUInt32(dib, 40, true);
    StoreUInt32(dib + 4, std::uint32_t(width), true);
    StoreUInt32(dib + 8, height, true);
    StoreUInt16(dib + 12, 1, true);
    StoreUInt16(dib + 14, 24, true);
    return dib;
}

std::uint8_t* ConvertDib4To24(const std::uint8_t* dib, std::uint64_t available)
{
    return ConvertTo24(dib, available, 4,
                       [dib](const DibLayout& l, const std::uint8_t* row, std::uint32_t x, std::uint8_t* bgr) {
                           // The palette entry's first three bytes are already B, G, R, as a
                           // 24-bit DIB stores them.
                           std::memcpy(bgr, PaletteEntry(dib, l, Index4At(row, x)), 3);
                       });
}

std::uint8_t* ConvertDib8To24(const std::uint8_t* dib, std::uint64_t available)
{
    return ConvertTo24(dib, available, 8,
                       [dib](const DibLayout& l, const std::uint8_t* row, std::uint32_t x, std::uint8_t* bgr) {
                           std::memcpy(bgr, PaletteEntry(dib, l, row[x]), 3);
                       });
}

std::uint8_t* ConvertDib16To24(const std::uint8_t* dib, std::uint64_t available)
{
    return ConvertTo24(dib, available, 16,
                       [](const DibLayout&, const std::uint8_t* row, std::uint32_t x, std::uint8_t* bgr) {
                           std::uint8_t rgb[3];
                           Rgb555(Get16(row + 2ull * x), rgb);
                           // Rgb555 writes R, G, B, and DIB rows want B, G, R, so the order is
                           // reversed.
                           bgr[0] = rgb[2], bgr[1] = rgb[1], bgr[2] = rgb[0];
                       });
}

std::uint8_t* ConvertDib32To24(const std::uint8_t* dib, std::uint64_t available)
{
    return ConvertTo24(dib, available, 32,
                       [](const DibLayout&, const std::uint8_t* row, std::uint32_t x, std::uint8_t* bgr) {
                           // The first three bytes of each 32-bit pixel are already B, G, R; the
                           // fourth is dropped.
                           std::memcpy(bgr, row + 4ull * x, 3);
                       });
}

std::uint8_t* DibToRgbPixels(const std::uint8_t* dib, std::uint64_t available)
{
    DibLayout l;
    // A zero stride covers both unsupported depths and zero width.
    if (!ReadDibLayout(dib, available, l) || l.stride == 0) return nullptr;
    const std::uint64_t per = l.bitCount == 24 ? 3 : 4;
    const std::uint64_t bytes = per * l.width * l.height;
    if (bytes > RawBitmapMaxBytes) return nullptr;
    // A zero-height image still gets a 1-byte block, so null keeps meaning failure.
    auto* out = static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!out) return nullptr;
    for (std::uint32_t y = 0; y < l.height; ++y) {
        // Output row y reads DIB row height-1-y, turning bottom-up rows into top-down ones.
        const std::uint8_t* src = dib + l.pixelOffset + std::uint64_t(l.height - 1 - y) * l.stride;
        std::uint8_t* dst = out + std::uint64_t(y) * l.width * per;
        for (std::uint32_t x = 0; x < l.width; ++x, dst += per) {
            switch (l.bitCount) {
            case 4: Index4(dib, l, src, x, dst); break;
            case 8: {
                const std::uint8_t* e = PaletteEntry(dib, l, src[x]);
                dst[0] = e[2], dst[1] = e[1], dst[2] = e[0];
                dst[3] = l.entryBytes == 4 ? e[3] : 0;
                break;
            }
            case 16: Rgb555(Get16(src + 2ull * x), dst); dst[3] = 0; break;
            case 24: dst[0] = src[3 * x + 2], dst[1] = src[3 * x + 1], dst[2] = src[3 * x]; break;
            case 32:
                dst[0] = src[4 * x + 2], dst[1] = src[4 * x + 1], dst[2] = src[4 * x];
                dst[3] = src[4 * x + 3];
                break;
            }
        }
    }
    return out;
}

MCBitmap::MCBitmap(const Rgb24Bitmap* picture)
{
    if (!picture) return;
    // CreateDib24 takes a signed 32-bit width, so wider pictures are refused before the cast.
    if (picture->width > 0x7FFFFFFFu) return;
    std::uint8_t* block = CreateDib24(std::int32_t(picture->width), picture->height);
    if (!block) return;
    const std::uint64_t stride = StrideFor(24, picture->width);
    for (std::uint32_t i = 0; i < picture->height; ++i) {
        // Picture rows run top-down, so picture row i lands at DIB row height-1-i; its bytes are
        // copied as they stand.
        std::uint8_t* row = block + 40 + std::uint64_t(picture->height - 1 - i) * stride;
        std::memcpy(row, picture->Row(i), 3ull * picture->width);
        std::memset(row + 3ull * picture->width, 0, stride - 3ull * picture->width);
    }
    // dib stays null unless every step succeeded, so a failed construction leaves an empty bitmap.
    dib = block;
    dibSize = 40 + stride * picture->height;
}

// A null block records size 0 whatever `size` says, so later header checks see no bytes.
MCBitmap::MCBitmap(std::uint8_t* block, std::uint64_t size) : dib(block), dibSize(block ? size : 0) {}

MCBitmap::~MCBitmap() { std::free(dib); }

std::uint64_t MCBitmap::ConvertTo24Bit()
{
    DibLayout l;
    // A block that fails the header checks, a null one included, yields 0 and is left as it is.
    if (!ReadDibLayout(dib, dibSize, l)) return 0;
    std::uint8_t* converted = nullptr;
    switch (l.bitCount) {
    case 24: return dibSize;
    case 4: converted = ConvertDib4To24(dib, dibSize); break;
    case 8: converted = ConvertDib8To24(dib, dibSize); break;
    case 16: converted = ConvertDib16To24(dib, dibSize); break;
    case 32: converted = ConvertDib32To24(dib, dibSize); break;
    default: return 0;
    }
    // On failure the old block remains and dibSize still describes it.
    if (!converted) return 0;
    std::free(dib);
    dib = converted;
    // The new size is exactly what CreateDib24 allocated for this width and height.
    dibSize = 40 + StrideFor(24, l.width) * l.height;
    return dibSize;
}

MCImage* MCBitmap::CreateImage() const
{
    DibLayout l;
    if (!ReadDibLayout(dib, dibSize, l)) return nullptr;
    // Palette and 5-5-5 DIBs give 4-byte pixels, which are no image of their bit count: widen them first.
    DibPtr wide;
    const std::uint8_t* source = dib;
    std::uint64_t sourceSize = dibSize;
    if (l.bitCount == 4 || l.bitCount == 8 || l.bitCount == 16) {
        wide.reset(l.bitCount == 4 ? ConvertDib4To24(dib, dibSize)
                   : l.bitCount == 8 ? ConvertDib8To24(dib, dibSize) : ConvertDib16To24(dib, dibSize));
        if (!wide) return nullptr;
        source = wide.get();
        // The widened block's size is recomputed rather than read back, matching CreateDib24's
        // allocation.
        sourceSize = 40 + StrideFor(24, l.width) * l.height;
        // The image is then built as 24-bit, so a 4-bit DIB becomes a 24-bit image.
        l.bitCount = 24;
    }
    DibPtr pixels(DibToRgbPixels(source, sourceSize));
    if (!pixels) return nullptr;
    // The arguments after the bit count mean unsigned, range 0 to 255, and window centre and width
    // 0; the constructor copies the pixels, so DibPtr frees its buffer afterwards.
    auto* image = new MCImage(pixels.get(), l.width, l.height, std::uint8_t(l.bitCount), 0, 0, 255, 0, 0);
    return image;
}
