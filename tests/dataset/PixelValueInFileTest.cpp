// Native pixel data left in its file on reading and copied from there on writing: on every pydicom sample the
// written file is byte for byte the one the read that holds the value in memory writes, whether it goes to a
// new file, over the very file it was read from, or through a stream that has no file (in big-endian order
// too). Files whose value must be read (big-endian, deflated, odd length) are read as before.

#include "DataSetTestBuilders.h"
#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"
#include "dataset/SafeFileWrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using fixtures::TempDir;
using testbuild::SetSyntax;
using testbuild::WriteToBytes;

namespace {

bool WriteTo(CDicomHeader& set, const std::string& path)
{
    return WriteFileReplacing(path, [&set](FILE* stream) { return set.WriteFile(stream); });
}

bool ValueLeftInFile(const CDicomHeader& set)
{
    const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
    return pixels != nullptr && pixels->valueFile != nullptr && pixels->value.bytes == nullptr;
}

}  // namespace

TEST(PixelValueInFile, WrittenFilesEqualThoseOfTheValueHeldInMemoryOnEverySample)
{
    const std::vector<std::string> files = fixtures::AllPydicomFiles();
    ASSERT_FALSE(files.empty());
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    int left = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        CDicomHeader held;
        held.keepNativePixelDataWhole = true;
        const bool read = held.OpenFile(file);
        const std::string copy = dir.File("input.dcm");
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        CDicomHeader streamed;
        streamed.keepNativePixelDataWhole = true;
        streamed.leavePixelValueInFile = true;
        ASSERT_EQ(streamed.OpenFile(copy), read);
        if (!read)
            continue;
        left += ValueLeftInFile(streamed) ? 1 : 0;
        const std::string expected = dir.File("held.dcm");
        ASSERT_TRUE(WriteTo(held, expected));
        const std::vector<uint8_t> wanted = fixtures::ReadBytes(expected);
        // To a new file, then over the file read: the value still comes from the file as it was read.
        const std::string other = dir.File("streamed.dcm");
        ASSERT_TRUE(WriteTo(streamed, other));
        EXPECT_TRUE(fixtures::ReadBytes(other) == wanted);
        ASSERT_TRUE(WriteTo(streamed, copy));
        EXPECT_TRUE(fixtures::ReadBytes(copy) == wanted);
        EXPECT_TRUE(WriteToBytes(streamed) == wanted);
        // Big endian: the bytes are swapped on their way out, as the held value's are.
        SetSyntax(held, "1.2.840.10008.1.2.2");
        SetSyntax(streamed, "1.2.840.10008.1.2.2");
        const std::string bigEndian = dir.File("big.dcm");
        ASSERT_TRUE(WriteTo(streamed, bigEndian));
        EXPECT_TRUE(fixtures::ReadBytes(bigEndian) == WriteToBytes(held));
    }
    EXPECT_GT(left, 20);
}

// A value whose file has become shorter than its element is not written short or padded with zeros: the
// write fails and the target is left as it was.
TEST(PixelValueInFile, FileCutAfterTheReadFailsTheWrite)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string copy = dir.File("input.dcm");
    std::filesystem::copy_file(std::string(PYDICOM_DATA_DIR) + "/test_files/CT_small.dcm", copy);
    CDicomHeader set;
    set.keepNativePixelDataWhole = true;
    set.leavePixelValueInFile = true;
    ASSERT_TRUE(set.OpenFile(copy));
    ASSERT_TRUE(ValueLeftInFile(set));
    const auto* pixels = dynamic_cast<const CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
    std::filesystem::resize_file(copy, pixels->valueFileOffset + pixels->GetLength() - 100);
    const std::string target = dir.File("out.dcm");
    EXPECT_FALSE(WriteTo(set, target));
    EXPECT_FALSE(std::filesystem::exists(target));
}
