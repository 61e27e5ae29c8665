#include "pixeldata/JpegPixelData.h"

#include <memory>

#include "dataset/DicomTag7FE0.h"
#include "imaging/MCImage.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/JpegCodec.h"

namespace {

// The layout of the caller's buffer for JpegDecodeByDepth; the library build
// follows the stream itself.
int BufferDepth(const CDicomFile* file)
{
    if (file->bitsAllocated <= 8) return 8;
    return file->bitsAllocated <= 16 ? 16 : 0;
}

// A single-frame data set may split its stream over several fragments.
bool JoinedFragments(const CDicomFile* file, const CDicomTag7FE0* pixelData, std::vector<uint8_t>& joined)
{
    if (file->numberOfFrames > 1 || pixelData->children.size() < 3) return false;
    for (size_t i = 1; i < pixelData->children.size(); ++i) {
        const CDicomTag* item = pixelData->children[i].get();
        const uint32_t n = item ? item->value.GetLength() : 0;
        if (item && item->value.bytes && n != 0 && n != 0xFFFFFFFFu)
            joined.insert(joined.end(), item->value.bytes, item->value.bytes + n);
    }
    return true;
}

void DecodeStream(const CDicomFile* file, const uint8_t* stream, uint64_t length, uint8_t* buffer, uint64_t size)
{
    const int depth = BufferDepth(file);
    if (depth != 0 && length != 0) JpegDecodeByDepth(stream, length, depth, buffer, size, file->IsRgb());
}

}  // namespace

bool JpegDecodeAll(CDicomFile* file)
{
    const CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    if (!pixelData || pixelData->children.empty()) return false;
    std::vector<uint8_t> joined;
    const bool join = JoinedFragments(file, pixelData, joined);
    return DecodeAllFramesInto(file, [&](uint32_t i, uint8_t* buffer, uint64_t size) {
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        if (join)
            DecodeStream(file, joined.data(), joined.size(), buffer, size);
        else if (FrameFragment(pixelData, i, bytes, length))
            DecodeStream(file, bytes, length, buffer, size);
    });
}

bool JpegDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size)
{
    return DecodeOneFrameInto(file, index, buffer, size, [&](uint8_t* out, uint64_t frameSize) {
        const CDicomTag7FE0* pixelData = file->PixelDataElement();
        std::vector<uint8_t> joined;
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        if (index == 0 && JoinedFragments(file, pixelData, joined))
            DecodeStream(file, joined.data(), joined.size(), out, frameSize);
        else if (FrameFragment(pixelData, index, bytes, length))
            DecodeStream(file, bytes, length, out, frameSize);
        return true;
    });
}

namespace {

// Brings the pixel-module attributes to what the JPEG processes can carry; the
// quality becomes 0 when the data must be coded lossless. False when the samples
// cannot be coded at all.
bool PrepareDataSet(CDicomFile* file, uint8_t& quality)
{
    if (file->bitsStored > 12 && !file->IsPaletteColor()) {
        quality = 0;
        PutText(file, 0x0002, 0x0010, "1.2.840.10008.1.2.4.70");
    }
    const uint16_t samples = file->samplesPerPixel;
    if ((samples <= 1 && file->IsPaletteColor()) || samples == 4)
        PutUnsigned16(file, 0x0028, 0x0002, 3);
    else if (!file->FindTag(0x0028, 0x0002))
        PutUnsigned16(file, 0x0028, 0x0002, samples == 0 ? 1 : samples);

    if (file->samplesPerPixel > 2) {
        if (file->samplesPerPixel != 3) return false;
        file->SetPlanarConfiguration(0);
        PutText(file, 0x0028, 0x0004, quality == 0 ? "RGB" : "YBR_FULL_422");
        PutUnsigned16(file, 0x0028, 0x0100, 8);
        PutUnsigned16(file, 0x0028, 0x0101, 8);
        PutUnsigned16(file, 0x0028, 0x0102, 7);
        return true;
    }
    // One grey sample per pixel; a colour label on one sample would contradict it.
    if (!file->IsMonochrome1() && !file->IsMonochrome2()) PutText(file, 0x0028, 0x0004, "MONOCHROME2");
    if (file->bitsAllocated > 16) return false;
    if (file->bitsAllocated > 8 && file->bitsAllocated < 16) PutUnsigned16(file, 0x0028, 0x0100, 16);
    if (file->bitsAllocated <= 8) {
        if (file->bitsAllocated < 8) PutUnsigned16(file, 0x0028, 0x0100, 8);
        if (file->bitsStored != 8) {
            PutUnsigned16(file, 0x0028, 0x0101, 8);
            PutUnsigned16(file, 0x0028, 0x0102, 7);
        }
        return true;
    }
    // 16-bit samples are coded at 12 bits (lossy) or 16 bits (lossless), so a
    // data set with fewer stored bits takes the precision of the stream.
    if (file->bitsStored > 12 && file->bitsStored < 16) {
        PutUnsigned16(file, 0x0028, 0x0101, 16);
        PutUnsigned16(file, 0x0028, 0x0102, 15);
    } else if (file->bitsStored < 12) {
        PutUnsigned16(file, 0x0028, 0x0101, quality != 0 ? 12 : 16);
        PutUnsigned16(file, 0x0028, 0x0102, quality != 0 ? 11 : 15);
    }
    return true;
}

}  // namespace

CDicomTag7FE0* JpegEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality)
{
    if (!file || !PrepareDataSet(file, quality)) return nullptr;
    uint32_t n = file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    if (images.size() != n) {
        n = uint32_t(images.size());
        SetFrameCount(file, n);
    }
    if (n == 0) return nullptr;

    const bool colour = file->samplesPerPixel == 3;
    const int grey = file->bitsAllocated == 8 ? 8 : 16;
    const int depth = colour ? 24 : grey == 8 ? 8 : file->bitsStored > 12 ? 16 : 12;
    EncapsulatedElementBuilder builder(n);
    for (uint32_t j = 0; j < n; ++j) {
        std::unique_ptr<MCImage> image = EncoderWorkingCopy(file, images, j);
        if (!image || !(colour ? PrepareRgbSamples(*image) : PrepareGreySamples(*image, grey))) return nullptr;
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        if (!JpegEncodeByDepth(RawBitmapPixels(image->bitmap), image->bitmap->width, image->bitmap->height, depth,
                               quality, &stream, &length) ||
            !builder.SetFrame(j, stream, length))
            return nullptr;
    }
    return builder.Finish();
}
