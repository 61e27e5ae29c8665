/*
 * Makes the bitmap each DICOM frame gives an exported video, and the whole frame rate the video is
 * written at. RenderVideoFrame converts the decoded image, crops odd sides and then draws the
 * text; VideoFramesPerSecond rounds a frame time to a rate.
 */
#include "media/VideoFrameRendering.h"

#include <algorithm>
#include <cstring>

#include "media/BurntInOverlay.h"
#include "media/FrameRendering.h"
#include "pixeldata/DicomFile.h"

std::unique_ptr<Rgb24Bitmap> RenderVideoFrame(const VideoExportJob& job, const CDicomFile* file, const MCImage* image,
                                              std::uint32_t index, OverlayResources* overlay)
{
    if (!file || !image || !image->bitmap)
        return nullptr;
    std::unique_ptr<Rgb24Bitmap> picture = ImageToGdiplusBitmap(image, file->IsMonochrome1());
    if (!picture)
        return nullptr;
    // The encoder takes even sizes only: the last column and row of an odd picture are left out.
    const std::uint32_t width = picture->width - picture->width % 2;
    const std::uint32_t height = picture->height - picture->height % 2;
    if (width == 0 || height == 0)
        return nullptr;
    // For example, a 641 x 481 picture becomes 640 x 480: the first 1920 bytes of each of its
    // first 480 rows go into a new bitmap.
    if (width != picture->width || height != picture->height) {
        std::unique_ptr<Rgb24Bitmap> cropped = CreateRgb24BitmapToFill(width, height);
        if (!cropped)
            return nullptr;
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(cropped->Row(y), picture->Row(y), size_t(width) * 3);
        picture = std::move(cropped);
    }
    if (job.burnIn && !IsUltrasound(*file)) {
        const WideValueRange range = image->ValueRange();
        // The text is laid out against the decoded image's size, not the cropped picture's.
        DrawAnnotations(*picture, int(index), file, range.windowCentre, range.windowWidth, int(image->bitmap->width),
                        int(image->bitmap->height), 1.0, OverlayVariant::Video, overlay);
    }
    return picture;
}

int VideoFramesPerSecond(double frameTimeMs)
{
    if (frameTimeMs == 0.0)
        frameTimeMs = 1000.0 / 30.0;
    // For example, 40 ms gives 25.0, so 25; 33.4 ms gives 29.94, which truncates to 30 once 0.5 is
    // added.
    const double rate = 1000.0 / frameTimeMs;
    // NaN and negative rates fall to the low bound.
    return int(std::clamp(rate > 0.0 ? rate : 1.0, 1.0, 1000.0) + 0.5);
}
