#pragma once
// Native (uncompressed) pixel data from the decoded frames of a file: one
// frame buffer per image of the list, laid out as the data set declares.

#include <vector>

class CDicomFile;
class CDicomTag7FE0;
class MCImage;

// Each writer appends one buffer per entry of the image list to pixelData, in
// order (an empty entry is decoded on demand through CDicomFile::GetFrame and
// released through the file again once laid out). True when every frame was
// written, also for an empty list; false when the data set declares a frame
// the writer cannot lay out (colour samples deeper than 8 bits, which frame
// images do not hold) and as soon as a frame cannot be decoded, converted,
// resampled or allocated (frames appended before stay in the element, which
// the caller then discards).
bool WriteNativeRgb(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData);
bool WriteNativeArgb(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData);
bool WriteNativeMonochrome(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData);
// Converts the images themselves to palette indices of Columns x Rows, then
// writes the lookup tables from the first image (WritePaletteTags) and
// returns that result.
bool WriteNativePaletteColor(CDicomFile* file, const std::vector<MCImage*>& images, CDicomTag7FE0* pixelData);
