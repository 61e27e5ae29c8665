#include "pixeldata/Jpeg2000Codec.h"

#include "pixeldata/CodecGlue.h"
#include "pixeldata/MemoryStream.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

void IgnoreCodecMessage(const char*, void*) {}

namespace {

// The library objects of one decode or encode, released together on every path.
struct OpjObjects {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;

    OpjObjects() = default;
    OpjObjects(const OpjObjects&) = delete;
    OpjObjects& operator=(const OpjObjects&) = delete;
    ~OpjObjects()
    {
        if (image)
            opj_image_destroy(image);
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
    }
};

// What the library's error messages said. One that says its memory ran out (an allocation it could not
// make) is told as what it is, never taken for a damaged stream. A tile's or a code block's samples that
// cannot be allocated "exceed system limits" in its words (their sizes cannot overflow here: the image is
// within reach of the frame).
struct CodecErrors {
    bool memoryRanOut = false;
    bool any = false;
};

void NoteErrorMessage(const char* message, void* errors)
{
    auto& noted = *static_cast<CodecErrors*>(errors);
    noted.any = true;
    if (message && (strcasestr(message, "memory") || strcasestr(message, "alloc") ||
                    strcasestr(message, "exceeds system limits")))
        noted.memoryRanOut = true;
}

// No message of the library is shown; errors notes what its error messages said.
void SilenceCodec(opj_codec_t* codec, CodecErrors* errors)
{
    opj_set_info_handler(codec, IgnoreCodecMessage, nullptr);
    opj_set_warning_handler(codec, IgnoreCodecMessage, nullptr);
    opj_set_error_handler(codec, NoteErrorMessage, errors);
}

// The value of a component at a pixel of component 0's grid; components of another
// size (sub-sampled) are read at the matching position of their own grid.
int32_t ComponentValue(const opj_image_comp_t& c, uint64_t x, uint64_t y, uint64_t w0, uint64_t h0)
{
    uint64_t cx = x;
    uint64_t cy = y;
    if (c.w != w0 && w0 != 0)
        cx = x * c.w / w0;
    if (c.h != h0 && h0 != 0)
        cy = y * c.h / h0;
    if (cx >= c.w || cy >= c.h)
        return 0;
    return c.data[cy * c.w + cx];
}

void CopyDecodedImage(const opj_image_t* image, const Jpeg2000FrameTarget& t)
{
    if (image->numcomps == 0 || image->comps[0].data == nullptr)
        return;
    const uint32_t samples = t.samplesPerPixel == 0 ? 1 : t.samplesPerPixel;
    const bool colour = samples == 3 || samples == 4;
    if (!colour && samples != 1)
        return;
    if (t.bitsAllocated != 8 && t.bitsAllocated != 16)
        return;
    const uint64_t sampleBytes = t.bitsAllocated / 8;
    const uint64_t pixelBytes = sampleBytes * (colour ? 3 : 1);

    const opj_image_comp_t& c0 = image->comps[0];
    const opj_image_comp_t* comps[3] = {&c0, &c0, &c0};
    if (colour)
        for (uint32_t c = 1; c < 3 && c < image->numcomps; ++c)
            if (image->comps[c].data != nullptr)
                comps[c] = &image->comps[c];

    // Unsigned samples in a signed data set: sign-extend from the stream's precision.
    const bool extend = !colour && t.isSigned && c0.sgnd == 0 && c0.prec > 1 && c0.prec < 16;
    const int32_t signBit = extend ? int32_t(1) << (c0.prec - 1) : 0;
    const uint64_t w0 = c0.w;
    const uint64_t h0 = c0.h;
    const uint64_t columns = t.columns;
    const uint64_t rows = std::min<uint64_t>(h0, t.rows);
    const uint64_t width = std::min<uint64_t>(w0, columns);
    const int ncomp = colour ? 3 : 1;
    const bool planes = colour && t.planar;
    const uint64_t planeBytes = uint64_t(t.rows) * columns * sampleBytes;
    for (uint64_t y = 0; y < rows; ++y)
        for (uint64_t x = 0; x < width; ++x)
            for (int c = 0; c < ncomp; ++c) {
                // Every sample's place is checked against the buffer, not against Rows
                // and Columns alone.
                const uint64_t at = planes ? c * planeBytes + (y * columns + x) * sampleBytes
                                           : (y * columns + x) * pixelBytes + c * sampleBytes;
                if (at + sampleBytes > t.capacity)
                    continue;
                int32_t value = ComponentValue(*comps[c], x, y, w0, h0);
                if (extend && value >= signBit)
                    value -= 2 * signBit;
                const auto s = static_cast<uint16_t>(value);
                if (sampleBytes == 1)
                    t.buffer[at] = static_cast<uint8_t>(s);
                else
                    std::memcpy(t.buffer + at, &s, 2);
            }
}

// The default coding style of the stream's main header names the colour transform.
bool UsesComponentTransform(opj_codec_t* codec)
{
    opj_codestream_info_v2_t* info = opj_get_cstr_info(codec);
    if (!info)
        return false;
    const bool transformed = info->m_default_tile_info.mct != 0;
    opj_destroy_cstr_info(&info);
    return transformed;
}

// Decodes the stream in one format as far as it lands in a frame of rows x columns; the decoded image
// (the caller destroys it), or null. Throws std::bad_alloc when the library's memory ran out.
opj_image_t* DecodeWithFormat(OPJ_CODEC_FORMAT format, const uint8_t* stream, uint64_t length, uint32_t rows,
                              uint32_t columns, bool& componentTransform)
{
    OpjObjects o;
    o.codec = opj_create_decompress(format);
    if (!o.codec)
        return nullptr;
    CodecErrors errors;
    SilenceCodec(o.codec, &errors);
    const auto failed = [&errors]() -> opj_image_t* {
        if (errors.memoryRanOut) throw std::bad_alloc();
        return nullptr;
    };
    MemoryStream ms;
    ms.data = const_cast<uint8_t*>(stream);
    ms.size = length;
    // The library fails to make a stream only for want of memory (it holds a buffer of its own).
    o.stream = OpenMemoryStream(&ms, true);
    if (!o.stream)
        throw std::bad_alloc();
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(o.codec, &parameters))
        return failed();
    if (!opj_read_header(o.stream, o.codec, &o.image) || !o.image)
        return failed();
    // Only the part that lands in the frame is decoded. An image far larger than the frame was refused
    // from its size marker before the library saw it; one whose marker could not be read is refused
    // here, before anything is decoded.
    const uint64_t width = uint64_t(o.image->x1) - o.image->x0;
    const uint64_t height = uint64_t(o.image->y1) - o.image->y0;
    if (!CodedImageWithinReach(width, height, rows, columns))
        return nullptr;
    if (o.image->x1 > o.image->x0 && o.image->y1 > o.image->y0 && (width > columns || height > rows) &&
        columns > 0 && rows > 0) {
        const auto x1 = OPJ_INT32(o.image->x0 + std::min<uint64_t>(width, columns));
        const auto y1 = OPJ_INT32(o.image->y0 + std::min<uint64_t>(height, rows));
        if (!opj_set_decode_area(o.codec, o.image, OPJ_INT32(o.image->x0), OPJ_INT32(o.image->y0), x1, y1))
            return failed();
    }
    if (!opj_decode(o.codec, o.stream, o.image) || !opj_end_decompress(o.codec, o.stream))
        return failed();
    componentTransform = UsesComponentTransform(o.codec);
    opj_image_t* decoded = o.image;
    o.image = nullptr;
    return decoded;
}

uint32_t ReadBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t ReadBe16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}

// Where the code stream lies: a JP2 file carries it in its contiguous code stream box ("jp2c"), found by
// the lengths of the boxes before it; any other stream is the code stream itself. False when a box
// leaves the file before one is found.
bool CodeStreamPlace(CStreamBytes& stream, uint64_t& offset, uint64_t& streamLength)
{
    const uint64_t length = stream.Length();
    offset = 0;
    streamLength = length;
    const uint8_t* signature = stream.At(0, 12);
    if (!signature || ReadBe32(signature) != 12 || std::memcmp(signature + 4, "jP  ", 4) != 0) return true;
    uint64_t at = 0;
    while (at + 8 <= length) {
        const uint8_t* head = stream.At(at, 8);
        if (!head) return false;
        uint64_t box = ReadBe32(head);
        const bool isCodeStream = std::memcmp(head + 4, "jp2c", 4) == 0;
        uint64_t header = 8;
        if (box == 1) {
            const uint8_t* large = stream.At(at + 8, 8);
            if (!large) return false;
            box = uint64_t(ReadBe32(large)) << 32 | ReadBe32(large + 4);
            header = 16;
        } else if (box == 0) {
            box = length - at;
        }
        if (box < header || box > length - at) return false;
        if (isCodeStream) {
            offset = at + header;
            streamLength = box - header;
            return true;
        }
        at += box;
    }
    return false;
}

enum class EncodeResult { Done, BufferFull, Refused, MemoryRanOut };

// One attempt of the encoder into a buffer of the given capacity; when done the
// buffer holds the code stream and *length its size.
EncodeResult EncodeInto(const uint8_t* pixels, const Jpeg2000Samples& form, uint8_t quality, uint8_t* buffer,
                        uint64_t capacity, uint64_t* length)
{
    const uint32_t width = form.width;
    const uint32_t height = form.height;
    const int components = form.components;
    OpjObjects o;
    opj_image_cmptparm_t params[3];
    std::memset(params, 0, sizeof(params));
    for (int c = 0; c < components; ++c) {
        params[c].dx = 1;
        params[c].dy = 1;
        params[c].w = width;
        params[c].h = height;
        params[c].prec = OPJ_UINT32(form.precision);
        params[c].sgnd = form.isSigned ? 1 : 0;
    }
    // The frame's size is one the library takes: it fails to make the image only for want of memory.
    o.image = opj_image_create(static_cast<OPJ_UINT32>(components), params,
                               components == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    if (!o.image)
        return EncodeResult::MemoryRanOut;
    o.image->x0 = 0;
    o.image->y0 = 0;
    o.image->x1 = width;
    o.image->y1 = height;
    const uint64_t count = uint64_t(width) * height;
    for (uint64_t i = 0; i < count; ++i)
        for (int c = 0; c < components; ++c) {
            const uint8_t* at = pixels + (i * uint64_t(components) + uint64_t(c)) * uint64_t(form.sampleBytes);
            int32_t value = at[0];
            if (form.sampleBytes == 2) {
                uint16_t s;
                std::memcpy(&s, at, 2);
                value = form.isSigned ? int32_t(int16_t(s)) : int32_t(s);
            } else if (form.isSigned) {
                value = int32_t(int8_t(at[0]));
            }
            o.image->comps[c].data[i] = value;
        }

    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    parameters.cp_disto_alloc = 1;
    parameters.tcp_rates[0] = quality >= 100 ? 0.0f : float(100 - quality);
    parameters.cblockw_init = 64;
    parameters.cblockh_init = 64;
    parameters.prog_order = OPJ_LRCP;
    parameters.irreversible = form.irreversible && quality < 100 ? 1 : 0;
    parameters.tcp_mct = form.colourTransform ? 1 : 0;
    parameters.numresolution = Jpeg2000Resolutions(width, height);

    o.codec = opj_create_compress(OPJ_CODEC_J2K);
    if (!o.codec)
        return EncodeResult::MemoryRanOut;
    CodecErrors errors;
    SilenceCodec(o.codec, &errors);
    if (!opj_setup_encoder(o.codec, &parameters, o.image))
        return errors.memoryRanOut ? EncodeResult::MemoryRanOut : EncodeResult::Refused;
    MemoryStream ms;
    ms.data = buffer;
    ms.size = capacity;
    o.stream = OpenMemoryStream(&ms, false);
    if (!o.stream)
        return EncodeResult::MemoryRanOut;
    const bool done = opj_start_compress(o.codec, o.image, o.stream) && opj_encode(o.codec, o.stream) &&
                      opj_end_compress(o.codec, o.stream);
    if (!done && errors.memoryRanOut)
        return EncodeResult::MemoryRanOut;
    // A stream that filled the whole buffer may have been cut.
    if (ms.position >= capacity)
        return EncodeResult::BufferFull;
    // The encoder names every frame or setting it refuses; where it fails without a word, a working
    // buffer of its own (the wavelet's, the code-block coder's) could not be allocated.
    if (!done && !errors.any)
        return EncodeResult::MemoryRanOut;
    if (!done || ms.position == 0)
        return EncodeResult::Refused;
    *length = ms.position;
    return EncodeResult::Done;
}

} // namespace

int Jpeg2000Resolutions(uint32_t width, uint32_t height)
{
    int n = 1;
    while (n < 6 && (uint64_t(width) >> n) >= 1 && (uint64_t(height) >> n) >= 1)
        ++n;
    return n;
}

bool Jpeg2000ReadSize(CStreamBytes& stream, Jpeg2000Size& size)
{
    uint64_t at = 0, n = 0;
    // SOC, then SIZ: Lsiz, Rsiz, Xsiz, Ysiz, XOsiz, YOsiz, four tile fields, Csiz, then Ssiz of
    // component 0.
    constexpr uint64_t kFirstComponent = 4 + 38;
    if (!CodeStreamPlace(stream, at, n) || n < kFirstComponent + 3) return false;
    const uint8_t* c = stream.At(at, kFirstComponent + 3);
    if (!c || ReadBe16(c) != 0xFF4F || ReadBe16(c + 2) != 0xFF51) return false;
    const uint8_t* siz = c + 4;
    const uint32_t x1 = ReadBe32(siz + 4), y1 = ReadBe32(siz + 8), x0 = ReadBe32(siz + 12), y0 = ReadBe32(siz + 16);
    if (x1 <= x0 || y1 <= y0) return false;
    size.width = x1 - x0;
    size.height = y1 - y0;
    size.components = ReadBe16(siz + 36);
    size.precision = (c[kFirstComponent] & 0x7Fu) + 1;
    return true;
}

bool Jpeg2000ReadSize(const uint8_t* stream, uint64_t length, Jpeg2000Size& size)
{
    CStreamBlock block(stream, length);
    return Jpeg2000ReadSize(block, size);
}

Jpeg2000Image::~Jpeg2000Image()
{
    if (image_)
        opj_image_destroy(image_);
}

bool Jpeg2000Image::Decode(const uint8_t* stream, uint64_t length, uint32_t rows, uint32_t columns)
{
    if (image_)
        opj_image_destroy(image_);
    image_ = nullptr;
    format_ = -1;
    componentTransform_ = false;
    if (stream == nullptr || length == 0)
        return false;
    // The library lays out every tile of the image its size marker claims before it decodes a byte
    // (13 900 tiles of a 3 KB stream claiming 60000 x 60000 cost it 143 MB and a second and a half):
    // an image far larger than the frame is refused from the marker, JP2 file or bare code stream.
    Jpeg2000Size size;
    if (Jpeg2000ReadSize(stream, length, size) && !CodedImageWithinReach(size.width, size.height, rows, columns))
        return false;
    static const OPJ_CODEC_FORMAT formats[] = {OPJ_CODEC_J2K, OPJ_CODEC_JPT, OPJ_CODEC_JP2, OPJ_CODEC_JPP,
                                               OPJ_CODEC_JPX};
    for (int f = 0; f < 5; ++f) {
        image_ = DecodeWithFormat(formats[f], stream, length, rows, columns, componentTransform_);
        if (image_) {
            format_ = f;
            return true;
        }
    }
    return false;
}

void Jpeg2000Image::CopyInto(const Jpeg2000FrameTarget& target) const
{
    if (image_)
        CopyDecodedImage(image_, target);
    if (image_ && target.componentTransform)
        *target.componentTransform = componentTransform_;
}

int Jpeg2000DecodeStream(const uint8_t* stream, uint64_t length, const Jpeg2000FrameTarget& target)
{
    Jpeg2000Image image;
    if (!image.Decode(stream, length, target.rows, target.columns))
        return -1;
    image.CopyInto(target);
    return image.Format();
}

bool Jpeg2000EncodeFrame(const uint8_t* pixels, uint32_t width, uint32_t height, int components, bool isSigned,
                         uint8_t quality, uint8_t** out, uint64_t* outLength)
{
    if (components != 1 && components != 3)
        return false;
    Jpeg2000Samples form;
    form.width = width;
    form.height = height;
    form.components = components;
    form.sampleBytes = components == 3 ? 1 : 2;
    form.precision = components == 3 ? 8 : 16;
    form.isSigned = components == 3 ? false : isSigned;
    form.colourTransform = components == 3;
    return Jpeg2000EncodeSamples(pixels, form, quality, out, outLength);
}

bool Jpeg2000EncodeSamples(const uint8_t* pixels, const Jpeg2000Samples& form, uint8_t quality, uint8_t** out,
                           uint64_t* outLength)
{
    if (pixels == nullptr || form.width == 0 || form.height == 0 || (form.components != 1 && form.components != 3) ||
        (form.sampleBytes != 1 && form.sampleBytes != 2) || form.precision < 1 || form.precision > 8 * form.sampleBytes)
        return false;
    const uint64_t raw = uint64_t(form.width) * form.height * uint64_t(form.components) * uint64_t(form.sampleBytes);
    // Room for the samples plus the code stream's own overhead; a frame that still
    // does not fit (noise codes larger than itself) gets a larger buffer.
    uint64_t capacity = raw + raw / 4 + 2048;
    for (int attempt = 0; attempt < 4; ++attempt, capacity *= 2) {
        auto* buffer = static_cast<uint8_t*>(std::malloc(capacity));
        if (!buffer)
            throw std::bad_alloc();
        uint64_t length = 0;
        const EncodeResult result = EncodeInto(pixels, form, quality, buffer, capacity, &length);
        if (result == EncodeResult::Done) {
            const uint64_t even = length + (length & 1);
            if (even > length)
                buffer[length] = 0;
            auto* shrunk = static_cast<uint8_t*>(std::realloc(buffer, even));
            *out = shrunk ? shrunk : buffer;
            *outLength = even;
            return true;
        }
        std::free(buffer);
        if (result == EncodeResult::MemoryRanOut)
            throw std::bad_alloc();
        if (result == EncodeResult::Refused)
            return false;
    }
    return false;
}
