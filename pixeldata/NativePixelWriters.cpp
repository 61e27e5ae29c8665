#include "pixeldata/NativePixelWriters.h"

#include <cstdint>
#include <cstdlib>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/NativeFrameLayout.h"
#include "pixeldata/PaletteTags.h"

namespace {

// The image of list entry i, or the file's frame i decoded on demand when the
// entry is empty. A frame decoded here is given back to the file when the
// source goes out of scope, so the file's frame list is as it was.
class FrameImage {
public:
    FrameImage(CDicomFile* file, const std::vector<MCImage*>& images, uint32_t index) : file_(file), index_(index)
    {
        image_ = images[index];
        if (image_ || !file) return;
        const bool held = index < file->frames.size() && file->frames[index];
        image_ = file->GetFrame(index);
        decodedHere_ = image_ && !held;
    }
    ~FrameImage()
    {
        if (decodedHere_) file_->ReleaseFrame(index_);
    }
    FrameImage(const FrameImage&) = delete;
    FrameImage& operator=(const FrameImage&) = delete;

    MCImage* get() const { return image_ && image_->bitmap ? image_ : nullptr; }

private:
    CDicomFile* file_;
    uint32_t index_;
    MCImage* image_ = nullptr;
    bool decodedHere_ = false;
};

bool Append(CDicomTag7FE0* pixelData, uint8_t* frame, uint64_t size)
{
    if (!frame) return false;
    pixelData->AddFragment(frame, int32_t(size));
    return true;
}

bool WriteFrames(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData,
                 NativeLayout layout)
{
    if (!file || !pixelData) return false;
    const uint64_t size = NativeFrameSize(*file, layout);
    if (size == 0) return false;
    for (uint32_t i = 0; i < images.size(); ++i) {
        const FrameImage image(file, images, i);
        if (!image.get()) return false;
        if (!Append(pixelData, LayoutNativeFrame(*file, layout, image.get()->bitmap), size)) return false;
    }
    return true;
}

}  // namespace

bool WriteNativeRgb(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData)
{
    return WriteFrames(file, images, pixelData, NativeLayout::Rgb);
}

bool WriteNativeArgb(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData)
{
    return WriteFrames(file, images, pixelData, NativeLayout::Argb);
}

bool WriteNativeMonochrome(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData)
{
    return WriteFrames(file, images, pixelData, NativeLayout::Monochrome);
}

bool WriteNativePaletteColor(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData)
{
    if (!file || !pixelData) return false;
    const uint64_t size = NativeFrameSize(*file, NativeLayout::PaletteColor);
    if (size == 0) return false;
    if (images.empty()) return WritePaletteTags(file, nullptr);
    // The first frame's palette becomes the lookup tables: keep it until they are written.
    const FrameImage first(file, images, 0);
    if (!first.get() || !Append(pixelData, LayoutPaletteFrame(*file, first.get()), size)) return false;
    for (uint32_t i = 1; i < images.size(); ++i) {
        const FrameImage image(file, images, i);
        if (!image.get() || !Append(pixelData, LayoutPaletteFrame(*file, image.get()), size)) return false;
    }
    return WritePaletteTags(file, first.get());
}
