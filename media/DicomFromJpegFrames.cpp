/*
 * Builds a DICOM file whose encapsulated pixel data are JPEG streams, one fragment per frame,
 * either copied from spooled frame files or handed over from memory. NewVideoDataSet makes the
 * data set without pixel data, with three fresh UIDs, the video file's modification date and time
 * in UTC, a YBR_FULL_422 photometric interpretation and a frame increment pointer.
 * WriteDicomFromJpegFrames first measures every frame file to get the offsets and the group length
 * in 64 bits, then writes the data set, the pixel data header, the offset table, the fragments and
 * the delimiter through WriteFileReplacing. WriteDicomFromMemoryFrames gives the records to the
 * data set and lets it save itself. EncodeVideoFrameJpeg pads each coded stream to even length so
 * it can serve as a fragment.
 */
#include "media/DicomFromJpegFrames.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "dataset/DicomTag.h"
#include "dataset/SafeFileWrite.h"
#include "dataset/UidGenerator.h"
#include "imaging/ImageEncoders.h"
#include "pixeldata/DicomFile.h"

namespace {

// Deleter for unique_ptr<FILE>, so every early return in CopyFrameFragment closes the input.
struct FileCloser {
    void operator()(FILE* stream) const { std::fclose(stream); }
};

// Flushed at once so the message shows before any later output; the text is written as given, line
// ends included.
void WriteConsoleText(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Little-endian whatever the host's byte order; false on a short write.
bool PutLittle32(FILE* stream, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return std::fwrite(bytes, 1, 4, stream) == 4;
}

// An item tag (FFFE,element) in little-endian order followed by its 32-bit length: element E000
// gives FE FF 00 E0, then the length.
bool PutItemHeader(FILE* stream, uint16_t element, uint32_t length)
{
    const uint8_t tag[4] = {0xFE, 0xFF, uint8_t(element), uint8_t(element >> 8)};
    return std::fwrite(tag, 1, 4, stream) == 4 && PutLittle32(stream, length);
}

// The data set of a part: the attributes of the JPEG-frame file without pixel data, three new UIDs, and
// the dates and times of the video's last modification in UTC.
std::unique_ptr<CDicomFile> NewVideoDataSet(const std::string& outputPath, const std::string& videoPath,
                                            uint32_t width, uint32_t height, double frameTimeMs,
                                            uint32_t frameCount, const JpegFrameRecord* records)
{
    // Each UID gets its own root, so instance, study and series are never the same UID.
    char instance[64], study[64], series[64];
    GenerateUID(instance, InstanceUidRoot);
    GenerateUID(study, StudyUidRoot);
    GenerateUID(series, SeriesUidRoot);
    std::unique_ptr<CDicomFile> file(CDicomFile::CreateFromJpegFrames(
        outputPath, instance, study, series, uint16_t(width), uint16_t(height), frameTimeMs, frameCount, records));
    // On failure both lines name the video; nothing is written.
    if (!file) {
        WriteConsoleText(videoPath + ": There is not enough memory\r\n");
        WriteConsoleText(videoPath + ": The DICOM file could not be created\r\n");
        return nullptr;
    }
    // When stat or gmtime_r fails the dates and times stay as CreateFromJpegFrames set them; a
    // modification at 14:03:07 UTC gives the time "140307".
    struct stat info {};
    if (::stat(videoPath.c_str(), &info) == 0) {
        std::tm utc{};
        const std::time_t modified = info.st_mtime;
        if (gmtime_r(&modified, &utc)) {
            char date[48], time[48];
            std::snprintf(date, sizeof date, "%04d%02d%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
            std::snprintf(time, sizeof time, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
            file->SetDates(date);
            file->SetTimes(time);
        }
    }
    // The photometric interpretation matches the 4:2:2 coding of EncodeVideoFrameJpeg; the
    // pointer's value is a tag written as group then element, each little-endian.
    file->PutTag(std::make_unique<CDicomTag>(0x0028, 0x0004, "YBR_FULL_422").get());
    const uint8_t frameTimePointer[4] = {0x18, 0x00, 0x63, 0x10};
    file->PutTag(std::make_unique<CDicomTag>(0x0028, 0x0009, 4, frameTimePointer).get());
    return file;
}

// Only regular files count: a missing path or a directory gives false, leaving size untouched.
bool FileSize(const std::string& path, uint64_t& size)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    size = uint64_t(info.st_size);
    return true;
}

// Copies one frame file as a fragment; false when it cannot be read whole or its size changed.
bool CopyFrameFragment(FILE* out, const std::string& path, uint64_t expected)
{
    // The whole frame is held in one block; for a zero expected size one byte is still allocated,
    // so a null block means only an allocation failure. A short read means the file shrank since
    // it was measured, a byte past the end that it grew; either way no fragment is written.
    std::unique_ptr<FILE, FileCloser> in(std::fopen(path.c_str(), "rb"));
    if (!in)
        return false;
    std::unique_ptr<uint8_t, decltype(&std::free)> bytes(static_cast<uint8_t*>(std::malloc(expected ? expected : 1)),
                                                        &std::free);
    if (!bytes || std::fread(bytes.get(), 1, expected, in.get()) != expected || std::fgetc(in.get()) != EOF)
        return false;
    return PutItemHeader(out, 0xE000, uint32_t(expected)) &&
           std::fwrite(bytes.get(), 1, expected, out) == expected;
}

}  // namespace

// The coder's buffer becomes the caller's; when an odd length forces realloc and it fails, the
// buffer is freed so the caller has nothing to free. A 1001-byte stream becomes 1002 bytes with a
// trailing zero.
bool EncodeVideoFrameJpeg(const uint8_t* rgb, uint32_t width, uint32_t height, int quality, uint8_t** stream,
                          uint64_t* length)
{
    uint8_t* coded = nullptr;
    uint64_t codedLength = 0;
    if (!EncodeRgbFrameJpeg422(rgb, width, height, quality, &coded, &codedLength) || !coded)
        return false;
    if (codedLength % 2 != 0) {
        auto* padded = static_cast<uint8_t*>(std::realloc(coded, codedLength + 1));
        if (!padded) {
            std::free(coded);
            return false;
        }
        padded[codedLength++] = 0;
        coded = padded;
    }
    *stream = coded;
    *length = codedLength;
    return true;
}

// The data set is built before any frame is measured, with no records, so its pixel data are
// written by hand below.
bool WriteDicomFromJpegFrames(const std::vector<std::string>& frameFiles, uint32_t width, uint32_t height,
                              double frameTimeMs, const std::string& outputPath, const std::string& videoPath)
{
    const uint64_t count = frameFiles.size();
    if (count == 0 || count > CDicomFile::kMaxFrames)
        return false;
    std::unique_ptr<CDicomFile> file =
        NewVideoDataSet(outputPath, videoPath, width, height, frameTimeMs, uint32_t(count), nullptr);
    if (!file)
        return false;

    // Sizes and offsets first, summed in 64 bits: the group length and the offsets are 32-bit fields.
    std::vector<uint64_t> sizes;
    std::vector<uint32_t> offsets;
    uint64_t streamBytes = 0;
    for (const std::string& path : frameFiles) {
        uint64_t size = 0;
        // Odd sizes are refused because fragments must have even length; the cap keeps the size
        // within a 32-bit item length.
        if (!FileSize(path, size) || size % 2 != 0 || size > 0xFFFFFFF0ull)
            return false;
        // Each offset counts the earlier fragments with their 8-byte item headers: frames of 100
        // and 200 bytes give offsets 0, 108 and, for a third, 8*2+300 = 316.
        offsets.push_back(uint32_t(8 * sizes.size() + streamBytes));
        sizes.push_back(size);
        streamBytes += size;
        // Checked after each frame so the loop stops at the first one that would take the group
        // length past 32 bits; its 28 fixed bytes are the 12-byte pixel data header and the two
        // 8-byte headers of the offset table item and the delimiter.
        if (JpegFramesGroupLength(sizes.size(), streamBytes) > 0xFFFFFFFFull)
            return false;
    }
    const uint32_t groupLength = uint32_t(JpegFramesGroupLength(count, streamBytes));

    return WriteFileReplacing(outputPath, [&](FILE* out) {
        // Everything but the pixel data, as the data set writer writes it (the data set has none).
        if (!file->WriteFile(out))
            return false;
        // Explicit VR little endian: (7FE0,0000) as UL with a 2-byte length of 4, then (7FE0,0010)
        // as OB with two reserved bytes and the undefined length that encapsulated pixel data
        // require.
        const uint8_t groupLengthHeader[8] = {0xE0, 0x7F, 0x00, 0x00, 'U', 'L', 4, 0};
        const uint8_t pixelDataHeader[12] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'B', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        if (std::fwrite(groupLengthHeader, 1, 8, out) != 8 || !PutLittle32(out, groupLength) ||
            std::fwrite(pixelDataHeader, 1, 12, out) != 12 || !PutItemHeader(out, 0xE000, uint32_t(4 * count)))
            return false;
        // The offset table item holds 4 bytes per frame, in frame order.
        for (uint32_t offset : offsets)
            if (!PutLittle32(out, offset))
                return false;
        // One stream in memory at a time.
        for (size_t k = 0; k < frameFiles.size(); ++k)
            if (!CopyFrameFragment(out, frameFiles[k], sizes[k]))
                return false;
        // The sequence delimiter, with zero length, ends the encapsulated pixel data.
        return PutItemHeader(out, 0xE0DD, 0);
    });
}

bool WriteDicomFromMemoryFrames(std::vector<JpegFrameRecord>& records, double frameTimeMs,
                                const std::string& outputPath, const std::string& videoPath)
{
    if (records.empty()) 
        return false;
    // Width and height come from the first record for the whole file.
    const uint32_t width = records[0].width, height = records[0].height;
    // The data set takes the byte blocks over from here.
    std::unique_ptr<CDicomFile> file = NewVideoDataSet(outputPath, videoPath, width, height, frameTimeMs,
                                                       uint32_t(records.size()), records.data());
    // Cleared even when the data set could not be made, since the blocks were handed over either
    // way.
    records.clear();
    // A data set without a pixel data element is not saved.
    return file && file->PixelDataElement() != nullptr && file->SaveAs(outputPath);
}
