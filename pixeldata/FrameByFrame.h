#pragma once
// The frames of a file decoded a few at a time, for the commands that use each frame once (the picture
// and video exports): a frame is decoded when its turn comes near and let go once used, so the memory
// of a file's work follows the frames in flight, never its frame count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <tbb/parallel_pipeline.h>

#include "imaging/MCImage.h"

class CDicomFile;

// How many frames of `frameBytes` working memory each may be in flight at once: two per core keeps
// every core busy while the frames are handed on in order; very large frames are held to a total of
// about 256 MiB (never fewer than one).
std::size_t FramesInFlight(uint64_t frameBytes);

// Gives the file a slot for each frame it holds (CDicomFile::FramesToDecode); the slots of a file loaded
// without decoding start empty. Must be called before DecodeFrameAlone, on one thread.
void PrepareFrameSlots(CDicomFile& file);

// Frame `index` decoded (or taken from its slot when decoded already) and taken out of the file, which
// owns its frames: the caller owns the image, and the slot is empty again. Null when the frame does not decode. Frames of one
// file may be decoded side by side, each index by one caller, without the process-wide lock of
// CDicomFile::GetFrame: nothing else may ask the file for frames meanwhile.
std::unique_ptr<MCImage> DecodeFrameAlone(CDicomFile& file, uint32_t index);

// Runs the frames 0 ... count - 1 of a file through two steps: use(index, image) right after the frame
// decoded (image null when it did not), frames side by side, at most `window` of them between their
// decoding and their delivery; then deliver(index, result) with what use returned, one frame at a time
// and in frame order. The image is freed when use returns. Once deliver returns false no further frame
// is started; the frames already started are still used and delivered. PrepareFrameSlots must have run.
template <typename Use, typename Deliver>
void ForEachDecodedFrame(CDicomFile& file, uint32_t count, std::size_t window, Use use, Deliver deliver)
{
    using Result = decltype(use(uint32_t(0), static_cast<MCImage*>(nullptr)));
    struct Done {
        uint32_t index = 0;
        std::shared_ptr<Result> result;
    };
    std::atomic<bool> stopped{false};
    uint32_t next = 0;
    tbb::parallel_pipeline(
        window < 1 ? 1 : window,
        tbb::make_filter<void, uint32_t>(tbb::filter_mode::serial_in_order,
                                         [&](tbb::flow_control& control) -> uint32_t {
                                             if (next >= count || stopped.load()) {
                                                 control.stop();
                                                 return 0;
                                             }
                                             return next++;
                                         }) &
            tbb::make_filter<uint32_t, Done>(tbb::filter_mode::parallel,
                                             [&](uint32_t index) {
                                                 std::unique_ptr<MCImage> image = DecodeFrameAlone(file, index);
                                                 return Done{index, std::make_shared<Result>(use(index, image.get()))};
                                             }) &
            tbb::make_filter<Done, void>(tbb::filter_mode::serial_in_order, [&](Done done) {
                if (!deliver(done.index, *done.result)) stopped.store(true);
            }));
}
