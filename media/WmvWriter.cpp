/*
 * Encodes frames as wmv2 in an ASF container through FFmpeg, writing into a temporary output that
 * is renamed over the target only on success. Open makes the container, encoder, picture, packet
 * and scaler in turn, then opens the temporary file and writes the header. WriteFrame converts
 * each input frame to YUV 4:2:0, stamps it with the count of frames sent so far and passes the
 * encoder's packets to the muxer. Finish flushes, writes the trailer, closes the output and
 * commits it. The first error stays in failure_, so later writes return it and Finish fails with
 * it.
 */
#include "media/WmvWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cerrno>

#include "dataset/SafeFileWrite.h"
#include "media/FfmpegLibraries.h"

namespace {

// Any value other than 1 or 3 is read as 4-byte BGR whose fourth byte is ignored.
AVPixelFormat InputFormat(int bytesPerPixel)
{
    switch (bytesPerPixel) {
    case 1: return AV_PIX_FMT_GRAY8;
    case 3: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_BGR0;
    }
}

}  // namespace

WmvWriter::WmvWriter() = default;

WmvWriter::~WmvWriter()
{
    Close();
}

// Only the first code is kept, so Finish reports the error that started the failure, while each
// caller still gets its own code back.
int WmvWriter::Fail(int code)
{
    if (failure_ == 0)
        failure_ = code;
    return code;
}

int WmvWriter::Open()
{
    // Reopening first drops any earlier video and its uncommitted file.
    Close();
    failure_ = 0;
    slot_ = 0;
    if (!VideoLibrariesAvailable()) {
        failure_ = AVERROR_ENCODER_NOT_FOUND;
        return failure_;
    }
    av_log_set_level(AV_LOG_QUIET);
    // Odd sizes are refused before anything is allocated. The 4:2:0 colour planes are half the
    // width and half the height.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || framesPerSecond <= 0) {
        failure_ = AVERROR(EINVAL);
        return failure_;
    }
    // Each failure from here on releases what was already made, so a failed Open leaves the writer
    // closed with failure_ set.
    auto fail = [this](int code) {
        Close();
        failure_ = code;
        return code;
    };

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
    if (!codec)
        return fail(AVERROR_ENCODER_NOT_FOUND);
    int result = avformat_alloc_output_context2(&container_, nullptr, "asf", nullptr);
    if (result < 0 || !container_)
        return fail(result < 0 ? result : AVERROR(ENOMEM));
    encoder_ = avcodec_alloc_context3(codec);
    picture_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!encoder_ || !picture_ || !packet_)
        return fail(AVERROR(ENOMEM));
    encoder_->width = width;
    encoder_->height = height;
    // With a time base of 1/fps, each pts step is one frame: pts 30 at 30 fps is second 1.
    encoder_->time_base = AVRational{1, framesPerSecond};
    encoder_->framerate = AVRational{framesPerSecond, 1};
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_->bit_rate = bitrate;
    encoder_->sample_aspect_ratio = AVRational{1, 1};
    if (container_->oformat->flags & AVFMT_GLOBALHEADER)
        encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((result = avcodec_open2(encoder_, codec, nullptr)) < 0)
        return fail(result);
    AVStream* stream = avformat_new_stream(container_, nullptr);
    if (!stream)
        return fail(AVERROR(ENOMEM));
    if ((result = avcodec_parameters_from_context(stream->codecpar, encoder_)) < 0)
        return fail(result);
    stream->time_base = encoder_->time_base;
    stream->avg_frame_rate = encoder_->framerate;
    stream->sample_aspect_ratio = encoder_->sample_aspect_ratio;

    picture_->format = AV_PIX_FMT_YUV420P;
    picture_->width = width;
    picture_->height = height;
    // Padded planes: the scaler writes whole vectors at the ends of rows.
    if ((result = av_frame_get_buffer(picture_, 64)) < 0)
        return fail(result);
    scaler_ = sws_getContext(width, height, InputFormat(bytesPerPixel), width, height, AV_PIX_FMT_YUV420P,
                             SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_)
        return fail(AVERROR(ENOMEM));

    // errno is cleared so that a failed temporary file reports its own errno, or EIO when none was
    // set.
    errno = 0;
    temporary_ = std::make_unique<CTemporaryOutput>(fileName);
    if (!temporary_->Ready())
        return fail(AVERROR(errno ? errno : EIO));
    // "file:" keeps a name with a colon from being read as another protocol.
    if ((result = avio_open(&container_->pb, ("file:" + temporary_->Path()).c_str(), AVIO_FLAG_WRITE)) < 0)
        return fail(result);
    if ((result = avformat_write_header(container_, nullptr)) < 0)
        return fail(result);
    return 0;
}

int WmvWriter::SendToMuxer(const AVFrame* frame)
{
    int result = avcodec_send_frame(encoder_, frame);
    if (result < 0)
        return Fail(result);
    // One frame can yield zero or several packets. EAGAIN means the encoder needs more input and
    // EOF means a flush is complete; both end the loop normally.
    for (;;) {
        result = avcodec_receive_packet(encoder_, packet_);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return 0;
        if (result < 0)
            return Fail(result);
        // The stream's time base can differ from the encoder's once the header is written, so each
        // packet's stamps are converted before muxing.
        av_packet_rescale_ts(packet_, encoder_->time_base, container_->streams[0]->time_base);
        packet_->stream_index = 0;
        result = av_interleaved_write_frame(container_, packet_);
        if (result < 0)
            return Fail(result);
    }
}

int WmvWriter::WriteFrame(const uint8_t* pixels)
{
    if (!container_)
        return 1;
    if (failure_ != 0)
        return failure_;
    // Returning 1 leaves slot_ untouched, so the next frame takes this one's time slot.
    if (!pixels || av_frame_make_writable(picture_) < 0)
        return 1;
    const uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
    // Rows are packed without padding. Any value other than 1 or 3 uses 4 bytes per pixel,
    // matching InputFormat.
    const int stride[4] = {bytesPerPixel == 1 || bytesPerPixel == 3 ? bytesPerPixel * width : 4 * width, 0, 0, 0};
    if (sws_scale(scaler_, source, stride, 0, height, picture_->data, picture_->linesize) != height)
        return 1;
    picture_->pts = slot_;
    const int result = SendToMuxer(picture_);
    if (result < 0)
        return result;
    // Both counters advance only after the frame reached the encoder. The pts comes from slot_,
    // and nextSampleTime is only kept in step with it.
    ++slot_;
    nextSampleTime += frameDuration;
    return 0;
}

int WmvWriter::Finish()
{
    if (!container_)
        return failure_ != 0 ? failure_ : AVERROR(EINVAL);
    // A stored error skips the flush, trailer and commit, so Close removes the temporary file and
    // any earlier output stays.
    int result = failure_;
    if (result == 0)
        result = SendToMuxer(nullptr);
    if (result == 0)
        result = av_write_trailer(container_);
    if (result == 0) {
        result = avio_closep(&container_->pb);
        // Commit runs only after the output was closed without error. A failed commit reports
        // errno, or EIO when none was set.
        if (result == 0 && !temporary_->Commit())
            result = AVERROR(errno ? errno : EIO);
    }
    if (result < 0)
        Fail(result);
    Close();
    return result;
}

void WmvWriter::Close()
{
    if (container_) {
        if (container_->pb)
            avio_closep(&container_->pb);
        avformat_free_context(container_);
        container_ = nullptr;
    }
    // Only what was made is freed: a writer whose libraries could not be loaded calls none of them.
    if (encoder_)
        avcodec_free_context(&encoder_);
    if (picture_)
        av_frame_free(&picture_);
    if (packet_)
        av_packet_free(&packet_);
    if (scaler_)
        sws_freeContext(scaler_);
    // sws_freeContext takes the pointer by value, so it is cleared here to keep a second Close
    // from freeing it again.
    scaler_ = nullptr;
    // An uncommitted file is removed.
    temporary_.reset();
}
