#include "media/VideoFrameSpooler.h"

#include <cstdlib>
#include <vector>

#include "media/DicomFromJpegFrames.h"
#include "media/OrderedFrameCoder.h"

namespace {

// The records of the open part and the frame held back until the next one shows whether it is the last;
// their streams are freed with the list unless a writer took them over.
class MemoryPart {
public:
    MemoryPart(const std::string& videoPath, const VideoPartSettings& settings, const double& frameTimeMs)
        : videoPath_(videoPath), settings_(settings), frameTimeMs_(frameTimeMs)
    {
    }
    ~MemoryPart()
    {
        for (JpegFrameRecord& record : records_)
            std::free(record.bytes);
        std::free(pending_.bytes);
    }
    MemoryPart(const MemoryPart&) = delete;
    MemoryPart& operator=(const MemoryPart&) = delete;

    // Holds the new frame back and runs the rule for the one before it; false when a part failed.
    bool Add(const JpegFrameRecord& record)
    {
        const bool ok = !pending_.bytes || Take(false);
        pending_ = record;
        return ok;
    }
    // Runs the rule for the held-back frame as the last one; false when there was none or it failed.
    bool Finish() { return pending_.bytes && Take(true); }

private:
    bool Take(bool last)
    {
        const JpegFrameRecord frame = pending_;
        pending_ = {};
        // The group length and the offsets are 32-bit: a part closes before they would overflow.
        if (!records_.empty() && !JpegFrameFitsPart(records_.size(), streamBytes_, frame.length) && !WritePart(false))
            return false;
        records_.push_back(frame);
        streamBytes_ += frame.length;
        const std::optional<uint64_t> freeBytes = last ? std::nullopt : settings_.freeMemory();
        switch (ApplyPartRule(last, true, streamBytes_ + 8192, settings_, freeBytes)) {
        case PartClose::None:
            return true;
        case PartClose::WithFrame:
            return WritePart(last);
        case PartClose::BeforeFrame: {
            records_.pop_back();
            streamBytes_ -= frame.length;
            const bool ok = records_.empty() || WritePart(false);
            records_.push_back(frame);
            streamBytes_ += frame.length;
            return ok;
        }
        }
        return false;
    }

    bool WritePart(bool last)
    {
        // A video written at once is one file; the parts split off before the last are numbered.
        const int number = last && partsWritten_ == 0 ? 0 : ++partsWritten_;
        streamBytes_ = 0;
        return WriteDicomFromMemoryFrames(records_, frameTimeMs_, VideoPartPath(videoPath_, number), videoPath_);
    }

    const std::string& videoPath_;
    const VideoPartSettings& settings_;
    const double& frameTimeMs_;
    std::vector<JpegFrameRecord> records_;
    JpegFrameRecord pending_{};
    uint64_t streamBytes_ = 0;
    int partsWritten_ = 0;
};

}  // namespace

bool SpoolFramesMediaFoundation(const std::string& videoPath, int quality, CJpegFrameSpool& spool, int& width,
                                int& height, double& frameTimeMs, VideoReadError& error)
{
    VideoFormatInfo format;
    // Frames are coded side by side and reach the spool in order.
    COrderedFrameCoder coder(quality, [&](uint8_t* stream, uint64_t length, uint32_t w, uint32_t h) {
        const int result = spool.AddFrame(stream, length);
        std::free(stream);
        if (result == 0) {
            width = int(w);
            height = int(h);
        }
        return result;
    });
    const bool read = DecodeVideoFrames(videoPath, [&](const RgbFrame& frame) { return coder.Add(frame); },
                                        format, frameTimeMs, error);
    // The frames decoded before a reader error are spooled as they were when coded one by one.
    const int coded = coder.Finish();
    if (read && coded != 0)
        error.Set(coded);
    // A frame that could not be coded leaves no frame behind.
    if (error.number == kVideoJpegFailed)
        spool.RemoveAll();
    return read && coded == 0;
}

bool ReadFramesMediaFoundation(const std::string& videoPath, int quality, const VideoPartSettings& settings,
                               VideoReadError& error)
{
    VideoFormatInfo format;
    double frameTimeMs = 0.0;
    MemoryPart part(videoPath, settings, frameTimeMs);
    bool partFailed = false;
    // Declared after the part: its frames in flight are freed before the part goes.
    COrderedFrameCoder coder(quality, [&](uint8_t* stream, uint64_t length, uint32_t w, uint32_t h) {
        if (length > 0xFFFFFFF0ull) {
            std::free(stream);
            return int(kVideoJpegFailed);
        }
        if (!part.Add(JpegFrameRecord{w, h, uint32_t(length), stream})) {
            partFailed = true;
            return -1;
        }
        return 0;
    });
    const bool read = DecodeVideoFrames(videoPath, [&](const RgbFrame& frame) { return coder.Add(frame); },
                                        format, frameTimeMs, error);
    const int coded = coder.Finish();
    if (read && coded != 0)
        error.Set(coded);
    return read && coded == 0 && !partFailed && part.Finish();
}
