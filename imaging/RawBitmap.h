// The in-memory raster block shared by the whole imaging code: a packed
// 50-byte header, an optional palette and the pixel rows, in one malloc block.
// Code outside imaging reads the header by offset, so its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

// Fields are unaligned: read and write them by value, never through a
// reference or pointer to the member.
#pragma pack(push, 1)
struct RawBitmap {
    std::uint32_t width;         // 0
    std::uint32_t height;        // 4
    std::uint8_t bitsPerPixel;   // 8: 8, 16, 24 or 32
    std::uint8_t inverse;        // 9: MONOCHROME1 frame (samples stored as in the file)
    std::uint8_t isSigned;       // 10
    std::uint8_t storedBits;     // 11: on a 16-bit or 32-bit grey block and a Palette16 block, the bits
                                 //     of a sample that hold its value (0: all of them)
    std::uint32_t sampleKind;    // 12: see RawBitmapKind
    union {
        std::uint16_t planar;    // 16: colour planes one after another; on a Palette16 block, the
                                 //     value its first entry maps (two's complement when signed)
        std::uint16_t lowBit;    // 16: on a 16-bit or 32-bit grey block, the lowest bit of a sample's value
    };
    std::uint32_t dataSize;      // 18
    std::int32_t windowCentre;   // 22
    std::int32_t windowWidth;    // 26
    std::int32_t minValue;       // 30
    std::int32_t maxValue;       // 34
    std::uint32_t paletteCount;  // 38
    double aspectMarker;         // 42
};
#pragma pack(pop)

static_assert(sizeof(RawBitmap) == 50);
static_assert(offsetof(RawBitmap, sampleKind) == 12);
static_assert(offsetof(RawBitmap, planar) == 16);
static_assert(offsetof(RawBitmap, dataSize) == 18);
static_assert(offsetof(RawBitmap, windowCentre) == 22);
static_assert(offsetof(RawBitmap, minValue) == 30);
static_assert(offsetof(RawBitmap, paletteCount) == 38);
static_assert(offsetof(RawBitmap, aspectMarker) == 42);

// Values of RawBitmap::sampleKind.
namespace RawBitmapKind {
constexpr std::uint32_t Plain = 0;         // raw samples of the depth
constexpr std::uint32_t Quantized8 = 1;    // palette image made by the quantiser
constexpr std::uint32_t Grey16 = 2;
constexpr std::uint32_t Palette16 = 3;     // 16-bit indices with their palette
constexpr std::uint32_t Rgb24 = 4;
constexpr std::uint32_t Rgbx32 = 5;
constexpr std::uint32_t Grey32 = 6;        // one 32-bit integer per pixel
}  // namespace RawBitmapKind

constexpr std::uint32_t RawBitmapHeaderSize = 50;
constexpr std::uint32_t RawBitmapPalette8Offset = 1074;  // 50 + 256 entries of 4 bytes

// Largest block we agree to allocate: every size field is 32-bit, and no frame
// this program handles comes anywhere near 2 GiB.
constexpr std::uint64_t RawBitmapMaxBytes = 0x7FFFFFFFu;

// Forms of CreateRawBitmap.
enum class RawBitmapForm { Grey8, Grey16, Rgb24, Rgb32, Grey32 };

inline std::uint8_t* RawBitmapBytes(RawBitmap* b) { return reinterpret_cast<std::uint8_t*>(b); }
inline const std::uint8_t* RawBitmapBytes(const RawBitmap* b) { return reinterpret_cast<const std::uint8_t*>(b); }

// Offset of the first pixel: 8-bit blocks always carry 256 entries, 16-bit
// blocks paletteCount entries, deeper blocks none.
inline std::uint64_t RawBitmapPixelOffset(const RawBitmap* b)
{
    if (b->bitsPerPixel == 8) return RawBitmapPalette8Offset;
    if (b->bitsPerPixel == 16) return RawBitmapHeaderSize + 4ull * b->paletteCount;
    return RawBitmapHeaderSize;
}

inline std::uint64_t RawBitmapPixelBytes(const RawBitmap* b)
{
    return std::uint64_t(b->bitsPerPixel / 8) * b->width * b->height;
}

// The size an image records for its block and the size a copy takes.
inline std::uint64_t RawBitmapSize(const RawBitmap* b)
{
    return RawBitmapPixelOffset(b) + RawBitmapPixelBytes(b);
}

inline std::uint8_t* RawBitmapPalette(RawBitmap* b) { return RawBitmapBytes(b) + RawBitmapHeaderSize; }
inline const std::uint8_t* RawBitmapPalette(const RawBitmap* b) { return RawBitmapBytes(b) + RawBitmapHeaderSize; }
inline std::uint8_t* RawBitmapPixels(RawBitmap* b) { return RawBitmapBytes(b) + RawBitmapPixelOffset(b); }
inline const std::uint8_t* RawBitmapPixels(const RawBitmap* b) { return RawBitmapBytes(b) + RawBitmapPixelOffset(b); }
inline std::uint64_t RawBitmapPixelCount(const RawBitmap* b) { return std::uint64_t(b->width) * b->height; }

// Samples sit at unaligned offsets (32-bit pixels start at byte 50).
inline std::uint16_t LoadU16(const std::uint8_t* p) { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
inline std::uint32_t LoadU32(const std::uint8_t* p) { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
inline void StoreU16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
inline void StoreU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The two's complement value of a sample's low `bits` bits (1 to 32).
inline std::int64_t TwosComplementValue(std::uint32_t sample, unsigned bits)
{
    const std::int64_t mask = (std::int64_t(1) << bits) - 1, sign = std::int64_t(1) << (bits - 1);
    return ((std::int64_t(sample) & mask) ^ sign) - sign;
}

// The value a 16-bit palette block's sample stands for: its low storedBits bits, on a signed block
// as their two's complement.
inline std::int64_t Palette16Value(const RawBitmap* b, std::uint32_t sample)
{
    const unsigned bits = b->storedBits == 0 || b->storedBits > 16 ? 16 : b->storedBits;
    if (!b->isSigned) return sample & ((1u << bits) - 1);
    return TwosComplementValue(sample, bits);
}

// Reads the value of each grey sample of a 16-bit or 32-bit block: `storedBits` bits from bit `lowBit`
// up (all of the sample when storedBits is 0), as their two's complement on a signed block. The bits
// outside them are not part of the value, whatever they hold: a signed sample's need not repeat its
// sign, and decoders give them as zeros.
struct GreyValueReader {
    std::uint32_t shift, mask, sign;
    bool isSigned;
    std::int64_t operator()(std::uint32_t sample) const
    {
        const std::uint32_t v = (sample >> shift) & mask;
        return isSigned ? std::int64_t(v ^ sign) - std::int64_t(sign) : std::int64_t(v);
    }
    // A sample holding the value (its other bits 0).
    std::uint32_t Sample(std::int64_t value) const { return (std::uint32_t(value) & mask) << shift; }
    // The value of a number whose low bits hold it (as a Pixel Padding Value does).
    std::int64_t FromLowBits(std::uint32_t number) const { return GreyValueReader{0, mask, sign, isSigned}(number); }
};
// The reader of samples of sampleBits (16 or 32) bits holding storedBits bits from lowBit up; bits that
// do not fit the sample give the whole sample.
GreyValueReader GreyValueReaderFor(unsigned sampleBits, unsigned storedBits, unsigned lowBit, bool isSigned);
GreyValueReader GreyValuesOf(const RawBitmap* b);
// A copy of a 16-bit or 32-bit grey block whose samples are their values, read as GreyValueReader
// reads them (signed ones sign-extended); null when memory runs out.
RawBitmap* CopyAsGreyValues(const RawBitmap* source);
// Records on a grey block where its samples hold their values (see GreyValueReader); bits or a low bit
// that do not fit the sample leave the whole sample its value.
void SetGreyValueBits(RawBitmap* b, unsigned storedBits, unsigned lowBit);

// Entry of a 16-bit palette block for a sample: its first entry maps the value `planar` holds, a value
// below takes the first entry and one past the last entry the last, and a palette without entries
// gives black. Holding only the values a frame reaches keeps the palette of a small frame small.
inline const std::uint8_t* Palette16Entry(const RawBitmap* b, std::uint32_t sample)
{
    static constexpr std::uint8_t black[4] = {0, 0, 0, 0};
    if (b->paletteCount == 0) return black;
    const std::uint16_t first = b->planar;
    const std::int64_t firstValue = b->isSigned ? std::int64_t(std::int16_t(first)) : std::int64_t(first);
    std::int64_t index = Palette16Value(b, sample) - firstValue;
    index = index < 0 ? 0 : index >= b->paletteCount ? b->paletteCount - 1 : index;
    return RawBitmapPalette(b) + 4ull * std::uint64_t(index);
}

struct RawBitmapFree {
    void operator()(RawBitmap* b) const { std::free(b); }
};
// Owns a block inside a function until it is handed out with release().
using RawBitmapPtr = std::unique_ptr<RawBitmap, RawBitmapFree>;

// A zero-filled block with the given geometry and palette room; the header
// holds width, height, depth, dataSize and paletteCount, every other field 0.
// Null when the size does not fit or memory runs out.
RawBitmap* AllocateRawBitmap(std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
                             std::uint32_t paletteCount);
// The same block with its pixels not zeroed, for a caller that writes every pixel byte before the
// block is used (the header and palette room are zeroed as above).
RawBitmap* AllocateRawBitmapToFill(std::uint32_t width, std::uint32_t height, std::uint8_t bitsPerPixel,
                                   std::uint32_t paletteCount);

// One of the five standard empty blocks (see RawBitmapForm).
RawBitmap* CreateRawBitmap(std::uint32_t width, std::uint32_t height, RawBitmapForm form);

RawBitmap* CopyRawBitmap(const RawBitmap* source, std::uint32_t& size);
RawBitmap* CopyRawBitmap(const RawBitmap* source);

bool IsColorRawBitmap(const RawBitmap* b);
// True for an 8-bit block whose 256 palette entries are all grey.
bool HasGreyPalette8(const RawBitmap* b);
void WriteGreyRamp(RawBitmap* b);

void ComputeMinMax(RawBitmap* b);

// A block's value range and window as wide numbers. The fields hold 32-bit integers; those of an
// unsigned 32-bit grey block hold the bit patterns of unsigned values (which at or above 2^31 would
// read as negative numbers), and are read back as unsigned here.
struct WideValueRange {
    std::int64_t minValue, maxValue, windowCentre, windowWidth;
};
WideValueRange WideValueRangeOf(const RawBitmap* b);
// True for an unsigned 32-bit grey block, whose value fields hold bit patterns.
bool HoldsUnsigned32(const RawBitmap* b);
// The field that holds a value of a block: its bit pattern for an unsigned 32-bit grey block (0 to
// 2^32 - 1), else the value held to the 32-bit range.
std::int32_t RawBitmapValueField(std::int64_t value, bool unsigned32);
