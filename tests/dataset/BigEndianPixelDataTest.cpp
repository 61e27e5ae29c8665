// Native big-endian pixel data: held little endian in memory, swapped by the
// unit of its VR on reading and swapped back the same way on writing (OW in
// 16-bit words whatever Bits Allocated says, OB not at all), so a file
// round-trips byte for byte, and dcmtk and GDCM read the values we write and
// we read theirs.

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
// even length: OW is a run of 16-bit words, each byte-swapped (so a 32-bit
// cell is two words, low word first), and OB holds the bytes as they are.
std::vector<uint8_t> BigEndianCells(const CellCase& c)
{
    std::vector<uint8_t> bytes = LittleEndianCells(c);
    if (bytes.size() % 2)
        bytes.push_back(0);
    if (std::string(c.vr) == "OW")
        for (size_t i = 0; i + 2 <= bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    return bytes;
}

std::vector<uint8_t> CellFile(const CellCase& c, bool little = false)
{
    fixtures::Bytes file;
    file.Part10(little ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2");
    fixtures::Bytes set(true, little);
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
    std::vector<uint8_t> pixels = little ? LittleEndianCells(c) : BigEndianCells(c);
    if (pixels.size() % 2)
        pixels.push_back(0);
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
        const std::vector<uint8_t> original = CellFile(c);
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

// 32-bit files (unsigned with one frame and with 15, signed with values that
// fill both 16-bit halves), little endian at the start: dcmtk's big-endian
// copies read here and written little endian, and our big-endian writes of the
// originals as dcmtk reads them, give the originals' values.
TEST(BigEndianPixelData, ThirtyTwoBitValuesAgreeWithDcmtkBothWays)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<std::string> originals = {std::string(PYDICOM_DATA_DIR) + "/test_files/rtdose.dcm",
                                          std::string(PYDICOM_DATA_DIR) + "/test_files/rtdose_1frame.dcm",
                                          dir.Write("signed.dcm", CellFile({"", 32, "OW", 3, 5, 2, 1}, true))};
    std::string manifest;
    for (size_t i = 0; i < originals.size(); ++i) {
        SCOPED_TRACE(originals[i]);
        const std::string n = std::to_string(i);
        // Theirs to ours: dcmtk's big-endian copy, read and written little endian here.
        const std::string theirs = dir.path + "/dcmtk_be" + n + ".dcm";
        const std::string made = fixtures::RunCommand("dcmconv +tb '" + originals[i] + "' '" + theirs + "' 2>&1");
        ASSERT_EQ(made, "");
        CDicomHeader set;
        ASSERT_TRUE(set.OpenFile(theirs));
        ASSERT_EQ(set.bitsAllocated, 32);
        ASSERT_FALSE(set.littleEndian);
        SetSyntax(set, "1.2.840.10008.1.2.1");
        manifest += originals[i] + "\t" + dir.Write("ours_le" + n + ".dcm", WriteToBytes(set)) + "\n";
        // Ours to theirs: the original written big endian here, whose pixel arrays the comparison
        // takes from dcmtk's little-endian copy.
        CDicomHeader original;
        ASSERT_TRUE(original.OpenFile(originals[i]));
        original.ConvertToBigEndian();
        manifest += originals[i] + "\t" + dir.Write("ours_be" + n + ".dcm", WriteToBytes(original)) + "\n";
    }
    const std::string list = dir.Write("manifest.txt", std::vector<uint8_t>(manifest.begin(), manifest.end()));
    const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/dataset/compare_with_pydicom.py";
    const std::string output = fixtures::RunCommand("/usr/bin/python3 '" + script + "' '" + list +
                                                    "' --pixel-arrays 2>&1; echo \"exit=$?\"");
    EXPECT_NE(output.find("checked 6 files, 0 problems"), std::string::npos) << output;
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
}
