// JPEG pictures through libjpeg-turbo. Library errors come back through longjmp,
// so between setjmp and the library calls only plain C state lives on the stack;
// what is allocated there is held in JpegReadState and freed on both roads.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <jerror.h>

#include "imaging/PictureReaders.h"
#include "imaging/RawBitmap.h"

namespace {

struct JpegReadError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JpegReadErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegReadError*>(info->err)->jump, 1);
}

// Messages are never shown. A stream that runs out of data is only a warning to
// the library (it pads the rest with grey); here it fails the picture.
void JpegReadMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) JpegReadErrorExit(info);
}

struct JpegReadState {
    jpeg_decompress_struct info;
    JpegReadError error;
    Rgb24Bitmap* picture;
    std::uint8_t* cmykRow;
};

// The picture a header announces, or null when its size cannot be held.
Rgb24Bitmap* NewPicture(std::uint32_t width, std::uint32_t height)
{
    return CreateRgb24Bitmap(width, height).release();
}

std::uint8_t Mix(unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); }

// CMYK (or YCCK turned CMYK by the library) to B, G, R. Adobe's files store the
// four channels inverted.
void CmykRowToBgr(const std::uint8_t* cmyk, std::uint8_t* bgr, std::uint32_t width, bool inverted)
{
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        bgr[0] = Mix(y, k);
        bgr[1] = Mix(m, k);
        bgr[2] = Mix(c, k);
    }
}

// True with state.picture filled; false with everything released.
bool Decode(JpegReadState& state, const std::uint8_t* data, std::uint64_t size)
{
    jpeg_decompress_struct& info = state.info;
    info.err = jpeg_std_error(&state.error.manager);
    state.error.manager.error_exit = JpegReadErrorExit;
    state.error.manager.emit_message = JpegReadMessage;
    if (setjmp(state.error.jump)) {
        jpeg_destroy_decompress(&info);
        delete state.picture;
        std::free(state.cmykRow);
        state.picture = nullptr;
        state.cmykRow = nullptr;
        return false;
    }
    jpeg_create_decompress(&info);
    // The library's working memory (whole-image coefficient arrays of progressive
    // streams) is held to what one image block may take.
    info.mem->max_memory_to_use = long(RawBitmapMaxBytes);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) JpegReadErrorExit(reinterpret_cast<j_common_ptr>(&info));

    bool cmyk = false;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: info.out_color_space = JCS_EXT_BGR; break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default: JpegReadErrorExit(reinterpret_cast<j_common_ptr>(&info));
    }
    state.picture = NewPicture(info.image_width, info.image_height);
    if (!state.picture) JpegReadErrorExit(reinterpret_cast<j_common_ptr>(&info));
    jpeg_start_decompress(&info);
    if (info.output_width != state.picture->width || info.output_height != state.picture->height)
        JpegReadErrorExit(reinterpret_cast<j_common_ptr>(&info));
    if (cmyk) {
        state.cmykRow = static_cast<std::uint8_t*>(std::malloc(4ull * info.output_width));
        if (!state.cmykRow) JpegReadErrorExit(reinterpret_cast<j_common_ptr>(&info));
    }
    while (info.output_scanline < info.output_height) {
        const std::uint32_t y = info.output_scanline;
        JSAMPROW row = cmyk ? state.cmykRow : state.picture->Row(y);
        if (jpeg_read_scanlines(&info, &row, 1) != 1) JpegReadErrorExit(reinterpret_cast<j_common_ptr>(&info));
        if (cmyk) CmykRowToBgr(state.cmykRow, state.picture->Row(y), info.output_width, info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::free(state.cmykRow);
    state.cmykRow = nullptr;
    return true;
}

}  // namespace

std::unique_ptr<Rgb24Bitmap> ReadJpegPicture(const std::uint8_t* data, std::uint64_t size)
{
    if (!data || size < 4 || size > 0xFFFFFFFFull) return nullptr;
    JpegReadState state{};
    if (!Decode(state, data, size)) return nullptr;
    return std::unique_ptr<Rgb24Bitmap>(state.picture);
}
