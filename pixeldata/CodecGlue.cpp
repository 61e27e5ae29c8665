/*
 * Joins encapsulated pixel data to the codecs. On the decoding side it sizes a native frame from
 * the attributes, checks a coded stream's own header against that frame before any buffer is
 * sized, and picks a frame's bytes out of the items. On the encoding side EncoderFrameImage finds
 * each frame's image, and PrepareEncoderFrame resizes it and converts it through Convert to the
 * samples a codec takes. EncapsulateCodedFrames then wraps the coded blocks with their offset
 * table. CodeStoredFrames codes the stored frames in parallel and passes them the same way. The
 * element owns the coded blocks only on success; every failure path frees them.
 */
#include "pixeldata/CodecGlue.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag7FE0.h"
#include "imaging/DepthConversion.h"
#include "imaging/MCImage.h"
#include "imaging/Resize.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/FrameExtraction.h"

namespace {

// 32-bit grey integers to 16-bit samples, clamped to the range of their signedness.
RawBitmap* Grey32ToGrey16(const RawBitmap* source)
{
    RawBitmap* b = CreateRawBitmap(source->width, source->height, RawBitmapForm::Grey16);
    if (!b)
        return nullptr;
    const bool isSigned = source->isSigned != 0;
    b->isSigned = source->isSigned;
    const uint8_t* in = RawBitmapPixels(source);
    uint8_t* out = RawBitmapPixels(b);
    const uint64_t n = RawBitmapPixelCount(source);
    for (uint64_t i = 0; i < n; ++i) {
        const auto v = static_cast<int32_t>(LoadU32(in + 4 * i));
        // Example: a signed -40000 becomes -32768, stored as 0x8000; an unsigned 70000 becomes
        // 65535.
        const int32_t c = isSigned ? std::clamp(v, -32768, 32767) : std::clamp(v, 0, 65535);
        StoreU16(out + 2 * i, static_cast<uint16_t>(c));
    }
    return b;
}

RawBitmap* Convert(const RawBitmap* b, EncoderSamples form)
{
    const uint8_t depth = b->bitsPerPixel;
    // A 32-bit depth is either grey integers or RGB with a fourth byte; grey32 tells them apart
    // for the last case of each branch.
    const bool grey32 = depth == 32 && b->sampleKind == RawBitmapKind::Grey32;
    switch (form) {
    case EncoderSamples::Grey8:
        if (depth == 16)
            return MCImage::Convert16To8(b);
        return ConvertToGrey8(b);
    case EncoderSamples::Grey16Values:
        // Palette indices are no grey values: they are coded as they are.
        if (depth == 16 && b->sampleKind != RawBitmapKind::Palette16)
            return CopyAsGreyValues(b);
        // Palette indices and depths other than 16 are handled the way Grey16 handles them.
        [[fallthrough]];
    case EncoderSamples::Grey16:
        if (depth == 16)
            return CopyRawBitmap(b);
        if (depth == 8)
            return ConvertPalette8ToGrey16(b);
        if (depth == 24)
            return ConvertRgb24ToGrey16(b);
        // Any depth other than 8, 16 or 24 ends here: grey integers are clamped, and anything else
        // is read as 32-bit RGB.
        return grey32 ? Grey32ToGrey16(b) : ConvertRgb32ToGrey16(b);
    case EncoderSamples::Rgb24:
        if (depth == 8)
            return ConvertPalette8ToRgb24(b);
        if (depth == 16)
            return Convert16ToRgb24(b);
        if (depth == 24)
            return CopyRawBitmap(b);
        return grey32 ? ConvertGrey32ToRgb24(b) : ConvertRgb32ToRgb24(b);
    }
    return nullptr;
}

} // namespace

uint32_t DecodedSamplesPerPixel(const CDicomHeader* dataSet)
{
    const uint32_t samples = dataSet->samplesPerPixel == 0 ? 1 : dataSet->samplesPerPixel;
    // A single sample under any other photometric interpretation decodes to three. A 10 x 10 frame
    // at 8 bits then sizes 300 bytes, not 100.
    if (samples == 1 && !dataSet->IsMonochrome1() && !dataSet->IsMonochrome2() && !dataSet->IsPaletteColor())
        return 3;
    return samples;
}

uint64_t DecodedFrameSize(const CDicomHeader* dataSet)
{
    if (!dataSet || dataSet->rows <= 0 || dataSet->columns <= 0)
        return 0;
    // Only what a frame reader takes sizes a buffer: one, three or four samples of 1, 8, 12, 16 or 32 bits.
    const uint64_t samples = dataSet->samplesPerPixel == 0 ? 1 : dataSet->samplesPerPixel;
    const uint16_t allocated = dataSet->bitsAllocated;
    if ((samples != 1 && samples != 3 && samples != 4) ||
        (allocated != 1 && allocated != 8 && allocated != 12 && allocated != 16 && allocated != 32))
        return 0;
    // Example: 512 x 512 x 1 x 16 gives 4194304 bits, or 524288 bytes. 3 x 3 pixels of three
    // 12-bit samples give 324 bits, which is not whole bytes, so the result is 0.
    const uint64_t bits =
        uint64_t(dataSet->rows) * uint64_t(dataSet->columns) * DecodedSamplesPerPixel(dataSet) * allocated;
    if (bits % 8 != 0 || bits / 8 > uint64_t(INT32_MAX))
        return 0;
    return bits / 8;
}

bool CodedImageWithinReach(uint64_t width, uint64_t height, uint64_t rows, uint64_t columns)
{
    // Example: a 100 x 100 frame allows 16 x (10000 + 4096) = 225536 coded pixels. A 400 x 400
    // image passes; a 500 x 500 image does not.
    constexpr uint64_t kAreaPerFramePixel = 16, kPixelsToSpare = 4096;
    // Each side is at most 2^32 - 1 in every coding: the product cannot overflow.
    return width * height <= kAreaPerFramePixel * (rows * columns + kPixelsToSpare);
}

CodedFrameMismatch CodedFrameMismatchOf(uint64_t rows, uint64_t columns, uint32_t samples, uint32_t allocated,
                                        const CodedFrameShape& shape, FrameCoding coding, bool exactSize)
{
    // Every frame codes as many components as a pixel has samples.
    if (shape.components != samples)
        return CodedFrameMismatch::Components;
    if (allocated != 0 && (shape.precision < 1 || shape.precision > allocated))
        return CodedFrameMismatch::Precision;
    if (rows == 0 || columns == 0)
        return CodedFrameMismatch::None;
    const bool itself = shape.width == columns && shape.height == rows;
    // Example: a 100 x 100 frame whose stream is a 128 x 128 JPEG-LS image passes, since it is
    // larger and within reach. As JPEG, or with exactSize, the same stream is a Size mismatch.
    if (rows > shape.height || columns > shape.width || ((exactSize || coding == FrameCoding::Jpeg) && !itself) ||
        !CodedImageWithinReach(shape.width, shape.height, rows, columns))
        return CodedFrameMismatch::Size;
    return CodedFrameMismatch::None;
}

bool StreamCarriesFrame(const CDicomHeader* dataSet, const CodedFrameShape& shape, FrameCoding coding)
{
    if (!dataSet || dataSet->rows <= 0 || dataSet->columns <= 0)
        return false;
    const uint16_t allocated = dataSet->bitsAllocated;
    // Only the depths the three decoders write can size a buffer.
    if (allocated != 8 && allocated != 16)
        return false;
    return CodedFrameMismatchOf(uint64_t(dataSet->rows), uint64_t(dataSet->columns), DecodedSamplesPerPixel(dataSet),
                                allocated, shape, coding) == CodedFrameMismatch::None;
}

bool FrameStream(const CDicomHeader* dataSet, const CDicomTag7FE0* element, uint32_t index, bool joinSingleFrame,
                 const uint8_t** bytes, uint64_t* length, uint8_t** joined)
{
    *bytes = nullptr;
    *length = 0;
    *joined = nullptr;
    // Item 0 is the offset table, so frame i is item i + 1. The 64-bit sum keeps an index of
    // UINT32_MAX from wrapping to 0.
    if (!element || uint64_t(index) + 1 >= element->children.size())
        return false;
    const auto usable = [](const CTagData& v) -> uint64_t {
        // A null or undefined-length item counts as empty.
        return v.bytes && !v.IsUndefinedLength() ? v.GetLength() : 0;
    };
    const size_t items = element->children.size();
    // Joining needs frame 0 of a single-frame set with at least two fragment items after the
    // table.
    if (joinSingleFrame && index == 0 && dataSet->numberOfFrames == 1 && items > 2) {
        uint64_t total = 0;
        for (size_t i = 1; i < items; ++i)
            total += usable(element->children[i]->value);
        // When all fragments are empty the result is false and nothing is allocated.
        if (total == 0)
            return false;
        auto* all = static_cast<uint8_t*>(std::malloc(total));
        if (!all)
            return false;
        uint64_t at = 0;
        for (size_t i = 1; i < items; ++i) {
            const CTagData& v = element->children[i]->value;
            if (usable(v) > 0) {
                std::memcpy(all + at, v.bytes, usable(v));
                at += usable(v);
            }
        }
        *joined = all;
        *bytes = all;
        *length = total;
        return true;
    }
    const CTagData& v = element->children[index + 1]->value;
    if (usable(v) == 0)
        return false;
    *bytes = v.bytes;
    *length = usable(v);
    return true;
}

MCImage* EncoderFrameImage(CDicomFile* file, const std::vector<MCImage*>& images, uint32_t j)
{
    // A list entry wins. A null entry, or an index past the list, falls back to the file's own
    // frame.
    MCImage* image = j < images.size() ? images[j] : nullptr;
    if (!image && file)
        image = file->GetFrame(j);
    return image && image->bitmap ? image : nullptr;
}

RawBitmap* PrepareEncoderFrame(const MCImage* image, uint32_t columns, uint32_t rows, EncoderSamples form)
{
    if (!image || !image->bitmap || columns == 0 || rows == 0)
        return nullptr;
    const RawBitmap* source = image->bitmap;
    RawBitmapPtr sized;
    if (source->width != columns || source->height != rows) {
        // The resampled copy lives in sized and is freed on return, since only the converted block
        // leaves.
        sized.reset(ResizeBilinear(nullptr, source, columns, rows));
        if (!sized)
            return nullptr;
        source = sized.get();
    }
    RawBitmapPtr converted(Convert(source, form));
    if (!converted || converted->width != columns || converted->height != rows)
        return nullptr;
    // Grey16 and Grey16Values both want 16 bits. A conversion returning any other depth or size is
    // refused and freed.
    const uint8_t want = form == EncoderSamples::Grey8 ? 8 : form == EncoderSamples::Rgb24 ? 24 : 16;
    if (converted->bitsPerPixel != want)
        return nullptr;
    return converted.release();
}

void PutValuesFromBitZero(CDicomHeader* dataSet)
{
    // Example: Bits Stored 12 with High Bit 15 puts High Bit 11. Bits Stored 0 puts nothing.
    if (dataSet->bitsStored >= 1 && dataSet->highBit + 1 != dataSet->bitsStored)
        PutUnsignedShort(dataSet, 0x0028, 0x0102, uint16_t(dataSet->bitsStored - 1));
}

void PutUnsignedShort(CDicomHeader* dataSet, uint16_t group, uint16_t element, uint16_t value)
{
    // Low byte first, whatever the host's byte order.
    const unsigned char bytes[2] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8)};
    CDicomTag tag(group, element, 2, bytes);
    dataSet->PutTag(&tag);
}

void PutText(CDicomHeader* dataSet, uint16_t group, uint16_t element, const char* text)
{
    CDicomTag tag(group, element, text);
    tag.PadToEvenLength();
    dataSet->PutTag(&tag);
}

void FreeCompressedFrames(std::vector<CompressedFrame>& frames)
{
    for (CompressedFrame& f : frames)
        std::free(f.bytes);
    frames.clear();
}

CDicomTag7FE0* EncapsulateCodedFrames(const CDicomHeader* dataSet, std::vector<CompressedFrame>& frames)
{
    const uint64_t n = frames.size();
    // The list must hold exactly one block per frame; a negative frame count counts as 0. On a
    // mismatch the blocks are freed.
    if (!dataSet || n != uint64_t(std::max(dataSet->numberOfFrames, 0))) {
        FreeCompressedFrames(frames);
        return nullptr;
    }
    // For zero frames one byte is asked for, so that null always means failure.
    auto* table = static_cast<uint8_t*>(std::malloc(n ? 4 * n : 1));
    if (!table) {
        FreeCompressedFrames(frames);
        return nullptr;
    }
    // Entry j: where frame j's item starts, counted from the first item after the table.
    uint64_t offset = 0;
    for (uint64_t j = 0; j < n; ++j) {
        // Every entry must fit in 32 bits. The check runs before each store, so the last frame's
        // start is checked but not its end.
        if (offset > 0xFFFFFFFFu) {
            std::free(table);
            FreeCompressedFrames(frames);
            return nullptr;
        }
        StoreU32(table + 4 * j, static_cast<uint32_t>(offset));
        // Each item adds its 8-byte header (tag and length) to its length. Lengths 1000, 2000 and
        // 500 give entries 0, 1008 and 3016.
        offset += 8 + uint64_t(frames[j].length);
    }
    CDicomTag7FE0* element = BuildEncapsulatedPixelData(dataSet, frames);
    if (!element) {
        std::free(table);
        FreeCompressedFrames(frames);
        return nullptr;
    }
    frames.clear(); // the items own the blocks now
    element->SetVR(L"OB");
    CTagData& item0 = element->children[0]->value;
    // Whatever item 0 held before is released before the table takes its place.
    item0.Release();
    if (n > 0) {
        item0.AdoptBytes(table);
        item0.shortLength = 0;
        item0.longLength = static_cast<uint32_t>(4 * n);
    } else {
        // With no frames, item 0 stays empty and the table is not used.
        std::free(table);
    }
    return element;
}

CDicomTag7FE0* CodeStoredFrames(CDicomFile* file, uint64_t frameSize, const StoredFrameCoder& code)
{
    CDicomTag7FE0* pixels = file ? file->PixelDataElement() : nullptr;
    if (!pixels || frameSize == 0 || file->numberOfFrames <= 0) return nullptr;
    const auto n = uint32_t(file->numberOfFrames);
    // Each frame must have its own buffer and size entry.
    if (pixels->buffers.size() < n || pixels->sizes.size() < n) return nullptr;
    // All frames are checked before any coding starts, so a short frame fails without coding the
    // rest.
    for (uint32_t i = 0; i < n; ++i)
        if (!pixels->buffers[i] || pixels->sizes[i] < 0 || uint64_t(pixels->sizes[i]) < frameSize) return nullptr;

    // Frames are coded independently, each into its own slot, so they are coded side by side.
    std::vector<CompressedFrame> coded(n);
    const CompressedFramesGuard guard{coded};
    std::atomic<bool> failed{false};
    // Each call writes only its own slot, so no lock is needed. The shared atomic flag lets frames
    // not yet started skip once any frame has failed.
    auto codeFrame = [&](uint32_t i) {
        if (failed) return;
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        std::vector<CompressedFrame> one;
        // A one-entry list lets AppendCodedFrame's result be moved into slot i.
        if (!code(pixels->buffers[i], &stream, &length) || !AppendCodedFrame(one, stream, length)) {
            failed = true;
            return;
        }
        coded[i] = one.front();
    };
    // One frame is coded on this thread: waking the pool for it costs more than it gives.
    if (n == 1)
        codeFrame(0);
    else
        tbb::parallel_for(uint32_t(0), n, codeFrame);
    // Frames coded before or after the failure are all freed together.
    if (failed) {
        FreeCompressedFrames(coded);
        return nullptr;
    }
    return EncapsulateCodedFrames(file, coded);
}

GreyValueReader StoredGreyValues(const CDicomFile* file)
{
    const StoredBits stored = StoredBitsOf(file);
    return GreyValueReaderFor(16, stored.bits, stored.lowBit, file->pixelRepresentation == 1);
}

const uint8_t* GreyValueSamples(const uint8_t* frame, uint64_t count, uint32_t sampleBytes,
                                const GreyValueReader& value, std::vector<uint8_t>& scratch)
{
    // Example: a value of -3 is written as 0xFD in one byte, or as 0xFFFD in two. With one byte
    // only the low 8 bits of the value are kept.
    scratch.resize(count * sampleBytes);
    if (sampleBytes == 1) {
        for (uint64_t i = 0; i < count; ++i) scratch[i] = uint8_t(value(frame[i]));
    } else {
        for (uint64_t i = 0; i < count; ++i)
            StoreU16(&scratch[2 * i], uint16_t(value(LoadU16(frame + 2 * i))));
    }
    return scratch.data();
}

const uint8_t* InterleavedSamples(const uint8_t* frame, bool planar, uint64_t pixels, uint32_t samples,
                                  uint32_t sampleBytes, std::vector<uint8_t>& scratch)
{
    // An interleaved or single-sample frame is returned as it is, with nothing copied.
    if (!planar || samples <= 1) return frame;
    scratch.resize(samples * pixels * sampleBytes);
    // Example: 3 samples, 4 pixels, 1 byte each: planar RRRRGGGGBBBB becomes RGBRGBRGBRGB. Pixel
    // 1's green moves from index 5 to index 4.
    for (uint64_t p = 0; p < pixels; ++p)
        for (uint32_t c = 0; c < samples; ++c)
            std::memcpy(&scratch[(samples * p + c) * sampleBytes], frame + (c * pixels + p) * sampleBytes,
                        sampleBytes);
    return scratch.data();
}
