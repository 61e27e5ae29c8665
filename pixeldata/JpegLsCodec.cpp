#include "pixeldata/JpegLsCodec.h"

#include <charls/charls.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

struct DecoderDeleter {
    void operator()(charls_jpegls_decoder* d) const { charls_jpegls_decoder_destroy(d); }
};
struct EncoderDeleter {
    void operator()(charls_jpegls_encoder* e) const { charls_jpegls_encoder_destroy(e); }
};
using DecoderPtr = std::unique_ptr<charls_jpegls_decoder, DecoderDeleter>;
using EncoderPtr = std::unique_ptr<charls_jpegls_encoder, EncoderDeleter>;

constexpr auto Success = charls::jpegls_errc::success;

// The result of a call of the library; one that failed for want of memory throws std::bad_alloc, so
// that the failure is told as what it is, never taken for a stream that does not decode.
charls_jpegls_errc Checked(charls_jpegls_errc result)
{
    if (result == charls::jpegls_errc::not_enough_memory)
        throw std::bad_alloc();
    return result;
}

// Copies a decoded image (planes or pixel-interleaved samples) into out in the
// requested layout, as far as out reaches.
void CopyLayout(const uint8_t* decoded, uint64_t decodedSize, bool decodedPlanar, uint8_t* out, uint64_t capacity,
                bool planar, uint64_t pixels, uint32_t components, uint32_t sampleBytes)
{
    if (components <= 1 || decodedPlanar == planar) {
        std::memcpy(out, decoded, std::min(decodedSize, capacity));
        return;
    }
    const uint64_t total = pixels * components;
    for (uint64_t s = 0; s < total; ++s) {
        // s is the index in the target layout; work out where that sample was decoded.
        uint64_t pixel, component;
        if (planar) {
            component = s / pixels;
            pixel = s % pixels;
        } else {
            pixel = s / components;
            component = s % components;
        }
        const uint64_t from = decodedPlanar ? component * pixels + pixel : pixel * components + component;
        if ((s + 1) * sampleBytes > capacity || (from + 1) * sampleBytes > decodedSize)
            break;
        std::memcpy(out + s * sampleBytes, decoded + from * sampleBytes, sampleBytes);
    }
}

// The length of the stream up to and with its end-of-image marker, or 0 when the marker is not
// among its last bytes. CharLS can spend seconds on a stream cut short before it gives up, so a
// stream without its end is refused at once. A few bytes of any value may follow the marker: the
// even-length pad and whatever a writer left after it (one writer pads with a nonzero byte).
uint64_t LengthToEndOfImage(const uint8_t* stream, uint64_t length)
{
    constexpr uint64_t MostTrailingBytes = 16;
    for (uint64_t end = length; end >= 2 && length - end <= MostTrailingBytes; --end)
        if (stream[end - 2] == 0xFF && stream[end - 1] == 0xD9)
            return end;
    return 0;
}

// A frame coded into a buffer of its own: on success the malloc'ed stream, padded to an even length.
struct CodedFrame {
    charls_jpegls_errc result = charls::jpegls_errc::unexpected_failure;
    uint8_t* stream = nullptr;
    uint64_t length = 0;
};

// One attempt at coding the frame into capacity bytes, by an encoder of its own: CharLS takes one
// destination per encoder, so a larger buffer needs a new encoder.
CodedFrame EncodeInto(const uint8_t* pixels, uint64_t source, const charls_frame_info& info, uint64_t capacity)
{
    CodedFrame coded;
    EncoderPtr encoder(charls_jpegls_encoder_create());
    if (!encoder)
        return coded;
    const auto mode = info.component_count == 1 ? charls::interleave_mode::none : charls::interleave_mode::sample;
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer(static_cast<uint8_t*>(std::malloc(capacity)), &std::free);
    if (!buffer)
        throw std::bad_alloc();
    size_t written = 0;
    if ((coded.result = Checked(charls_jpegls_encoder_set_frame_info(encoder.get(), &info))) != Success ||
        (coded.result = Checked(charls_jpegls_encoder_set_interleave_mode(encoder.get(), mode))) != Success ||
        (coded.result = Checked(charls_jpegls_encoder_set_near_lossless(encoder.get(), 0))) != Success ||
        (coded.result = Checked(charls_jpegls_encoder_set_destination_buffer(encoder.get(), buffer.get(), capacity))) !=
            Success ||
        (coded.result = Checked(charls_jpegls_encoder_encode_from_buffer(encoder.get(), pixels, source, 0))) !=
            Success ||
        (coded.result = Checked(charls_jpegls_encoder_get_bytes_written(encoder.get(), &written))) != Success)
        return coded;
    if (written == 0) {
        coded.result = charls::jpegls_errc::unexpected_failure;
        return coded;
    }
    const uint64_t even = written + (written & 1);
    auto* sized = static_cast<uint8_t*>(std::realloc(buffer.get(), even));
    if (!sized)
        throw std::bad_alloc();
    buffer.release();
    if (even > written)
        sized[written] = 0;
    coded.stream = sized;
    coded.length = even;
    return coded;
}

} // namespace

bool JpegLsDecodeStream(const uint8_t* stream, uint64_t length, uint8_t* out, uint64_t capacity, bool planar)
{
    if (stream == nullptr || out == nullptr)
        return false;
    length = LengthToEndOfImage(stream, length);
    if (length == 0)
        return false;
    DecoderPtr decoder(charls_jpegls_decoder_create());
    if (!decoder)
        return false;
    if (Checked(charls_jpegls_decoder_set_source_buffer(decoder.get(), stream, length)) != Success ||
        Checked(charls_jpegls_decoder_read_header(decoder.get())) != Success)
        return false;
    charls_frame_info info{};
    charls_interleave_mode mode{};
    size_t size = 0;
    if (Checked(charls_jpegls_decoder_get_frame_info(decoder.get(), &info)) != Success ||
        Checked(charls_jpegls_decoder_get_interleave_mode(decoder.get(), &mode)) != Success ||
        Checked(charls_jpegls_decoder_get_destination_size(decoder.get(), 0, &size)) != Success)
        return false;
    const uint32_t components = static_cast<uint32_t>(info.component_count);
    const uint32_t sampleBytes = info.bits_per_sample > 8 ? 2 : 1;
    // Without interleave the codec gives one plane per component.
    const bool decodedPlanar = components > 1 && mode == charls::interleave_mode::none;
    if (size == capacity && (components <= 1 || decodedPlanar == planar))
        return Checked(charls_jpegls_decoder_decode_to_buffer(decoder.get(), out, size, 0)) == Success;

    std::unique_ptr<uint8_t, decltype(&std::free)> decoded(static_cast<uint8_t*>(std::calloc(size ? size : 1, 1)),
                                                           &std::free);
    if (!decoded)
        throw std::bad_alloc();
    const bool ok = Checked(charls_jpegls_decoder_decode_to_buffer(decoder.get(), decoded.get(), size, 0)) == Success;
    CopyLayout(decoded.get(), size, decodedPlanar, out, capacity, planar, uint64_t(info.width) * info.height,
               components, sampleBytes);
    return ok;
}

bool JpegLsEncodeFrame(const uint8_t* pixels, uint32_t width, uint32_t height, int bitsPerSample, int components,
                       uint8_t** out, uint64_t* outLength)
{
    if (pixels == nullptr || width == 0 || height == 0 || components < 1 || bitsPerSample < 2 || bitsPerSample > 16)
        return false;
    charls_frame_info info{};
    info.width = width;
    info.height = height;
    info.bits_per_sample = bitsPerSample;
    info.component_count = components;
    const uint64_t samples = uint64_t(width) * height * uint64_t(components);
    const uint64_t source = samples * (bitsPerSample > 8 ? 2 : 1);
    // CharLS's own estimate is the size of the samples: a frame that does not compress (noise, speckle)
    // codes larger. The buffer grows from there up to the most a stream of the frame can take: each
    // sample at most the longest code word (2 * (bits + max(8, bits)) bits, and a bit of a run), a byte
    // of 7 bits after each FF, and the markers.
    const uint64_t longestCode = 2 * (uint64_t(bitsPerSample) + std::max(8, bitsPerSample)) + 1;
    const uint64_t worstCase = (samples * longestCode + 6) / 7 + 4096;
    uint64_t capacity = source + 1024;
    for (;;) {
        const CodedFrame coded = EncodeInto(pixels, source, info, capacity);
        if (coded.result == Success) {
            *out = coded.stream;
            *outLength = coded.length;
            return true;
        }
        if (coded.result != charls::jpegls_errc::destination_buffer_too_small || capacity >= worstCase)
            return false;
        capacity = std::min(capacity * 2, worstCase);
    }
}
