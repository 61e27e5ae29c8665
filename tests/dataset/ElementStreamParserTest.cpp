// The element stream parser on hand-made byte streams: sequences, items,
// pixel data, byte orders and the tolerance after the pixel data element.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

using fixtures::Bytes;

namespace {

// Full read of a byte stream held in memory.
bool ReadAll(CDicomHeader& set, std::vector<uint8_t> bytes)
{
    // The vector is taken by value, so the buffer fmemopen reads outlives the stream, which is
    // closed before returning.
    FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!stream)
        return false;
    const bool ok = set.ReadWholeFile(stream);
    std::fclose(stream);
    return ok;
}

// The bytes WriteFile produces.
std::vector<uint8_t> WriteAll(CDicomHeader& set)
{
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream only brings buffer and size up to date on flush or close, so the bytes are
    // copied after fclose.
    FILE* out = open_memstream(&buffer, &size);
    const bool ok = set.WriteFile(out);
    std::fclose(out);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    // The write result is checked here, so callers can compare the returned bytes directly and a
    // failed write still fails the test.
    EXPECT_TRUE(ok);
    return bytes;
}

// Header-only read, buffered or straight from the stream.
bool ReadHeader(CDicomHeader& set, std::vector<uint8_t> bytes, bool buffered)
{
    FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!stream)
        return false;
    const bool ok = set.ReadHeaderOnly(stream, buffered);
    std::fclose(stream);
    return ok;
}

// An explicit little-endian Part 10 image of 8-bit grey samples.
Bytes NativeImage(uint16_t rows, uint16_t columns, const std::string& pixels)
{
    Bytes b;
    b.Part10("1.2.840.10008.1.2.1").Patient();
    b.US(0x0028, 0x0002, 1).Element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    b.US(0x0028, 0x0010, rows).US(0x0028, 0x0011, columns).US(0x0028, 0x0100, 8);
    // The pixel value must fill rows × columns samples. For example, 2 × 2 with "abcd" gives
    // exactly 4 bytes.
    b.Element(0x7FE0, 0x0010, "OB", pixels);
    return b;
}

}  // namespace

TEST(ElementStreamParser, StrayBytesAreAcceptedOnlyAsAWholeTagAfterThePixelData)
{
    struct Case {
        size_t stray;
        bool afterPixelData;
        bool reads;
    };
    // After pixel data, 0 or 4 stray bytes still read and 1 or 3 do not. The same 4 bytes after a
    // data set with no pixel data make the read fail.
    const Case cases[] = {{0, true, true}, {4, true, true}, {1, true, false}, {3, true, false}, {4, false, false}};
    for (const Case& c : cases) {
        Bytes b = c.afterPixelData ? NativeImage(2, 2, "abcd") : Bytes().Part10("1.2.840.10008.1.2.1").Patient();
        b.data.insert(b.data.end(), c.stray, 0x11);
        CDicomHeader set;
        EXPECT_EQ(ReadAll(set, b.data), c.reads) << c.stray << " stray bytes, after pixel data " << c.afterPixelData;
    }
}

TEST(ElementStreamParser, SequencesAndItems)
{
    // Undefined-length sequence that closes at once; defined-length sequence
    // of 24 bytes with one item of 16 holding one element with an 8-byte value.
    Bytes b;
    b.Part10("1.2.840.10008.1.2.1").Patient();
    b.Header(0x0008, 0x1115, "SQ", 0xFFFFFFFF).SequenceEnd();
    // The UI element takes an 8-byte short header plus its 8-byte value, which is 16, the item
    // length. The item header adds 8, giving the sequence length of 24.
    b.Header(0x0008, 0x1140, "SQ", 24).Item(16).Element(0x0008, 0x1150, "UI", std::string("1.2.3.4\0", 8));
    // An element after the defined-length sequence shows that the parser resumed at the right
    // offset.
    b.Element(0x0010, 0x0040, "CS", "F ");
    CDicomHeader set;
    ASSERT_TRUE(ReadAll(set, b.data));
    CDicomTag* empty = set.FindTag(0x0008, 0x1115);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->children.empty());
    CDicomTag* referenced = set.FindTag(0x0008, 0x1140);
    ASSERT_NE(referenced, nullptr);
    ASSERT_EQ(referenced->children.size(), 1u);
    ASSERT_EQ(referenced->children[0]->children.size(), 1u);
    EXPECT_EQ(referenced->children[0]->children[0]->GetLength(), 8u);
    EXPECT_NE(set.FindTag(0x0010, 0x0040), nullptr);
}

// A sequence of `count` items, each holding its number as a (3713,0010) value, with defined or
// undefined lengths.
Bytes NumberedItems(uint16_t group, uint16_t element, int count, bool defined)
{
    Bytes items;
    for (int i = 0; i < count; ++i) {
        Bytes value;
        // The first value byte carries the item's number, which the bound test reads back to see
        // which items survived.
        value.Element(0x3713, 0x0010, "OB", std::string{char(i), 0});
        if (defined)
            items.Item(uint32_t(value.data.size())).Raw(value.data);
        else
            items.Item(0xFFFFFFFF).Raw(value.data).ItemEnd();
    }
    Bytes b;
    if (defined)
        return b.Header(group, element, "SQ", uint32_t(items.data.size())).Raw(items.data);
    return b.Header(group, element, "SQ", 0xFFFFFFFF).Raw(items.data).SequenceEnd();
}

// Only the lists of the bound's group inside its block lose the items past the bound, and its frame
// lists (when named) the items past the frames the file claims; the reading goes on after them, and
// the data set is written back with lengths that fit what it kept.
TEST(ElementStreamParser, ItemBoundKeepsTheFirstItemsOfTheBlocksLists)
{
    // All four pairs of defined or undefined lengths, with either no frame list (0) or group
    // 0x3713 named as the frame list.
    for (const auto& [defined, frameList] : {std::pair{true, 0}, {false, 0}, {true, 0x3713}, {false, 0x3713}}) {
        Bytes block;
        // The block holds two five-item lists, one in group 0x3713 and one in group 0x3715.
        block.Raw(NumberedItems(0x3713, 0x0010, 5, defined).data).Raw(NumberedItems(0x3715, 0x0030, 5, defined).data);
        Bytes b;
        // NumberOfFrames "3" is the count that caps the 0x3713 list when that list is named as the
        // frame list.
        b.Part10("1.2.840.10008.1.2.1").Patient().Element(0x0028, 0x0008, "IS", "3 ");
        if (defined)
            b.Header(0x3711, 0x0010, "SQ", uint32_t(block.data.size() + 8)).Item(uint32_t(block.data.size()));
        else
            b.Header(0x3711, 0x0010, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
        b.Raw(block.data);
        if (!defined)
            b.ItemEnd().SequenceEnd();
        // A 0x3715 list outside the block, then one more element. The list must keep all 5 items,
        // and the element shows that reading went on.
        b.Raw(NumberedItems(0x3715, 0x0030, 5, defined).data).Element(0x3717, 0x1000, "LO", "after ");

        CDicomHeader bounded;
        bounded.itemBound = {0x3711, 0x3715, 2, uint16_t(frameList)};
        ASSERT_TRUE(ReadAll(bounded, b.data)) << defined;
        EXPECT_TRUE(bounded.itemBound.reached) << defined;
        CDicomHeader again;
        // Writing the trimmed set and reading it back must give the same tree, which only holds if
        // the written lengths match the kept items.
        ASSERT_TRUE(ReadAll(again, WriteAll(bounded))) << defined;
        for (CDicomHeader* set : {&bounded, &again}) {
            const CDicomTag* top = set->FindTag(0x3711, 0x0010);
            ASSERT_TRUE(top && top->children.size() == 1 && top->children[0]->children.size() == 2) << defined;
            const CDicomTag* item = top->children[0].get();
            // The 0x3713 list drops to the 3 claimed frames only when it is named as the frame
            // list; otherwise it keeps all 5.
            EXPECT_EQ(item->children[0]->children.size(), frameList ? 3u : 5u) << defined;
            const CDicomTag* list = item->children[1].get();
            ASSERT_EQ(list->children.size(), 2u) << defined;
            for (uint8_t i = 0; i < 2; ++i)
                EXPECT_EQ(list->children[i]->children[0]->value.bytes[0], i) << defined;
            const CDicomTag* outside = set->FindTag(0x3715, 0x0030);
            ASSERT_NE(outside, nullptr);
            EXPECT_EQ(outside->children.size(), 5u) << defined;
            EXPECT_NE(set->FindTag(0x3717, 0x1000), nullptr) << defined;
        }
    }
}

TEST(ElementStreamParser, UndefinedLengthObElementHoldsRawItems)
{
    Bytes b;
    b.Part10("1.2.840.10008.1.2.1").Patient();
    // An OB value of undefined length made of items is kept as two child items rather than as flat
    // bytes.
    b.Header(0x0029, 0x1010, "OB", 0xFFFFFFFF).Item(4).Raw("abcd").Item(2).Raw("ef").SequenceEnd();
    b.Element(0x0029, 0x1020, "LO", "after ");
    CDicomHeader set;
    ASSERT_TRUE(ReadAll(set, b.data));
    CDicomTag* raw = set.FindTag(0x0029, 0x1010);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(raw->children.size(), 2u);
    EXPECT_EQ(raw->children[1]->GetLength(), 2u);
    // A byte-identical rewrite shows that the item headers and the closing delimiter are
    // reproduced.
    EXPECT_EQ(WriteAll(set), b.data);
}

TEST(ElementStreamParser, UndefinedItemEndingAtEndOfFileWithoutDelimitersFails)
{
    Bytes b;
    b.Part10("1.2.840.10008.1.2.1").Patient();
    b.Header(0x0040, 0x0275, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).Element(0x0040, 0x0007, "LO", "ab");
    CDicomHeader set;
    // Besides failing, the read leaves no elements in the set.
    EXPECT_FALSE(ReadAll(set, b.data));
    EXPECT_EQ(set.GetTagCount(), 0u);
}

TEST(ElementStreamParser, BigEndianWordsAreSwappedPerFrame)
{
    // This builder writes explicit big endian. The meta group comes from a default builder,
    // because the Part 10 header stays little endian whatever the transfer syntax.
    Bytes b(true, false);
    Bytes head;
    head.Part10("1.2.840.10008.1.2.2");
    b.data = head.data;
    b.Patient();
    b.US(0x0028, 0x0002, 1).Element(0x0028, 0x0008, "IS", "2 ");
    b.US(0x0028, 0x0010, 1).US(0x0028, 0x0011, 2).US(0x0028, 0x0100, 16);
    // One row of two 16-bit samples is 4 bytes a frame, so 8 bytes make 2 frames. Each word is
    // swapped within its frame, so 0x0102, stored as 01 02, is held as 02 01.
    b.Header(0x7FE0, 0x0010, "OW", 8).U16(0x0102).U16(0x0304).U16(0x0506).U16(0x0708);
    CDicomHeader set;
    ASSERT_TRUE(ReadAll(set, b.data));
    auto* pixels = dynamic_cast<CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->buffers.size(), 2u);
    ASSERT_EQ(pixels->sizes[0], 4);
    const uint8_t first[4] = {0x02, 0x01, 0x04, 0x03};
    const uint8_t second[4] = {0x06, 0x05, 0x08, 0x07};
    EXPECT_EQ(std::memcmp(pixels->buffers[0], first, 4), 0);
    EXPECT_EQ(std::memcmp(pixels->buffers[1], second, 4), 0);
    // Numbers are held little endian in memory.
    EXPECT_EQ(set.FindTag(0x0028, 0x0011)->value.bytes[0], 2);
}

TEST(ElementStreamParser, YbrFull422FramesTakeTwoThirds)
{
    Bytes b;
    b.Part10("1.2.840.10008.1.2.1").Patient();
    // Three samples over 2 × 4 pixels would take 24 bytes. YBR_FULL_422 takes two thirds of that,
    // so a frame is 16.
    b.US(0x0028, 0x0002, 3).Element(0x0028, 0x0004, "CS", "YBR_FULL_422");
    b.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 4).US(0x0028, 0x0100, 8);
    b.Element(0x7FE0, 0x0010, "OB", std::string(16, 'y'));
    CDicomHeader set;
    ASSERT_TRUE(ReadAll(set, b.data));
    auto* pixels = dynamic_cast<CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->sizes.size(), 1u);
    EXPECT_EQ(pixels->sizes[0], 16);
}

TEST(ElementStreamParser, EncapsulatedFragmentsWithAndWithoutDelimiter)
{
    for (bool delimited : {true, false}) {
        Bytes b;
        b.Part10("1.2.840.10008.1.2.4.70").Patient();
        b.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2).US(0x0028, 0x0100, 8);
        // The first item is empty, and the three items after it carry 4, 2 and 6 bytes.
        b.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0);
        b.Item(4).Raw("abcd").Item(2).Raw("ef").Item(6).Raw("ghijkl");
        // Without the sequence delimiter, the end of the file has to close the fragment list.
        if (delimited)
            b.SequenceEnd();
        CDicomHeader set;
        ASSERT_TRUE(ReadAll(set, b.data)) << delimited;
        CDicomTag* pixels = set.FindTag(0x7FE0, 0x0010);
        ASSERT_NE(pixels, nullptr);
        // The empty first item is kept as a child, giving four in all.
        ASSERT_EQ(pixels->children.size(), 4u);
        EXPECT_EQ(pixels->children[0]->GetLength(), 0u);
        EXPECT_EQ(pixels->children[3]->GetLength(), 6u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels->children[2]->value.bytes), 2), "ef");
    }
}

TEST(ElementStreamParser, LongFormVrWithANonZeroShortLength)
{
    Bytes b;
    b.Part10("1.2.840.10008.1.2.1").Patient();
    // The long-form VR OB is followed only by a 2-byte length of 16, not by reserved bytes and a
    // 4-byte length. The reader must take 16 from that short field and still find the next
    // element.
    b.Tag(0x0009, 0x1010).Raw("OB").U16(16).Raw(std::string(16, 'x'));
    b.Element(0x0010, 0x0040, "CS", "M ");
    // Both the buffered and the direct-stream header reads must accept this.
    for (bool buffered : {true, false}) {
        CDicomHeader set;
        ASSERT_TRUE(ReadHeader(set, b.data, buffered)) << buffered;
        CDicomTag* tag = set.FindTag(0x0009, 0x1010);
        ASSERT_NE(tag, nullptr);
        EXPECT_EQ(tag->GetLength(), 16u);
        EXPECT_NE(set.FindTag(0x0010, 0x0040), nullptr);
    }
}

TEST(ElementStreamParser, UnItemsAreImplicitAndTheFlagIsRestoredOnFailure)
{
    Bytes good;
    good.Part10("1.2.840.10008.1.2.1").Patient();
    good.Header(0x0009, 0x1020, "UN", 0xFFFFFFFF).Item(0xFFFFFFFF);
    Bytes implicitElement(false, true);
    implicitElement.Element(0x0009, 0x1021, "", "abcd");
    // The UN value of undefined length holds an implicit-VR item. The parser reads it as a
    // sequence and switches its VR to SQ.
    good.Raw(implicitElement.data).ItemEnd().SequenceEnd();
    good.Element(0x0010, 0x0040, "CS", "M ");
    CDicomHeader set;
    ASSERT_TRUE(ReadAll(set, good.data));
    CDicomTag* un = set.FindTag(0x0009, 0x1020);
    ASSERT_NE(un, nullptr);
    ASSERT_EQ(un->children.size(), 1u);
    ASSERT_EQ(un->children[0]->children.size(), 1u);
    EXPECT_EQ(un->children[0]->children[0]->GetLength(), 4u);
    EXPECT_EQ(un->vr.vr, L"SQ");
    // The set's explicit-VR flag is restored once the implicit contents are read.
    EXPECT_TRUE(set.explicitVR);

    // The same item cut short: the read fails (both VR forms) and the flag is as before.
    Bytes bad;
    bad.Part10("1.2.840.10008.1.2.1").Patient();
    // The inner element claims 400 bytes that the stream does not hold, so the item is cut short.
    bad.Header(0x0009, 0x1020, "UN", 0xFFFFFFFF).Item(0xFFFFFFFF).Tag(0x0009, 0x1021).U32(400);
    CDicomHeader failed;
    EXPECT_FALSE(ReadAll(failed, bad.data));
    EXPECT_TRUE(failed.explicitVR);
}

TEST(ElementStreamParser, UnContentsAreLittleEndianInABigEndianFile)
{
    Bytes b(true, false);
    Bytes head;
    head.Part10("1.2.840.10008.1.2.2");
    b.data = head.data;
    b.Patient();
    b.Header(0x0041, 0x1020, "UN", 0xFFFFFFFF);
    // The UN contents are built implicit little endian inside an otherwise big-endian file.
    Bytes contents(false, true);
    contents.Item(0xFFFFFFFF).Element(0x0041, 0x1021, "", "abcd").ItemEnd().SequenceEnd();
    b.Raw(contents.data);
    b.US(0x0041, 0x1030, 7);
    CDicomHeader set;
    ASSERT_TRUE(ReadAll(set, b.data));
    CDicomTag* un = set.FindTag(0x0041, 0x1020);
    ASSERT_NE(un, nullptr);
    ASSERT_EQ(un->children.size(), 1u);
    EXPECT_EQ(un->children[0]->children[0]->GetLength(), 4u);
    EXPECT_FALSE(set.littleEndian);
    // The US after the UN sequence is read big endian again and held little endian, so 7 is in
    // byte 0.
    EXPECT_EQ(set.FindTag(0x0041, 0x1030)->value.bytes[0], 7);
    // Written back it is an explicit big-endian sequence, read alike.
    EXPECT_EQ(un->vr.vr, L"SQ");
    const std::vector<uint8_t> written = WriteAll(set);
    CDicomHeader again;
    ASSERT_TRUE(ReadAll(again, written));
    ASSERT_NE(again.FindTag(0x0041, 0x1020), nullptr);
    // The rewrite encodes the UN as an explicit big-endian SQ, and reading it back must give an
    // equal element.
    EXPECT_TRUE(again.FindTag(0x0041, 0x1020)->IsEqual(un));
}

TEST(ElementStreamParser, Nema2TransferSyntaxSwitchesTheRestOfTheFile)
{
    // Implicit little endian up to (0002,0010), explicit big endian after it.
    Bytes b(false, true);
    // The transfer syntax element is written implicit little endian, with no Part 10 preamble
    // before it.
    b.Element(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.2\0", 20));
    Bytes rest(true, false);
    rest.Patient().US(0x0028, 0x0010, 0x0102);
    b.Raw(rest.data);
    CDicomHeader set;
    ASSERT_TRUE(ReadAll(set, b.data));
    EXPECT_FALSE(set.hasPart10Header);
    EXPECT_FALSE(set.littleEndian);
    EXPECT_TRUE(set.explicitVR);
    // 0x0102 only comes out if the rows value is read big endian; the other byte order would give
    // 0x0201.
    EXPECT_EQ(set.rows, 0x0102);
}

TEST(ElementStreamParser, LargeNativeFramesAreReadPastTheWindowWithWhatFollowsThem)
{
    // Four 16-bit frames of 150 KB: most of the pixel data lies past the reader's first block. A frame
    // that the value does not fill is completed with zeros, and the element after the value is read.
    const uint32_t frameBytes = 256 * 300 * 2;
    std::vector<uint8_t> pixels(4 * frameBytes);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 ^ (i >> 9));
    struct Case {
        const char* name;
        uint32_t valueBytes;    // of the pixel data element
        uint32_t paddingBytes;  // of the element after it
    };
    const Case cases[] = {
        {"whole frames, padding after them", 4 * frameBytes, 4},
        {"the last frame half in the value", 3 * frameBytes + frameBytes / 2, frameBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b;
        b.Part10("1.2.840.10008.1.2.1").Patient();
        b.US(0x0028, 0x0002, 1).Element(0x0028, 0x0004, "CS", "MONOCHROME2 ").Element(0x0028, 0x0008, "IS", "4 ");
        b.US(0x0028, 0x0010, 256).US(0x0028, 0x0011, 300).US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 16);
        b.US(0x0028, 0x0102, 15).US(0x0028, 0x0103, 0);
        b.Header(0x7FE0, 0x0010, "OW", c.valueBytes)
            .Raw(std::vector<uint8_t>(pixels.begin(), pixels.begin() + c.valueBytes));
        std::vector<uint8_t> padding(c.paddingBytes, 6);
        // A first padding byte unlike the rest shows that the element after the value is read from
        // its true start.
        padding[0] = 9;
        b.Header(0xFFFC, 0xFFFC, "OB", c.paddingBytes).Raw(padding);
        CDicomHeader set;
        ASSERT_TRUE(ReadAll(set, b.data));
        auto* pixelData = dynamic_cast<CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
        ASSERT_NE(pixelData, nullptr);
        ASSERT_EQ(pixelData->buffers.size(), 4u);
        std::vector<uint8_t> read;
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_EQ(pixelData->sizes[i], int32_t(frameBytes));
            read.insert(read.end(), pixelData->buffers[i], pixelData->buffers[i] + frameBytes);
        }
        // What the value does not hold reads as zeros.
        std::vector<uint8_t> expected(pixels.begin(), pixels.begin() + c.valueBytes);
        // The expected frames are the value's bytes, zero-filled up to four whole frames.
        expected.resize(pixels.size(), 0);
        EXPECT_EQ(read, expected);
        const CDicomTag* after = set.FindTag(0xFFFC, 0xFFFC);
        ASSERT_NE(after, nullptr);
        ASSERT_EQ(after->GetLength(), c.paddingBytes);
        EXPECT_EQ(std::vector<uint8_t>(after->value.bytes, after->value.bytes + c.paddingBytes), padding);
        // A byte-exact rewrite is checked only when the value held whole frames.
        if (c.valueBytes == pixels.size()) {
            EXPECT_EQ(WriteAll(set), b.data);
        }
    }
}
