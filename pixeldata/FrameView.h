#pragma once
// One frame of one file of a series: the file, the series' header copy of it, the frame's decoded
// image (owned) and the display window values taken from the frame or the data set.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/Rgb24Bitmap.h"

class CDicomFile;
class CDicomHeader;
class MCImage;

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
    std::unique_ptr<Rgb24Bitmap> displayBitmap;

private:
    void TakeWindowFrom(const MCImage& frame);
    void TakeWindowFromDataSet();
};
