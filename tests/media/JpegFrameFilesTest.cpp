// The frame spool and the DICOM files written from JPEG frames: the byte layout around the fragments,
// the dates of the video in UTC, replacing and failing without damage, and the spool's private folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/DicomFromJpegFrames.h"
#include "media/JpegFrameSpool.h"
#include "media/VideoClips.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian 32-bit value; each char goes through uint8_t first so bytes above 0x7F are
// not sign-extended into the high bits.
uint32_t Little32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

class JpegFrameFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TMPDIR points into the test's own folder so the spool's private folders can be found and
        // checked there, and one test later points it at a folder that does not exist.
        folder_ = videoclips::ScratchFolder("jpegframes");
        ::setenv("TMPDIR", (folder_ / "tmp").c_str(), 1);
        fs::create_directory(folder_ / "tmp");
        // The video file only has to exist; the date test sets its modification time.
        std::ofstream(folder_ / "clip.mp4") << "video";
    }
    void TearDown() override
    {
        ::unsetenv("TMPDIR");
        fs::remove_all(folder_);
    }
    std::string Video() const { return (folder_ / "clip.mp4").string(); }

    fs::path folder_;
};

}  // namespace

TEST_F(JpegFrameFiles, TwoFramesGiveTheLayoutOfTheOffsetTableAndFragments)
{
    CJpegFrameSpool spool;
    ASSERT_TRUE(spool.IsReady());
    const std::string first(1000, '\x11'), second(2002, '\x22');
    ASSERT_EQ(spool.AddFrame(reinterpret_cast<const uint8_t*>(first.data()), first.size()), 0);
    ASSERT_EQ(spool.AddFrame(reinterpret_cast<const uint8_t*>(second.data()), second.size()), 0);
    const fs::path out = folder_ / "clip.dcm";
    ASSERT_TRUE(WriteDicomFromJpegFrames(spool.Files(), 16, 8, 40, out.string(), Video()));

    const std::string file = Read(out);
    const std::string groupLength("\xE0\x7F\x00\x00UL\x04\x00", 8);
    // The group length element comes just before the pixel data; rfind takes the last match, and
    // the frame bytes 0x11 and 0x22 cannot form it.
    const size_t at = file.rfind(groupLength);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(Little32(file, at + 8), 3054u);  // 4 x 2 + 28 + (8 + 1000) + (8 + 2002)
    // At +12 the pixel data element starts with OB, two reserved bytes and an undefined length,
    // and the offset table item follows at +24.
    EXPECT_EQ(file.substr(at + 12, 12), std::string("\xE0\x7F\x10\x00OB\0\0\xFF\xFF\xFF\xFF", 12));
    EXPECT_EQ(file.substr(at + 24, 4), std::string("\xFE\xFF\x00\xE0", 4));
    // The offset table holds two 4-byte offsets: the first fragment at 0, the second at 1008,
    // which is its 8-byte item header plus 1000 bytes.
    EXPECT_EQ(Little32(file, at + 28), 8u);
    EXPECT_EQ(Little32(file, at + 32), 0u);
    EXPECT_EQ(Little32(file, at + 36), 1008u);
    // Each fragment is an item with a 4-byte tag, a 4-byte length and the frame bytes; the second
    // starts at 48 + 1000 = 1048, so its length sits at 1052.
    EXPECT_EQ(Little32(file, at + 44), 1000u);
    EXPECT_EQ(file.substr(at + 48, 1000), first);
    EXPECT_EQ(Little32(file, at + 1052), 2002u);
    EXPECT_EQ(file.substr(at + 1056, 2002), second);
    // A zero-length sequence delimiter ends the file, so nothing may follow it.
    EXPECT_EQ(file.substr(at + 3058), std::string("\xFE\xFF\xDD\xE0\0\0\0\0", 8));
    // The group length covers exactly the bytes from the pixel data element to the end: 12 + 16 +
    // 1008 + 2010 + 8 = 3054.
    EXPECT_EQ(file.size() - (at + 12), 3054u);
    // The data set before it: the meta group's syntax, two frames, the frame time and its pointer.
    EXPECT_NE(file.find("1.2.840.10008.1.2.4.50"), std::string::npos);
    EXPECT_NE(file.find("1.2.840.10008.5.1.4.1.1.7.4"), std::string::npos);
    // The length field says 6 for the five characters of 40.00 because values have even length, so
    // a pad byte follows.
    EXPECT_NE(file.find(std::string("\x18\x00\x63\x10" "DS\x06\x00" "40.00", 13)), std::string::npos);
    EXPECT_NE(file.find(std::string("\x28\x00\x09\x00" "AT\x04\x00\x18\x00\x63\x10", 12)), std::string::npos);
    EXPECT_NE(file.find("YBR_FULL_422"), std::string::npos);
}

TEST_F(JpegFrameFiles, DatesAreTheVideosModificationInUtcAndFrameTimeZeroLeavesOnlyThePointer)
{
    // 01:30 on 2 March in a zone two hours east of UTC is 23:30 on 1 March in UTC.
    ::setenv("TZ", "XYZ-2", 1);
    ::tzset();
    std::tm utc{};
    // timegm reads the fields as UTC, so the file time is the same instant whatever TZ says; in
    // the zone set above it already falls on the next local day.
    utc.tm_year = 2026 - 1900, utc.tm_mon = 2, utc.tm_mday = 1, utc.tm_hour = 23, utc.tm_min = 30;
    const timespec times[2] = {{timegm(&utc), 0}, {timegm(&utc), 0}};
    // Access and modification times are both set to that instant.
    ASSERT_EQ(::utimensat(AT_FDCWD, Video().c_str(), times, 0), 0);

    CJpegFrameSpool spool;
    const std::string frame(100, '\x33');
    ASSERT_EQ(spool.AddFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()), 0);
    const fs::path out = folder_ / "clip.dcm";
    ASSERT_TRUE(WriteDicomFromJpegFrames(spool.Files(), 16, 8, 0, out.string(), Video()));
    ::unsetenv("TZ");
    ::tzset();

    const std::string file = Read(out);
    // All four date elements must hold the UTC day, not the local day this TZ would give.
    for (const char* tag : {"\x08\x00\x20\x00", "\x08\x00\x21\x00", "\x08\x00\x22\x00", "\x08\x00\x23\x00"})
        EXPECT_NE(file.find(std::string(tag, 4) + std::string("DA\x08\x00" "20260301", 12)), std::string::npos);
    for (const char* tag : {"\x08\x00\x30\x00", "\x08\x00\x31\x00", "\x08\x00\x32\x00", "\x08\x00\x33\x00"})
        EXPECT_NE(file.find(std::string(tag, 4) + std::string("TM\x06\x00" "233000", 10)), std::string::npos);
    // The first place the (0018,1063) tag bytes occur is the pointer's value, 8 bytes after the
    // pointer's tag; an element of its own would sort earlier and be found first.
    EXPECT_EQ(file.find(std::string("\x18\x00\x63\x10", 4)), file.find(std::string("\x28\x00\x09\x00", 4)) + 8)
        << "only the pointer names (0018,1063)";
    // One frame: Secondary Capture.
    EXPECT_EQ(file.find("1.2.840.10008.5.1.4.1.1.7.4"), std::string::npos);
    EXPECT_NE(file.find("1.2.840.10008.5.1.4.1.1.7"), std::string::npos);
}

TEST_F(JpegFrameFiles, AFailedPartLeavesTheOldFileAndAReadOnlyOneIsReplaced)
{
    const fs::path out = folder_ / "clip.dcm";
    std::ofstream(out) << "old";
    // Read-only, so the later successful write has to replace the file, and the result is checked
    // to be owner-writable.
    fs::permissions(out, fs::perms::owner_read);
    CJpegFrameSpool spool;
    const std::string frame(100, '\x44');
    ASSERT_EQ(spool.AddFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()), 0);
    ASSERT_EQ(spool.AddFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()), 0);

    // A frame file gone before the part is written: the part fails, nothing else changes.
    std::vector<std::string> files = spool.Files();
    // The added name has no file behind it, so the writer fails on it after the real frames, and
    // the old contents must survive.
    files.push_back(files[0] + ".gone");
    EXPECT_FALSE(WriteDicomFromJpegFrames(files, 16, 8, 40, out.string(), Video()));
    EXPECT_EQ(Read(out), "old");

    EXPECT_TRUE(WriteDicomFromJpegFrames(spool.Files(), 16, 8, 40, out.string(), Video()));
    EXPECT_GT(fs::file_size(out), 200u);
    EXPECT_TRUE((fs::status(out).permissions() & fs::perms::owner_write) != fs::perms::none);

    // A folder at the output name: no file, and nothing left beside it.
    fs::create_directory(folder_ / "dir.dcm");
    EXPECT_FALSE(WriteDicomFromJpegFrames(spool.Files(), 16, 8, 40, (folder_ / "dir.dcm").string(), Video()));
    EXPECT_TRUE(fs::is_empty(folder_ / "dir.dcm"));
    // CountFiles walks recursively and counts directories as well, so 2 means no partly written
    // .dcm file was left behind.
    EXPECT_EQ(videoclips::CountFiles(folder_, ".dcm"), 2);  // clip.dcm and the folder itself
}

TEST_F(JpegFrameFiles, EachSpoolIsAPrivateFolderRemovedWithIt)
{
    std::string folder;
    {
        CJpegFrameSpool spool;
        ASSERT_TRUE(spool.IsReady());
        const std::string frame(10, '\x55');
        ASSERT_EQ(spool.AddFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()), 0);
        ASSERT_EQ(spool.AddFrame(reinterpret_cast<const uint8_t*>(frame.data()), frame.size()), 0);
        ASSERT_EQ(spool.Files().size(), 2u);
        folder = fs::path(spool.Files()[0]).parent_path().string();
        EXPECT_EQ(fs::path(folder).parent_path(), folder_ / "tmp");
        // The spool's folder must be owner-only (0700) and each frame file owner read-write
        // (0600), holding the frame's exact bytes.
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(spool.Files()[1].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(Read(spool.Files()[1]), frame);
    }
    // Destroying the spool removes its folder with the frames, leaving TMPDIR's folder empty.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_empty(folder_ / "tmp"));

    ::setenv("TMPDIR", (folder_ / "missing").c_str(), 1);
    // With TMPDIR naming a missing folder the spool cannot make its own; IsReady is false and
    // AddFrame returns 11.
    CJpegFrameSpool nowhere;
    EXPECT_FALSE(nowhere.IsReady());
    EXPECT_EQ(nowhere.AddFrame(reinterpret_cast<const uint8_t*>("ab"), 2), 11);
}

TEST(JpegFramesGroupLength, APartClosesBeforeTheGroupLengthPassesThirtyTwoBits)
{
    // Two frames of 3002 bytes in all: 3002 + 2 x 8 item headers + 2 x 4 offsets + 28 = 3054, the
    // 28 being the pixel data header (12), the offset table item header (8) and the delimiter (8).
    EXPECT_EQ(JpegFramesGroupLength(2, 3002), 3054u);
    // A lone frame of n bytes gives 4 + 28 + 8 + n = n + 40, so it fits exactly while n + 40 stays
    // within 0xFFFFFFFF.
    EXPECT_TRUE(JpegFrameFitsPart(0, 0, 0xFFFFFFFFull - 40));
    EXPECT_FALSE(JpegFrameFitsPart(0, 0, 0xFFFFFFFFull - 39));
    // Two frames of 2.5 GB each: the second opens a new part, whatever 32 bits would wrap to.
    EXPECT_TRUE(JpegFrameFitsPart(0, 0, 2500000000ull));
    // With 2.5 GB already in the part, another 2.5 GB would pass 32 bits, so the frame is refused.
    EXPECT_FALSE(JpegFrameFitsPart(1, 2500000000ull, 2500000000ull));
}

TEST(EncodeVideoFrameJpeg, StreamsAreBaselineAndOfEvenLength)
{
    // Sizes of 1 and odd widths and heights that are not block multiples must all give a stream
    // starting FF D8 with an even length.
    for (uint32_t width : {1u, 2u, 7u, 63u, 160u}) {
        for (uint32_t height : {1u, 5u, 47u}) {
            std::vector<uint8_t> rgb(size_t(width) * height * 3);
            for (size_t i = 0; i < rgb.size(); ++i)
                rgb[i] = uint8_t(i * 37 + width);
            uint8_t* stream = nullptr;
            uint64_t length = 0;
            ASSERT_TRUE(EncodeVideoFrameJpeg(rgb.data(), width, height, 90, &stream, &length));
            EXPECT_EQ(length % 2, 0u);
            EXPECT_EQ(stream[0], 0xFF);
            EXPECT_EQ(stream[1], 0xD8);
            // Baseline frame header (SOF0).
            bool baseline = false;
            // Looks for the FF C0 marker anywhere after the start marker.
            for (uint64_t i = 2; i + 1 < length && !baseline; ++i)
                baseline = stream[i] == 0xFF && stream[i + 1] == 0xC0;
            EXPECT_TRUE(baseline);
            // The stream is released with std::free, so the caller owns the buffer the encoder
            // hands back.
            std::free(stream);
        }
    }
}
