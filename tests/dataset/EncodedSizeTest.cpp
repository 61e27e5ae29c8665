// Encoded sizes of elements, items and sequences (the size functions of the data set).

#include "dataset/TagArray.h"

#include "DataSetTestBuilders.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testbuild;

namespace {

// Adds the tag to the set and returns it, so a test can build and keep the pointer in one line.
CDicomTag* Top(CTagArray& set, CDicomTag* tag)
{
    set.AddTag(tag, true);
    return tag;
}

} // namespace

TEST(EncodedSize, OddNativePixelDataCountsItsPadByte)
{
    CTagArray set;
    CDicomTag* pixel = Top(set, NativePixels({15, 16}, L"OB"));
    // The frames' 15 + 16 = 31 bytes are joined and padded by one byte to the even length of 32.
    EXPECT_EQ(CTagArray::JoinedPixelLength(static_cast<CDicomTag7FE0*>(pixel)), 32u);
    // OB takes the 12-byte long header: 4 bytes of tag plus the 8 that LengthHeaderSize counts for
    // VR, reserved bytes and 4-byte length.
    EXPECT_EQ(set.ElementSize(pixel), 12u + 32u);
    EXPECT_EQ(set.EncodedElementSize(pixel), 12u + 32u);
    EXPECT_EQ(set.LengthHeaderSize(pixel), 8u);
}

TEST(EncodedSize, CopiedPixelDataWithValueBytesIsMeasuredFromItsValue)
{
    CTagArray set;
    CDicomTag* pixel = Top(set, Bytes(0x7FE0, 0x0010, L"OW", std::vector<uint8_t>(100, 1)));
    EXPECT_EQ(set.GetElementForm(pixel), ElementForm::Plain);
    // A plain 100-byte OW measures 12 header bytes plus its value.
    EXPECT_EQ(set.ElementSize(pixel), 112u);
}

TEST(EncodedSize, EmptySequence)
{
    for (bool explicitVR : {true, false}) {
        CTagArray set;
        set.explicitVR = explicitVR;
        CDicomTag* sequence = Top(set, Sequence(0x0008, 0x1140, 0));
        // An empty sequence is its header alone: 12 bytes explicit, or 8 (tag and 4-byte length)
        // implicit.
        EXPECT_EQ(set.ElementSize(sequence), explicitVR ? 12u : 8u);
        EXPECT_EQ(set.EncodedSequenceSize(sequence), explicitVR ? 12u : 8u);
    }
}

TEST(EncodedSize, ItemLengthSetsDefinedLengths)
{
    CTagArray set;
    // Two children of 10 bytes each in explicit VR: (0008,0100) SH "AB" and (0008,0102) SH "CD".
    std::unique_ptr<CDicomTag> defined(Item({Text(0x0008, 0x0100, L"SH", "AB"), Text(0x0008, 0x0102, L"SH", "CD")}, 4));
    // Each SH "AB" child takes 8 + 2 = 10 bytes, and the item header adds 8 to give 28. The stale
    // length of 4 is rewritten to 20.
    EXPECT_EQ(set.ItemLength(defined.get()), 28u);
    EXPECT_EQ(defined->value.longLength, 20u);

    std::unique_ptr<CDicomTag> undefined(Item({Text(0x0008, 0x0100, L"SH", "AB"), Text(0x0008, 0x0102, L"SH", "CD")}));
    // An undefined-length item adds an 8-byte delimiter, so 36, and its length stays undefined.
    EXPECT_EQ(set.ItemLength(undefined.get()), 36u);
    EXPECT_EQ(undefined->value.longLength, 0xFFFFFFFFu);
}

TEST(EncodedSize, UnSequenceContentsAreMeasuredAsImplicit)
{
    CTagArray set;
    CDicomTag* un = Top(set, WithItems(Bytes(0x0009, 0x1010, L"UN", {}), {Item({Text(0x0008, 0x0100, L"SH", "AB")})}));
    un->value.longLength = 0xFFFFFFFFu;
    // 12 + item (8 + implicit element 8 + 2 + 8) + 8; an explicit SH would also be 10.
    EXPECT_EQ(set.ElementSize(un), 12u + 26u + 8u);
    CDicomTag* item = un->children[0].get();
    item->children.emplace_back(Bytes(0x0008, 0x0110, L"OB", {1, 2}));
    item->children.back()->parent = item;
    // The OB child takes 10 bytes in implicit VR (12 in explicit).
    EXPECT_EQ(set.ElementSize(un), 12u + 36u + 8u);
    // Measuring the UN contents as implicit leaves the set's explicit-VR flag as it was.
    EXPECT_TRUE(set.explicitVR);
}

TEST(EncodedSize, SequenceLengthsAreCorrected)
{
    CTagArray set;
    CDicomTag* sequence =
        Top(set, WithItems(Sequence(0x0008, 0x1140, 4), {Item({Text(0x0008, 0x1150, L"UI", "1.2.3.4")}, 2)}));
    EXPECT_EQ(set.ElementSize(sequence), 12u + 8u + 16u) << "sizes come from the contents";
    EXPECT_EQ(sequence->GetLength(), 4u) << "ElementSize leaves lengths alone";
    // EncodedSequenceSize also writes the corrected lengths, 24 for the sequence and 16 for the
    // item, in place of the stale 4 and 2.
    EXPECT_EQ(set.EncodedSequenceSize(sequence), 36u);
    EXPECT_EQ(sequence->GetLength(), 24u);
    EXPECT_EQ(sequence->children[0]->GetLength(), 16u);
}

TEST(EncodedSize, ElementWithoutVRTextUsesItsGuessedVR)
{
    CTagArray set;
    auto* tag = new CDicomTag(0x0009, 0x1002); // private: no dictionary VR
    tag->SetValueBytes(4, "ABCD");
    tag->value.shortLength = 4;
    tag->value.longLength = 0;
    Top(set, tag);
    tag->vr.vr.clear();
    tag->vr.guessedVR.clear();
    // Guessed "CS": a short explicit header, and the guess is what the writer names.
    EXPECT_EQ(set.ElementSize(tag), 12u);
    EXPECT_EQ(set.WrittenVR(tag), L"CS");
    EXPECT_EQ(set.LengthHeaderSize(tag), 4u);
}

TEST(EncodedSize, ShortFormVRWithLongValueIsWrittenAsUN)
{
    CTagArray set;
    CDicomTag* tag = Top(set, Text(0x0010, 0x4000, L"LT", std::string(70000, 'x')));
    // 70000 bytes do not fit LT's 16-bit length field, so the element is written as UN with the
    // 12-byte long header; implicit VR uses 8.
    EXPECT_EQ(set.WrittenVR(tag), L"UN");
    EXPECT_EQ(set.ElementSize(tag), 12u + 70000u);
    set.explicitVR = false;
    EXPECT_EQ(set.ElementSize(tag), 8u + 70000u);
}

TEST(EncodedSize, MetaGroupIsMeasuredExplicitInAnImplicitDataSet)
{
    CTagArray set;
    set.explicitVR = false;
    CDicomTag* meta = Top(set, Bytes(0x0002, 0x0001, L"OB", {0, 1}));
    CDicomTag* uid = Top(set, Text(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2"));
    // The meta element keeps the explicit long header even in an implicit set: 12 + 2 = 14.
    EXPECT_EQ(set.ElementSize(meta), 14u);
    // The 17-character UID is padded to 18 after an 8-byte short header.
    EXPECT_EQ(set.ElementSize(uid), 8u + 18u);
    set.UpdateGroupLength(0x0002);
    // The group length is the sum of the group's elements, 14 + 26 = 40, excluding the group
    // length element itself.
    EXPECT_EQ(ValueU32(set.FindTag(0x0002, 0x0000)), 40u);
    EXPECT_EQ(set.FindTag(0x0002, 0x0000)->value.shortLength, 4) << "the meta group keeps the short form";
}

TEST(EncodedSize, EncapsulatedPixelData)
{
    CTagArray set;
    Top(set, Text(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.5"));
    auto* pixel = new CDicomTag7FE0(0x7FE0, 0x0010);
    pixel->SetVR(L"OB");
    pixel->value.longLength = 0xFFFFFFFFu;
    WithItems(pixel, {Item({}, 0), Bytes(0xFFFE, 0xE000, L"OB", std::vector<uint8_t>(10, 1)),
                      Bytes(0xFFFE, 0xE000, L"OB", std::vector<uint8_t>(6, 1))});
    Top(set, pixel);
    EXPECT_EQ(set.GetElementForm(pixel), ElementForm::Encapsulated);
    // Header 12, then the empty offset item 8, the fragments 8 + 10 and 8 + 6, and the sequence
    // delimiter 8.
    EXPECT_EQ(set.ElementSize(pixel), 12u + 8u + 18u + 14u + 8u);
    set.explicitVR = false;
    EXPECT_EQ(set.ElementSize(pixel), 8u + 8u + 18u + 14u + 8u);
}

TEST(EncodedSize, NullGivesZero)
{
    CTagArray set;
    // Every size function returns 0 for a null element rather than failing.
    EXPECT_EQ(set.ElementSize(nullptr), 0u);
    EXPECT_EQ(set.ItemLength(nullptr), 0u);
    EXPECT_EQ(set.EncodedElementSize(nullptr), 0u);
    EXPECT_EQ(set.EncodedSequenceSize(nullptr), 0u);
    EXPECT_EQ(set.LengthHeaderSize(nullptr), 0u);
    EXPECT_EQ(set.ElementEncodedLength(nullptr), 0u);
}
