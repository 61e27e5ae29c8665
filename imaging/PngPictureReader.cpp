// PNG pictures through libpng. Library errors come back through png_longjmp; what
// is allocated between setjmp and the library calls is held in PngReadState.

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "imaging/PictureReaders.h"
#include "imaging/RawBitmap.h"

namespace {

struct PngSource {
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t position;
};

void PngReadBytes(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->position) png_error(png, "cut stream");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

[[noreturn]] void PngReadError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngReadWarning(png_structp, png_const_charp) {}

// A deflate stream codes at most 1032 bytes in one byte, so rows that need more
// than that (with room for the chunk headers) cannot be in the file.
constexpr std::uint64_t kDeflateMaxRatio = 1032;

// Where the rows go: a picture (B, G, R rows `stride` bytes apart) or, when toBlock, an image
// block (R, G, B rows one after the other).
struct PngReadState {
    png_structp png;
    png_infop info;
    bool toBlock;
    Rgb24Bitmap* picture;
    RawBitmap* block;
    png_bytep* rows;
};

Rgb24Bitmap* NewPicture(std::uint32_t width, std::uint32_t height)
{
    return CreateRgb24Bitmap(width, height).release();
}

// Points the row list at the target, made at the picture's size; false when it cannot be had.
bool MakeTarget(PngReadState& state, png_uint_32 width, png_uint_32 height)
{
    if (state.toBlock) {
        state.block = CreateRawBitmap(width, height, RawBitmapForm::Rgb24);
        if (!state.block) return false;
    } else {
        state.picture = NewPicture(width, height);
        if (!state.picture) return false;
    }
    state.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * std::uint64_t(height)));
    if (!state.rows) return false;
    for (png_uint_32 y = 0; y < height; ++y)
        state.rows[y] = state.toBlock ? RawBitmapPixels(state.block) + 3ull * width * y : state.picture->Row(y);
    return true;
}

void Release(PngReadState& state)
{
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    std::free(state.rows);
    state.rows = nullptr;
}

bool Decode(PngReadState& state, PngSource& source)
{
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngReadError, PngReadWarning);
    if (!state.png) return false;
    state.info = png_create_info_struct(state.png);
    if (!state.info) {
        Release(state);
        return false;
    }
    if (setjmp(png_jmpbuf(state.png))) {
        Release(state);
        delete state.picture;
        state.picture = nullptr;
        std::free(state.block);
        state.block = nullptr;
        return false;
    }
    png_structp png = state.png;
    png_infop info = state.info;
    png_set_read_fn(png, &source, PngReadBytes);
    // The sizes are judged here, against the file and the largest image block.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    const std::uint64_t channels = png_get_channels(png, info);
    const std::uint64_t coded = std::uint64_t(height) * (1 + (std::uint64_t(width) * channels * depth + 7) / 8);
    if (coded / kDeflateMaxRatio > source.size) png_error(png, "more rows than the file holds");

    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (depth == 16) png_set_strip_16(png);  // keeps the high byte
    if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!state.toBlock) png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    if (png_get_rowbytes(png, info) != 3ull * width) png_error(png, "unexpected layout");
    if (!MakeTarget(state, width, height)) png_error(png, "out of memory");
    // The rows are complete once read; what follows them (text chunks, the end
    // chunk) is not needed.
    png_read_image(png, state.rows);
    Release(state);
    return true;
}

}  // namespace

std::unique_ptr<Rgb24Bitmap> ReadPngPicture(const std::uint8_t* data, std::uint64_t size)
{
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    PngSource source{data, size, 0};
    PngReadState state{};
    if (!Decode(state, source)) return nullptr;
    return std::unique_ptr<Rgb24Bitmap>(state.picture);
}

RawBitmap* ReadPngBlock(const std::uint8_t* data, std::uint64_t size)
{
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
    PngSource source{data, size, 0};
    PngReadState state{};
    state.toBlock = true;
    return Decode(state, source) ? state.block : nullptr;
}
