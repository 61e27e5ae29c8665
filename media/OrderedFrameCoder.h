#pragma once
// Codes the frames of a video as JPEG on every core while the reader goes on decoding, and hands the
// streams on in frame order. Only a bounded window of frames is in flight at once (a copy of each frame
// and its stream), so memory stays flat however long the video is.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <tbb/task_group.h>

#include "media/VideoFrameReader.h"

class COrderedFrameCoder {
public:
    // Takes one coded frame over (a malloc'ed stream, even in length, to free with free()); returns 0 to
    // go on or a reader error number that ends the run.
    using Deliver = std::function<int(uint8_t* stream, uint64_t length, uint32_t width, uint32_t height)>;

    COrderedFrameCoder(int quality, Deliver deliver);
    // Waits for the frames being coded and frees the streams not delivered.
    ~COrderedFrameCoder();
    COrderedFrameCoder(const COrderedFrameCoder&) = delete;
    COrderedFrameCoder& operator=(const COrderedFrameCoder&) = delete;

    // Copies the frame and starts its coding; first delivers the oldest frames while the window is full.
    // Returns 0, or the error that ended the run: kVideoJpegFailed for a frame that could not be coded,
    // kVideoOutOfMemory, or what the delivery returned. After an error every call returns it again.
    int Add(const RgbFrame& frame);
    // Delivers every frame still in flight, in order; 0 or the error as for Add.
    int Finish();

private:
    struct Slot;
    int DeliverOldest();

    int quality_;
    Deliver deliver_;
    size_t window_ = 0;  // set from the first frame's size
    int error_ = 0;
    std::deque<std::unique_ptr<Slot>> inFlight_;
    std::vector<std::vector<uint8_t>> spare_;  // frame buffers of delivered frames, for reuse
    tbb::task_group group_;
};
