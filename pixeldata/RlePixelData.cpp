#include "pixeldata/RlePixelData.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "dataset/DicomTag7FE0.h"
#include "imaging/MCImage.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/RleFragment.h"

namespace {

RleFrameLayout LayoutOf(const CDicomFile* file)
{
    RleFrameLayout layout;
    layout.rows = file->rows > 0 ? uint32_t(file->rows) : 0;
    layout.columns = file->columns > 0 ? uint32_t(file->columns) : 0;
    layout.samplesPerPixel = file->samplesPerPixel;
    layout.bitsAllocated = file->bitsAllocated;
    layout.planar = file->planarConfiguration == 1;
    return layout;
}

}  // namespace

bool RleDecodeAll(CDicomFile* file)
{
    const CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    if (!pixelData) return false;
    const RleFrameLayout layout = LayoutOf(file);
    return DecodeAllFramesInto(file, [&](uint32_t i, uint8_t* buffer, uint64_t size) {
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        if (FrameFragment(pixelData, i, bytes, length)) RleDecodeFragment(bytes, length, layout, buffer, size);
    });
}

bool RleDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size)
{
    return DecodeOneFrameInto(file, index, buffer, size, [&](uint8_t* out, uint64_t frameSize) {
        const uint8_t* bytes = nullptr;
        uint64_t length = 0;
        return FrameFragment(file->PixelDataElement(), index, bytes, length) &&
               RleDecodeFragment(bytes, length, LayoutOf(file), out, frameSize);
    });
}

namespace {

enum class RleSamples { Grey, Palette, Rgb, YbrFull };

RleSamples PrepareDataSet(CDicomFile* file)
{
    if (file->samplesPerPixel > 2) {
        // The frame images hold 8-bit R, G, B, whatever the source's colour model.
        if (file->samplesPerPixel != 3) PutUnsigned16(file, 0x0028, 0x0002, 3);
        file->SetPlanarConfiguration(1);
        if (!file->IsRgb() && !file->IsYbrFull()) PutText(file, 0x0028, 0x0004, "YBR_FULL");
        if (file->bitsAllocated != 8 || file->bitsStored != 8) {
            PutUnsigned16(file, 0x0028, 0x0100, 8);
            PutUnsigned16(file, 0x0028, 0x0101, 8);
            PutUnsigned16(file, 0x0028, 0x0102, 7);
        }
        return file->IsRgb() ? RleSamples::Rgb : RleSamples::YbrFull;
    }
    if (!file->IsPaletteColor() && !file->IsMonochrome1() && !file->IsMonochrome2())
        PutText(file, 0x0028, 0x0004, "MONOCHROME2");
    if (file->bitsAllocated > 8 && file->bitsAllocated < 16) PutUnsigned16(file, 0x0028, 0x0100, 16);
    if (file->bitsAllocated < 8) PutUnsigned16(file, 0x0028, 0x0100, 8);
    return file->IsPaletteColor() ? RleSamples::Palette : RleSamples::Grey;
}

// The pixel area of the image as the frame the data set describes, or false.
bool PrepareSamples(MCImage& image, RleSamples kind, uint16_t bitsAllocated)
{
    switch (kind) {
    case RleSamples::Rgb:
        return PrepareRgbSamples(image) && image.ConvertToRgbSamples(1) != 0;
    case RleSamples::YbrFull:
        return PrepareRgbSamples(image) && image.ConvertToYbrFull(1) != 0;
    case RleSamples::Palette:
        return image.ConvertToPaletteColor() != 0 && image.bitmap && image.bitmap->bitsPerPixel == bitsAllocated;
    case RleSamples::Grey:
        break;
    }
    return (bitsAllocated == 8 || bitsAllocated == 16 || bitsAllocated == 32) &&
           PrepareGreySamples(image, bitsAllocated);
}

}  // namespace

CDicomTag7FE0* RleEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images)
{
    if (!file) return nullptr;
    const RleSamples kind = PrepareDataSet(file);
    const uint32_t n = file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    if (n == 0 || n > CDicomFile::kMaxFrames) return nullptr;

    RleFrameLayout layout = LayoutOf(file);
    layout.samplesPerPixel = (kind == RleSamples::Rgb || kind == RleSamples::YbrFull) ? 3 : 1;
    EncapsulatedElementBuilder builder(n);
    std::vector<uint8_t> fragment;
    for (uint32_t j = 0; j < n; ++j) {
        std::unique_ptr<MCImage> image = EncoderWorkingCopy(file, images, j);
        if (!image || !PrepareSamples(*image, kind, file->bitsAllocated)) return nullptr;
        // The lookup tables travel with the data set; without them the indices mean nothing.
        if (kind == RleSamples::Palette && !file->FindTag(0x0028, 0x1201)) return nullptr;
        const RawBitmap* b = image->bitmap;
        if (!RleEncodeFragment(RawBitmapPixels(b), RawBitmapPixelBytes(b), layout, fragment)) return nullptr;
        auto* stream = static_cast<uint8_t*>(std::malloc(fragment.size()));
        if (!stream) return nullptr;
        std::memcpy(stream, fragment.data(), fragment.size());
        if (!builder.SetFrame(j, stream, fragment.size())) return nullptr;
    }
    return builder.Finish();
}
