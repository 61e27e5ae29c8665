// The frame decode pipeline: loading a file, decoding every frame into an
// image (frames in parallel), pixel-aspect resampling and dropping the pixel
// data once every frame is held as an image.

#include "pixeldata/FramePipeline.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <tbb/parallel_for.h>

#include "dataset/DicomTag7FE0.h"
#include "imaging/RawBitmap.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameCodecs.h"
#include "pixeldata/FrameExtraction.h"

namespace {

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, FreeDeleter>;

uint64_t PixelCount(const CDicomFile* file)
{
    if (file->rows <= 0 || file->columns <= 0) return 0;
    return uint64_t(uint32_t(file->rows)) * uint32_t(file->columns);
}

// The three 8-bit palette tables of a PALETTE COLOR data set, each indexed by value from `first`: entry
// i maps the value first + i. A table shorter than its descriptor, or missing, never makes a reader go
// past its end. The tables may differ in length and in their first mapped value (the descriptors need
// not agree): each is laid over the values a sample can be from the lowest first mapped value to the
// highest end, a value below its own first taking its first entry and one past its end its last, as
// DICOM maps values outside a lookup table, wherever the tables begin and end; a missing table gives 0
// for its component, on every path that builds an image.
struct PaletteTables {
    Buffer red, green, blue;
    uint32_t count = 0;
    int64_t first = 0;
    bool isSigned = false;  // samples are two's complement values of `bits` bits
    unsigned bits = 16;

    // The value a sample pattern stands for: its low `bits` bits, whatever the bits above hold.
    int64_t Value(uint32_t sample) const
    {
        return isSigned ? TwosComplementValue(sample, bits) : int64_t(sample & ((uint32_t(1) << bits) - 1));
    }
    // The entry of a value: below the tables the first, past them the last.
    uint32_t Entry(int64_t value) const
    {
        return uint32_t(std::clamp<int64_t>(value - first, 0, int64_t(count) - 1));
    }
};

uint32_t TableEntries(int32_t entries, int16_t bits, const uint8_t* lut, int32_t lutSize)
{
    if (!lut || entries <= 0 || lutSize <= 0) return 0;
    const uint32_t stored = bits == 16 ? uint32_t(lutSize) / 2 : bits == 8 ? uint32_t(lutSize) : uint32_t(entries);
    return std::min(uint32_t(entries), stored);
}

// The table of `entries` bytes whose first entry maps `firstMapped`, laid over the `count` values from
// `first`; null when it holds none.
Buffer LayTable(Buffer table, uint32_t entries, int64_t firstMapped, int64_t first, uint32_t count)
{
    if (!table || entries == 0) return nullptr;
    if (firstMapped == first && entries == count) return table;
    Buffer laid(static_cast<uint8_t*>(std::malloc(count)));
    if (!laid) return nullptr;
    for (uint32_t i = 0; i < count; ++i)
        laid.get()[i] = table.get()[std::clamp<int64_t>(first + i - firstMapped, 0, int64_t(entries) - 1)];
    return laid;
}

PaletteTables LoadPaletteTables(const CDicomFile* file)
{
    PaletteTables t;
    Buffer* tables[3] = {&t.red, &t.green, &t.blue};
    t.red.reset(file->GetRedLut8());
    t.green.reset(file->GetGreenLut8());
    t.blue.reset(file->GetBlueLut8());
    const uint32_t counts[3] = {
        t.red ? TableEntries(file->redEntries, file->redBits, file->redLut, file->redLutSize) : 0,
        t.green ? TableEntries(file->greenEntries, file->greenBits, file->greenLut, file->greenLutSize) : 0,
        t.blue ? TableEntries(file->blueEntries, file->blueBits, file->blueLut, file->blueLutSize) : 0};
    // 8-bit samples reach the palette as bytes, deeper ones as 16-bit words; a signed sample is the
    // two's complement of its Bits Stored low bits.
    const unsigned sampleBits = file->bitsAllocated == 8 ? 8 : 16;
    t.isSigned = file->pixelRepresentation == 1;
    t.bits = file->bitsStored <= 0 || unsigned(file->bitsStored) > sampleBits ? sampleBits : unsigned(file->bitsStored);
    const int64_t lowest = t.isSigned ? -(int64_t(1) << (t.bits - 1)) : 0;
    const int64_t highest = t.isSigned ? (int64_t(1) << (t.bits - 1)) - 1 : (int64_t(1) << sampleBits) - 1;
    const int64_t firstMapped[3] = {file->redFirstMapped, file->greenFirstMapped, file->blueFirstMapped};
    int64_t first = INT64_MAX, end = INT64_MIN;
    for (int c = 0; c < 3; ++c) {
        if (counts[c] == 0) continue;
        first = std::min(first, firstMapped[c]);
        end = std::max(end, firstMapped[c] + int64_t(counts[c]));
    }
    if (end <= first) return PaletteTables{};
    // Entry i maps the value firstMapped + i even where a table begins below the lowest sample; only the
    // values a sample can be are laid out, and tables wholly outside them leave one value, the nearest a
    // sample can be, which takes their nearest entry.
    t.first = std::clamp(first, lowest, highest);
    t.count = uint32_t(std::clamp(end, t.first + 1, highest + 1) - t.first);
    for (int c = 0; c < 3; ++c) *tables[c] = LayTable(std::move(*tables[c]), counts[c], firstMapped[c], t.first, t.count);
    if (!t.red && !t.green && !t.blue) return PaletteTables{};
    return t;
}

}  // namespace

// The file's palette tables and what they were laid out from.
struct FramePalette {
    PaletteTables tables;
    uint32_t generation;
    uint8_t pixelRepresentation;
    uint16_t bitsAllocated, bitsStored;
};

namespace {

// The tables of the file's palette, laid out once while the palette and the sample layout stay as they
// are: every frame of the file reads the same.
std::shared_ptr<const FramePalette> FilePalette(CDicomFile* file)
{
    const std::lock_guard<std::mutex> lock(file->framePaletteMutex);
    const std::shared_ptr<const FramePalette>& held = file->framePalette;
    if (held && held->generation == file->paletteGeneration &&
        held->pixelRepresentation == file->pixelRepresentation && held->bitsAllocated == file->bitsAllocated &&
        held->bitsStored == file->bitsStored)
        return held;
    file->framePalette = std::make_shared<const FramePalette>(FramePalette{
        LoadPaletteTables(file), file->paletteGeneration, file->pixelRepresentation, file->bitsAllocated,
        file->bitsStored});
    return file->framePalette;
}

// 256 entries (R, G, B, 0) on an 8-bit image, one per sample pattern.
void ApplyPalette8(CDicomFile* file, MCImage* image)
{
    const std::shared_ptr<const FramePalette> held = FilePalette(file);
    const PaletteTables& t = held->tables;
    if (t.count == 0) return;  // no table at all: the image stays grey
    uint8_t palette[1024] = {};
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t e = t.Entry(t.Value(i));
        palette[4 * i] = t.red ? t.red.get()[e] : 0;
        palette[4 * i + 1] = t.green ? t.green.get()[e] : 0;
        palette[4 * i + 2] = t.blue ? t.blue.get()[e] : 0;
    }
    if (image->ApplyPalette(palette)) image->paletteMark = -1;
}

// A 16-bit palette image of the frame's samples holding the entries of the values it reaches only, so
// that a small frame never carries a large table.
MCImage* NewPalette16Image(const PaletteTables& t, const uint16_t* samples, uint64_t n, uint32_t columns,
                           uint32_t rows)
{
    int64_t low = 0, high = -1;
    for (uint64_t i = 0; i < n; ++i) {
        const int64_t v = t.Value(samples[i]);
        if (i == 0 || v < low) low = v;
        if (i == 0 || v > high) high = v;
    }
    const uint32_t from = t.Entry(low), to = std::max(from, t.Entry(high));
    const auto part = [&](const Buffer& table) { return table ? table.get() + from : nullptr; };
    auto* image = new MCImage(samples, columns, rows, to - from + 1, part(t.red), part(t.green), part(t.blue));
    if (image->bitmap) {
        const int64_t firstValue = t.first + from;
        image->bitmap->isSigned = t.isSigned ? 1 : 0;
        image->bitmap->storedBits = uint8_t(t.bits);
        image->bitmap->planar = uint16_t(firstValue);
    }
    return image;
}

// A grey image keeps the samples as stored (the encoders write them back bit for bit) and says which
// of their bits hold the value, for everything that reads them as values.
void KeepStoredBits(const CDicomFile* file, MCImage* image)
{
    if (!image->bitmap) return;
    const StoredBits stored = StoredBitsOf(file);
    SetGreyValueBits(image->bitmap, stored.bits, stored.lowBit);
}

void StoreImage(CDicomFile* file, uint32_t index, MCImage* image)
{
    std::unique_ptr<MCImage> owned(image);
    if (!owned->bitmap || index >= file->frames.size()) return;
    owned->bitmap->inverse = file->IsMonochrome1() ? 1 : 0;
    MCImage*& slot = file->frames[index];
    if (slot && file->ownsFrames) delete slot;
    slot = owned.release();
}

}  // namespace

int FrameDepth(const CDicomFile* file)
{
    int d = file->bitsAllocated & 0xFF;
    if (d == 12) d = 16;
    // Deeper colour becomes 8-bit colour images, as 8-bit colour does.
    if (IsDeepColour(file)) d = 8;
    if (d == 8) {
        if (file->IsPaletteColor() || file->IsMonochrome1() || file->IsMonochrome2())
            d = 8;
        else if (file->IsArgb() || file->IsCmyk())
            d = 32;
        else
            d = 24;
    }
    return d;
}

bool FramesBecomeImages(const CDicomFile* file)
{
    return file && file->bitsAllocated != 1;
}

FrameVariant VariantFor(const CDicomFile* file, bool native, int depth)
{
    if (depth == 8 || depth == 24 || IsDeepColour(file)) return FrameVariant::Byte;
    if (native && depth == 32)
        return file->IsMonochrome1() || file->IsMonochrome2() ? FrameVariant::Grey32 : FrameVariant::Byte;
    return FrameVariant::Word;
}

RawBitmap* NewByteImageBlock(const CDicomFile* file, int depth)
{
    if (PixelCount(file) == 0 || (depth != 8 && depth != 24 && depth != 32)) return nullptr;
    return MCImage::NewSampleBlock(uint32_t(file->columns), uint32_t(file->rows), uint8_t(depth), 0, 0, 255, 0, 0);
}

void StoreByteImageBlock(CDicomFile* file, uint32_t index, RawBitmap* block, int depth)
{
    RawBitmapPtr owned(block);
    if (!block) return;
    const PixelWindow w = SetPixelRangeAndWindow(file, 255, 0);
    auto* image = new MCImage(owned.release());
    image->SetWindow(w.centre, w.width);
    if (depth == 8 && image->bitmap && file->IsPaletteColor()) ApplyPalette8(file, image);
    StoreImage(file, index, image);
}

void StoreByteImage(CDicomFile* file, uint32_t index, uint8_t* bytes, uint64_t size, int depth)
{
    Buffer owned(bytes);
    const uint64_t n = PixelCount(file);
    if (!bytes || n == 0 || (depth != 8 && depth != 24 && depth != 32) || size < n * uint64_t(depth / 8)) return;
    // The window is set even when the image cannot be had, as the frame decoded.
    RawBitmap* block = NewByteImageBlock(file, depth);
    if (!block) {
        SetPixelRangeAndWindow(file, 255, 0);
        return;
    }
    std::memcpy(RawBitmapPixels(block), bytes, block->dataSize);
    owned.reset();
    StoreByteImageBlock(file, index, block, depth);
}

void StoreWordImage(CDicomFile* file, uint32_t index, uint8_t* words, uint64_t size)
{
    Buffer owned(words);
    const uint64_t n = PixelCount(file);
    if (!words || n == 0 || size < 2 * n) return;
    const uint32_t columns = uint32_t(file->columns), rows = uint32_t(file->rows);
    const auto* samples = reinterpret_cast<const uint16_t*>(words);
    MCImage* image = nullptr;
    if (file->IsPaletteColor()) {
        // The tables hold 8-bit colour: it is shown through the window and range of 8-bit samples, as
        // on the 8-bit path (a window and range of 0 would show two levels).
        const PixelWindow w = SetPixelRangeAndWindow(file, 255, 0);
        const std::shared_ptr<const FramePalette> palette = FilePalette(file);
        const PaletteTables& t = palette->tables;
        image = t.count != 0 ? NewPalette16Image(t, samples, n, columns, rows)
                             : new MCImage(samples, columns, rows, 0, nullptr, nullptr, nullptr);
        image->SetWindow(w.centre, w.width);
        if (image->bitmap) {
            image->bitmap->minValue = 0;
            image->bitmap->maxValue = 255;
        }
    } else {
        int32_t max = 0, min = 0;
        bool isSigned = false;
        file->GetFrameRange16(samples, 2 * n, max, min, isSigned);
        const PixelWindow w = SetPixelRangeAndWindow(file, max, min);
        image = new MCImage(words, columns, rows, 16, isSigned ? 1 : 0, min, max, 0, 0);
        KeepStoredBits(file, image);
        // The image computed a range of 0 to 0 from the whole samples: it takes their values.
        if (image->bitmap && min == 0 && max == 0) ComputeMinMax(image->bitmap);
        image->SetWindow(w.centre, w.width);
    }
    owned.reset();
    StoreImage(file, index, image);
}

void StoreGrey32Image(CDicomFile* file, uint32_t index, uint8_t* ints, uint64_t size)
{
    Buffer owned(ints);
    const uint64_t n = PixelCount(file);
    if (!ints || n == 0 || size < 4 * n) return;
    auto* values = reinterpret_cast<int32_t*>(ints);
    int32_t max = 0, min = 0;
    bool isSigned = false;
    file->GetFrameRange32(values, 4 * n, max, min, isSigned);
    // Unsigned values are windowed as the unsigned numbers they are; the image's fields keep their bit
    // patterns (WideValueRangeOf reads them back).
    const auto wide = [isSigned](int32_t v) { return isSigned ? int64_t(v) : int64_t(uint32_t(v)); };
    const PixelWindow w = SetPixelRangeAndWindow(file, wide(max), wide(min));
    auto* image = new MCImage(values, uint32_t(file->columns), uint32_t(file->rows), isSigned ? 1 : 0, min, max, 0, 0);
    owned.reset();
    KeepStoredBits(file, image);
    image->SetWindow(w.centre, w.width);
    StoreImage(file, index, image);
}

void FrameToImage(CDicomFile* file, uint32_t index, FrameVariant variant, int depth)
{
    uint64_t size = 0;
    switch (variant) {
    case FrameVariant::Byte: {
        uint8_t* bytes = file->GetFrameBytes(index, &size);
        StoreByteImage(file, index, bytes, size, depth);
        break;
    }
    case FrameVariant::Grey32: {
        uint8_t* ints = file->GetFrameInts(index, &size);
        StoreGrey32Image(file, index, ints, size);
        break;
    }
    case FrameVariant::Word: {
        uint8_t* words = file->GetFrameWords(index, &size);
        StoreWordImage(file, index, words, size);
        break;
    }
    }
}

void ApplyPixelAspect(CDicomFile* file, uint32_t index, double ratio)
{
    if (index >= file->frames.size()) return;
    MCImage* image = file->frames[index];
    if (!image || !image->bitmap || image->bitmap->aspectMarker != 0.0) return;
    const double w = image->bitmap->width, h = image->bitmap->height;
    double newWidth = w, newHeight = h;
    if (ratio > 1.0)
        newHeight = h * ratio + 0.5;
    else
        newWidth = w / ratio + 0.5;
    // A ratio that would give no pixels or an absurd size leaves the image alone.
    if (!(newWidth >= 1.0 && newHeight >= 1.0 && newWidth * newHeight * 4.0 < double(RawBitmapMaxBytes))) return;
    image->Resize(uint32_t(newWidth), uint32_t(newHeight), file->IsPaletteColor() ? 0 : 1);
}

bool CDicomFile::DecodeAllFrames()
{
    if (int16_t(bitsStored) > int16_t(bitsAllocated)) return false;
    const int depth = FrameDepth(this);
    ReleaseFrames();
    undecodedFrames = 0;
    // Without pixel data there are no frames to decode, however many the attributes describe.
    if (PixelDataElement() == nullptr) return true;
    if (numberOfFrames > 0) {
        if (uint32_t(numberOfFrames) > kMaxFrames) return false;
        // Slots up to the last frame the pixel data holds; the ones claimed past it stay missing (a
        // decoder counts them again with the frames it could not decode).
        frames.assign(FramesToDecode(), nullptr);
        undecodedFrames = uint32_t(numberOfFrames) - uint32_t(frames.size());

        const FrameCodec* codec = nullptr;
        const FrameSource source = FindFrameSource(compressionLabel, &codec);
        bool convert = source == FrameSource::Native;
        if (source == FrameSource::Encapsulated) convert = codec && codec->decodeAll && codec->decodeAll(this);
        const FrameVariant variant =
            VariantFor(this, source == FrameSource::Native || (codec && codec->nativeLayout), depth);

        // A codec may have lowered the number of frames; never beyond the slots.
        const auto count = [this] {
            return numberOfFrames > 0 ? std::min<uint32_t>(uint32_t(numberOfFrames), uint32_t(frames.size())) : 0u;
        };
        if (convert) {
            const uint32_t n = count();
            if (n == 1)
                FrameToImage(this, 0, variant, depth);
            else if (n > 1)
                tbb::parallel_for(uint32_t(0), n, [&](uint32_t i) { FrameToImage(this, i, variant, depth); });
        }
        const double ratio = pixelAspectRatio;
        if (applyPixelAspect && ratio != 1.0 && ratio != 0.0) {
            const uint32_t n = count();
            if (n == 1)
                ApplyPixelAspect(this, 0, ratio);
            else if (n > 1)
                tbb::parallel_for(uint32_t(0), n, [&](uint32_t i) { ApplyPixelAspect(this, i, ratio); });
        }
    }

    if (dropPixelData) {
        const uint32_t n = numberOfFrames > 0 ? uint32_t(numberOfFrames) : 0;
        for (uint32_t i = 0; i < n; ++i) {
            const MCImage* image = GetFrame(i);
            if (!image || !image->bitmap) {
                dropPixelData = false;
                break;
            }
        }
        if (dropPixelData) {
            const size_t at = FindTagIndex(0x7FE0, 0x0010);
            if (at < GetTagCount()) RemoveTagAt(at);
        }
    }
    return true;
}

bool CDicomFile::LoadFile(const std::string& path, bool decodeFrames)
{
    Clear();
    dropPixelData = decodeFrames;
    if (!OpenFile(path)) {
        Clear();
        return false;
    }
    if (numberOfFrames > 0 && decodeFrames && !DecodeAllFrames()) {
        Clear();
        readFailure = {"its pixel data could not be decoded", true, true};
        return false;
    }
    ReadPixelSpacing();
    ReadSliceThickness();
    ClassifyFile();
    return true;
}

bool CDicomFile::LoadFileEager(const std::string& path, bool decodeFrames)
{
    return LoadFile(path, decodeFrames);
}
