// Native big-endian pixel data: held little endian in memory, swapped by its
// pixel cell (Bits Allocated) on reading and swapped back the same way on
// writing, so a file round-trips byte for byte and a 32-bit file written as
// little endian keeps its values.

#include "DataSetTestBuilders.h"
#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag7FE0.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using fixtures::TempDir;
using testbuild::SetSyntax;
using testbuild::WriteToBytes;

namespace {

struct CellCase {
    const char* name;
    uint16_t bitsAllocated;
    const char* vr;
    int rows, columns, frames;
    uint16_t pixelRepresentation = 0;
    bool trailingPadding = false;  // an element after the pixel data
};

// Cell values that differ in every byte, so any wrong swap shows.
uint64_t CellValue(uint64_t i, uint16_t bits)
{
    const uint64_t v = 0x0123456789ABCDEFull * (i + 1) ^ (i << 13);
    return bits >= 64 ? v : v & ((uint64_t(1) << bits) - 1);
}

// The pixel values in memory order: little endian, cell after cell.
std::vector<uint8_t> LittleEndianCells(const CellCase& c)
{
    const uint64_t cells = uint64_t(c.rows) * c.columns * c.frames;
    const int size = c.bitsAllocated / 8;
    std::vector<uint8_t> bytes;
    for (uint64_t i = 0; i < cells; ++i)
        for (int k = 0; k < size; ++k)
            bytes.push_back(uint8_t(CellValue(i, c.bitsAllocated) >> (8 * k)));
    return bytes;
}

// The same values as an explicit VR big endian file stores them, padded to
// even length: each cell big endian, and 8-bit cells in OW packed into
// byte-swapped 16-bit words.
std::vector<uint8_t> BigEndianCells(const CellCase& c)
{
    std::vector<uint8_t> bytes = LittleEndianCells(c);
    if (bytes.size() % 2)
        bytes.push_back(0);
    const size_t unit = c.bitsAllocated == 8 ? (std::string(c.vr) == "OW" ? 2 : 1) : c.bitsAllocated / 8;
    for (size_t i = 0; i + unit <= bytes.size(); i += unit)
        std::reverse(bytes.begin() + long(i), bytes.begin() + long(i + unit));
    return bytes;
}

std::vector<uint8_t> BigEndianFile(const CellCase& c)
{
    fixtures::Bytes file;
    file.Part10("1.2.840.10008.1.2.2");
    fixtures::Bytes set(true, false);
    set.Patient()
        .US(0x0028, 0x0002, 1)
        .Element(0x0028, 0x0004, "CS", "MONOCHROME2 ")
        .Element(0x0028, 0x0008, "IS", std::to_string(c.frames) + (c.frames < 10 ? " " : ""))
        .US(0x0028, 0x0010, uint16_t(c.rows))
        .US(0x0028, 0x0011, uint16_t(c.columns))
        .US(0x0028, 0x0100, c.bitsAllocated)
        .US(0x0028, 0x0101, c.bitsAllocated)
        .US(0x0028, 0x0102, uint16_t(c.bitsAllocated - 1))
        .US(0x0028, 0x0103, c.pixelRepresentation);
    const std::vector<uint8_t> pixels = BigEndianCells(c);
    set.Header(0x7FE0, 0x0010, c.vr, uint32_t(pixels.size())).Raw(pixels);
    if (c.trailingPadding)
        set.Header(0xFFFC, 0xFFFC, "OB", 6).Raw(std::vector<uint8_t>{1, 2, 3, 4, 5, 6});
    return file.Raw(set.data).data;
}

bool EndsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& tail)
{
    return bytes.size() >= tail.size() && std::equal(tail.begin(), tail.end(), bytes.end() - long(tail.size()));
}

}  // namespace

TEST(BigEndianPixelData, CellsAreLittleEndianInMemoryAndWrittenBackAsRead)
{
    const CellCase cases[] = {
        {"32-bit OW", 32, "OW", 2, 3, 3},
        {"64-bit OW", 64, "OW", 1, 3, 2},
        {"16-bit OW", 16, "OW", 2, 3, 3},
        {"8-bit OW, frames at odd offsets", 8, "OW", 1, 3, 3},
        {"8-bit OB", 8, "OB", 1, 3, 3},
        // Larger than the reader's first block and the writer's swap buffer: frames are read straight
        // from the file, past the bytes read for the elements, and written back in pieces.
        {"16-bit OW, frames past the read window", 16, "OW", 300, 400, 5, 0, true},
        {"32-bit OW, frames past the read window", 32, "OW", 200, 200, 3, 0, true},
        // Frames of odd size cut a swap unit: they are read through the window.
        {"8-bit OW, large odd frames", 8, "OW", 301, 401, 3, 0, true},
    };
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> original = BigEndianFile(c);
        CDicomHeader set;
        ASSERT_TRUE(set.OpenFile(dir.Write(std::string(c.name).substr(0, 6) + ".dcm", original)));
        auto* pixels = dynamic_cast<CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(pixels->buffers.size(), size_t(c.frames));
        std::vector<uint8_t> inMemory;
        for (size_t i = 0; i < pixels->buffers.size(); ++i)
            inMemory.insert(inMemory.end(), pixels->buffers[i], pixels->buffers[i] + pixels->sizes[i]);
        EXPECT_EQ(inMemory, LittleEndianCells(c));

        // Big endian again: the file's own bytes.
        EXPECT_EQ(WriteToBytes(set), original);
        // Little endian: the pixel data ends the file as the values in memory order.
        SetSyntax(set, "1.2.840.10008.1.2.1");
        std::vector<uint8_t> little = LittleEndianCells(c);
        if (little.size() % 2)
            little.push_back(0);
        if (c.trailingPadding)
            little.insert(little.end(), {0xFC, 0xFF, 0xFC, 0xFF, 'O', 'B', 0, 0, 6, 0, 0, 0, 1, 2, 3, 4, 5, 6});
        EXPECT_TRUE(EndsWith(WriteToBytes(set), little));
    }
}

// 32-bit big-endian files (pydicom's and small built ones, signed and
// unsigned, one and several frames) written as explicit VR little endian:
// pydicom gives the same pixel array for each output as for its source.
TEST(BigEndianPixelData, ThirtyTwoBitFilesWrittenLittleEndianKeepTheirValues)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    struct Source {
        std::string path;
        bool pixelSigned;
    };
    std::vector<Source> sources = {{std::string(PYDICOM_DATA_DIR) + "/test_files/rtdose_expb.dcm", false},
                                   {std::string(PYDICOM_DATA_DIR) + "/test_files/rtdose_expb_1frame.dcm", false}};
    for (const bool pixelSigned : {false, true}) {
        const std::vector<uint8_t> built = BigEndianFile({"", 32, "OW", 3, 5, pixelSigned ? 1 : 4, pixelSigned});
        sources.push_back({dir.Write(pixelSigned ? "signed.dcm" : "unsigned.dcm", built), pixelSigned});
    }
    std::string manifest;
    int index = 0;
    for (const Source& source : sources) {
        SCOPED_TRACE(source.path);
        CDicomHeader set;
        ASSERT_TRUE(set.OpenFile(source.path));
        ASSERT_EQ(set.bitsAllocated, 32);
        ASSERT_FALSE(set.littleEndian);
        ASSERT_EQ(set.pixelRepresentation, source.pixelSigned ? 1 : 0);
        SetSyntax(set, "1.2.840.10008.1.2.1");
        const std::vector<uint8_t> written = WriteToBytes(set);
        ASSERT_FALSE(written.empty());
        const std::string out = dir.Write("out" + std::to_string(index++) + ".dcm", written);
        manifest += source.path + "\t" + out + "\n";
    }
    const std::string list = dir.Write("manifest.txt", std::vector<uint8_t>(manifest.begin(), manifest.end()));
    const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/dataset/compare_with_pydicom.py";
    const std::string output = fixtures::RunCommand("/usr/bin/python3 '" + script + "' '" + list +
                                                    "' --pixel-arrays 2>&1; echo \"exit=$?\"");
    EXPECT_NE(output.find("checked 4 files, 0 problems"), std::string::npos) << output;
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
}
