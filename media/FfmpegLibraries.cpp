/*
 * Opens libavutil, libswscale, libavcodec and libavformat with dlopen on first need, and defines
 * each FFmpeg function the media code calls under its own name and prototype as a stub that looks
 * up the real symbol on its first call and forwards to it. Opened fills a function-local static
 * once under call_once, stopping at the first library that fails and keeping the loader's message.
 * VideoLibrariesAvailable reports that outcome; Resolve aborts the process when a handle or symbol
 * is missing, so every path into the stubs must ask VideoLibrariesAvailable first. The handles are
 * never closed.
 */
#include "media/FfmpegLibraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

namespace {

// The enum values index both kSonames and the handles, and set the order in which the libraries
// are opened.
enum Library { kUtil, kScale, kCodec, kFormat, kLibraryCount };

// The sonames of the versions the program was built against, dependencies first.
constexpr const char* kSonames[kLibraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// failure is empty exactly when every library opened; after a failure the handles of that library
// and of those after it stay null.
struct Handles {
    void* library[kLibraryCount] = {};
    std::string failure;
};

const Handles& Opened()
{
    // Statics initialised once; call_once makes concurrent first callers wait until the opening is
    // done, so every caller sees the same finished result.
    static Handles handles;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kLibraryCount; ++i) {
            // RTLD_NOW makes the loader resolve each library's own undefined symbols here, so a
            // broken installation fails at opening; RTLD_LOCAL keeps their symbols out of the
            // global lookup, reachable only by dlsym on these handles.
            handles.library[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
            if (!handles.library[i]) {
                // dlerror can return null, in which case the soname itself stands as the reason.
                const char* reason = dlerror();
                handles.failure = reason ? reason : kSonames[i];
                return;
            }
        }
    });
    return handles;
}

// The library's function of that name. Every caller has asked VideoLibrariesAvailable first, so a
// missing library or symbol here is a broken installation: say so and stop rather than jump to null.
template <typename Function>
Function Resolve(Library library, const char* name)
{
    // Opening happens here too if nothing asked VideoLibrariesAvailable first.
    const Handles& handles = Opened();
    // A null handle means that library or an earlier one failed to open; the stored loader message
    // is then added to the output.
    void* symbol = handles.library[library] ? dlsym(handles.library[library], name) : nullptr;
    if (!symbol) {
        std::fprintf(stderr, "kestrova: %s is missing from %s%s%s\n", name, kSonames[library],
                     handles.failure.empty() ? "" : ": ", handles.failure.c_str());
        // Aborts rather than returning null, so a stub never calls through a null pointer.
        std::abort();
    }
    // The conversion from void* to a function pointer that dlsym's use depends on and POSIX
    // requires to work.
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

// why may be null when only the answer is wanted; the first call does the opening.
bool VideoLibrariesAvailable(std::string* why)
{
    const Handles& handles = Opened();
    if (why) *why = handles.failure;
    return handles.failure.empty();
}

// One definition per function the media code calls, with the header's own prototype (a mismatch
// would not compile), resolved on its first call.
#define KESTROVA_FORWARD(library, result, name, parameters, arguments)                   \
    result name parameters                                                              \
    {                                                                                   \
        static const auto real = Resolve<decltype(&name)>(library, #name);              \
        return real arguments;                                                          \
    }

extern "C" {

// Each stub's static const is initialised thread-safely on the first call, so Resolve runs once
// per function; decltype(&name) takes the type from the FFmpeg header, so a parameter list that
// disagrees fails to compile. Inside extern "C" the names are unmangled and match the header's
// declarations, so the media code's calls land on these stubs: av_frame_alloc becomes a function
// that resolves "av_frame_alloc" from libavutil and returns real().
KESTROVA_FORWARD(kUtil, AVFrame*, av_frame_alloc, (void), ())
KESTROVA_FORWARD(kUtil, void, av_frame_free, (AVFrame** frame), (frame))
KESTROVA_FORWARD(kUtil, int, av_frame_get_buffer, (AVFrame* frame, int align), (frame, align))
KESTROVA_FORWARD(kUtil, int, av_frame_make_writable, (AVFrame* frame), (frame))
KESTROVA_FORWARD(kUtil, void, av_frame_unref, (AVFrame* frame), (frame))
KESTROVA_FORWARD(kUtil, void, av_log_set_level, (int level), (level))
KESTROVA_FORWARD(kUtil, int, av_strerror, (int errnum, char* buffer, size_t size), (errnum, buffer, size))

KESTROVA_FORWARD(kScale, void, sws_freeContext, (struct SwsContext* context), (context))
KESTROVA_FORWARD(kScale, struct SwsContext*, sws_getCachedContext,
                 (struct SwsContext* context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,
                  enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,
                  const double* param),
                 (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
KESTROVA_FORWARD(kScale, struct SwsContext*, sws_getContext,
                 (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH, enum AVPixelFormat dstFormat,
                  int flags, SwsFilter* srcFilter, SwsFilter* dstFilter, const double* param),
                 (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))
KESTROVA_FORWARD(kScale, int, sws_scale,
                 (struct SwsContext* context, const uint8_t* const srcSlice[], const int srcStride[], int srcSliceY,
                  int srcSliceH, uint8_t* const dst[], const int dstStride[]),
                 (context, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))

KESTROVA_FORWARD(kCodec, AVPacket*, av_packet_alloc, (void), ())
KESTROVA_FORWARD(kCodec, void, av_packet_free, (AVPacket** packet), (packet))
KESTROVA_FORWARD(kCodec, void, av_packet_rescale_ts, (AVPacket* packet, AVRational from, AVRational to),
                 (packet, from, to))
KESTROVA_FORWARD(kCodec, void, av_packet_unref, (AVPacket* packet), (packet))
KESTROVA_FORWARD(kCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KESTROVA_FORWARD(kCodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
KESTROVA_FORWARD(kCodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
KESTROVA_FORWARD(kCodec, void, avcodec_free_context, (AVCodecContext** context), (context))
KESTROVA_FORWARD(kCodec, int, avcodec_open2, (AVCodecContext* context, const AVCodec* codec, AVDictionary** options),
                 (context, codec, options))
KESTROVA_FORWARD(kCodec, int, avcodec_parameters_from_context,
                 (AVCodecParameters* parameters, const AVCodecContext* context), (parameters, context))
KESTROVA_FORWARD(kCodec, int, avcodec_parameters_to_context,
                 (AVCodecContext* context, const AVCodecParameters* parameters), (context, parameters))
KESTROVA_FORWARD(kCodec, int, avcodec_receive_frame, (AVCodecContext* context, AVFrame* frame), (context, frame))
KESTROVA_FORWARD(kCodec, int, avcodec_receive_packet, (AVCodecContext* context, AVPacket* packet), (context, packet))
KESTROVA_FORWARD(kCodec, int, avcodec_send_frame, (AVCodecContext* context, const AVFrame* frame), (context, frame))
KESTROVA_FORWARD(kCodec, int, avcodec_send_packet, (AVCodecContext* context, const AVPacket* packet),
                 (context, packet))

KESTROVA_FORWARD(kFormat, int, av_find_best_stream,
                 (AVFormatContext* context, enum AVMediaType type, int wanted, int related, const AVCodec** decoder,
                  int flags),
                 (context, type, wanted, related, decoder, flags))
KESTROVA_FORWARD(kFormat, int, av_interleaved_write_frame, (AVFormatContext* context, AVPacket* packet),
                 (context, packet))
KESTROVA_FORWARD(kFormat, int, av_read_frame, (AVFormatContext* context, AVPacket* packet), (context, packet))
KESTROVA_FORWARD(kFormat, int, av_write_trailer, (AVFormatContext* context), (context))
KESTROVA_FORWARD(kFormat, int, avformat_alloc_output_context2,
                 (AVFormatContext** context, const AVOutputFormat* format, const char* formatName, const char* path),
                 (context, format, formatName, path))
KESTROVA_FORWARD(kFormat, void, avformat_close_input, (AVFormatContext** context), (context))
KESTROVA_FORWARD(kFormat, int, avformat_find_stream_info, (AVFormatContext* context, AVDictionary** options),
                 (context, options))
KESTROVA_FORWARD(kFormat, void, avformat_free_context, (AVFormatContext* context), (context))
KESTROVA_FORWARD(kFormat, AVStream*, avformat_new_stream, (AVFormatContext* context, const AVCodec* codec),
                 (context, codec))
KESTROVA_FORWARD(kFormat, int, avformat_open_input,
                 (AVFormatContext** context, const char* url, const AVInputFormat* format, AVDictionary** options),
                 (context, url, format, options))
KESTROVA_FORWARD(kFormat, int, avformat_write_header, (AVFormatContext* context, AVDictionary** options),
                 (context, options))
KESTROVA_FORWARD(kFormat, int, avio_closep, (AVIOContext** context), (context))
KESTROVA_FORWARD(kFormat, int, avio_open, (AVIOContext** context, const char* url, int flags), (context, url, flags))

}  // extern "C"
