// A data set read with its frames left in the file (the exports): each frame is read from the file when it
// is decoded and gives the very image the frame read with the data set gives, and no frame is read from
// a file that changed since.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PythonFixture.h"
#include "dataset/DicomTag7FE0.h"
#include "imaging/RawBitmap.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameByFrame.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPydicomFiles = fs::path(PYDICOM_DATA_DIR) / "test_files";

std::string Block(const MCImage* image)
{
    if (!image || !image->bitmap) return "none";
    const auto* bytes = reinterpret_cast<const char*>(RawBitmapBytes(image->bitmap));
    return std::string(bytes, RawBitmapSize(image->bitmap));
}

// True when no frame of the element is held in memory: the frames were left in the file.
bool FramesHeldInMemory(const CDicomFile& file)
{
    const CDicomTag7FE0* pixels = file.PixelDataElement();
    if (!pixels) return false;
    for (const unsigned char* buffer : pixels->buffers)
        if (buffer) return true;
    for (std::size_t k = 1; k < pixels->children.size(); ++k)
        if (pixels->children[k]->value.bytes) return true;
    return false;
}

// A copy of pydicom's file `name` at path, its times set back first (so that a write within the clock's
// tick shows too), loaded with its frames left in the file, and its frame slots prepared.
void LoadCopyLeftInFile(const char* name, const std::string& path, CDicomFile& file)
{
    fs::copy_file(kPydicomFiles / name, path, fs::copy_options::overwrite_existing);
    const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), longAgo, 0), 0);
    file.leaveFramesInFile = true;
    ASSERT_TRUE(file.LoadFile(path, false));
    ASSERT_FALSE(FramesHeldInMemory(file));
    PrepareFrameSlots(file);
}

std::vector<fs::path> DicomFilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".dcm") files.push_back(entry.path());
    return files;
}

}  // namespace

TEST(FramesLeftInFile, EveryFrameDecodesAsTheFrameReadWithTheDataSet)
{
    pyfixture::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    // JPEG frames of two items each (told apart by their stream starts and by the offset table), items
    // without frames, native frames; then every sample file: each coding, big endian, odd sizes.
    ASSERT_TRUE(pyfixture::RunPythonScript("claimed_frames.py", {"make", folder.Path()}, folder / "log"))
        << pyfixture::ReadText(folder / "log");
    std::vector<fs::path> files = DicomFilesIn(folder.Path());
    const std::vector<fs::path> samples = DicomFilesIn(kPydicomFiles);
    files.insert(files.end(), samples.begin(), samples.end());
    unsigned left = 0, frames = 0;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        CDicomFile whole, inFile;
        inFile.leaveFramesInFile = true;
        const bool read = whole.LoadFile(path.string(), false);
        ASSERT_EQ(inFile.LoadFile(path.string(), false), read);
        if (!read || whole.numberOfFrames <= 0 || !whole.PixelDataElement()) continue;
        EXPECT_EQ(inFile.FramesToDecode(), whole.FramesToDecode());
        EXPECT_EQ(inFile.FramesPresent(), whole.FramesPresent());
        if (uint32_t(whole.numberOfFrames) > CDicomFile::kMaxFrames) continue;
        left += FramesHeldInMemory(inFile) ? 0 : 1;
        PrepareFrameSlots(whole);
        PrepareFrameSlots(inFile);
        for (uint32_t i = 0; i < whole.frames.size(); ++i, ++frames) {
            const std::unique_ptr<MCImage> expected = DecodeFrameAlone(whole, i);
            const std::unique_ptr<MCImage> got = DecodeFrameAlone(inFile, i);
            EXPECT_TRUE(Block(got.get()) == Block(expected.get())) << "frame " << i;
        }
    }
    // The frames of most files were left in the file (an inflated data set, or big-endian frames cut
    // inside a sample, are read with the data set).
    EXPECT_GE(left, 60u);
    EXPECT_GE(frames, 110u);
}

// A file changed after its data set was read, as a copy over it, a write into it or a file cut short do
// it while an export runs: no frame is read from it after the change, whether coded or native (not even
// a frame it still holds whole, byte for byte), while the frame decoded before the change stays. Each
// change leaves the file's device and inode, or its size, or its modification time otherwise than they
// were.
TEST(FramesLeftInFile, NoFrameIsReadFromAFileChangedSinceItsDataSetWasRead)
{
    pyfixture::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    struct Change {
        const char* what;
        void (*apply)(const std::string& path);
    };
    const Change changes[] = {
        {"written in place with its own bytes",
         [](const std::string& path) {
             const pyfixture::Bytes bytes = pyfixture::ReadBytes(path);
             const int out = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(out, 0);
             ASSERT_EQ(::pwrite(out, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             ::close(out);
         }},
        {"grown by 2 MB", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) + (2 << 20)); }},
        {"cut short in its last frame", nullptr},
        {"replaced by a copy of itself",
         [](const std::string& path) {
             fs::copy_file(path, path + ".new");
             fs::rename(path + ".new", path);
         }},
    };
    for (const char* name : {"SC_rgb_rle_2frame.dcm", "SC_rgb_rle_32bit_2frame.dcm", "rtdose.dcm",
                             "rtdose_expb.dcm", "rtdose_rle.dcm"}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(name) + ", " + change.what);
            const std::string path = folder / name;
            CDicomFile file;
            ASSERT_NO_FATAL_FAILURE(LoadCopyLeftInFile(name, path, file));
            ASSERT_GE(file.numberOfFrames, 2);
            const auto last = uint32_t(file.numberOfFrames - 1);
            EXPECT_NE(DecodeFrameAlone(file, 0), nullptr);
            if (change.apply) {
                change.apply(path);
            } else {
                // The file loses the second half of its last frame (and whatever follows it).
                const CDicomTag7FE0* pixels = file.PixelDataElement();
                uint64_t end = 0, length = 0;
                if (pixels->children.empty()) {
                    end = pixels->framesOffset + uint64_t(last) * pixels->frameStride;
                    length = pixels->frameStride;
                } else {
                    end = uint64_t(pixels->children[last + 1]->valueOffset);
                    length = pixels->children[last + 1]->GetLength();
                }
                ASSERT_EQ(::truncate(path.c_str(), off_t(end + length / 2)), 0);
            }
            EXPECT_EQ(DecodeFrameAlone(file, 1), nullptr);
            EXPECT_EQ(DecodeFrameAlone(file, last), nullptr);
        }
    }
}

// A file written into while a frame's bytes are read from it (its own bytes, in place: its size and
// inode stay) gives no frame; once it changed, no further byte is read from it; and the data set says
// its file changed. Coded and native frames; the change comes as another process would make it, at the
// moment the bytes are read, through the reader's hook.
TEST(FramesLeftInFile, AFileChangedWhileAFrameIsReadGivesNoFrameAndIsNotReadAgain)
{
    pyfixture::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const char* name : {"SC_rgb_rle_2frame.dcm", "rtdose.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = folder / name;
        CDicomFile file;
        ASSERT_NO_FATAL_FAILURE(LoadCopyLeftInFile(name, path, file));
        ASSERT_NE(DecodeFrameAlone(file, 0), nullptr);
        CDicomTag7FE0* pixels = file.PixelDataElement();
        EXPECT_FALSE(pixels->FramesFileChanged());
        int reads = 0;
        pixels->beforeFrameRead = [&] {
            if (++reads > 1) return;
            const pyfixture::Bytes bytes = pyfixture::ReadBytes(path);
            const int out = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(out, 0);
            ASSERT_EQ(::pwrite(out, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
            ::close(out);
        };
        EXPECT_EQ(DecodeFrameAlone(file, 1), nullptr);
        EXPECT_EQ(reads, 1);
        EXPECT_TRUE(pixels->FramesFileChanged());
        EXPECT_EQ(DecodeFrameAlone(file, uint32_t(file.numberOfFrames - 1)), nullptr);
        EXPECT_EQ(reads, 1) << "bytes were read from a file known to have changed";
    }
}
