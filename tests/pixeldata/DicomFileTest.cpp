// The image file object: the copy without pixel data, clearing and saving.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"

namespace {

// Builds a path under the pydicom test-files folder, whose location is fixed at build time by
// PYDICOM_DATA_DIR.
std::string Sample(const char* name)
{
    return std::string(PYDICOM_DATA_DIR) + "/test_files/" + name;
}

// Scans every tag of the data set in order and skips null entries; it is true as soon as one tag
// has the given group.
bool HasGroup(const CDicomFile& file, uint16_t group)
{
    for (const auto& tag : file.Tags()) {
        if (tag && tag->group == group) return true;
    }
    return false;
}

// Reads the whole file in binary. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Keeps the permission bits and the setuid, setgid and sticky bits (07777). If stat fails, the
// zero-initialised struct makes the result 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A fresh folder under the temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/kestrova-save-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder()
    {
        // Write permission comes back first because a test leaves the folder at 0555. Without it,
        // remove_all could not unlink the entries inside when running as a non-root user.
        chmod(path.c_str(), 0700);
        std::filesystem::remove_all(path);
    }
    std::string operator/(const char* name) const { return path + "/" + name; }
    std::string path;
};

// Adds red, green and blue descriptors (0x1101 to 0x1103) and tables (0x1201 to 0x1203). Each
// descriptor is three 16-bit values, 6 bytes: 4 entries, first mapped value 0, 8 bits per entry.
// Each table is 4 bytes.
void PutPaletteElements(CDicomFile& file)
{
    const uint16_t descriptor[3] = {4, 0, 8};
    const uint8_t table[4] = {1, 2, 3, 4};
    for (uint16_t c = 0; c < 3; ++c) {
        CDicomTag d(0x0028, uint16_t(0x1101 + c), 6, descriptor);
        file.PutTag(&d);
        CDicomTag t(0x0028, uint16_t(0x1201 + c), 4, table);
        file.PutTag(&t);
    }
}

}  // namespace

TEST(DicomFileCopy, LeavesOutGroup7FE0AndFrames)
{
    CDicomFile source;
    ASSERT_TRUE(source.LoadFile(Sample("MR_small.dcm"), false));
    ASSERT_TRUE(HasGroup(source, 0x7FE0));
    ASSERT_NE(source.GetFrame(0), nullptr);
    // Set after loading, so the copy's 1234 can only come from the source object's member and not
    // from its data set.
    source.windowCentre = 1234;

    CDicomFile copy(&source);
    EXPECT_FALSE(HasGroup(copy, 0x7FE0));
    EXPECT_TRUE(copy.frames.empty());
    // MR_small holds one group-7FE0 element, so the copy has exactly one tag fewer.
    EXPECT_EQ(copy.GetTagCount() + 1, source.GetTagCount());
    EXPECT_EQ(copy.fileName, source.fileName);
    EXPECT_EQ(copy.folder, source.folder);
    EXPECT_EQ(copy.fullPath, source.fullPath);
    EXPECT_EQ(copy.rows, 64);
    EXPECT_EQ(copy.numberOfFrames, 1);
    EXPECT_EQ(copy.windowCentre, 1234);
    EXPECT_FALSE(copy.dropPixelData);
    EXPECT_STREQ(copy.compressionLabel, "NONE");
}

TEST(DicomFileCopy, CompressionLabelComesBackFromTheTransferSyntax)
{
    CDicomFile source;
    ASSERT_TRUE(source.LoadFile(Sample("JPEG-lossy.dcm"), false));
    ASSERT_STREQ(source.compressionLabel, "JPEG");
    CDicomFile copy(&source);
    EXPECT_STREQ(copy.compressionLabel, "JPEG");
    EXPECT_EQ(copy.explicitVR, source.explicitVR);
    EXPECT_EQ(copy.littleEndian, source.littleEndian);

    // A null source gives an empty object that owns its frames and drops pixel data.
    CDicomFile empty(nullptr);
    EXPECT_EQ(empty.GetTagCount(), 0u);
    EXPECT_TRUE(empty.ownsFrames);
    EXPECT_TRUE(empty.dropPixelData);
}

TEST(DicomFileLoad, WithoutDecodingKeepsPixelDataAndEmptySlots)
{
    CDicomFile file;
    ASSERT_TRUE(file.LoadFile(Sample("rtdose.dcm"), false));
    EXPECT_EQ(file.numberOfFrames, 15);
    EXPECT_TRUE(file.frames.empty());
    EXPECT_FALSE(file.dropPixelData);
    EXPECT_NE(file.FindTag(0x7FE0, 0x0010), nullptr);

    // Loading again into the same object starts afresh.
    ASSERT_TRUE(file.LoadFileEager(Sample("CT_small.dcm"), true));
    EXPECT_EQ(file.numberOfFrames, 1);
    ASSERT_EQ(file.frames.size(), 1u);
    // After the decoding load the frames exist, so the coded pixel data element is no longer held.
    EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr);
    EXPECT_GT(file.pixelSpacingX, 0.0);
}

TEST(DicomFileLoad, FailuresLeaveTheObjectEmpty)
{
    CDicomFile file;
    EXPECT_FALSE(file.LoadFile("/nonexistent/file.dcm", true));
    EXPECT_EQ(file.GetTagCount(), 0u);
    // A readable file that is not DICOM fails the same way as a missing path and leaves no tags
    // behind.
    EXPECT_FALSE(file.LoadFile(std::string(PYDICOM_DATA_DIR) + "/test_files/README.txt", true));
    EXPECT_EQ(file.GetTagCount(), 0u);
    EXPECT_TRUE(file.frames.empty());
}

TEST(DicomFileSave, ReplacesAnExistingFileAndKeepsItsPermissions)
{
    TempFolder dir;
    const std::string target = dir / "out.dcm";
    WriteAll(target, "old contents");
    // Owner and group may only read. Saving must still replace the contents, and the mode below
    // shows the owner's write bit added.
    chmod(target.c_str(), 0440);

    CDicomFile file;
    ASSERT_TRUE(file.LoadFile(Sample("MR_small.dcm"), false));
    ASSERT_TRUE(file.SaveAs(target));
    // Readable and writable by the owner, the group's read bit kept.
    EXPECT_EQ(ModeOf(target), mode_t(0640));
    // Loaded without decoding: the pixel data stays in memory and in the file.
    EXPECT_NE(file.FindTag(0x7FE0, 0x0010), nullptr);

    CDicomFile saved;
    ASSERT_TRUE(saved.LoadFile(target, true));
    CDicomFile original;
    ASSERT_TRUE(original.LoadFile(Sample("MR_small.dcm"), true));
    ASSERT_NE(saved.GetFrame(0), nullptr);
    // The first frame of the saved copy must match the original in size and in every pixel byte.
    const RawBitmap* a = saved.GetFrame(0)->bitmap;
    const RawBitmap* b = original.GetFrame(0)->bitmap;
    ASSERT_EQ(RawBitmapSize(a), RawBitmapSize(b));
    EXPECT_EQ(std::memcmp(RawBitmapPixels(a), RawBitmapPixels(b), RawBitmapPixelBytes(a)), 0);

    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

// With dropPixelData set, SaveAs still writes the element into the file and only then removes it
// from memory.
TEST(DicomFileSave, DropsThePixelDataAfterWritingWhenAsked)
{
    TempFolder dir;
    CDicomFile file;
    ASSERT_TRUE(file.LoadFile(Sample("CT_small.dcm"), false));
    file.dropPixelData = true;
    ASSERT_TRUE(file.SaveAs(dir / "ct.dcm"));
    EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr);
    CDicomFile saved;
    ASSERT_TRUE(saved.LoadFile(dir / "ct.dcm", false));
    EXPECT_NE(saved.FindTag(0x7FE0, 0x0010), nullptr);
}

// Saving writes the palette elements a data set holds, PALETTE COLOR or not (a
// supplemental palette, a colour palette object): taking them out belongs to the
// encoding that changes the colour model.
TEST(DicomFileSave, KeepsPaletteTablesOfAnyImage)
{
    TempFolder dir;
    CDicomFile rgb;
    ASSERT_TRUE(rgb.LoadFile(Sample("SC_rgb_small_odd.dcm"), false));
    PutPaletteElements(rgb);
    ASSERT_TRUE(rgb.SaveAs(dir / "rgb.dcm"));
    CDicomFile savedRgb;
    ASSERT_TRUE(savedRgb.LoadFile(dir / "rgb.dcm", false));
    EXPECT_NE(savedRgb.FindTag(0x0028, 0x1101), nullptr);
    EXPECT_NE(savedRgb.FindTag(0x0028, 0x1201), nullptr);
}

// A folder the user may not write to: the save fails and the file there is
// left exactly as it was. Root may write anywhere, so it saves as nobody.
TEST(DicomFileSave, ReadOnlyFolderLeavesTheFileAsItWas)
{
    TempFolder dir;
    const std::string target = dir / "keep.dcm";
    WriteAll(target, "precious contents");
    CDicomFile file;
    ASSERT_TRUE(file.LoadFile(Sample("MR_small.dcm"), true));

    // Root ignores folder permissions, so folder and file are handed to uid and gid 65534 and the
    // save runs in a child that becomes that user.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(dir.path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    // Without write permission on the folder, no file can be created, renamed or removed in it.
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
    bool saved = true;
    if (root) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The group is changed first, because after setuid the process may no longer call
            // setgid. The exit code reports the outcome: 2 means privileges were not dropped, 1
            // means the save succeeded and 0 means it failed.
            const bool ok = setgid(65534) == 0 && setuid(65534) == 0;
            // _exit ends the child without running the parent's exit handlers or test teardown.
            _exit(!ok ? 2 : file.SaveAs(target) ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 2) << "could not drop privileges";
        saved = WEXITSTATUS(status) == 1;
    } else {
        saved = file.SaveAs(target);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadAll(target), "precious contents");
    // A count of one shows no temporary file was left beside the untouched original.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
    // The data set in memory is not lost either.
    EXPECT_NE(file.FindTag(0x0010, 0x0010), nullptr);
}
