#include "media/RawFrameWriter.h"

#include <cstdio>
#include <memory>

#include "dataset/SafeFileWrite.h"
#include "imaging/MCBitmap.h"
#include "imaging/MCImage.h"
#include "media/FrameRendering.h"

bool WriteRawFrame(const ImageExportJob& job, const std::string& path, CDicomFile* file, MCImage* image,
                   std::uint32_t index)
{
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
    return WriteFileReplacing(path, [bytes, size](FILE* out) { return std::fwrite(bytes, 1, size, out) == size; });
}
