#include <openjpeg.h>

#include <algorithm>
#include <cctype>
#include <new>
#include <vector>

#include "imaging/MCImage.h"
#include "imaging/PictureFileLoader.h"
#include "imaging/RawBitmap.h"
#include "media/ImageImportLoaders.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/MemoryStream.h"

namespace {

// The library objects of one attempt, released together on every path.
struct Jpeg2000Attempt {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;

    Jpeg2000Attempt() = default;
    Jpeg2000Attempt(const Jpeg2000Attempt&) = delete;
    Jpeg2000Attempt& operator=(const Jpeg2000Attempt&) = delete;
    ~Jpeg2000Attempt()
    {
        if (image) opj_image_destroy(image);
        if (stream) opj_stream_destroy(stream);
        if (codec) opj_destroy_codec(codec);
    }
};

bool HasJpeg2000Extension(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".jp2" || extension == ".j2k";
}

// The components an image is made of: 1 for grey (component 0), 3 for colour
// (components 0 to 2), 0 when the header announces nothing this loader can hold.
unsigned UsableComponents(const opj_image_t* image)
{
    if (!image || image->numcomps == 0 || !image->comps) return 0;
    const opj_image_comp_t& first = image->comps[0];
    if (first.w == 0 || first.h == 0) return 0;
    // The decoder keeps every component as 32-bit samples: its working image must fit
    // in one block as well as the result.
    const std::uint64_t pixels = std::uint64_t(first.w) * first.h;
    if (image->numcomps >= 3) {
        for (unsigned i = 0; i < 3; ++i) {
            const opj_image_comp_t& c = image->comps[i];
            if (c.w != first.w || c.h != first.h || c.dx != 1 || c.dy != 1 || c.prec != 8) return 0;
        }
        return 4 * pixels * image->numcomps <= RawBitmapMaxBytes ? 3 : 0;
    }
    if (first.prec != 8 && first.prec != 12 && first.prec != 16) return 0;
    return 4 * pixels * image->numcomps <= RawBitmapMaxBytes ? 1 : 0;
}

// The decoded image of the first format that reads the header and decodes, held in
// `attempt`; false when none does.
bool Decode(std::vector<std::uint8_t>& bytes, Jpeg2000Attempt& attempt, unsigned& components)
{
    for (int format = 0; format <= 4; ++format) {
        Jpeg2000Attempt a;
        a.codec = opj_create_decompress(OPJ_CODEC_FORMAT(format));
        if (!a.codec) continue;
        opj_set_info_handler(a.codec, IgnoreCodecMessage, nullptr);
        opj_set_warning_handler(a.codec, IgnoreCodecMessage, nullptr);
        opj_set_error_handler(a.codec, IgnoreCodecMessage, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        MemoryStream ms;
        ms.data = bytes.data();
        ms.size = bytes.size();
        a.stream = OpenMemoryStream(&ms, true);
        if (!a.stream || !opj_setup_decoder(a.codec, &parameters) || !opj_read_header(a.stream, a.codec, &a.image))
            continue;
        components = UsableComponents(a.image);
        if (components == 0) continue;
        if (!opj_decode(a.codec, a.stream, a.image)) continue;
        // A JP2 palette or channel definitions can change the components while decoding.
        components = UsableComponents(a.image);
        bool complete = components != 0;
        for (unsigned i = 0; i < components; ++i) {
            const opj_image_comp_t& c = a.image->comps[i];
            complete = complete && c.data && c.w == a.image->comps[0].w && c.h == a.image->comps[0].h;
        }
        if (!complete) continue;
        std::swap(attempt.codec, a.codec);
        std::swap(attempt.stream, a.stream);
        std::swap(attempt.image, a.image);
        // The stream was over ms, which ends here: nothing may read it any more.
        opj_stream_destroy(attempt.stream);
        attempt.stream = nullptr;
        return true;
    }
    return false;
}

std::unique_ptr<MCImage> ToImage(const opj_image_t* image, unsigned components)
{
    const opj_image_comp_t& c0 = image->comps[0];
    const std::uint32_t width = c0.w, height = c0.h;
    const std::uint64_t pixels = std::uint64_t(width) * height;
    std::unique_ptr<MCImage> result;
    if (components == 3) {
        std::vector<std::uint8_t> rgb(3 * pixels);
        for (std::uint64_t i = 0; i < pixels; ++i)
            for (unsigned k = 0; k < 3; ++k)
                rgb[3 * i + k] = std::uint8_t(image->comps[k].data[i]);
        result = std::make_unique<MCImage>(rgb.data(), width, height, 24, 0, 0, 255, 0, 0);
    } else if (c0.prec == 8) {
        std::vector<std::uint8_t> grey(pixels);
        for (std::uint64_t i = 0; i < pixels; ++i)
            grey[i] = std::uint8_t(c0.data[i]);
        result = std::make_unique<MCImage>(grey.data(), width, height, 8, 0, 0, 255, 0, 0);
    } else {
        std::vector<std::uint16_t> words(pixels);
        for (std::uint64_t i = 0; i < pixels; ++i)
            words[i] = std::uint16_t(c0.data[i]);
        // A range of 0/0 is computed from the samples.
        result = std::make_unique<MCImage>(words.data(), width, height, 16, c0.sgnd ? 1 : 0, 0, 0, 0, 0);
    }
    return result->bitmap ? std::move(result) : nullptr;
}

}  // namespace

std::unique_ptr<MCImage> LoadJpeg2000Image(const std::string& path)
{
    if (!HasJpeg2000Extension(path)) return nullptr;
    std::vector<std::uint8_t> bytes;
    if (!ReadPictureFileBytes(path, bytes) || bytes.empty()) return nullptr;
    Jpeg2000Attempt decoded;
    unsigned components = 0;
    if (!Decode(bytes, decoded, components)) return nullptr;
    try {
        return ToImage(decoded.image, components);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
