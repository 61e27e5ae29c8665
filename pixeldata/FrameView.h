#pragma once
// One frame of one file of a series: the file, the series' header copy of it, the frame's decoded
// image (owned), the display window values taken from the frame or the data set, and what the
// file's private annotation block stores for the frame: regions, polylines, line groups and
// region-of-interest measurements.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/Rgb24Bitmap.h"
#include "pixeldata/AnnotationLine.h"
#include "pixeldata/MCRegion.h"
#include "pixeldata/RegionList.h"

class CDicomFile;
class CDicomHeader;
class MCImage;

// One measured region of interest.
struct RoiMeasurement {
    int64_t id = 0;            // process-wide, the first is 1000
    bool rectangle = true;     // false: an ellipse
    int32_t left = 0;          // the shape as given, before clipping
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int64_t pixelCount = 0;    // interior and contour pixels
    double minimum = 0.0;      // rescaled, whole numbers
    double maximum = 0.0;
    double mean = 0.0;         // rescaled
    double standardDeviation = 0.0;
    double area = 0.0;         // square centimetres; 0 without pixel spacing
    int32_t auxX = 0;
    int32_t auxY = 0;
};

// The part of a width x height frame an ROI's measurement visits: the rectangle, or the bounds of
// the ellipse inside it, clipped to the frame; no area when no pixel of the ROI lies in the frame.
struct RoiWindow {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = -1;
    int64_t bottom = -1;
    int64_t Area() const { return right < left || bottom < top ? 0 : (right - left + 1) * (bottom - top + 1); }
};
RoiWindow RoiWindowOf(bool rectangle, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width,
                      int32_t height);

class FrameView {
public:
    // file may be null (an empty view). A given image is taken over: the file stops owning its
    // frames, and the view deletes the image. Without an image the view reads its size and window
    // from frame 0 of the file, else from the data set.
    FrameView(CDicomFile* file, CDicomHeader* headerCopy, int32_t fileIndex, MCImage* image, int32_t frameIndex);
    ~FrameView();
    FrameView(const FrameView&) = delete;
    FrameView& operator=(const FrameView&) = delete;

    // Every field to its empty state; frees nothing.
    void Reset();
    // The frame's image, decoded through the file on first use (and kept); null when it does not decode.
    MCImage* GetImage();
    // Measures a rectangle (or the ellipse inside the rectangle) over the frame's image and appends
    // the record; nothing without an image. The work covers the ROI's window alone; an ROI without
    // a pixel in the frame keeps zero statistics.
    void AddRoiMeasurement(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t auxX, int32_t auxY,
                           bool rectangle);
    // Reads the frame's part of the file's private annotation block into the lists below.
    // Malformed pieces are skipped silently.
    void LoadPrivateAnnotations();
    // The items a view keeps from its block, each one a region with its own font and measured
    // label: a block comes from outside. A file read for views need hold no more of each shape list.
    static constexpr std::size_t kMaxAnnotationItems = 256;
    // The private annotation block's group, the group of its frame list (item i for frame i), and
    // the group of its shape lists.
    static constexpr uint16_t kAnnotationBlockGroup = 0x3711;
    static constexpr uint16_t kAnnotationFrameGroup = 0x3713;
    static constexpr uint16_t kAnnotationListGroup = 0x3715;
    // Renders the frame for display once (palette colour through a 24-bit copy) into displayBitmap;
    // true when there is a display bitmap afterwards.
    bool GetBitmap();

    int32_t fileIndex = -1;
    int32_t frameIndex = 0;
    CDicomFile* file = nullptr;          // not owned
    CDicomHeader* headerCopy = nullptr;  // not owned
    // Images the view has shown, each with its data set; the first entry's data set is the header
    // copy, later ones belong to the view.
    std::vector<std::pair<MCImage*, CDicomHeader*>> history;
    int16_t historyPosition = -1;
    MCImage* image = nullptr;
    bool invert = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t paletteMarker = 0;
    int32_t windowCentre = 128;
    int32_t initialWindowCentre = 128;
    int32_t minimumValue = 0;
    int32_t maximumValue = 255;
    int32_t windowWidth = 256;
    int32_t initialWindowWidth = 256;
    int32_t lowestWindowWidth = 0;
    // Twice the value range plus one can pass 32 bits for 32-bit frames.
    int64_t highestWindowWidth = 256;
    bool useVoiLut = false;
    int32_t voiLutIndex = 0;
    MCRegion region;                     // sized to the frame
    RegionList annotationRegions;        // sized to the frame
    std::vector<RoiMeasurement> roiMeasurements;
    LineGroupList lineGroups;            // owned
    PolylineList polylines;              // owned
    std::unique_ptr<Rgb24Bitmap> displayBitmap;

private:
    void TakeWindowFrom(const MCImage& frame);
    void TakeWindowFromDataSet();
};
