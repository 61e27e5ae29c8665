#pragma once
// Decoding the frames of a video file with FFmpeg: every frame of the first video stream, to the end
// of the stream, in presentation order, as 24-bit R, G, B rows of the first frame's size.

#include <cstdint>
#include <functional>
#include <string>

// A reader's failure: a number and its "Error N: ..." text; 0 and empty on success.
struct VideoReadError {
    int number = 0;
    std::string text;
    std::string reason;  // the system's reason behind the error, when one is known; cleared by Set
    // Sets the number and its text (the table of VideoReadErrorText).
    void Set(int errorNumber);
    void Clear() { Set(0); }
};

// The text of a reader error number; empty for 0 or a number without text.
const char* VideoReadErrorText(int number);

// Error numbers of the readers.
enum VideoReadErrorNumber {
    kVideoOpenFailed = 1,        // no container, no video stream or no decoder
    kVideoFrameRateFailed = 3,   // the stream gives no frame rate
    kVideoFormatFailed = 5,      // a frame of a size the files cannot carry
    kVideoFrameBufferFailed = 6, // a decoded frame could not be converted
    kVideoOutOfMemory = 8,       // frame buffers not allocated
    kVideoJpegFailed = 9,        // JPEG encoding failed
    kVideoSpoolWriteFailed = 10, // temporary file not written completely
    kVideoSpoolCreateFailed = 11 // temporary file not created
};

// The width and height of the decoded frames.
struct VideoFormatInfo {
    uint32_t width = 0;
    uint32_t height = 0;
};

// One decoded frame: height rows of width × 3 bytes (R, G, B), rows following each other without gaps.
struct RgbFrame {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    int number = 0;  // counted from 1
};

// Receives each frame in turn; returns 0 to go on, or a reader error number that ends the read.
using RgbFrameSink = std::function<int(const RgbFrame&)>;

// Reads the video and hands every frame to the sink. frameTimeMs is 1000 / the stream's average frame
// rate (else its base rate), set before the first frame. A stream that breaks off ends the read with the
// frames decoded so far. False with the error set when the file cannot be read as a video, has no frame
// rate, a frame cannot be converted or the sink refused a frame; frames already delivered stay delivered.
// Frames larger than 65535 on a side are refused (error 5): DICOM Rows and Columns are 16-bit.
bool DecodeVideoFrames(const std::string& path, const RgbFrameSink& sink, VideoFormatInfo& format,
                       double& frameTimeMs, VideoReadError& error);
