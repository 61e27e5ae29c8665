#include "media/OrderedFrameCoder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <thread>

#include <tbb/global_control.h>

#include "media/DicomFromJpegFrames.h"

namespace {

constexpr std::chrono::milliseconds kHelpAfter{50};

// Frames in flight: two per core keeps every core busy while the reader and the deliveries take
// their turns; very large frames are held to a total of about 256 MiB (never fewer than one).
size_t WindowFor(uint64_t frameBytes)
{
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t byMemory = std::max<uint64_t>(1, (uint64_t(256) << 20) / std::max<uint64_t>(1, frameBytes));
    return size_t(std::min<uint64_t>(2 * cores, byMemory));
}

}  // namespace

struct COrderedFrameCoder::Slot {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* stream = nullptr;
    uint64_t length = 0;
    bool coded = false;
    std::promise<void> done;
};

COrderedFrameCoder::COrderedFrameCoder(int quality, Deliver deliver) : quality_(quality), deliver_(std::move(deliver))
{
}

COrderedFrameCoder::~COrderedFrameCoder()
{
    group_.wait();
    for (const auto& slot : inFlight_)
        std::free(slot->stream);
}

int COrderedFrameCoder::DeliverOldest()
{
    std::unique_ptr<Slot> slot = std::move(inFlight_.front());
    inFlight_.pop_front();
    // A frame that takes long to come is coded here too: the group's frames are then coded on this
    // thread as well, so the delivery never waits for a worker that TBB could not start.
    std::future<void> done = slot->done.get_future();
    if (done.wait_for(kHelpAfter) != std::future_status::ready)
        group_.wait();
    done.wait();
    if (!slot->coded) {
        error_ = kVideoJpegFailed;
        return error_;
    }
    uint8_t* stream = std::exchange(slot->stream, nullptr);
    error_ = deliver_(stream, slot->length, slot->width, slot->height);
    spare_.push_back(std::move(slot->pixels));
    return error_;
}

int COrderedFrameCoder::Add(const RgbFrame& frame)
{
    if (error_ != 0)
        return error_;
    const uint64_t frameBytes = uint64_t(frame.width) * frame.height * 3;
    if (window_ == 0)
        window_ = WindowFor(frameBytes);
    while (inFlight_.size() >= window_)
        if (DeliverOldest() != 0)
            return error_;

    try {
        auto slot = std::make_unique<Slot>();
        if (!spare_.empty()) {
            slot->pixels = std::move(spare_.back());
            spare_.pop_back();
        }
        slot->pixels.assign(frame.pixels, frame.pixels + frameBytes);
        slot->width = frame.width;
        slot->height = frame.height;
        Slot* job = slot.get();
        inFlight_.push_back(std::move(slot));
        const int quality = quality_;
        auto code = [job, quality] {
            job->coded = EncodeVideoFrameJpeg(job->pixels.data(), job->width, job->height, quality, &job->stream,
                                              &job->length);
            job->done.set_value();
        };
        // The delivery waits for its frame without taking part in the work, so a frame is coded here when
        // TBB is allowed no worker to code it (under an address-space limit that leaves no room for one).
        if (tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) > 1)
            group_.run(code);
        else
            code();
    } catch (const std::bad_alloc&) {
        error_ = kVideoOutOfMemory;
    }
    return error_;
}

int COrderedFrameCoder::Finish()
{
    while (error_ == 0 && !inFlight_.empty())
        DeliverOldest();
    return error_;
}
