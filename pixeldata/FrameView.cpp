#include "pixeldata/FrameView.h"

#include <climits>

#include "imaging/GdiplusBridge.h"
#include "pixeldata/DicomFile.h"

namespace {

// A stored value brought to output units by the data set's rescale, truncated toward zero.
int32_t Rescaled(const CDicomFile& file, int32_t value)
{
    if (!file.rescaleInUse) return value;
    const double slope = file.rescaleSlope == 0.0 ? 1.0 : file.rescaleSlope;
    const double result = value * slope + file.rescaleIntercept;
    if (!(result > -2147483648.0)) return INT32_MIN;
    if (!(result < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(result);
}

}  // namespace

FrameView::FrameView(CDicomFile* file, CDicomHeader* headerCopy, int32_t fileIndex, MCImage* image,
                     int32_t frameIndex)
{
    Reset();
    if (!file) return;
    this->file = file;
    this->headerCopy = headerCopy;
    if (image) {
        file->ownsFrames = false;
        this->image = image;
        history.emplace_back(image, headerCopy);
        historyPosition = 0;
        TakeWindowFrom(*image);
    } else if (const MCImage* first = file->GetFrame(0)) {
        TakeWindowFrom(*first);
    } else {
        TakeWindowFromDataSet();
    }
    invert = file->IsMonochrome1();
    this->fileIndex = fileIndex;
    this->frameIndex = frameIndex;
}

FrameView::~FrameView()
{
    // An image may stand in several entries and as the current image: each is deleted once.
    for (std::size_t i = 0; i < history.size(); ++i) {
        MCImage* entry = history[i].first;
        if (entry) {
            delete entry;
            for (auto& other : history)
                if (other.first == entry) other.first = nullptr;
            if (image == entry) image = nullptr;
        }
        if (i > 0) delete history[i].second;
    }
    history.clear();
    delete image;
}

void FrameView::Reset()
{
    fileIndex = -1;
    frameIndex = 0;
    history.clear();
    historyPosition = -1;
    image = nullptr;
    file = nullptr;
    invert = false;
    width = 0;
    height = 0;
    paletteMarker = 0;
    useVoiLut = false;
    voiLutIndex = 0;
}

MCImage* FrameView::GetImage()
{
    if (image) return image;
    if (!file || frameIndex < 0) return nullptr;
    // The view deletes the frame it takes, so the file must not delete it too.
    file->ownsFrames = false;
    image = file->GetFrame(static_cast<uint32_t>(frameIndex));
    if (image && image->bitmap) {
        image->paletteMark = paletteMarker;
        image->bitmap->windowCentre = windowCentre;
        image->bitmap->windowWidth = windowWidth;
    }
    return image;
}

bool FrameView::GetBitmap()
{
    if (!displayBitmap) {
        const MCImage* frame = GetImage();
        if (frame && frame->IsPaletteColor()) {
            MCImage copy(*frame);
            if (copy.ConvertTo24Bit() != 0)
                displayBitmap = RenderImageToGdiplusBitmap(file, &copy, invert, useVoiLut, voiLutIndex);
        } else {
            displayBitmap = RenderImageToGdiplusBitmap(file, frame, invert, useVoiLut, voiLutIndex);
        }
    }
    return displayBitmap != nullptr;
}

void FrameView::TakeWindowFrom(const MCImage& frame)
{
    const RawBitmap* raw = frame.bitmap;
    if (!raw) return;
    width = static_cast<int32_t>(raw->width);
    height = static_cast<int32_t>(raw->height);
    windowCentre = initialWindowCentre = raw->windowCentre;
    windowWidth = initialWindowWidth = raw->windowWidth;
    minimumValue = raw->minValue;
    maximumValue = raw->maxValue;
    lowestWindowWidth = 1;
    highestWindowWidth = 2 * (int64_t(maximumValue) - int64_t(minimumValue)) + 1;
}

void FrameView::TakeWindowFromDataSet()
{
    width = file->columns;
    height = file->rows;
    windowCentre = initialWindowCentre = Rescaled(*file, file->windowCentre);
    int smallest = 0;
    if (file->GetSmallestPixelValue(smallest)) minimumValue = Rescaled(*file, smallest);
    int largest = 0;
    if (file->GetLargestPixelValue(largest)) maximumValue = Rescaled(*file, largest);
    windowWidth = initialWindowWidth = file->windowWidth;
    lowestWindowWidth = file->widthLow;
    highestWindowWidth = file->widthHigh;
}
