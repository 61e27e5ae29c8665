/*
 * Builds one frame's view and releases it. The constructor takes the file and, if given, an
 * already decoded image. It takes its size and display window from that image, else from frame 0,
 * else from the data set, then sizes the region lists and reads the private annotations. GetImage
 * decodes the frame on first use and stamps it with the view's window and palette marker, and
 * GetBitmap renders it for display once. AddRoiMeasurement clips an ROI with RoiWindowOf, measures
 * only that window and appends a record in rescaled output units. The destructor deletes each
 * history image once, then the current image and the annotation lists.
 */
#include "pixeldata/FrameView.h"

#include <algorithm>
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
    // The comparisons are negated so that a NaN result also lands on INT32_MIN rather than
    // reaching the cast. For example, stored 100 with slope 2 and intercept -1024 gives -824.
    if (!(result > -2147483648.0)) return INT32_MIN;
    if (!(result < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(result);
}

}  // namespace

FrameView::FrameView(CDicomFile* file, CDicomHeader* headerCopy, int32_t fileIndex, MCImage* image,
                     int32_t frameIndex)
{
    // Reset runs before the null check, so a view without a file is left empty with fileIndex -1.
    Reset();
    if (!file) return;
    this->file = file;
    this->headerCopy = headerCopy;
    if (image) {
        file->ownsFrames = false;
        this->image = image;
        // Entry 0 pairs the image with the header copy; the destructor deletes data sets only from
        // entry 1 on, so the header copy is never freed here.
        history.emplace_back(image, headerCopy);
        historyPosition = 0;
        TakeWindowFrom(*image);
    } else if (const MCImage* first = file->GetFrame(0)) {
        TakeWindowFrom(*first);
    } else {
        TakeWindowFromDataSet();
    }
    // A negative size is clamped to 0 before the unsigned cast, so it cannot turn into a huge
    // list.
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
            // Every other slot holding the same pointer is nulled, and so is the current image, so
            // neither a later entry nor the final delete frees it twice.
            for (auto& other : history)
                if (other.first == entry) other.first = nullptr;
            if (image == entry) image = nullptr;
        }
        if (i > 0) delete history[i].second;
    }
    history.clear();
    // This deletes something only when the current image never appeared in the history, since any
    // match was nulled above.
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
    // The view's window is copied onto the decoded bitmap so that rendering starts from the window
    // the view already holds, not from the file's.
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
            // The frame itself stays palette-coloured. If conversion returns 0, no bitmap is made
            // and the next call tries again, because displayBitmap is still empty.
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
    // For example, min -1024 and max 3071 give 2*4095+1 = 8191. The 64-bit arithmetic keeps 32-bit
    // frames from overflowing.
    highestWindowWidth = 2 * (int64_t(maximumValue) - int64_t(minimumValue)) + 1;
}

void FrameView::TakeWindowFromDataSet()
{
    width = file->columns;
    height = file->rows;
    windowCentre = initialWindowCentre = Rescaled(*file, file->windowCentre);
    int smallest = 0;
    // When the file cannot report an extreme, minimumValue and maximumValue keep their prior
    // values (0 and 255 by default).
    if (file->GetSmallestPixelValue(smallest)) minimumValue = Rescaled(*file, smallest);
    int largest = 0;
    if (file->GetLargestPixelValue(largest)) maximumValue = Rescaled(*file, largest);
    windowWidth = initialWindowWidth = file->windowWidth;
    lowestWindowWidth = file->widthLow;
    highestWindowWidth = file->widthHigh;
}

RoiWindow RoiWindowOf(bool rectangle, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width,
                      int32_t height)
{
    RoiWindow w;
    if (width <= 0 || height <= 0) return w;
    if (rectangle) {
        // As the region takes a rectangle: put in order and clipped; no width or height is empty.
        w.left = std::clamp<int64_t>(std::min(left, right), 0, width - 1);
        w.right = std::clamp<int64_t>(std::max(left, right), 0, width - 1);
        w.top = std::clamp<int64_t>(std::min(top, bottom), 0, height - 1);
        w.bottom = std::clamp<int64_t>(std::max(top, bottom), 0, height - 1);
        if (w.left == w.right || w.top == w.bottom) return RoiWindow{};
        return w;
    }
    // The semi-axes are half the box, truncated. For example, left 10 and right 21 give a=5 and
    // cx=15, so the bounds are 10..20. A reversed box or one under 2 pixels wide gives a<=0 and an
    // empty window.
    const int64_t a = (int64_t(right) - left) / 2;
    const int64_t b = (int64_t(bottom) - top) / 2;
    if (a <= 0 || b <= 0) return w;
    const int64_t cx = int64_t(left) + a, cy = int64_t(top) + b;
    w.left = std::max<int64_t>(cx - a, 0);
    w.right = std::min<int64_t>(cx + a, width - 1);
    w.top = std::max<int64_t>(cy - b, 0);
    w.bottom = std::min<int64_t>(cy + b, height - 1);
    return w.Area() > 0 ? w : RoiWindow{};
}

void FrameView::AddRoiMeasurement(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t auxX,
                                  int32_t auxY, bool rectangle)
{
    MCImage* frame = GetImage();
    if (!frame) return;
    RoiMeasurement record;
    // The counter is atomic, so views built on different loading threads still get distinct ids.
    record.id = roiCounter++;
    record.rectangle = rectangle;
    record.left = left;
    record.top = top;
    record.right = right;
    record.bottom = bottom;
    record.auxX = auxX;
    record.auxY = auxY;

    const RawBitmap* raw = frame->bitmap;
    const RoiWindow window =
        RoiWindowOf(rectangle, left, top, right, bottom, raw ? int32_t(raw->width) : 0, raw ? int32_t(raw->height) : 0);
    // The work region covers the window alone: its mask and every statistic cost the ROI, never
    // the whole frame, and an ROI outside the frame costs nothing.
    MCRegion work;
    if (window.Area() > 0) {
        work.Init(int32_t(window.right - window.left + 1), int32_t(window.bottom - window.top + 1));
        work.originX = int32_t(window.left);
        work.originY = int32_t(window.top);
        // Frame coordinates are shifted into the window's own coordinates and clamped to 32 bits.
        // For example, ROI left 3 with window left 5 becomes -2, which the region clips against
        // its origin.
        auto local = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        if (rectangle) {
            int32_t l = local(left - window.left), t = local(top - window.top);
            int32_t r = local(right - window.left), b = local(bottom - window.top);
            work.SetRectangle(l, t, r, b);
        } else {
            const int64_t a = (int64_t(right) - left) / 2;
            const int64_t b = (int64_t(bottom) - top) / 2;
            work.SetEllipse(local(left + a - window.left), local(top + b - window.top), local(a), local(b));
        }
    }
    record.pixelCount = work.pixelCount < 0 ? 0 : work.pixelCount;
    // The record keeps its shape and id even with nothing measured, so callers still see every ROI
    // they added.
    if (record.pixelCount == 0) {
        roiMeasurements.push_back(record);
        return;
    }

    const bool rescale = file->rescaleInUse != 0;
    // A zero slope counts as 1, as in Rescaled. Minimum and maximum are truncated to whole
    // numbers, while the mean keeps its fraction.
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
        // Spacing is divided by 100 to give square centimetres, and a zero spacing counts as 1.
        // For example, 400 pixels at 0.5 x 0.5 give 400*0.25/100 = 1.0.
        record.area = double(record.pixelCount) * spacingX * spacingY / 100.0;
    }
    roiMeasurements.push_back(record);
}
