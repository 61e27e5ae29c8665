#pragma once
// A region of interest over an image of width x height pixels: a rectangle or an ellipse held as
// a byte mask (imaging/RegionData.h) with its contour points, bounding box, centre and pixel
// count, and an undo history of copies of itself.

#include <cstdint>

#include "imaging/RegionData.h"

class MCRegion : public RegionData {
public:
    MCRegion() = default;
    MCRegion(const MCRegion&) = delete;
    MCRegion& operator=(const MCRegion&) = delete;
    virtual ~MCRegion();

    // Empty region over an image of that size, without history.
    void Init(int32_t width, int32_t height);
    // Drops points and mask, pixel count 0, centre unset; size, bounding box and history stay.
    void Reset();
    // A copy of size, pixel count, points, bounding box and mask; centre unset, no history.
    MCRegion* Clone() const;
    // The rectangle's contour (128) and interior (255). The caller's rectangle is put in order and
    // clipped to the image in place. A rectangle of no width or height leaves the region empty.
    void SetRectangle(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom);
    // The ellipse of half-axes a (x) and b (y) around (cx, cy), clipped to the image. Only the part
    // of its bounds inside the image is visited, wherever the centre lies.
    void SetEllipse(int32_t cx, int32_t cy, int32_t a, int32_t b);
    // The bounding box of the contour bytes of the mask; the whole image and false when the mask is
    // null or holds no contour byte.
    bool UpdateBounds(const uint8_t* mask);
    // Appends a copy of the region to the history (nothing for an empty region and history).
    void PushHistory();
    void FreeHistory();

private:
    void MarkContour(int32_t x, int32_t y);
    void CountMaskPixels();
};
