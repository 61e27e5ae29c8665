/*
 * Maps a data set's compression label to a codec family through a fixed label table, compared
 * without regard to case, and answers two questions about a file's fragment items.
 * HoldsUndecodableCoding builds on FindFrameSource, while HoldsVideoStream relies only on the
 * file's own video test.
 */
#include "pixeldata/FrameCodecs.h"

#include <strings.h>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/JpegLsCodec.h"
#include "pixeldata/JpegPixelData.h"
#include "pixeldata/RlePixelData.h"

namespace {

struct LabelRow {
    const char* label;
    const FrameCodec* codec;
};

// One entry per codec family; a family fills in its two functions when it is built.
const FrameCodec kJpeg = {"JPEG", JpegDecodeAll, JpegDecodeFrame, false, JpegDecodeFrameAt,
                          FrameFragments::SpanningFrames};
// JPEG-LS and RLE keep the default OnePerFrame fragments and have no decode-into-place function.
const FrameCodec kJpegLs = {"JPEG-LS", JpegLsDecodeAll, JpegLsDecodeFrame, false, nullptr};
const FrameCodec kJpeg2000 = {"JPEG 2000", Jpeg2000DecodeAll, Jpeg2000DecodeFrame, false, nullptr,
                              FrameFragments::JoinSingle};
const FrameCodec kRle = {"RLE", RleDecodeAll, RleDecodeFrame, true, nullptr};

// Lossless and lossy labels of one family point at the same codec entry.
const LabelRow kLabels[] = {
    {"JPEG", &kJpeg},
    {"JPEG Lossless", &kJpeg},
    {"JPEG-LS Lossless", &kJpegLs},
    {"JPEG-LS Lossy", &kJpegLs},
    {"JPEG2000 Lossless", &kJpeg2000},
    {"JPEG2000 Lossy", &kJpeg2000},
    {"RLE", &kRle},
};

}  // namespace

FrameSource FindFrameSource(const char* compressionLabel, const FrameCodec** codec)
{
    // Cleared first, so a Native or Unsupported answer never leaves a codec from an earlier call.
    if (codec) *codec = nullptr;
    if (!compressionLabel) return FrameSource::Unsupported;
    // A data set whose label was never set names no compression either.
    if (compressionLabel[0] == '\0' || strcasecmp(compressionLabel, "NONE") == 0 || strcasecmp(compressionLabel, "UNKNOWN") == 0)
        return FrameSource::Native;
    for (const LabelRow& row : kLabels) {
        if (strcasecmp(compressionLabel, row.label) == 0) {
            if (codec) *codec = row.codec;
            return FrameSource::Encapsulated;
        }
    }
    return FrameSource::Unsupported;
}

bool HoldsUndecodableCoding(const CDicomFile& file)
{
    const CDicomTag7FE0* pixels = file.PixelDataElement();
    // For example, a file labelled "NONE" that still holds fragment items classifies as Native
    // here, so it counts as undecodable.
    return pixels && !pixels->children.empty() &&
           FindFrameSource(file.compressionLabel, nullptr) != FrameSource::Encapsulated;
}

bool HoldsVideoStream(const CDicomFile& file)
{
    const CDicomTag7FE0* pixels = file.PixelDataElement();
    return pixels && !pixels->children.empty() && file.IsVideo();
}
