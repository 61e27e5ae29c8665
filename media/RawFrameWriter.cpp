/*
 * Renders one DICOM frame as the picture export does and copies the result's raw 24-bit pixel
 * bytes into the caller's vector.
 */
#include "media/RawFrameWriter.h"

#include <memory>

#include "imaging/MCBitmap.h"
#include "imaging/MCImage.h"
#include "media/FrameRendering.h"

bool RawFrameSamples(const ImageExportJob& job, CDicomFile* file, MCImage* image, std::uint32_t index,
                     std::vector<std::uint8_t>& out)
{
    // Emptied first, so the caller holds no samples after any false return.
    out.clear();
    if (!image || !image->bitmap || image->ConvertTo24Bit() == 0) return false;
    std::unique_ptr<MCImage> samples;
    {
        auto picture = RenderFrameBitmap(job, file, image, index);
        if (!picture) return false;
        MCBitmap dib(picture.get());
        if (!dib.dib || dib.ConvertTo24Bit() == 0) return false;
        samples.reset(dib.CreateImage());
    }
    if (!samples || !samples->bitmap) return false;
    const std::uint8_t* bytes = RawBitmapPixels(samples->bitmap);
    const std::uint64_t size = RawBitmapPixelBytes(samples->bitmap);
    out.assign(bytes, bytes + size);
    return true;
}
