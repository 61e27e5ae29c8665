#include "media/VideoFrameSpooler.h"

#include <cstdlib>
#include <vector>

#include "media/DicomFromJpegFrames.h"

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
    const auto deliver = [&](const RgbFrame& frame) {
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        if (!EncodeVideoFrameJpeg(frame.pixels, frame.width, frame.height, quality, &stream, &length)) {
            spool.RemoveAll();
            return int(kVideoJpegFailed);
        }
        const int result = spool.AddFrame(stream, length);
        std::free(stream);
        if (result == 0) {
            width = int(frame.width);
            height = int(frame.height);
        }
        return result;
    };
    return DecodeVideoFrames(videoPath, deliver, format, frameTimeMs, error);
}

bool ReadFramesMediaFoundation(const std::string& videoPath, int quality, const VideoPartSettings& settings,
                               VideoReadError& error)
{
    VideoFormatInfo format;
    double frameTimeMs = 0.0;
    MemoryPart part(videoPath, settings, frameTimeMs);
    bool partFailed = false;
    const auto deliver = [&](const RgbFrame& frame) {
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        if (!EncodeVideoFrameJpeg(frame.pixels, frame.width, frame.height, quality, &stream, &length))
            return int(kVideoJpegFailed);
        if (length > 0xFFFFFFF0ull) {
            std::free(stream);
            return int(kVideoJpegFailed);
        }
        if (!part.Add(JpegFrameRecord{frame.width, frame.height, uint32_t(length), stream})) {
            partFailed = true;
            return -1;
        }
        return 0;
    };
    if (!DecodeVideoFrames(videoPath, deliver, format, frameTimeMs, error))
        return false;
    return !partFailed && part.Finish();
}
