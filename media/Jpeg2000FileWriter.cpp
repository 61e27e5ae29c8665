/*
 * Turns a rendered picture into a JPEG 2000 code stream and writes it to disk. CodeJpeg2000
 * converts the picture to a 24-bit image, clamps the job's quality and encodes the pixels into a
 * byte vector. SaveJpeg2000 checks the target's extension, codes the picture and writes the bytes
 * through WriteBytesReplacing.
 */
#include "media/Jpeg2000FileWriter.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "dataset/SafeFileWrite.h"
#include "imaging/MCBitmap.h"
#include "imaging/MCImage.h"
#include "pixeldata/Jpeg2000Codec.h"

namespace {

bool HasJpeg2000Extension(const std::string& path)
{
    // The dot must come after the last slash, so "a.jp2/frame" is rejected.
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string extension = path.substr(dot);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".jp2" || extension == ".j2k";
}

}  // namespace

bool CodeJpeg2000(const ImageExportJob& job, const MCBitmap* picture, std::vector<std::uint8_t>& out)
{
    // Cleared first, so every false return leaves out empty.
    out.clear();
    if (!picture) return false;
    std::unique_ptr<MCImage> image(picture->CreateImage());
    // The conversion to 24 bits is what makes the three-component call below match the pixel
    // layout.
    if (!image || !image->bitmap || image->ConvertTo24Bit() == 0) return false;
    const RawBitmap* b = image->bitmap;
    // Multiplying in 64 bits keeps large dimensions from wrapping; a zero width or height is
    // rejected.
    if (std::uint64_t(b->width) * b->height == 0) return false;
    // Out-of-range quality is clamped, so 0 becomes 1 and 150 becomes 99.
    const int quality = job.quality < 1 ? 1 : job.quality > 99 ? 99 : job.quality;
    // The coder sizes its own buffer and grows it: a small or noisy picture may code larger than its
    // samples, and must still be written.
    std::uint8_t* stream = nullptr;
    std::uint64_t length = 0;
    if (!Jpeg2000EncodeFrame(RawBitmapPixels(b), b->width, b->height, 3, false, std::uint8_t(quality), &stream,
                             &length))
        return false;
    // Frees the coder's buffer after the copy, and also if assign throws.
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(stream, &std::free);
    out.assign(stream, stream + length);
    return true;
}

bool SaveJpeg2000(const ImageExportJob& job, const std::string& path, const MCBitmap* picture)
{
    std::vector<std::uint8_t> stream;
    return picture && HasJpeg2000Extension(path) && CodeJpeg2000(job, picture, stream) &&
           WriteBytesReplacing(path, stream.data(), stream.size());
}
