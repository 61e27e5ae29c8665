#include "media/VideoFrameReader.h"

#include "dataset/AddressSpaceRoom.h"
#include "dataset/FileDescriptor.h"
#include "dataset/InputFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "media/FfmpegLibraries.h"

namespace {

// The stack of each of the decoder's own threads: the system's default.
constexpr uint64_t kDecoderStack = uint64_t(8) << 20;

// The library's words for one of its error codes.
std::string LibraryErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0 || text[0] == '\0') return "error " + std::to_string(code);
    return text;
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFreer {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// DICOM Rows and Columns are 16-bit.
constexpr int kLargestSide = 65535;
// swscale writes whole vectors at the end of a row, past a tightly sized buffer.
constexpr size_t kScalerPadding = 64;

// The library's own messages would mix with the program's per-video lines.
void SilenceLibraryLog()
{
    av_log_set_level(AV_LOG_QUIET);
}

double FrameTimeOf(const AVStream* stream)
{
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0.0;
    return 1000.0 * rate.den / rate.num;
}

// Converts decoded frames, each by its own size and pixel format, to R, G, B of the first frame's size.
class FrameConverter {
public:
    int Convert(const AVFrame* frame, RgbFrame& out)
    {
        if (frame->width <= 0 || frame->height <= 0 || frame->width > kLargestSide || frame->height > kLargestSide)
            return width_ == 0 ? kVideoFormatFailed : kVideoFrameBufferFailed;
        if (width_ == 0) {
            width_ = frame->width;
            height_ = frame->height;
            rowBytes_ = size_t(width_) * 3;
            try {
                pixels_.assign(rowBytes_ * size_t(height_) + kScalerPadding, 0);
            } catch (const std::bad_alloc&) {
                return kVideoOutOfMemory;
            }
        }
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                           static_cast<AVPixelFormat>(frame->format), width_, height_,
                                           AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler_)
            return kVideoFrameBufferFailed;
        uint8_t* destination[4] = {pixels_.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(rowBytes_), 0, 0, 0};
        if (sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, destination, strides) != height_)
            return kVideoFrameBufferFailed;
        out.pixels = pixels_.data();
        out.width = uint32_t(width_);
        out.height = uint32_t(height_);
        return 0;
    }

private:
    int width_ = 0;
    int height_ = 0;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> pixels_;
    std::unique_ptr<SwsContext, ScalerFreer> scaler_;
};

}  // namespace

const char* VideoReadErrorText(int number)
{
    switch (number) {
    case 1: return "Error 1: OpenFile() failed";
    case 2: return "Error 2: CanSeek() failed";
    case 3: return "Error 3: GetFrameRate() failed";
    case 4: return "Error 4: GetDuration() failed";
    case 5: return "Error 5: GetVideoFormat() failed";
    case 6: return "Error 6: ConvertToContiguousBuffer() failed";
    case 7: return "Error 7: Buffer lock failed";
    case 8: return "Error 8: There is not enough memory";
    case 9: return "Error 9: Temporary jpeg frame could not be created";
    case 10: return "Error 10: Temporary jpeg file could not be written";
    case 11: return "Error 11: The temporary jpeg file could not be created";
    default: return "";
    }
}

void VideoReadError::Set(int errorNumber)
{
    number = errorNumber;
    text = VideoReadErrorText(errorNumber);
    reason.clear();
}

bool DecodeVideoFrames(const std::string& path, const RgbFrameSink& sink, VideoFormatInfo& format,
                       double& frameTimeMs, VideoReadError& error)
{
    error.Clear();
    auto fail = [&error](int number) {
        error.Set(number);
        return false;
    };
    if (std::string why; !VideoLibrariesAvailable(&why)) {
        fail(kVideoOpenFailed);
        error.reason = "the video libraries could not be loaded: " + why;
        return false;
    }
    SilenceLibraryLog();

    // The library opens the very file checked here, through its descriptor: a pipe or device put at
    // the path is refused rather than waited on, and a name is never taken for a protocol.
    std::string reason;
    const CFileDescriptor input(OpenInputFile(path, reason));
    if (input.Get() < 0) {
        fail(kVideoOpenFailed);
        error.reason = reason;
        return false;
    }
    // A file that does not open as a video says why, in the library's words where it gives them.
    const auto notOpened = [&error](std::string why) {
        error.Set(kVideoOpenFailed);
        error.reason = std::move(why);
        return false;
    };
    const std::string openedPath = "/proc/self/fd/" + std::to_string(input.Get());
    AVFormatContext* rawFormat = nullptr;
    if (const int opened = avformat_open_input(&rawFormat, openedPath.c_str(), nullptr, nullptr); opened < 0)
        return notOpened(LibraryErrorText(opened));
    std::unique_ptr<AVFormatContext, FormatCloser> container(rawFormat);
    if (const int found = avformat_find_stream_info(container.get(), nullptr); found < 0)
        return notOpened(LibraryErrorText(found));
    const AVCodec* codec = nullptr;
    const int streamIndex = av_find_best_stream(container.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (streamIndex == AVERROR_STREAM_NOT_FOUND)
        return notOpened("it holds no video stream");
    if (streamIndex < 0 || codec == nullptr)
        return notOpened("no decoder here reads its video stream");
    AVStream* stream = container->streams[streamIndex];
    // Only the video stream is demuxed: packets of the others are dropped by the library.
    for (unsigned i = 0; i < container->nb_streams; ++i)
        if (int(i) != streamIndex)
            container->streams[i]->discard = AVDISCARD_ALL;

    // Decoding on every core: the pictures come out the same, in the same order. Under an address-space
    // limit, only on the threads that fit in a quarter of the room (a decoder thread that runs out of
    // memory can leave the others waiting for its picture for ever); when the decoder's threads cannot
    // be started, on this thread alone.
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    const int fitting = AddressSpaceLimited()
                            ? int(std::max<std::size_t>(1, ThreadsWithinRoom(ThreadAddressSpace(kDecoderStack),
                                                                             std::thread::hardware_concurrency(), 4)))
                            : 0;
    for (const int threads : {fitting, 1}) {
        decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder) return notOpened(LibraryErrorText(AVERROR(ENOMEM)));
        if (const int given = avcodec_parameters_to_context(decoder.get(), stream->codecpar); given < 0)
            return notOpened(LibraryErrorText(given));
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = threads;
        const int opened = avcodec_open2(decoder.get(), codec, nullptr);
        if (opened == 0)
            break;
        if (threads == 1)
            return notOpened(LibraryErrorText(opened));
    }

    frameTimeMs = FrameTimeOf(stream);
    if (frameTimeMs <= 0.0)
        return fail(kVideoFrameRateFailed);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    if (!packet || !frame)
        return fail(kVideoOutOfMemory);

    FrameConverter converter;
    int delivered = 0;
    // Takes every frame the decoder has ready; false when the read must end with an error.
    auto drain = [&]() {
        for (;;) {
            const int received = avcodec_receive_frame(decoder.get(), frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received == AVERROR(ENOMEM)) {  // no picture is broken: the video is not read whole
                error.Set(kVideoOutOfMemory);
                return false;
            }
            if (received < 0)  // a broken picture: the ones before it stay
                return true;
            RgbFrame rgb;
            int result = converter.Convert(frame.get(), rgb);
            av_frame_unref(frame.get());
            if (result == 0) {
                rgb.number = ++delivered;
                if (delivered == 1) {
                    format.width = rgb.width;
                    format.height = rgb.height;
                }
                result = sink(rgb);
            }
            if (result != 0) {
                error.Set(result);
                return false;
            }
        }
    };

    // To the end of the stream: the container's duration is an estimate for some formats. A read error
    // (a file cut short) ends the stream like its end does; memory that runs out ends the read.
    int read = 0;
    while ((read = av_read_frame(container.get(), packet.get())) >= 0) {
        if (packet->stream_index == streamIndex) {
            // Undecodable packets are passed over; the decoder resynchronises on the next picture.
            int sent = avcodec_send_packet(decoder.get(), packet.get());
            if (sent == AVERROR(EAGAIN)) {
                if (!drain())
                    return false;
                sent = avcodec_send_packet(decoder.get(), packet.get());
            }
            if (sent == AVERROR(ENOMEM))
                return fail(kVideoOutOfMemory);
        }
        av_packet_unref(packet.get());
        if (!drain())
            return false;
    }
    if (read == AVERROR(ENOMEM))
        return fail(kVideoOutOfMemory);
    avcodec_send_packet(decoder.get(), nullptr);
    return drain();
}
