#include "imaging/ImageEncoders.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "dataset/SafeFileWrite.h"
#include "dataset/ValueByteOrder.h"
#include "imaging/MCBitmap.h"

namespace {

constexpr ImageEncoder kEncoders[] = {
    {"image/bmp", EncodeBmp},
    {"image/jpeg", EncodeJpeg},
    {"image/tiff", EncodeTiff},
    {"image/png", EncodePng},
};

// --- TIFF into memory through libtiff's client procedures ---

struct TiffSink {
    std::vector<std::uint8_t>* bytes;
    toff_t position;
};

tsize_t TiffRead(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t TiffWrite(thandle_t h, tdata_t data, tsize_t n)
{
    auto* sink = static_cast<TiffSink*>(h);
    const std::uint64_t end = sink->position + std::uint64_t(n);
    try {
        if (end > sink->bytes->size()) sink->bytes->resize(end);
    } catch (...) {
        return 0;
    }
    std::memcpy(sink->bytes->data() + sink->position, data, std::size_t(n));
    sink->position = end;
    return n;
}
toff_t TiffSeek(thandle_t h, toff_t offset, int whence)
{
    auto* sink = static_cast<TiffSink*>(h);
    toff_t base = whence == SEEK_CUR ? sink->position : whence == SEEK_END ? sink->bytes->size() : 0;
    sink->position = base + offset;
    return sink->position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffSink*>(h)->bytes->size(); }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

// --- JPEG: library errors come back through longjmp ---

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};
void JpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
void JpegSilent(j_common_ptr, int) {}

// One JPEG Baseline coding, its library state in the caller's record: only plain C state lives
// between setjmp and the library calls. The stream grows in one malloc'ed block that the record
// always holds, so a coding that fails on the way (memory runs out as the block grows) frees the very
// block it has; the library's own memory destination moves its block out of the caller's sight.
struct JpegJob {
    jpeg_compress_struct info;
    JpegError error;
    jpeg_destination_mgr destination;
    unsigned char* buffer;  // the stream so far
    unsigned long size;     // its bytes, once the coding finished
    std::size_t capacity;   // the bytes of the block
    bool created;
};

constexpr std::size_t kFirstStreamBlock = 64 * 1024;

JpegJob& JobOf(j_compress_ptr info)
{
    return *static_cast<JpegJob*>(info->client_data);
}
void JpegInitDestination(j_compress_ptr info)
{
    JpegJob& job = JobOf(info);
    job.buffer = static_cast<unsigned char*>(std::malloc(kFirstStreamBlock));
    if (!job.buffer) info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    job.capacity = kFirstStreamBlock;
    job.destination.next_output_byte = job.buffer;
    job.destination.free_in_buffer = job.capacity;
}
boolean JpegGrowDestination(j_compress_ptr info)
{
    JpegJob& job = JobOf(info);
    auto* grown = static_cast<unsigned char*>(std::realloc(job.buffer, 2 * job.capacity));
    if (!grown) info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    job.buffer = grown;
    job.destination.next_output_byte = grown + job.capacity;
    job.destination.free_in_buffer = job.capacity;
    job.capacity *= 2;
    return TRUE;
}
void JpegTermDestination(j_compress_ptr info)
{
    JpegJob& job = JobOf(info);
    job.size = static_cast<unsigned long>(job.capacity - job.destination.free_in_buffer);
}

// Rows of width x 3 samples in `space`, row y at rowAt(y); chroma halved horizontally only (4:2:2) when
// asked, else the library's default sampling.
template <typename RowAt>
bool JpegCodeRows(JpegJob* job, std::uint32_t width, std::uint32_t height, J_COLOR_SPACE space, bool halfChroma,
                  int quality, const RowAt& rowAt)
{
    if (setjmp(job->error.jump))
        return false;
    jpeg_compress_struct& info = job->info;
    jpeg_create_compress(&info);
    job->created = true;
    info.client_data = job;
    job->destination.init_destination = JpegInitDestination;
    job->destination.empty_output_buffer = JpegGrowDestination;
    job->destination.term_destination = JpegTermDestination;
    info.dest = &job->destination;
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (halfChroma) {
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rowAt(info.next_scanline));
        if (jpeg_write_scanlines(&info, &row, 1) != 1)
            return false;
    }
    jpeg_finish_compress(&info);
    return true;
}

// The coded stream in a malloc'ed block (*buffer, *size) the caller frees; false with nothing to free.
template <typename RowAt>
bool JpegCompressRows(std::uint32_t width, std::uint32_t height, J_COLOR_SPACE space, bool halfChroma, int quality,
                      const RowAt& rowAt, unsigned char** buffer, unsigned long* size)
{
    JpegJob job{};
    job.info.err = jpeg_std_error(&job.error.manager);
    job.error.manager.error_exit = JpegErrorExit;
    job.error.manager.emit_message = JpegSilent;
    const bool ok = JpegCodeRows(&job, width, height, space, halfChroma, quality, rowAt);
    if (job.created)
        jpeg_destroy_compress(&job.info);
    // The stream's block is malloc'ed and outlives the library object.
    if (!ok || !job.buffer || job.size == 0) {
        std::free(job.buffer);
        return false;
    }
    *buffer = job.buffer;
    *size = job.size;
    return true;
}

// --- PNG ---

void PngWrite(png_structp png, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    try {
        out->insert(out->end(), data, data + n);
    } catch (...) {
        png_error(png, "out of memory");
    }
}
void PngFlush(png_structp) {}
void PngSilent(png_structp, png_const_charp) {}
// Back to the coder's setjmp without a word: a handler that returns would have the library print the
// error on standard error first, beside the run's own line for the picture.
[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Every pixel with equal red, green and blue.
bool IsGreyPicture(const Rgb24Bitmap& picture)
{
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.Row(y);
        bool grey = true;
        for (std::uint32_t x = 0; x < picture.width; ++x, p += 3)
            grey &= p[0] == p[1] && p[1] == p[2];
        if (!grey) return false;
    }
    return true;
}

bool PngCode(const Rgb24Bitmap& picture, std::vector<std::uint8_t>* out)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngSilent);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, PngWrite, PngFlush);
    // Every row Paeth-filtered, at zlib level 4, or 3 for a grey picture: pictures about the size of
    // the library's default (level 6, every filter tried on each row) at a third to a half of its time.
    // Grey rows code smaller at level 3 than at 4, colour rows far smaller at 4 than at 3.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_compression_level(png, IsGreyPicture(picture) ? 3 : 4);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(picture.Row(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

int FindImageEncoder(std::string_view mimeType, const ImageEncoder** encoder)
{
    for (std::size_t i = 0; i < std::size(kEncoders); ++i) {
        if (mimeType == kEncoders[i].mimeType) {
            if (encoder) *encoder = &kEncoders[i];
            return int(i);
        }
    }
    if (encoder) *encoder = nullptr;
    return -1;
}

bool EncodeTiff(const Rgb24Bitmap& picture, int, std::vector<std::uint8_t>& out)
{
    if (picture.width == 0 || picture.height == 0) return false;
    out.clear();
    TiffSink sink{&out, 0};
    // libtiff's message handlers are process-wide: silenced once, not by every writing thread.
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    TIFF* tiff = TIFFClientOpen("picture", "w", &sink, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                TiffMap, TiffUnmap);
    if (!tiff) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    std::vector<std::uint8_t> row(3ull * picture.width);
    bool ok = true;
    for (std::uint32_t y = 0; ok && y < picture.height; ++y) {
        const std::uint8_t* bgr = picture.Row(y);
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            row[3 * x] = bgr[3 * x + 2];
            row[3 * x + 1] = bgr[3 * x + 1];
            row[3 * x + 2] = bgr[3 * x];
        }
        ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
    }
    ok = TIFFWriteDirectory(tiff) == 1 && ok;
    TIFFClose(tiff);
    return ok;
}

bool EncodeJpeg(const Rgb24Bitmap& picture, int quality, std::vector<std::uint8_t>& out)
{
    if (picture.width == 0 || picture.height == 0 || picture.width > JPEG_MAX_DIMENSION ||
        picture.height > JPEG_MAX_DIMENSION)
        return false;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = JpegCompressRows(picture.width, picture.height, JCS_EXT_BGR, false,
                                     quality < 1 ? 1 : quality > 99 ? 99 : quality,
                                     [&](std::uint32_t y) { return picture.Row(y); }, &buffer, &size);
    if (ok) {
        try {
            out.assign(buffer, buffer + size);
        } catch (...) {
            std::free(buffer);
            return false;
        }
    }
    std::free(buffer);
    return ok;
}

bool EncodePng(const Rgb24Bitmap& picture, int, std::vector<std::uint8_t>& out)
{
    if (picture.width == 0 || picture.height == 0) return false;
    out.clear();
    return PngCode(picture, &out);
}

bool EncodeBmp(const Rgb24Bitmap& picture, int, std::vector<std::uint8_t>& out)
{
    MCBitmap dib(&picture);
    if (!dib.dib) return false;
    const std::uint64_t total = 14 + dib.dibSize;
    if (total > 0xFFFFFFFFull) return false;
    out.assign(14, 0);
    out[0] = 'B';
    out[1] = 'M';
    StoreUInt32(out.data() + 2, std::uint32_t(total), true);
    StoreUInt32(out.data() + 10, 14 + 40, true);
    out.insert(out.end(), dib.dib, dib.dib + dib.dibSize);
    return true;
}

bool SaveImageFile(const Rgb24Bitmap& picture, const std::string& path, const ImageEncoder& encoder, int quality)
{
    std::vector<std::uint8_t> bytes;
    if (!encoder.encode(picture, quality, bytes) || bytes.empty()) return false;
    return WriteBytesReplacing(path, bytes.data(), bytes.size());
}

bool EncodeRgbFrameJpeg422(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                           std::uint8_t** out, std::uint64_t* outLength)
{
    if (!rgb || !out || !outLength || width == 0 || height == 0 || width > JPEG_MAX_DIMENSION ||
        height > JPEG_MAX_DIMENSION || quality < 1 || quality > 100)
        return false;
    const std::size_t rowBytes = std::size_t(width) * 3;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Chroma halved horizontally only: the 4:2:2 that YBR_FULL_422 announces.
    if (!JpegCompressRows(width, height, JCS_RGB, true, quality,
                          [&](std::uint32_t y) { return rgb + std::size_t(y) * rowBytes; }, &buffer, &size))
        return false;
    *out = buffer;
    *outLength = size;
    return true;
}
