#pragma once
// One DICOM frame as it goes into an exported video: the display picture cropped to an even width and
// height, with the header text burnt in for "-e" unless the file is ultrasound.

#include <cstdint>
#include <memory>

#include "imaging/Rgb24Bitmap.h"
#include "media/VideoExportJob.h"

class CDicomFile;
class MCImage;

class OverlayResources;

// The picture of frame `index` of the file, whose decoded image is given, its text drawn with the file's
// shared overlay resources when given. Null for no file or image, or a picture that cannot be had.
std::unique_ptr<Rgb24Bitmap> RenderVideoFrame(const VideoExportJob& job, const CDicomFile* file, const MCImage* image,
                                              std::uint32_t index, OverlayResources* overlay = nullptr);

// The frame rate of a frame time in ms: 0 (absent) counts as 30 frames per second; the rate is held to
// 1 ... 1000 before it is rounded, so long frame times give 1 and tiny ones cannot overflow.
int VideoFramesPerSecond(double frameTimeMs);
