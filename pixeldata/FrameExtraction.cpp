// Frame readers, colour conversion of 8-bit frames, pixel ranges and the
// window set-up. Every reader checks the bytes it needs against the size the
// frame buffer records: a header that contradicts its pixel data gives no
// frame, never a read past the buffer.

#include "pixeldata/FrameExtraction.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"

namespace {

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

constexpr int32_t kRangeStartMax = -268435455;  // 0xF0000001
constexpr int32_t kRangeStartMin = 268435455;   // 0x0FFFFFFF

uint64_t PixelCount(const CDicomFile* file)
{
    if (file->rows <= 0 || file->columns <= 0) return 0;
    return uint64_t(uint32_t(file->rows)) * uint32_t(file->columns);
}

uint8_t* Allocate(uint64_t bytes)
{
    if (bytes == 0 || bytes > std::numeric_limits<size_t>::max()) return nullptr;
    return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
}

uint8_t* CopyBytes(const uint8_t* frame, uint64_t frameSize, uint64_t bytes, uint64_t* outSize)
{
    if (frameSize < bytes) return nullptr;
    uint8_t* out = Allocate(bytes);
    if (!out) return nullptr;
    std::memcpy(out, frame, static_cast<size_t>(bytes));
    if (outSize) *outSize = bytes;
    return out;
}

// Frame buffer `index` of the pixel-data element and its recorded size.
const uint8_t* FrameBuffer(const CDicomFile* file, uint32_t index, uint64_t& size)
{
    const CDicomTag7FE0* pixelData = file->PixelDataElement();
    if (!pixelData || index >= pixelData->buffers.size() || index >= pixelData->sizes.size()) return nullptr;
    const int32_t recorded = pixelData->sizes[index];
    size = recorded > 0 ? uint64_t(recorded) : 0;
    return pixelData->buffers[index];
}

uint8_t Clamp255(double v)
{
    // Rounded to nearest, as other DICOM readers convert YCbCr.
    const double r = std::floor(v + 0.5);
    return r <= 0.0 ? 0 : r >= 255.0 ? 255 : static_cast<uint8_t>(r);
}

// Exact ITU-R BT.601 full-range coefficients.
constexpr double kCrToR = 1.402;
constexpr double kCbToG = 0.114 * 1.772 / 0.587;
constexpr double kCrToG = 0.299 * 1.402 / 0.587;
constexpr double kCbToB = 1.772;

inline void YccPixel(double y, double cb, double cr, uint8_t* out)
{
    out[0] = Clamp255(y + kCrToR * cr);
    out[1] = Clamp255(y - kCbToG * cb - kCrToG * cr);
    out[2] = Clamp255(y + kCbToB * cb);
}

uint8_t* RgbAsStored(const uint8_t* frame, uint64_t frameSize, uint64_t n, bool planar, uint64_t* outSize)
{
    if (!planar) return CopyBytes(frame, frameSize, 3 * n, outSize);
    if (frameSize < 3 * n) return nullptr;
    uint8_t* out = Allocate(3 * n);
    if (!out) return nullptr;
    const uint8_t* r = frame;
    const uint8_t* g = frame + n;
    const uint8_t* b = frame + 2 * n;
    for (uint64_t i = 0; i < n; ++i) {
        out[3 * i] = r[i];
        out[3 * i + 1] = g[i];
        out[3 * i + 2] = b[i];
    }
    if (outSize) *outSize = 3 * n;
    return out;
}

// YCbCr with one sample per component and pixel. offset: 128 for YBR_FULL,
// 0 for YBR_ICT; signedPlanes reads planar input as signed bytes (YBR_ICT).
uint8_t* YccToRgb(const uint8_t* frame, uint64_t frameSize, uint64_t n, bool planar, double offset,
                  bool signedPlanes, uint64_t* outSize)
{
    if (frameSize < 3 * n) return nullptr;
    uint8_t* out = Allocate(3 * n);
    if (!out) return nullptr;
    if (planar) {
        const uint8_t* y = frame;
        const uint8_t* cb = frame + n;
        const uint8_t* cr = frame + 2 * n;
        for (uint64_t i = 0; i < n; ++i) {
            if (signedPlanes)
                YccPixel(int8_t(y[i]), int8_t(cb[i]), int8_t(cr[i]), out + 3 * i);
            else
                YccPixel(y[i], cb[i] - offset, cr[i] - offset, out + 3 * i);
        }
    } else {
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* p = frame + 3 * i;
            YccPixel(p[0], p[1] - offset, p[2] - offset, out + 3 * i);
        }
    }
    if (outSize) *outSize = 3 * n;
    return out;
}

// 4:2:2 subsampled YCbCr: interleaved pairs Y0 Y1 Cb Cr, a row 2 x Columns
// bytes; planar input holds the Y plane, then a Cb and a Cr plane with one
// value per horizontal pixel pair.
uint8_t* Ycc422ToRgb(const uint8_t* frame, uint64_t frameSize, uint32_t rows, uint32_t columns, bool planar,
                     double yOffset, uint64_t* outSize)
{
    const uint64_t n = uint64_t(rows) * columns;
    const uint64_t pairs = (uint64_t(columns) + 1) / 2;
    const uint64_t stride = 2 * uint64_t(columns);
    const uint64_t needed = planar ? n + 2 * pairs * rows : (rows - 1) * stride + 4 * pairs;
    if (n == 0 || frameSize < needed) return nullptr;
    uint8_t* out = Allocate(3 * n);
    if (!out) return nullptr;
    uint8_t* o = out;
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t x = 0; x < columns; ++x, o += 3) {
            double y, cb, cr;
            if (planar) {
                const uint64_t chroma = uint64_t(row) * pairs + x / 2;
                y = frame[uint64_t(row) * columns + x];
                cb = frame[n + chroma];
                cr = frame[n + pairs * rows + chroma];
            } else {
                const uint8_t* pair = frame + row * stride + 4 * uint64_t(x / 2);
                y = pair[x & 1];
                cb = pair[2];
                cr = pair[3];
            }
            YccPixel(y - yOffset, cb - 128.0, cr - 128.0, o);
        }
    }
    if (outSize) *outSize = 3 * n;
    return out;
}

// Four samples per pixel (planar: four planes) into four output bytes per pixel.
template <typename Convert>
uint8_t* FourSamplePixels(const uint8_t* frame, uint64_t frameSize, uint64_t n, bool planar, uint64_t* outSize,
                          Convert convert)
{
    if (frameSize < 4 * n) return nullptr;
    uint8_t* out = Allocate(4 * n);
    if (!out) return nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        if (planar)
            convert(frame[i], frame[n + i], frame[2 * n + i], frame[3 * n + i], out + 4 * i);
        else
            convert(frame[4 * i], frame[4 * i + 1], frame[4 * i + 2], frame[4 * i + 3], out + 4 * i);
    }
    if (outSize) *outSize = 4 * n;
    return out;
}

// A R G B to R G B A.
uint8_t* ArgbToRgba(const uint8_t* frame, uint64_t frameSize, uint64_t n, bool planar, uint64_t* outSize)
{
    return FourSamplePixels(frame, frameSize, n, planar, outSize, [](int a, int r, int g, int b, uint8_t* o) {
        o[0] = uint8_t(r), o[1] = uint8_t(g), o[2] = uint8_t(b), o[3] = uint8_t(a);
    });
}

// C M Y K to R G B 0, each component at least 0.
uint8_t* CmykToRgbx(const uint8_t* frame, uint64_t frameSize, uint64_t n, bool planar, uint64_t* outSize)
{
    return FourSamplePixels(frame, frameSize, n, planar, outSize, [](int c, int m, int y, int k, uint8_t* o) {
        o[0] = uint8_t(std::max(0, 255 - c - k));
        o[1] = uint8_t(std::max(0, 255 - m - k));
        o[2] = uint8_t(std::max(0, 255 - y - k));
        o[3] = 0;
    });
}

// Bytes a pixel of decoded JPEG 8-bit samples that are the image's bytes as they stand: grey or
// palette bytes, or R G B (the lossy decoder turns YBR_FULL into R G B; a lossless stream keeps what
// was coded); 0 when they need converting, or the stream is not JPEG.
uint32_t JpegPixelBytesAsDecoded(const CDicomFile* file)
{
    const bool jpegLossy = file->IsJpegLossy();
    if (!jpegLossy && !file->IsJpegLossless()) return 0;
    if (file->IsMonochrome1() || file->IsMonochrome2() || file->IsPaletteColor()) return 1;
    if (file->IsRgb() || file->IsYbrFull422() || file->IsYbrPartial422() || (file->IsYbrFull() && jpegLossy))
        return 3;
    return 0;
}

// 8-bit samples of any photometric interpretation in the layout the image
// constructors want; the branch follows the coding the samples came from.
uint8_t* ColourBytes(const CDicomFile* file, const uint8_t* frame, uint64_t frameSize, uint64_t n, uint64_t* outSize)
{
    const bool planar = file->planarConfiguration == 1;
    const bool greyOrPalette = file->IsMonochrome1() || file->IsMonochrome2() || file->IsPaletteColor();
    if (file->IsJpegLossy() || file->IsJpegLossless()) {
        // A JPEG stream is always interleaved, whatever Planar Configuration says.
        if (const uint32_t bytes = JpegPixelBytesAsDecoded(file)) return CopyBytes(frame, frameSize, bytes * n, outSize);
        if (file->IsYbrFull()) return YccToRgb(frame, frameSize, n, false, 128.0, false, outSize);
        return nullptr;
    }
    if (file->IsJpeg2000Lossy() || file->IsJpeg2000Lossless()) {
        if (greyOrPalette) return CopyBytes(frame, frameSize, n, outSize);
        return RgbAsStored(frame, frameSize, n, planar, outSize);
    }
    if (file->IsRgb()) return RgbAsStored(frame, frameSize, n, planar, outSize);
    if (file->IsArgb()) return ArgbToRgba(frame, frameSize, n, planar, outSize);
    if (file->IsYbrFull()) return YccToRgb(frame, frameSize, n, planar, 128.0, false, outSize);
    const uint32_t rows = uint32_t(file->rows), columns = uint32_t(file->columns);
    if (file->IsYbrFull422()) return Ycc422ToRgb(frame, frameSize, rows, columns, planar, 0.0, outSize);
    if (file->IsYbrPartial422()) return Ycc422ToRgb(frame, frameSize, rows, columns, planar, 16.0, outSize);
    if (file->IsYbrIct()) return YccToRgb(frame, frameSize, n, planar, 0.0, planar, outSize);
    if (file->IsCmyk()) return CmykToRgbx(frame, frameSize, n, planar, outSize);
    if (greyOrPalette) return CopyBytes(frame, frameSize, n, outSize);
    return nullptr;
}

// Colour samples of 16 or 32 bits as 8-bit samples in the same layout: the top
// 8 of the stored bits of each, as a picture or a lossy 8-bit coding wants them.
uint8_t* TopStoredBits(const CDicomFile* file, const uint8_t* frame, uint64_t frameSize, uint64_t n,
                       uint64_t* outSize)
{
    const unsigned width = file->bitsAllocated / 8;
    const uint64_t count = n * file->samplesPerPixel;
    if (count / file->samplesPerPixel != n || frameSize / width < count) return nullptr;
    const TopByte top = TopByteOf(file);
    uint8_t* out = Allocate(count);
    if (!out) return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t v;
        if (width == 2) {
            uint16_t w;
            std::memcpy(&w, frame + 2 * i, 2);
            v = w;
        } else {
            std::memcpy(&v, frame + 4 * i, 4);
        }
        out[i] = top.Of(v);
    }
    if (outSize) *outSize = count;
    return out;
}

int32_t Saturate(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Toward zero, within +-2^53: far past any sample (unsigned 32-bit ones included), and the window's
// ends computed from it cannot overflow.
int64_t TruncateWide(double v)
{
    constexpr double kLimit = 9007199254740992.0;
    if (!(v == v)) return 0;  // NaN
    return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

// A Window Center or Width as the whole number it states, truncated toward zero: a DS value is read
// as the decimal it is (unsigned 32-bit windows reach past 2^31), an IS one as an integer; 0 when absent.
double WindowAttribute(const CDicomTag* tag)
{
    if (!tag) return 0.0;
    const double decimal = tag->GetDoubleFromText();  // 0 for any VR but DS
    return decimal != 0.0 ? std::trunc(decimal) : double(tag->GetIntFromText());
}

}  // namespace

CDicomTag7FE0* CDicomFile::PixelDataElement() const
{
    return dynamic_cast<CDicomTag7FE0*>(FindTag(0x7FE0, 0x0010));
}

uint32_t JpegBytesAsImage(const CDicomFile* file)
{
    if (IsDeepColour(file) || file->bitsAllocated != 8) return 0;
    return JpegPixelBytesAsDecoded(file);
}

uint8_t* YbrToRgb(const CDicomFile* file, const uint8_t* frame, uint64_t frameSize, uint64_t* outSize)
{
    if (!file || !frame) return nullptr;
    const uint64_t n = PixelCount(file);
    if (n == 0) return nullptr;
    if (IsDeepColour(file)) {
        uint64_t reducedSize = 0;
        const Buffer reduced(TopStoredBits(file, frame, frameSize, n, &reducedSize));
        return reduced ? ColourBytes(file, reduced.get(), reducedSize, n, outSize) : nullptr;
    }
    if (file->bitsAllocated == 32) return CopyBytes(frame, frameSize, 4 * n, outSize);
    if (file->bitsAllocated != 8) return nullptr;
    return ColourBytes(file, frame, frameSize, n, outSize);
}

void YbrFullToRgbInPlace(uint8_t* frame, uint64_t frameSize, uint64_t pixels, bool planar)
{
    if (!frame || pixels == 0 || frameSize / 3 < pixels) return;
    // Each pixel's three samples are read before its three places are written.
    const uint64_t step = planar ? pixels : 1;
    for (uint64_t i = 0; i < pixels; ++i) {
        const uint64_t at = planar ? i : 3 * i;
        uint8_t rgb[3];
        YccPixel(frame[at], frame[at + step] - 128.0, frame[at + 2 * step] - 128.0, rgb);
        frame[at] = rgb[0];
        frame[at + step] = rgb[1];
        frame[at + 2 * step] = rgb[2];
    }
}

StoredBits StoredBitsOf(const CDicomFile* file)
{
    const unsigned allocated = file->bitsAllocated;
    const unsigned stored = file->bitsStored == 0 || file->bitsStored > allocated ? allocated : file->bitsStored;
    if (stored == 0) return {0, 0};
    const unsigned high = file->highBit + 1u >= stored && file->highBit < allocated ? file->highBit : stored - 1;
    return {stored, high + 1 - stored};
}

TopByte TopByteOf(const CDicomFile* file)
{
    const StoredBits s = StoredBitsOf(file);
    return {s.lowBit + (s.bits > 8 ? s.bits - 8 : 0), s.bits >= 8 ? 0xFFu : (1u << s.bits) - 1};
}

bool IsDeepColour(const CDicomFile* file)
{
    return file->samplesPerPixel >= 3 && (file->bitsAllocated == 16 || file->bitsAllocated == 32);
}

uint8_t* CDicomFile::GetFrameBytes(uint32_t index, uint64_t* outSize) const
{
    if (!PixelDataElement()) return nullptr;
    if (bitsAllocated != 8 && bitsAllocated != 32 && !IsDeepColour(this)) return nullptr;
    uint64_t size = 0;
    const uint8_t* frame = FrameBuffer(this, index, size);
    return YbrToRgb(this, frame, size, outSize);
}

uint8_t* CDicomFile::GetFrameWords(uint32_t index, uint64_t* outSize) const
{
    uint64_t size = 0;
    const uint8_t* frame = FrameBuffer(this, index, size);
    return WidenFrameToWords(frame, size, outSize);
}

uint8_t* CDicomFile::WidenFrameToWords(const uint8_t* frame, uint64_t frameSize, uint64_t* outSize) const
{
    if (!frame) return nullptr;
    const uint64_t n = PixelCount(this);
    if (n == 0) return nullptr;
    uint64_t needed = 0;
    switch (bitsAllocated) {
    case 8: needed = n; break;
    case 12: needed = 3 * (n / 2) + (n % 2 ? 2 : 0); break;
    case 16: needed = 2 * n; break;
    default: return nullptr;
    }
    if (frameSize < needed) return nullptr;
    uint8_t* out = Allocate(2 * n);
    if (!out) return nullptr;
    auto* words = reinterpret_cast<uint16_t*>(out);
    if (bitsAllocated == 8) {
        for (uint64_t i = 0; i < n; ++i) words[i] = frame[i];
    } else if (bitsAllocated == 12) {
        const uint64_t pairs = n / 2;
        for (uint64_t i = 0; i < pairs; ++i) {
            const uint8_t* p = frame + 3 * i;
            words[2 * i] = uint16_t(p[0] | (p[1] & 0x0F) << 8);
            words[2 * i + 1] = uint16_t(p[2] << 4 | p[1] >> 4);
        }
        if (n % 2) {
            const uint8_t* p = frame + 3 * pairs;
            words[n - 1] = uint16_t(p[0] | (p[1] & 0x0F) << 8);
        }
    } else {
        std::memcpy(out, frame, static_cast<size_t>(2 * n));
    }
    if (outSize) *outSize = 2 * n;
    return out;
}

uint8_t* CDicomFile::GetFrameInts(uint32_t index, uint64_t* outSize) const
{
    if (bitsAllocated != 32) return nullptr;
    uint64_t size = 0;
    const uint8_t* frame = FrameBuffer(this, index, size);
    const uint64_t n = PixelCount(this);
    if (!frame || n == 0) return nullptr;
    return CopyBytes(frame, size, 4 * n, outSize);
}

GreyValueReader CDicomFile::GreyValueReaderOf(unsigned sampleBits) const
{
    const StoredBits stored = StoredBitsOf(this);
    return GreyValueReaderFor(sampleBits, stored.bits, stored.lowBit, pixelRepresentation == 1);
}

bool CDicomFile::GetPaddingSampleValue(const GreyValueReader& value, int64_t& padding) const
{
    int32_t stated = 0;
    if (!GetPixelPaddingValue(stated)) return false;
    // Read from as many bits as a sample's value: compared as the samples are.
    padding = value.FromLowBits(uint32_t(stated));
    return true;
}

int32_t CDicomFile::GetFrameRange16(const uint16_t* samples, uint64_t byteLength, int32_t& max, int32_t& min,
                                    bool& isSigned) const
{
    isSigned = pixelRepresentation == 1;
    max = kRangeStartMax;
    min = kRangeStartMin;
    const GreyValueReader value = GreyValueReaderOf(16);
    int64_t padding = 0;
    const bool hasPadding = GetPaddingSampleValue(value, padding);
    // Without a padding value, unsigned 16-bit samples of all ones are taken for padding.
    const int64_t skip = hasPadding ? padding : isSigned ? INT64_MIN : 0xFFFF;
    const uint64_t count = samples ? byteLength / 2 : 0;
    int64_t hi = max, lo = min;
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t v = value(samples[i]);
        if (v == skip) continue;
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    max = int32_t(hi);
    min = int32_t(lo);
    return max;
}

int32_t CDicomFile::GetFrameRange32(int32_t* values, uint64_t byteLength, int32_t& max, int32_t& min,
                                    bool& isSigned) const
{
    isSigned = pixelRepresentation == 1;
    const uint64_t count = values ? byteLength / 4 : 0;
    const GreyValueReader value = GreyValueReaderOf(32);
    int64_t padding = 0;
    const bool hasPadding = GetPaddingSampleValue(value, padding);
    int smallest = 0, largest = 0;
    if (!hasPadding && count > 0 && GetSmallestPixelValue(smallest) && GetLargestPixelValue(largest) &&
        !(smallest == 0 && largest == 0)) {
        const int64_t lo = isSigned ? std::min(smallest, largest) : int64_t(uint32_t(smallest));
        const int64_t hi = isSigned ? std::max(smallest, largest) : int64_t(uint32_t(largest));
        // Only the bits that hold a value change: the others stay as stored.
        const uint32_t field = value.mask << value.shift;
        for (uint64_t i = 0; i < count; ++i) {
            const int64_t v = value(uint32_t(values[i]));
            int64_t held = v;
            if (held < lo) held = lo;
            if (held > hi) held = hi;
            if (held != v)
                values[i] = int32_t((uint32_t(values[i]) & ~field) | ((uint32_t(held) << value.shift) & field));
        }
    }
    if (isSigned) {
        int64_t hi = kRangeStartMax, lo = kRangeStartMin;
        for (uint64_t i = 0; i < count; ++i) {
            const int64_t v = value(uint32_t(values[i]));
            if (hasPadding && v == padding) continue;
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        max = int32_t(hi);
        min = int32_t(lo);
        return max;
    }
    uint32_t hi = 0, lo = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < count; ++i) {
        const int64_t v = value(uint32_t(values[i]));
        if (hasPadding && v == padding) continue;
        hi = std::max(hi, uint32_t(v));
        lo = std::min(lo, uint32_t(v));
    }
    // Compared as the unsigned values they are: at or above 2^31 they are no negative numbers.
    if (hi < 255) {
        hi = 255;
        lo = 0;
    } else if (hi == 255) {
        lo = 0;
    }
    if (lo > hi) lo = 0;
    max = int32_t(hi);
    min = int32_t(lo);
    return max;
}

PixelWindow SetPixelRangeAndWindow(CDicomFile* file, int64_t max, int64_t min)
{
    PixelWindow stored;
    if (!file) return stored;
    std::lock_guard<std::mutex> lock(file->dataMutex);
    if (min >= 0 && max <= 255) {
        min = 0;
        max = 255;
    }
    const int64_t range = max - min + 1;
    file->centreLow = Saturate(min);
    file->widthLow = 0;
    int64_t centre, width;
    if (file->windowFromAttributes) {
        const CDicomTag* centreTag = file->FindTag(0x0028, 0x1050);
        const CDicomTag* widthTag = file->FindTag(0x0028, 0x1051);
        const double centreValue = WindowAttribute(centreTag);
        const double widthValue = WindowAttribute(widthTag);
        if (file->rescaleInUse) {
            const double slope = file->rescaleSlope == 0.0 ? 1.0 : file->rescaleSlope;
            centre = TruncateWide((centreValue - file->rescaleIntercept) / slope);
            width = TruncateWide(widthValue / std::fabs(slope));
        } else {
            centre = TruncateWide(centreValue);
            width = TruncateWide(widthValue);
        }
    } else {
        centre = min + (max - min) / 2;
        width = range;
    }
    file->windowCentre = file->defaultWindowCentre = Saturate(centre);
    file->windowWidth = file->defaultWindowWidth = Saturate(width);
    file->centreHigh = Saturate(2 * max);
    file->widthHigh = Saturate(2 * range);
    stored.centre = centre;
    stored.width = width;
    return stored;
}
