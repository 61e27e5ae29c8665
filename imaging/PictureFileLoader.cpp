/*
 * Reads a whole file into memory and hands it to the picture reader that matches its first bytes.
 * ReadPictureFileBytes is the only place a file is read, and DecodePicture the only place a reader
 * is chosen; both loaders call them in that order. LoadPictureImage splits by format: PNG goes
 * straight into an image block, and every other format is decoded into a picture that an MCImage
 * then copies.
 */
#include "imaging/PictureFileLoader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "dataset/FileDescriptor.h"
#include "dataset/InputFile.h"
#include "imaging/MCImage.h"
#include "imaging/PictureReaders.h"

namespace {

// The size test comes first, so memcmp never reads past a buffer shorter than the signature.
bool StartsWith(const std::uint8_t* data, std::uint64_t size, const char* magic, std::size_t length)
{
    return size >= length && std::memcmp(data, magic, length) == 0;
}

bool IsPng(const std::uint8_t* data, std::uint64_t size)
{
    return StartsWith(data, size, "\x89PNG\r\n\x1A\n", 8);
}

}  // namespace

bool ReadPictureFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    // Only a regular file is opened: a pipe or device named like a picture must not hang the run.
    std::string reason;
    const CFileDescriptor file(OpenInputFile(path, reason));
    if (file.Get() < 0) return false;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) return false;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // The size is refused before resize, so an oversized file never triggers an allocation of its
    // size.
    if (size >= PictureFileMaxBytes) return false;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::uint64_t done = 0;
    // read may return fewer bytes than asked, so the loop continues until the size is reached.
    // EINTR is retried, and end of file or any other error stops the loop early.
    while (done < size) {
        const ssize_t n = ::read(file.Get(), bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    // A file that shrank while it was read is taken as it was read.
    bytes.resize(done);
    return true;
}

std::unique_ptr<Rgb24Bitmap> DecodePicture(const std::uint8_t* data, std::uint64_t size)
{
    // Null, empty or oversized input is refused before any signature test.
    if (!data || size == 0 || size >= PictureFileMaxBytes) return nullptr;
    if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) return ReadJpegPicture(data, size);
    if (IsPng(data, size)) return ReadPngPicture(data, size);
    // The two signatures are TIFF's two byte orders; the reader handles either.
    if (StartsWith(data, size, "II*\0", 4) || StartsWith(data, size, "MM\0*", 4))
        return ReadTiffPicture(data, size);
    if (StartsWith(data, size, "BM", 2)) return ReadBmpPicture(data, size);
    return nullptr;
}

std::unique_ptr<Rgb24Bitmap> LoadPictureFile(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (!ReadPictureFileBytes(path, bytes)) return nullptr;
    return DecodePicture(bytes.data(), bytes.size());
}

std::unique_ptr<MCImage> LoadPictureImage(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    // An empty file is refused here, before the PNG test or any decode.
    if (!ReadPictureFileBytes(path, bytes) || bytes.empty()) return nullptr;
    if (IsPng(bytes.data(), bytes.size())) {
        RawBitmap* block = ReadPngBlock(bytes.data(), bytes.size());
        if (!block) return nullptr;
        // CreateRawBitmap gives an Rgb24 block the range 0/255 (window 128/256). Only the range is
        // cleared, so a PNG image matches the 0/0 range the header promises for every loaded
        // picture.
        block->minValue = block->maxValue = 0;  // as a picture's image
        return std::make_unique<MCImage>(block);
    }
    // The picture lives only until the return: MCImage's constructor copies it into its own block,
    // then the unique_ptr frees it.
    const std::unique_ptr<Rgb24Bitmap> picture = DecodePicture(bytes.data(), bytes.size());
    if (!picture) return nullptr;
    return std::make_unique<MCImage>(picture.get());
}
