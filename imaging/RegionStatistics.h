#pragma once
// Smallest, largest and mean value of the pixels inside a region of interest (the population
// standard deviation is MCImage::ComputeRegionStdDev). Grey blocks are measured in their own
// sample units, floored at the owner image's recorded minimum; colour and palette-colour
// pixels by their luma. A null region or one without contour points measures the whole block;
// any other region only the part of the block its mask covers (from its origin), every pixel of
// it when the region covers every mask byte: the work follows the region, not the block.

#include <cstdint>

#include "imaging/RawBitmap.h"
#include "imaging/RegionData.h"

class MCImage;

// The smallest value inside, at most 32767 (32767 when nothing is inside or the depth is not
// handled); 0 for a null block.
int32_t ComputeRegionMin(const MCImage& owner, const RawBitmap* block, const RegionData* region);
// The largest value inside, at least -32768 (-32768 when nothing is inside or the depth is not
// handled); 0 for a null block.
int32_t ComputeRegionMax(const MCImage& owner, const RawBitmap* block, const RegionData* region);
// The mean value inside; 0.0 when nothing is inside, for a null block or a depth not handled.
double ComputeRegionMean(const MCImage& owner, const RawBitmap* block, const RegionData* region);

// trunc(R x 0.299 + G x 0.587 + B x 0.114 + 0.5) in single precision, at most 255.
int32_t RegionLuma(uint8_t red, uint8_t green, uint8_t blue);
