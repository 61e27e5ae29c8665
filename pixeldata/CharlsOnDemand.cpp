// The JPEG-LS library is loaded on the first JPEG-LS call, not at start-up: its load-time set-up (tables
// built by its static constructors, its relocations) cost more than the rest of the program's start-up,
// and most runs never code JPEG-LS. Each function of the library's C interface that the codec calls is
// defined here with the library's own signature and forwards to the library's function, looked up once.
// When the library cannot be loaded, every call fails the way the library reports a failure.

#include <charls/charls.h>
#include <dlfcn.h>

namespace {

void* CharlsLibrary()
{
    // Loaded once and kept for the life of the process.
    static void* const library = ::dlopen(KESTROVA_CHARLS_SONAME, RTLD_NOW | RTLD_LOCAL);
    return library;
}

template <typename Function>
Function Resolve(const char* name)
{
    void* library = CharlsLibrary();
    return library != nullptr ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
}

}  // namespace

// Defines `name` to call the library's function of that name, or to return `failure` without it.
#define KESTROVA_CHARLS_FORWARD(result, failure, name, parameters, arguments)   \
    result name parameters noexcept                                               \
    {                                                                             \
        static const auto function = Resolve<decltype(&name)>(#name);             \
        if (function == nullptr)                                                  \
            return failure;                                                       \
        return function arguments;                                                \
    }

namespace {
constexpr charls_jpegls_errc kNoLibrary = charls::jpegls_errc::unexpected_failure;
}

extern "C" {

KESTROVA_CHARLS_FORWARD(charls_jpegls_decoder*, nullptr, charls_jpegls_decoder_create, (), ())
KESTROVA_CHARLS_FORWARD(void, , charls_jpegls_decoder_destroy, (const charls_jpegls_decoder* decoder), (decoder))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_decoder_set_source_buffer,
                        (charls_jpegls_decoder * decoder, const void* source, size_t size), (decoder, source, size))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_decoder_read_header,
                        (charls_jpegls_decoder * decoder), (decoder))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_decoder_get_frame_info,
                        (const charls_jpegls_decoder* decoder, charls_frame_info* info), (decoder, info))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_decoder_get_interleave_mode,
                        (const charls_jpegls_decoder* decoder, charls_interleave_mode* mode), (decoder, mode))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_decoder_get_destination_size,
                        (const charls_jpegls_decoder* decoder, uint32_t stride, size_t* size),
                        (decoder, stride, size))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_decoder_decode_to_buffer,
                        (charls_jpegls_decoder * decoder, void* destination, size_t size, uint32_t stride),
                        (decoder, destination, size, stride))

KESTROVA_CHARLS_FORWARD(charls_jpegls_encoder*, nullptr, charls_jpegls_encoder_create, (), ())
KESTROVA_CHARLS_FORWARD(void, , charls_jpegls_encoder_destroy, (const charls_jpegls_encoder* encoder), (encoder))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_encoder_set_frame_info,
                        (charls_jpegls_encoder * encoder, const charls_frame_info* info), (encoder, info))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_encoder_set_interleave_mode,
                        (charls_jpegls_encoder * encoder, charls_interleave_mode mode), (encoder, mode))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_encoder_set_near_lossless,
                        (charls_jpegls_encoder * encoder, int32_t nearLossless), (encoder, nearLossless))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_encoder_set_destination_buffer,
                        (charls_jpegls_encoder * encoder, void* destination, size_t size),
                        (encoder, destination, size))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_encoder_encode_from_buffer,
                        (charls_jpegls_encoder * encoder, const void* source, size_t size, uint32_t stride),
                        (encoder, source, size, stride))
KESTROVA_CHARLS_FORWARD(charls_jpegls_errc, kNoLibrary, charls_jpegls_encoder_get_bytes_written,
                        (const charls_jpegls_encoder* encoder, size_t* written), (encoder, written))

}  // extern "C"

#undef KESTROVA_CHARLS_FORWARD
