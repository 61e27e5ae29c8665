/*
 * Tests how UsRegion parses one region item and how BuildUsRegions fills a list from a data set.
 * ParseItem takes ownership of a built item, points a new region at it, sets aspectRatio and
 * parses. It then clears sourceItem before the item is freed. The cases cover aspect correction of
 * coordinates and deltas, tables that need their count first and an exact byte length, and
 * choosing by modality.
 */
#include "dataset/UsRegion.h"

#include "dataset/TagArray.h"

#include "DataSetTestBuilders.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testbuild;

namespace {

std::unique_ptr<UsRegion> ParseItem(CDicomTag* item, double ratio)
{
    std::unique_ptr<CDicomTag> owned(item);
    auto region = std::make_unique<UsRegion>();
    region->sourceItem = owned.get();
    region->aspectRatio = ratio;
    region->Parse();
    // owned frees the item when the function returns, so the region must not keep pointing at it.
    region->sourceItem = nullptr;
    return region;
}

CDicomTag* CalibratedItem()
{
    // The region spans X 100 to 300 and Y 100 to 200, with both deltas 0.1 and an SL value of 50
    // at (0018,603F).
    return Item({U32(0x0018, 0x6018, 100), U32(0x0018, 0x601A, 100), U32(0x0018, 0x601C, 300),
                 U32(0x0018, 0x601E, 200), F64(0x0018, 0x602C, 0.1), F64(0x0018, 0x602E, 0.1),
                 Bytes(0x0018, 0x603F, L"SL", {50, 0, 0, 0})});
}

} // namespace

TEST(UsRegion, AspectCorrection)
{
    // A ratio of 2 doubles the Y values: 100 becomes 200, 200 becomes 400, and the SL 50 becomes
    // tmLineY0 100. It halves delta Y from 0.1 to 0.05 and leaves X as it was.
    auto tall = ParseItem(CalibratedItem(), 2.0);
    EXPECT_EQ(tall->minY0, 200u);
    EXPECT_EQ(tall->maxY1, 400u);
    EXPECT_EQ(tall->tmLineY0, 100);
    EXPECT_DOUBLE_EQ(tall->physicalDeltaY, 0.05);
    EXPECT_EQ(tall->minX0, 100u);
    EXPECT_DOUBLE_EQ(tall->physicalDeltaX, 0.1);

    // A ratio of 0.5 scales X by 1/0.5 = 2 instead: 100 becomes 200, 300 becomes 600, and delta X
    // becomes 0.05.
    auto wide = ParseItem(CalibratedItem(), 0.5);
    EXPECT_EQ(wide->minX0, 200u);
    EXPECT_EQ(wide->maxX1, 600u);
    EXPECT_DOUBLE_EQ(wide->physicalDeltaX, 0.05);
    EXPECT_EQ(wide->minY0, 100u);

    // A ratio of 1 or 0 leaves every value unscaled.
    for (double ratio : {1.0, 0.0}) {
        auto same = ParseItem(CalibratedItem(), ratio);
        EXPECT_EQ(same->minX0, 100u);
        EXPECT_EQ(same->minY0, 100u);
        EXPECT_DOUBLE_EQ(same->physicalDeltaY, 0.1);
    }
}

TEST(UsRegion, TablesNeedTheirCountFirstAndAnExactLength)
{
    // The count of 3 comes first. The tables match it: 12 bytes of UL (3×4) and 24 bytes of FD
    // (3×8). Four 1 bytes read as 0x01010101.
    auto exact = ParseItem(Item({U32(0x0018, 0x6050, 3), Bytes(0x0018, 0x6052, L"UL", std::vector<uint8_t>(12, 1)),
                                 Bytes(0x0018, 0x6054, L"FD", std::vector<uint8_t>(24, 0))}),
                           1.0);
    EXPECT_EQ(exact->xBreakPoints.size(), 3u);
    EXPECT_EQ(exact->xBreakPoints[2], 0x01010101u);
    EXPECT_EQ(exact->yBreakPoints.size(), 3u);

    auto shortTable =
        ParseItem(Item({U32(0x0018, 0x6050, 3), Bytes(0x0018, 0x6052, L"UL", std::vector<uint8_t>(8, 1))}), 1.0);
    EXPECT_TRUE(shortTable->xBreakPoints.empty());

    // The table comes before its count here, so no count is known yet when it is read.
    auto before = ParseItem(Item({Bytes(0x0018, 0x6052, L"UL", std::vector<uint8_t>(12, 1)), U32(0x0018, 0x6050, 3)}),
                            1.0);
    EXPECT_TRUE(before->xBreakPoints.empty());

    // A count whose byte size does not fit 32 bits never matches by wrapping.
    auto huge = ParseItem(Item({U32(0x0018, 0x6050, 0x40000001u), Bytes(0x0018, 0x6052, L"UL", {1, 2, 3, 4})}), 1.0);
    EXPECT_TRUE(huge->xBreakPoints.empty());

    // A count of 2 suits both 8-byte tables, UL and FL, at 4 bytes each.
    auto entries = ParseItem(Item({U32(0x0018, 0x6056, 2), Bytes(0x0018, 0x6058, L"UL", std::vector<uint8_t>(8, 2)),
                                   Bytes(0x0018, 0x605A, L"FL", std::vector<uint8_t>(8, 0))}),
                             1.0);
    EXPECT_EQ(entries->pixelValues.size(), 2u);
    EXPECT_EQ(entries->parameterValues.size(), 2u);
}

TEST(UsRegion, BuildByModality)
{
    CTagArray mr;
    CDicomTag* modality = Text(0x0008, 0x0060, L"CS", "MR");
    mr.AddTag(modality, true);
    CDicomTag* regions = WithItems(Sequence(0x0018, 0x6011), {CalibratedItem(), Item({})});
    mr.AddTag(regions, true);
    UsRegionList list;
    // The list holds one entry beforehand, so an untouched list can be told apart from an emptied
    // one.
    list.push_back(std::make_unique<UsRegion>());
    BuildUsRegions(list, mr);
    EXPECT_EQ(list.size(), 1u) << "another modality leaves the list as it was";

    modality->SetValueBytes(2, "US");
    // With US the list is rebuilt from the sequence. The calibrated item gives a region with maxX1
    // 300, and the empty item gives none.
    BuildUsRegions(list, mr);
    EXPECT_EQ(list.size(), 1u) << "the empty item gets no region";
    EXPECT_EQ(list[0]->maxX1, 300u);

    CTagArray bare;
    CDicomTag* us = Text(0x0008, 0x0060, L"CS", "US");
    bare.AddTag(us, true);
    // US with no region sequence must empty the list.
    BuildUsRegions(list, bare);
    EXPECT_TRUE(list.empty());
    ClearUsRegions(list);
}
