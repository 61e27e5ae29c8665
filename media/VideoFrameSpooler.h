#pragma once
// The two ways the video import takes a video's frames: every frame coded as JPEG into the temporary
// files of a spool (the command line's way), or held in memory with the parts written as they close.

#include <string>

#include "media/JpegFrameSpool.h"
#include "media/VideoFrameReader.h"
#include "media/VideoPartRule.h"

// Reads every frame, codes it at the quality and writes it to the spool. width, height and frameTimeMs
// are those of the frames coded. False with the error set when the video cannot be read, a frame cannot
// be coded (9; the spool is emptied then) or not spooled (10, 11); frames spooled before stay listed.
bool SpoolFramesMediaFoundation(const std::string& videoPath, int quality, CJpegFrameSpool& spool, int& width,
                                int& height, double& frameTimeMs, VideoReadError& error);

// Reads every frame, codes it at the quality and keeps the streams of the open part in memory; each part
// the part rule closes is written beside the video. False when the video cannot be read, yields no
// frame, a frame cannot be coded (9) or a part cannot be written; parts already written stay.
bool ReadFramesMediaFoundation(const std::string& videoPath, int quality, const VideoPartSettings& settings,
                               VideoReadError& error);
