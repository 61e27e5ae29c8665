/*
 * Tests CPixelModule, which takes image attributes from a tag list (Parse) or one tag at a time
 * (ParseTag), and palette colour tables from descriptors and data (ParsePalette). It then hands
 * out 8-bit tables that the caller frees with std::free. Tags come from the testbuild helpers as
 * raw pointers; single tags are held by unique_ptr here, and lists are gathered by List. Reset
 * frees the tables and zeroes the fields, so one module can be reused.
 */
#include "dataset/PixelModule.h"

#include "DataSetTestBuilders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace testbuild;

namespace {

// Each builder pointer becomes one TagList element, in the order given.
TagList List(std::initializer_list<CDicomTag*> tags)
{
    TagList list;
    for (CDicomTag* tag : tags)
        list.emplace_back(tag);
    return list;
}

} // namespace

TEST(PixelModule, FrameCountFollowsRows)
{
    CPixelModule withRows;
    // A Rows value alone makes numberOfFrames 1. A list with no group 0028 leaves it 0, and with
    // no transfer syntax the label is "NONE".
    withRows.Parse(List({U16(0x0028, 0x0010, 512)}));
    EXPECT_EQ(withRows.numberOfFrames, 1);

    CPixelModule empty;
    empty.Parse(List({Text(0x0010, 0x0010, L"PN", "A^B")}));
    EXPECT_EQ(empty.numberOfFrames, 0);
    EXPECT_STREQ(empty.compressionLabel, "NONE");
}

TEST(PixelModule, ParseStopsAfterGroup0028)
{
    CPixelModule module;
    // Parse stops on reaching group 0029, so the Instance Number placed after it is never read.
    module.Parse(List({U16(0x0028, 0x0010, 4), U16(0x0029, 0x0010, 9), Text(0x0020, 0x0013, L"IS", "7")}));
    EXPECT_EQ(module.rows, 4);
    EXPECT_EQ(module.instanceNumber, 0);
}

TEST(PixelModule, CompressionLabelFromTransferSyntax)
{
    const struct {
        const char* uid;
        const char* label;
    } cases[] = {
        {"1.2.840.10008.1.2.4.51", "JPEG"},
        {"1.2.840.10008.1.2.4.70", "JPEG Lossless"},
        {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless"},
        {"1.2.840.10008.1.2.4.91", "JPEG2000 Lossy"},
        {"1.2.840.10008.1.2.1.99", "NONE"},
        {"1.2.840.10008.1.2.5", "RLE"},
        {"1.2.826.0.1.3680043.2.1143", "UNKNOWN"},
        {"", "UNKNOWN"},
        {" 1.2.840.10008.1.2.4.90 ", "JPEG2000 Lossless"},
    };
    // Surrounding spaces in the UID are ignored, while an unknown or empty UID gives "UNKNOWN".
    for (const auto& c : cases) {
        CPixelModule module;
        module.Parse(List({Text(0x0002, 0x0010, L"UI", c.uid)}));
        EXPECT_STREQ(module.compressionLabel, c.label) << c.uid;
    }
}

TEST(PixelModule, PixelAspectRatio)
{
    const struct {
        std::string text;
        double expected;
    } cases[] = {
        {"4\\3", 4.0 / 3.0}, {"1\\20", 0.0}, {"20\\1", 0.0}, {"4/3", 0.0},
        {"\\3", 0.0},        {"3", 0.0},     {"0\\3", 0.0},  {std::string(126, '1') + "\\1", 0.0},
    };
    // Only "a\b" with both parts positive gives a ratio. 4\3 is kept, but 20\1 and 1\20 are
    // refused, as are other separators, a missing part, a zero and a 128-character value.
    for (const auto& c : cases) {
        CPixelModule module;
        std::unique_ptr<CDicomTag> tag(Text(0x0028, 0x0034, L"IS", c.text));
        module.ParseTag(tag.get());
        EXPECT_DOUBLE_EQ(module.pixelAspectRatio, c.expected) << c.text;
    }
}

TEST(PixelModule, UsOrSsElementsKeepTheVRTheyWereStoredWith)
{
    // An explicit file's VR is what it holds; only the reader resolves an implicit file's.
    auto list = List({U16(0x0028, 0x0103, 1), U16(0x0028, 0x0106, 5, L"US"), U16(0x0028, 0x0120, 5, L"US")});
    // Pixel Representation 1 does not turn an explicit US into SS, and 0 does not turn SS into US.
    CPixelModule module;
    module.Parse(list);
    EXPECT_EQ(list[1]->vr.vr, L"US");
    EXPECT_EQ(list[2]->vr.vr, L"US");

    auto unsignedList = List({U16(0x0028, 0x0103, 0), U16(0x0028, 0x0107, 5, L"SS")});
    CPixelModule other;
    other.Parse(unsignedList);
    EXPECT_EQ(unsignedList[1]->vr.vr, L"SS");
}

TEST(PixelModule, RescaleAndWindow)
{
    CPixelModule module;
    // A zero slope is ignored, so the earlier 1.0 stays and rescale is not marked in use.
    module.rescaleSlope = 1.0;
    std::unique_ptr<CDicomTag> slope(Text(0x0028, 0x1053, L"DS", "0"));
    module.ParseTag(slope.get());
    EXPECT_DOUBLE_EQ(module.rescaleSlope, 1.0);
    EXPECT_EQ(module.rescaleInUse, 0);

    std::unique_ptr<CDicomTag> intercept(Text(0x0028, 0x1052, L"DS", "-1024"));
    module.ParseTag(intercept.get());
    EXPECT_EQ(module.rescaleInUse, 1);
    std::unique_ptr<CDicomTag> zero(Text(0x0028, 0x1052, L"DS", "0"));
    module.ParseTag(zero.get());
    EXPECT_EQ(module.rescaleInUse, 1) << "never cleared once set";

    // A window width from the data set marks the window as coming from attributes, and 400 is kept
    // as an integer.
    std::unique_ptr<CDicomTag> width(Text(0x0028, 0x1051, L"DS", "400"));
    module.ParseTag(width.get());
    EXPECT_EQ(module.windowFromAttributes, 1);
    EXPECT_EQ(module.windowWidth, 400);
}

TEST(PixelModule, DimensionsAreReadUnsigned)
{
    CPixelModule module;
    // 0xFFFF reads as 65535 and 0x8000 as 32768, not as negative numbers.
    module.Parse(List({U16(0x0028, 0x0002, 3), U16(0x0028, 0x0010, 0xFFFF), U16(0x0028, 0x0011, 0x8000),
                       U16(0x0028, 0x0100, 16), U16(0x0028, 0x0101, 12), U16(0x0028, 0x0102, 11)}));
    EXPECT_EQ(module.samplesPerPixel, 3);
    EXPECT_EQ(module.rows, 65535);
    EXPECT_EQ(module.columns, 32768);
    EXPECT_EQ(module.bitsAllocated, 16);
    EXPECT_EQ(module.bitsStored, 12);
    EXPECT_EQ(module.highBit, 11);
}

TEST(PixelModule, FrameTimeByVR)
{
    CPixelModule module;
    // FrameTime is read from DS text or FD binary; under any other VR the previous 40.0 stays.
    std::unique_ptr<CDicomTag> ds(Text(0x0018, 0x1063, L"DS", "33.3"));
    module.ParseTag(ds.get());
    EXPECT_DOUBLE_EQ(module.frameTime, 33.3);
    std::unique_ptr<CDicomTag> fd(F64(0x0018, 0x1063, 40.0));
    module.ParseTag(fd.get());
    EXPECT_DOUBLE_EQ(module.frameTime, 40.0);
    std::unique_ptr<CDicomTag> other(Text(0x0018, 0x1063, L"LO", "12"));
    module.ParseTag(other.get());
    EXPECT_DOUBLE_EQ(module.frameTime, 40.0);
}

namespace {

// Three little-endian 16-bit values: entry count, first mapped value 0, bits. For example, 256
// entries become bytes 00 01.
CDicomTag* Descriptor(uint16_t element, uint16_t entries, uint16_t bits)
{
    return Bytes(0x0028, element, L"US",
                 {static_cast<uint8_t>(entries), static_cast<uint8_t>(entries >> 8), 0, 0, static_cast<uint8_t>(bits),
                  static_cast<uint8_t>(bits >> 8)});
}

// A zero-filled OW table of the given byte length.
CDicomTag* Table(uint16_t element, size_t bytes, uint8_t fill = 0)
{
    return Bytes(0x0028, element, L"OW", std::vector<uint8_t>(bytes, fill));
}

} // namespace

TEST(PixelModule, PaletteWithEightBitTablesUnderSixteenBitDescriptors)
{
    CPixelModule module;
    // 256 entries of 16 bits would need 512 bytes, so 256-byte tables are taken as 8-bit entries.
    EXPECT_TRUE(module.ParsePalette(List({Descriptor(0x1101, 256, 16), Descriptor(0x1102, 256, 16),
                                          Descriptor(0x1103, 256, 16), Table(0x1201, 256), Table(0x1202, 256),
                                          Table(0x1203, 256)})));
    EXPECT_EQ(module.redBits, 8);
    EXPECT_EQ(module.redEntries, 256);
    EXPECT_EQ(module.blueLutSize, 256);
}

// The first mapped value is kept per colour, unsigned in a US descriptor and signed in an SS one.
TEST(PixelModule, PaletteFirstMappedValue)
{
    CPixelModule module;
    EXPECT_TRUE(module.ParsePalette(List({Bytes(0x0028, 0x1101, L"US", {4, 0, 100, 0, 8, 0}),
                                          Bytes(0x0028, 0x1102, L"US", {4, 0, 0x9C, 0xFF, 8, 0}),
                                          Bytes(0x0028, 0x1103, L"SS", {4, 0, 0x9C, 0xFF, 8, 0})})));
    // Bytes 9C FF are 0xFF9C, which is 65436 read unsigned under US and -100 read signed under SS.
    EXPECT_EQ(module.redFirstMapped, 100);
    EXPECT_EQ(module.greenFirstMapped, 65436);
    EXPECT_EQ(module.blueFirstMapped, -100);
    module.Reset();
    EXPECT_EQ(module.redFirstMapped, 0);
}

TEST(PixelModule, PaletteFailures)
{
    CPixelModule shortDescriptor;
    // A descriptor needs six bytes for its three values; four are refused.
    EXPECT_FALSE(shortDescriptor.ParsePalette(List({Bytes(0x0028, 0x1101, L"US", {0, 1, 0, 0})})));

    CPixelModule emptyTable;
    EXPECT_FALSE(emptyTable.ParsePalette(List({Descriptor(0x1101, 256, 16), Bytes(0x0028, 0x1201, L"OW", {})})));

    // Segmented data that does not expand fails the palette, not the process.
    CPixelModule badSegments;
    EXPECT_FALSE(badSegments.ParsePalette(
        List({Descriptor(0x1101, 256, 16), Bytes(0x0028, 0x1221, L"OW", {1, 0, 4, 0, 0xFF, 0})})));
}

// Tables of different lengths are read, each with its own entry count; segmented
// tables take theirs from the descriptor (0 meaning 65536), whatever their data's length.
TEST(PixelModule, SegmentedAndUnequalTables)
{
    CPixelModule module;
    // Red has 512 bytes for 256 16-bit entries and green has 128 bytes for 128 8-bit entries.
    // Blue's descriptor 0 means 65536 entries of 2 bytes, giving 131072.
    EXPECT_TRUE(module.ParsePalette(List({Descriptor(0x1101, 256, 16), Descriptor(0x1102, 128, 8),
                                          Descriptor(0x1103, 0, 16), Table(0x1201, 512), Table(0x1202, 128),
                                          // discrete 0x1000, linear to 0x2000 over 4 entries
                                          Bytes(0x0028, 0x1223, L"OW", {0, 0, 1, 0, 0, 0x10, 1, 0, 4, 0, 0, 0x20})})));
    EXPECT_EQ(module.redEntries, 256);
    EXPECT_EQ(module.greenEntries, 128);
    EXPECT_EQ(module.greenBits, 8);
    EXPECT_EQ(module.blueEntries, 65536);
    EXPECT_EQ(module.blueBits, 16);
    ASSERT_EQ(module.blueLutSize, 131072);
    uint8_t* blue = module.GetBlueLut8();
    ASSERT_NE(blue, nullptr);
    // The 8-bit table keeps high bytes. Linear steps of 0x400 from 0x1000 give 0x1800 at index 2
    // and 0x2000 at index 4.
    EXPECT_EQ(blue[0], 0x10);
    EXPECT_EQ(blue[2], 0x18);
    EXPECT_EQ(blue[4], 0x20);
    EXPECT_EQ(blue[65535], 0x20);  // past the expanded data: its last value
    std::free(blue);
}

TEST(PixelModule, PaletteEntryCountFromDataLength)
{
    CPixelModule module;
    // A descriptor count of 0 with 131072 bytes of 16-bit data gives 65536 entries.
    auto list = List({Descriptor(0x1101, 0, 16), Table(0x1201, 131072)});
    module.ParsePalette(list);
    EXPECT_EQ(module.redEntries, 65536);
}

TEST(PixelModule, EightBitTables)
{
    // 16-bit entries that only use the low byte give their low bytes.
    CPixelModule low;
    // Every high byte is zero here, so the 8-bit table holds the low bytes 10, 20, 30.
    low.ParsePalette(List({Descriptor(0x1101, 3, 16), Bytes(0x0028, 0x1201, L"OW", {10, 0, 20, 0, 30, 0})}));
    uint8_t* lut = low.GetRedLut8();
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lut), 3), std::string("\x0a\x14\x1e"));
    std::free(lut);

    CPixelModule high;
    // With high bytes in use, each entry gives its high byte: 0x8000 becomes 128 and 0xFF00
    // becomes 255.
    high.ParsePalette(List({Descriptor(0x1101, 3, 16), Bytes(0x0028, 0x1201, L"OW", {0, 0, 0, 0x80, 0, 0xFF})}));
    lut = high.GetRedLut8();
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(lut[0], 0);
    EXPECT_EQ(lut[1], 128);
    EXPECT_EQ(lut[2], 255);
    std::free(lut);

    CPixelModule ramp;
    // The table's bytes are all zero and redBits is set to 12 after parsing, yet the 8-bit table
    // comes out as 0, 1, 2 and so on, one value per entry.
    ramp.ParsePalette(List({Descriptor(0x1101, 0, 12), Table(0x1201, 12)}));
    ramp.redBits = 12;
    lut = ramp.GetRedLut8();
    ASSERT_NE(lut, nullptr);
    for (int i = 0; i < ramp.redEntries; ++i)
        EXPECT_EQ(lut[i], i);
    std::free(lut);

    CPixelModule none;
    // With no palette parsed, the getter returns nullptr.
    EXPECT_EQ(none.GetGreenLut8(), nullptr);
}

TEST(PixelModule, ResetFreesTablesAndZeroes)
{
    CPixelModule module;
    // After Reset the label is empty, unlike the "NONE" that Parse sets when no transfer syntax is
    // found.
    module.ParsePalette(List({Descriptor(0x1101, 4, 8), Table(0x1201, 4)}));
    module.windowCentre = 5;
    module.Reset();
    EXPECT_EQ(module.redLut, nullptr);
    EXPECT_EQ(module.redLutSize, 0);
    EXPECT_EQ(module.windowCentre, 0);
    EXPECT_STREQ(module.compressionLabel, "");
}
