#pragma once
// The data of a region of interest over an image: a byte mask of the image's size (0 outside,
// 128 on the contour, 255 inside), its contour points, bounding box, pixel count and centre.
// The statistics of the raster code read it; the mask operations live with MCRegion.

#include <cstdint>
#include <vector>

class MCRegion;

struct PixelPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PixelPoint&) const = default;
};

namespace RegionMask {
constexpr uint8_t Outside = 0;
constexpr uint8_t Contour = 128;
constexpr uint8_t Interior = 255;
}  // namespace RegionMask

struct RegionData {
    std::vector<PixelPoint> points;  // contour points in the order they were found
    int32_t width = 0;               // the image size the mask covers
    int32_t height = 0;
    int32_t pixelCount = 0;          // mask bytes 255 or 128 inside the bounding box
    int32_t left = 0;                // bounding box, inclusive
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    std::vector<uint8_t> mask;       // width x height bytes row by row; empty when the region is
    std::vector<MCRegion*> history;  // copies of earlier states, owned by MCRegion
    int16_t historyPosition = -1;
    int32_t centreX = -1;
    int32_t centreY = -1;
    // Where the mask's pixel (0, 0) lies on the image it measures: a region made over a part of
    // the image (its bounding box) measures that part alone.
    int32_t originX = 0;
    int32_t originY = 0;

    bool HasMask() const { return !mask.empty(); }
};
