// DICOMDIR record offsets recomputed from the encoded sizes reproduce the
// offsets stored by other writers.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Joins the four value bytes as a little-endian number, byte 0 lowest. A null tag, or a value of
// any length other than 4, gives the fixed marker at the end instead, so a bad element is handled
// without a crash.
uint32_t Offset(const CDicomTag* tag)
{
    return tag && tag->GetLength() == 4 ? uint32_t(tag->value.bytes[0]) | (uint32_t(tag->value.bytes[1]) << 8) |
                                              (uint32_t(tag->value.bytes[2]) << 16) |
                                              (uint32_t(tag->value.bytes[3]) << 24)
                                        : 0xDEADBEEF;
}

// Writes the value as four little-endian bytes, the layout Offset reads back. For example,
// 0x01020304 becomes 04 03 02 01.
void SetOffset(CDicomTag* tag, uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    tag->ReplaceValueBytes(bytes, 4);
}

// Every offset element of the data set, in order.
std::vector<CDicomTag*> OffsetElements(CDicomHeader& set)
{
    // The top-level (0004,1200) and (0004,1202) come first and are kept even when FindTag returns
    // null. Then come the (0004,1400) and (0004,1420) of each record item, in record order.
    std::vector<CDicomTag*> found = {set.FindTag(0x0004, 0x1200), set.FindTag(0x0004, 0x1202)};
    const CDicomTag* records = set.FindTag(0x0004, 0x1220);
    if (records)
        for (const auto& item : records->children)
            for (const auto& tag : item->children)
                if (tag->group == 0x0004 && (tag->element == 0x1400 || tag->element == 0x1420))
                    found.push_back(tag.get());
    return found;
}

}  // namespace

TEST(DicomdirOffsets, RecomputedOffsetsEqualTheStoredOnes)
{
    // Each file is read and has every offset element zeroed, and FixDicomdirOffsets must then
    // rebuild each one to the value the file held.
    for (const char* name : {"DICOMDIR", "DICOMDIR-implicit", "DICOMDIR-bigEnd", "DICOMDIR-nooffset"}) {
        CDicomHeader set;
        ASSERT_TRUE(set.OpenFile(std::string(PYDICOM_DATA_DIR) + "/test_files/dicomdirtests/" + name)) << name;
        set.ApplyTransferSyntaxFlags();
        const std::vector<CDicomTag*> elements = OffsetElements(set);
        // A floor of more than 20 elements keeps a file that yields few records from passing with
        // a near-empty comparison.
        ASSERT_GT(elements.size(), 20u) << name;
        std::vector<uint32_t> stored;
        for (CDicomTag* tag : elements) {
            stored.push_back(Offset(tag));
            // Zeroing before the fix means a matching value can only come from the recomputation,
            // not from what the file already held.
            SetOffset(tag, 0);
        }
        set.FixDicomdirOffsets();
        for (size_t i = 0; i < elements.size(); ++i)
            EXPECT_EQ(Offset(elements[i]), stored[i]) << name << " offset element " << i;
    }
}

TEST(DicomdirOffsets, EmptyRecordSequenceAndMissingSequence)
{
    CDicomHeader set;
    set.hasPart10Header = true;
    set.writeGroupLengths = false;
    for (uint16_t element : {0x1200, 0x1202}) {
        CDicomTag tag(0x0004, element);
        tag.SetVR(L"UL");
        // Filling with 0x09 bytes shows whether FixDicomdirOffsets wrote the value at all.
        const uint8_t zero[4] = {9, 9, 9, 9};
        tag.ReplaceValueBytes(zero, 4);
        set.PutTag(&tag);
    }
    set.FixDicomdirOffsets();  // no (0004,1220): nothing changes
    EXPECT_EQ(Offset(set.FindTag(0x0004, 0x1200)), 0x09090909u);
    CDicomTag records(0x0004, 0x1220);
    records.SetVR(L"SQ");
    // An undefined length with no items makes an empty record sequence.
    records.value.longLength = 0xFFFFFFFF;
    set.PutTag(&records);
    set.FixDicomdirOffsets();
    // 132 is the preamble of 128 bytes plus the 4-byte marker. Each explicit UL element takes 8
    // header bytes and 4 value bytes. The empty sequence's header takes 12. With no records, both
    // offsets point just past that header.
    const uint32_t expected = 132 + 12 + 12 + 12;  // two offset elements and the sequence header
    EXPECT_EQ(Offset(set.FindTag(0x0004, 0x1200)), expected);
    EXPECT_EQ(Offset(set.FindTag(0x0004, 0x1202)), expected);
}
