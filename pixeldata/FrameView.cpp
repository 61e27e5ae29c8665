#include "pixeldata/FrameView.h"

#include <atomic>
#include <climits>
#include <cmath>

#include "imaging/GdiplusBridge.h"
#include "imaging/MCImage.h"
#include "imaging/RegionStatistics.h"
#include "pixeldata/DicomFile.h"

namespace {

// Views are built on the loading thread of each series, and several series may load at once.
std::atomic<int64_t> roiCounter{1000};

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
    SetRegionListSize(annotationRegions, uint32_t(width < 0 ? 0 : width), uint32_t(height < 0 ? 0 : height));
    region.Init(width, height);
    invert = file->IsMonochrome1();
    this->fileIndex = fileIndex;
    this->frameIndex = frameIndex;
    LoadPrivateAnnotations();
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
    FreeLineGroupList(lineGroups);
    FreePolylineList(polylines);
    roiMeasurements.clear();
    FreeRegionList(annotationRegions);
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

void FrameView::AddRoiMeasurement(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t auxX,
                                  int32_t auxY, bool rectangle)
{
    MCImage* frame = GetImage();
    if (!frame) return;
    RoiMeasurement record;
    record.id = roiCounter++;
    record.rectangle = rectangle;
    record.left = left;
    record.top = top;
    record.right = right;
    record.bottom = bottom;
    record.auxX = auxX;
    record.auxY = auxY;

    const RawBitmap* raw = frame->bitmap;
    MCRegion work;
    work.Init(raw ? int32_t(raw->width) : 0, raw ? int32_t(raw->height) : 0);
    if (rectangle) {
        work.SetRectangle(left, top, right, bottom);
    } else {
        const int64_t a = (int64_t(right) - left) / 2;
        const int64_t b = (int64_t(bottom) - top) / 2;
        auto narrow = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
        work.SetEllipse(narrow(left + a), narrow(top + b), narrow(a), narrow(b));
    }
    record.pixelCount = work.pixelCount < 0 ? 0 : work.pixelCount;

    const bool rescale = file->rescaleInUse != 0;
    const double slope = !rescale || file->rescaleSlope == 0.0 ? 1.0 : file->rescaleSlope;
    const double intercept = rescale ? file->rescaleIntercept : 0.0;
    record.minimum = Rescaled(*file, ComputeRegionMin(*frame, raw, &work));
    record.maximum = Rescaled(*file, ComputeRegionMax(*frame, raw, &work));
    const double mean = raw ? ComputeRegionMean(*frame, raw, &work) : 0.0;
    const double deviation = raw ? frame->ComputeRegionStdDev(raw, &work) : 0.0;
    record.mean = mean * slope + intercept;
    // A spread is never negative, whatever the sign of the slope.
    record.standardDeviation = deviation * std::fabs(slope);

    double spacingX = 0.0;
    double spacingY = 0.0;
    if (file->GetPixelSpacing(uint32_t(frameIndex), spacingX, spacingY)) {
        if (spacingX == 0.0) spacingX = 1.0;
        if (spacingY == 0.0) spacingY = 1.0;
        record.area = double(record.pixelCount) * spacingX * spacingY / 100.0;
    }
    roiMeasurements.push_back(record);
}
