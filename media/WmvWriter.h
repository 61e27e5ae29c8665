#pragma once
// Writes equally sized frames as one Windows Media video: the wmv2 codec in an ASF file, through FFmpeg.
// The video goes to a temporary file in the output's folder that Finish renames over the output, so a
// failed export leaves no partial file and an older video of that name intact.

#include <cstdint>
#include <memory>
#include <string>

class CTemporaryOutput;

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class WmvWriter {
public:
    WmvWriter();
    ~WmvWriter();
    WmvWriter(const WmvWriter&) = delete;
    WmvWriter& operator=(const WmvWriter&) = delete;

    // Creates the encoder and the file. The fields below are set first; width and height must be even.
    // Returns 0, or the library's negative error code (the writer is then closed and every later call does
    // nothing).
    int Open();
    // Appends one frame: height rows of bytesPerPixel × width bytes without gaps, top row first, in the
    // writer's own width and height. 4 bytes: B, G, R, unused (the 32-bit RGB layout); 3 bytes: B, G, R (the
    // 24-bit layout of rendered pictures); 1 byte: grey. Returns 0 for a frame written, 1 for a frame dropped before the encoder (the next frame
    // then takes its time slot), or a negative error code when encoding or writing failed: the video is then
    // lost and Finish fails too.
    int WriteFrame(const uint8_t* pixels);
    // Flushes the encoder, writes the trailer and renames the file over the output. 0, or a negative error
    // code with no file left behind.
    int Finish();
    // Releases what is held and removes an unfinished temporary file.
    void Close();

    std::string fileName;          // the output path
    int32_t width = 0;
    int32_t height = 0;
    int32_t framesPerSecond = 0;   // the rate is this value over 1
    int64_t nextSampleTime = 0;    // 100-ns units; the frame's time slot is this over the frame duration
    int64_t frameDuration = 0;     // 100-ns units
    uint32_t bitrate = 4000000;    // bits per second
    int32_t bytesPerPixel = 4;

private:
    int Fail(int code);
    int SendToMuxer(const AVFrame* frame);

    AVFormatContext* container_ = nullptr;
    AVCodecContext* encoder_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::unique_ptr<CTemporaryOutput> temporary_;  // the file being written, renamed over fileName at the end
    int64_t slot_ = 0;       // frames written
    int failure_ = 0;        // the first encoder or muxer error
};
