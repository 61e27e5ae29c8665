/*
 * Tests the sorted element store CTagArray. Elements are added through AddTag or
 * InsertOrUpdateTag, and sorted adds place them in unsigned (group << 16 | element) order. The
 * tests then check look-ups, group-length upkeep, encoded lengths and the getters built on the
 * stored values. Group-length tests depend on writeGroupLengths and explicitVR being set before
 * UpdateGroupLength or SetWriteGroupLengths runs. Elements come from the testbuild helpers: Text,
 * U32, Bytes, Sequence, Item, WithItems and NativePixels. The numbers the length tests expect are
 * the sums of headers and padded values.
 */
#include "dataset/TagArray.h"

#include "DataSetTestBuilders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace testbuild;

namespace {

// Packs each stored tag into one key, for example (0008,0060) into 0x00080060, so sorted keys mean
// sorted tags.
std::vector<uint32_t> Keys(const CTagArray& set)
{
    std::vector<uint32_t> keys;
    for (const auto& tag : set.Tags())
        keys.push_back((static_cast<uint32_t>(tag->group) << 16) | tag->element);
    return keys;
}

void Add(CTagArray& set, CDicomTag* tag, bool sorted = true)
{
    set.AddTag(tag, sorted);
}

} // namespace

TEST(TagArray, SortedAddPlacesOutOfOrderElement)
{
    CTagArray set;
    Add(set, Text(0x0010, 0x0010, L"PN", "A^B"));
    CDicomTag* modality = Text(0x0008, 0x0060, L"CS", "CT");
    // The element lands ahead of (0010,0010), and the stored pointer is the very one passed in.
    ASSERT_TRUE(set.AddTag(modality, true));
    EXPECT_EQ(Keys(set), (std::vector<uint32_t>{0x00080060, 0x00100010}));
    EXPECT_EQ(modality, set.GetTagAt(0));
}

TEST(TagArray, SortedAddOfRepeatedTags)
{
    CTagArray set;
    Add(set, Text(0x0008, 0x0060, L"CS", "CT"));
    Add(set, Text(0x0008, 0x0060, L"CS", "MR"));
    ASSERT_EQ(set.GetTagCount(), 2u) << "the same tag as the last one is appended";
    EXPECT_EQ(ValueBytes(set.GetTagAt(1)), "MR");
    EXPECT_EQ(ValueBytes(set.FindTag(0x0008, 0x0060)), "CT") << "the first one wins look-ups";

    Add(set, Text(0x0010, 0x0010, L"PN", "A^B"));
    CDicomTag* again = Text(0x0008, 0x0060, L"CS", "US");
    // This time the repeated tag is not the last one, so the count stays at 3 and slot 0 now holds
    // the passed pointer with the new value.
    set.AddTag(again, true);
    EXPECT_EQ(set.GetTagCount(), 3u);
    EXPECT_EQ(again, set.GetTagAt(0)) << "the earlier element takes the new contents";
    EXPECT_EQ(ValueBytes(set.GetTagAt(0)), "US");
}

TEST(TagArray, SortedAddStoresGuessedVR)
{
    CTagArray set;
    auto* tag = new CDicomTag(0x0009, 0x1001); // private, no dictionary VR
    tag->SetValueBytes(4, "0128");
    // A private tag with no dictionary VR and a four-byte short length holding "0128". The sorted
    // add records the guessed VR IS.
    tag->value.shortLength = 4; // as an explicit-VR reader leaves a short value
    tag->value.longLength = 0;
    set.AddTag(tag, true);
    EXPECT_EQ(set.GetTagAt(0)->vr.vr, L"IS");
}

TEST(TagArray, UnsortedAddKeepsArrivalOrderAndLookupsStillWork)
{
    CTagArray set;
    Add(set, Text(0x0020, 0x000D, L"UI", "1.2"), false);
    Add(set, Text(0x0010, 0x0010, L"PN", "A^B"), false);
    Add(set, Text(0x0008, 0x0060, L"CS", "CT"), false);
    EXPECT_EQ(Keys(set), (std::vector<uint32_t>{0x0020000D, 0x00100010, 0x00080060}));
    // Look-ups still find elements added out of order; a tag that is absent, such as (0010,0020),
    // gives null.
    EXPECT_NE(set.FindTag(0x0008, 0x0060), nullptr);
    EXPECT_NE(set.FindTag(0x0010, 0x0010), nullptr);
    EXPECT_EQ(set.FindTag(0x0010, 0x0020), nullptr);
}

TEST(TagArray, BinarySearchPlacementMatchesSortedOrder)
{
    // Unsigned order, private groups, element numbers above 0x8000.
    std::vector<uint32_t> keys;
    std::mt19937 random(7);
    for (int i = 0; i < 500; ++i)
        keys.push_back(random());
    CTagArray set;
    for (uint32_t key : keys) {
        // >> binds tighter than |, so the group is (key >> 16) | 1, always odd. For example,
        // 0x12340000 gives group 0x1235. Equal random keys turn into updates rather than second
        // elements.
        CDicomTag tag(static_cast<uint16_t>(key >> 16 | 1), static_cast<uint16_t>(key));
        tag.SetVR(L"LO");
        set.InsertOrUpdateTag(&tag);
    }
    std::vector<uint32_t> stored = Keys(set);
    EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end()));
    for (uint32_t key : stored)
        EXPECT_NE(set.FindTag(static_cast<uint16_t>(key >> 16), static_cast<uint16_t>(key)), nullptr);
}

TEST(TagArray, InsertOrUpdateCopiesIntoExisting)
{
    CTagArray set;
    Add(set, Text(0x0008, 0x0060, L"CS", "CT"));
    CDicomTag* stored = set.GetTagAt(0);
    std::unique_ptr<CDicomTag> replacement(Text(0x0008, 0x0060, L"CS", "MR"));
    EXPECT_TRUE(set.InsertOrUpdateTag(replacement.get()));
    // The stored element keeps its address and takes the replacement's value. The replacement
    // stays owned by the unique_ptr, and a null argument returns false.
    EXPECT_EQ(set.GetTagAt(0), stored);
    EXPECT_EQ(ValueBytes(stored), "MR");
    EXPECT_FALSE(set.InsertOrUpdateTag(nullptr));
}

TEST(TagArray, GroupLengthIsCreatedWithTheEncodedSizes)
{
    for (bool explicitVR : {true, false}) {
        CTagArray set;
        set.explicitVR = explicitVR;
        Add(set, Text(0x0008, 0x0016, L"UI", "1.2.840.10008.5.1.4.1.1.7"));
        Add(set, Text(0x0008, 0x0060, L"CS", "OT"));
        // The 25-character UID is stored padded to 26 bytes.
        ASSERT_EQ(set.GetTagAt(0)->GetLength(), 26u);
        set.UpdateGroupLength(0x0008);
        const CDicomTag* length = set.GetTagAt(0);
        ASSERT_EQ(length->element, 0x0000);
        EXPECT_EQ(length->vr.vr, L"UL");
        // 44 = (8 + 26) for the UID plus (8 + 2) for "OT". Both VRs use 8-byte headers in either
        // encoding, and (0008,0000) itself is not counted.
        EXPECT_EQ(ValueU32(length), 44u);
        // UL carries a 2-byte length field in explicit VR and a 4-byte one in implicit VR, so the
        // length sits in shortLength or longLength to match.
        EXPECT_EQ(length->value.shortLength, explicitVR ? 4 : 0);
        EXPECT_EQ(length->value.longLength, explicitVR ? 0u : 4u);
    }
}

TEST(TagArray, GroupLengthRemovalAndTheMetaGroup)
{
    CTagArray set;
    set.writeGroupLengths = false;
    Add(set, Text(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.1"));
    set.UpdateGroupLength(0x0002);
    EXPECT_EQ(set.GetTagCount(), 1u) << "no (0002,0000) is created while group lengths are off";

    Add(set, U32(0x0002, 0x0000, 0));
    set.UpdateGroupLength(0x0002);
    // 28 = 8-byte header + "1.2.840.10008.1.2.1" padded from 19 to 20 bytes. The meta group's
    // length is refreshed even with group lengths off.
    EXPECT_EQ(ValueU32(set.FindTag(0x0002, 0x0000)), 28u) << "an existing one is refreshed";

    Add(set, U32(0x0010, 0x0000, 8));
    Add(set, Text(0x0010, 0x0010, L"PN", "A^B"));
    set.UpdateGroupLength(0x0010);
    EXPECT_EQ(set.FindTag(0x0010, 0x0000), nullptr) << "other groups lose theirs while off";

    CTagArray lone;
    // lone keeps its default group-length setting, so the removal here does not come from
    // writeGroupLengths being false.
    Add(lone, U32(0x0020, 0x0000, 8));
    lone.UpdateGroupLength(0x0020);
    EXPECT_EQ(lone.GetTagCount(), 0u) << "a group holding only its length loses it";

    CTagArray items;
    Add(items, U32(0xFFFE, 0x0000, 8));
    items.UpdateGroupLength(0xFFFE);
    // Item-group elements are left alone by UpdateGroupLength.
    EXPECT_EQ(items.GetTagCount(), 1u);
}

TEST(TagArray, GroupLengthInsideItemsIsRefreshed)
{
    CTagArray set;
    CDicomTag* sequence = WithItems(Sequence(0x0008, 0x1140),
                                    {Item({U32(0x0008, 0x0000, 0), Text(0x0008, 0x1150, L"UI", "1.2.3.4")})});
    Add(set, sequence);
    set.UpdateGroupLength(0x0008);
    const CDicomTag* nested = set.FindTag(0x0008, 0x1140)->children[0]->children[0].get();
    EXPECT_EQ(ValueU32(nested), 16u);
}

TEST(TagArray, SwitchingGroupLengthsOnCompletesItems)
{
    CTagArray set;
    set.writeGroupLengths = false;
    Add(set, Text(0x0008, 0x0060, L"CS", "CT"));
    Add(set, WithItems(Sequence(0x0040, 0x0275), {Item({Text(0x0040, 0x0007, L"LO", "ABCD")})}));
    set.SetWriteGroupLengths(true);
    // 10 = 8-byte header + "CT"; switching the setting on creates the missing group lengths.
    EXPECT_EQ(ValueU32(set.FindTag(0x0008, 0x0000)), 10u);
    const CDicomTag* item = set.FindTag(0x0040, 0x0275)->children[0].get();
    ASSERT_EQ(item->children.size(), 2u);
    // The new item group length sorts first within the item, ahead of (0040,0007).
    EXPECT_EQ(item->children[0]->element, 0x0000);
    // 12 = 8-byte header + "ABCD".
    EXPECT_EQ(ValueU32(item->children[0].get()), 12u);
    // The sequence counts the new item group length: 12 + 8 + (12 + 12) + 8 + 8.
    EXPECT_EQ(ValueU32(set.FindTag(0x0040, 0x0000)), 60u);
}

TEST(TagArray, EncodedLengths)
{
    CTagArray set;
    CDicomTag* sequence = WithItems(Sequence(0x0008, 0x1032), {Item({Text(0x0008, 0x0100, L"SH", "ABCDEF")})});
    Add(set, sequence);
    // 50 = 12-byte SQ header + 8 item header + (8 + 6) for "ABCDEF" + 8 item delimiter + 8
    // sequence delimiter, so the builder's sequence and item have undefined length.
    EXPECT_EQ(set.ElementEncodedLength(sequence), 50u);

    auto* encapsulated = new CDicomTag7FE0(0x7FE0, 0x0010);
    encapsulated->SetVR(L"OB");
    encapsulated->value.longLength = 0xFFFFFFFFu;
    WithItems(encapsulated, {Item({}, 0), Bytes(0xFFFE, 0xE000, L"", std::vector<uint8_t>(1000, 7))});
    CTagArray compressed;
    Add(compressed, Text(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.4.50"));
    Add(compressed, encapsulated);
    // 1036 = 12-byte OB header + 8 for the empty first item + (8 + 1000) for the fragment + 8
    // sequence delimiter.
    EXPECT_EQ(compressed.ElementEncodedLength(encapsulated), 1036u);
}

TEST(TagArray, NativePixelDataIsMeasuredFromItsFrames)
{
    for (bool explicitVR : {true, false}) {
        CTagArray set;
        set.explicitVR = explicitVR;
        CDicomTag* pixel = NativePixels({512, 512});
        Add(set, pixel);
        // Two 512-byte frames make 1024 bytes. The header is 12 bytes in explicit VR and 8 in
        // implicit, and measuring also stores 1024 as the value length.
        EXPECT_EQ(set.ElementEncodedLength(pixel), explicitVR ? 1036u : 1032u);
        EXPECT_EQ(pixel->value.longLength, 1024u);
    }
}

TEST(TagArray, PixelDataIsAlwaysThePixelDataClass)
{
    CTagArray set;
    CDicomTag* plain = Bytes(0x7FE0, 0x0010, L"OB", {1, 2});
    set.AddTag(plain, true);
    // The stored pointer is the one passed in and it casts to CDicomTag7FE0, so the element built
    // for (7FE0,0010) already has that class, with its two value bytes intact.
    EXPECT_NE(dynamic_cast<CDicomTag7FE0*>(set.GetTagAt(0)), nullptr);
    EXPECT_EQ(plain, set.GetTagAt(0));
    EXPECT_EQ(ValueBytes(plain), std::string("\x01\x02", 2));
}

TEST(TagArray, Getters)
{
    const struct {
        std::string sex;
        std::wstring expected;
    } sexes[] = {{"MALE", L"O"}, {"M ", L"M"}, {"F", L"F"}};
    for (const auto& c : sexes) {
        CTagArray set;
        Add(set, Text(0x0010, 0x0040, L"CS", c.sex));
        EXPECT_EQ(set.GetPatientSex(), c.expected) << c.sex;
    }
    CTagArray set;
    EXPECT_EQ(set.GetPatientSex(), L"");
    // A leading space is dropped from the meta SOP class. Once (0008,0016) exists, GetSOPClassUID
    // returns that value instead.
    Add(set, Text(0x0002, 0x0002, L"UI", " 1.2.840.10008.5.1.4.1.1.2"));
    EXPECT_EQ(set.GetSOPClassUID(), L"1.2.840.10008.5.1.4.1.1.2");
    Add(set, Text(0x0008, 0x0016, L"UI", "1.2.3"));
    EXPECT_EQ(set.GetSOPClassUID(), L"1.2.3");
    Add(set, Text(0x0008, 0x0060, L"CS", "MR "));
    EXPECT_EQ(set.GetModality(), L"MR");
}

TEST(TagArray, PixelSpacingPairs)
{
    const struct {
        std::string text;
        double x, y;
        bool ok;
    } cases[] = {
        {"0.5\\0.25", 0.25, 0.5, true}, {"0.7", 0.7, 0.7, true},    {"0\\0.3", 0.3, 0.0, false},
        {"20000\\1", 1.0, 0.0, false},  {"abc\\1", 1.0, 0.0, false}, {" 2\\ 3", 3.0, 2.0, true},
    };
    for (const auto& c : cases) {
        CTagArray set;
        Add(set, Text(0x0028, 0x0030, L"DS", c.text));
        // x and y start at -1 so the test sees that both are written even when the call fails.
        double x = -1, y = -1;
        EXPECT_EQ(set.GetPixelSpacing(0, x, y), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(x, c.x) << c.text;
        EXPECT_DOUBLE_EQ(y, c.y) << c.text;
    }
}

TEST(TagArray, PixelSpacingByModality)
{
    CTagArray cr;
    Add(cr, Text(0x0008, 0x0060, L"CS", "CR"));
    Add(cr, Text(0x0028, 0x0030, L"DS", "0.2\\0.2"));
    double x = 0, y = 0;
    EXPECT_TRUE(cr.GetPixelSpacing(0, x, y));
    Add(cr, Text(0x0018, 0x1164, L"DS", "0.1\\0.1"));
    EXPECT_TRUE(cr.GetPixelSpacing(0, x, y));
    // Once (0018,1164) is present it takes precedence over (0028,0030) for CR.
    EXPECT_DOUBLE_EQ(x, 0.1) << "imager pixel spacing first for projection images";

    CTagArray ot;
    Add(ot, Text(0x0008, 0x0060, L"CS", "OT"));
    Add(ot, WithItems(Sequence(0x5200, 0x9229),
                      {Item({WithItems(Sequence(0x0028, 0x9110), {Item({Text(0x0028, 0x0030, L"DS", "1\\1")})})})}));
    // For OT, spacing found only in the shared functional groups (5200,9229) gives false.
    EXPECT_FALSE(ot.GetPixelSpacing(0, x, y));

    CTagArray mr;
    Add(mr, Text(0x0008, 0x0060, L"CS", "MR"));
    CDicomTag* perFrame = Sequence(0x5200, 0x9230);
    for (const char* spacing : {"1\\1", "2\\2", "3\\4"}) {
        WithItems(perFrame,
                  {Item({WithItems(Sequence(0x0028, 0x9110), {Item({Text(0x0028, 0x0030, L"DS", spacing)})})})});
    }
    Add(mr, perFrame);
    // Frame 2 reads the third per-frame item, "3\\4", so x is 4 and y is 3. Frame 3 is past the
    // three items, so the call fails.
    EXPECT_TRUE(mr.GetPixelSpacing(2, x, y));
    EXPECT_DOUBLE_EQ(x, 4.0);
    EXPECT_DOUBLE_EQ(y, 3.0);
    EXPECT_FALSE(mr.GetPixelSpacing(3, x, y));
}

TEST(TagArray, VolumePlanePosition)
{
    // Only ultrasound, in any letter case, has volume plane positions.
    for (const char* modality : {"US", "us", "CT"}) {
        SCOPED_TRACE(modality);
        CTagArray set;
        Add(set, Text(0x0008, 0x0060, L"CS", modality));
        Add(set, Text(0x0028, 0x0030, L"DS", "1\\1"));
        EXPECT_FALSE(set.HasVolumePlanePosition());
        Add(set, WithItems(Sequence(0x5200, 0x9230),
                           {Item({WithItems(Sequence(0x0020, 0x930E),
                                            {Item({Text(0x0020, 0x9301, L"FD", "12345678")})})})}));
        EXPECT_EQ(set.HasVolumePlanePosition(), std::string(modality) != "CT");
        // After all elements are deleted the answer is false again, for every modality.
        set.DeleteAllTags();
        EXPECT_FALSE(set.HasVolumePlanePosition());
    }
}

TEST(TagArray, TransferSyntaxTests)
{
    CTagArray none;
    // With no transfer syntax the data counts as native.
    EXPECT_TRUE(none.IsNativeTransferSyntax());
    EXPECT_FALSE(none.IsRle());

    CTagArray bigRle;
    Add(bigRle, Text(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.5"));
    EXPECT_TRUE(bigRle.IsRle());
    EXPECT_FALSE(bigRle.IsNativeTransferSyntax());
    bigRle.littleEndian = false;
    // The same syntax counts as native once littleEndian is false, so the answer also depends on
    // the byte-order flag.
    EXPECT_TRUE(bigRle.IsNativeTransferSyntax());

    CTagArray deflated;
    Add(deflated, Text(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.1.99"));
    EXPECT_TRUE(deflated.IsNativeTransferSyntax());

    CTagArray jpeg;
    Add(jpeg, Text(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.4.57"));
    EXPECT_TRUE(jpeg.IsJpegLossless());
    EXPECT_FALSE(jpeg.IsJpegLossy());
}

TEST(TagArray, PhotometricTests)
{
    CTagArray bare;
    bare.samplesPerPixel = 3;
    // Three samples with no photometric interpretation count as RGB; once YBR_FULL is given the
    // answer follows it instead.
    EXPECT_TRUE(bare.IsRgb());
    Add(bare, Text(0x0028, 0x0004, L"CS", "YBR_FULL"));
    EXPECT_FALSE(bare.IsRgb());
    EXPECT_TRUE(bare.IsYbrFull());

    CTagArray palette;
    // The trailing space in "PALETTE COLOR " is accepted.
    Add(palette, Text(0x0028, 0x0004, L"CS", "PALETTE COLOR "));
    EXPECT_TRUE(palette.IsPaletteColor());

    CTagArray mono;
    EXPECT_FALSE(mono.IsMonochrome2());
    mono.bitsAllocated = 16;
    // A default set is not MONOCHROME2 until bitsAllocated is set. With 8 bits it depends on
    // samplesPerPixel: 1 gives true and 3 gives false.
    EXPECT_TRUE(mono.IsMonochrome2());
    mono.bitsAllocated = 8;
    mono.samplesPerPixel = 1;
    EXPECT_TRUE(mono.IsMonochrome2());
    mono.samplesPerPixel = 3;
    EXPECT_FALSE(mono.IsMonochrome2());
}
