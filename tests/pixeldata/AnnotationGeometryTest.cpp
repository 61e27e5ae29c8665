// Annotation regions (ids, end marks, label angles and texts, angles between lines) and the
// geometry built on them: rasterised lines, polylines, line groups and region lists.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pixeldata/AnnotationLine.h"
#include "pixeldata/AnnotationRegionPrimitives.h"
#include "pixeldata/RegionList.h"

namespace {

// Ties InitRegion to construction and FreeRegion to destruction, so each region a test builds is
// released when it leaves scope.
struct Region {
    Region(int32_t kind) { InitRegion(&r, kind); }
    ~Region() { FreeRegion(&r); }
    AnnotationRegion r;
};

// Gathers the four end-mark corners into one vector so a whole set can be compared in one
// expectation.
std::vector<PixelPoint> Marks(const AnnotationRegion& r)
{
    return {r.endMarks[0], r.endMarks[1], r.endMarks[2], r.endMarks[3]};
}

using Points = std::vector<PixelPoint>;

TEST(AnnotationRegion, InitAndFree)
{
    Region a(AnnotationKind::Ruler);
    Region b(AnnotationKind::Line);
    // Each InitRegion takes the next id from a running counter that starts at 1 or above, so
    // consecutive regions differ by one.
    EXPECT_EQ(b.r.id, a.r.id + 1);
    EXPECT_GE(a.r.id, 1);
    EXPECT_EQ(a.r.pointCount, 2);
    // A ruler gets a default font (Verdana, size 12, weight 400) and a default colour. A plain
    // line gets no font at all.
    ASSERT_NE(a.r.font, nullptr);
    EXPECT_EQ(std::wstring(a.r.font->faceName), L"Verdana");
    EXPECT_EQ(a.r.font->size, 12);
    EXPECT_EQ(a.r.font->weight, 400);
    EXPECT_EQ(b.r.font, nullptr);
    EXPECT_EQ(a.r.colour.red, 45);
    EXPECT_EQ(a.r.colour.green, 151);
    EXPECT_EQ(a.r.colour.blue, 251);
    Region angle(AnnotationKind::Angle);
    EXPECT_EQ(angle.r.pointCount, 3);
    Region text(AnnotationKind::Text);
    EXPECT_EQ(text.r.pointCount, 0);
    EXPECT_NE(text.r.font, nullptr);
    // FreeRegion resets the id, kind, font and colour to zero or null.
    FreeRegion(&a.r);
    EXPECT_EQ(a.r.id, 0);
    EXPECT_EQ(a.r.kind, 0);
    EXPECT_EQ(a.r.font, nullptr);
    EXPECT_EQ(a.r.colour.blue, 0);
}

TEST(AnnotationRegion, EndMarksAndLabelAngle)
{
    // Ruler (0, 0) -> (100, 0), marks of width 12.
    Region ruler(AnnotationKind::Ruler);
    SetRegionPoint(&ruler.r, 0, {0, 0});
    SetRegionPoint(&ruler.r, 1, {100, 0});
    EXPECT_EQ(ruler.r.font->angle, 0.0);
    ASSERT_TRUE(LineEndTicks(&ruler.r, 12));
    // Each mark lies half the width (6) to either side of the line at each end. The order is start
    // and end on one side, then end and start on the other.
    EXPECT_EQ(Marks(ruler.r), (Points{{0, -6}, {100, -6}, {100, 6}, {0, 6}}));

    // Vertical (10, 10) -> (10, 50): label angle -90, marks of width 20.
    Region vertical(AnnotationKind::Ruler);
    SetRegionPoint(&vertical.r, 0, {10, 10});
    SetRegionPoint(&vertical.r, 1, {10, 50});
    // The label angle treats y as growing downwards, so a line that runs down the image reads as
    // -90 degrees.
    EXPECT_DOUBLE_EQ(vertical.r.font->angle, -90.0);
    ASSERT_TRUE(LineEndTicks(&vertical.r, 20));
    // For a vertical line the offset runs along x, so (10,10)->(10,50) with width 20 puts the
    // marks at x = 20 and x = 0.
    EXPECT_EQ(Marks(vertical.r), (Points{{20, 10}, {20, 50}, {0, 50}, {0, 10}}));

    // Pointing left: 180 degrees is read the other way, 0; down-left the same way round.
    Region left(AnnotationKind::Ruler);
    SetRegionPoint(&left.r, 0, {100, 0});
    SetRegionPoint(&left.r, 1, {0, 0});
    // A leftward line would read 180 degrees and is turned round to 0. Down-left,
    // (100,0)->(0,100), would be -135 and is turned by 180 to 45.
    EXPECT_DOUBLE_EQ(left.r.font->angle, 0.0);
    SetRegionPoint(&left.r, 1, {0, 100});
    EXPECT_DOUBLE_EQ(left.r.font->angle, 45.0);

    // An index outside the points moves nothing but recomputes the marks.
    const PixelPoint before[2] = {left.r.points[0], left.r.points[1]};
    left.r.endMarks[0] = {-999, -999};
    // Index 5 is beyond both points: no point moves, but the marks are rebuilt, which overwrites
    // the -999 sentinel.
    SetRegionPoint(&left.r, 5, {7, 7});
    EXPECT_EQ(left.r.points[0], before[0]);
    EXPECT_EQ(left.r.points[1], before[1]);
    EXPECT_NE(left.r.endMarks[0], (PixelPoint{-999, -999}));

    // A line has no font: moving its points leaves the marks to LineEndTicks.
    Region line(AnnotationKind::Line);
    // With no font, SetRegionPoint leaves the marks at zero until LineEndTicks is called. Width 20
    // on (0,0)->(0,40) then gives x = +10 and -10.
    SetRegionPoint(&line.r, 1, {0, 40});
    EXPECT_EQ(line.r.points[1], (PixelPoint{0, 40}));
    EXPECT_EQ(Marks(line.r), (Points{{0, 0}, {0, 0}, {0, 0}, {0, 0}}));
    ASSERT_TRUE(LineEndTicks(&line.r, 20));
    EXPECT_EQ(Marks(line.r), (Points{{10, 0}, {10, 40}, {-10, 40}, {-10, 0}}));

    // Refusals leave the marks unchanged.
    Region same(AnnotationKind::Ruler);
    same.r.endMarks[2] = {3, 4};
    // A zero-length line has no direction, so LineEndTicks refuses it. An angle region is refused
    // too, and neither call touches the marks.
    EXPECT_FALSE(LineEndTicks(&same.r, 10));  // both points (0, 0)
    Region angle(AnnotationKind::Angle);
    EXPECT_FALSE(LineEndTicks(&angle.r, 10));
    EXPECT_EQ(same.r.endMarks[2], (PixelPoint{3, 4}));
}

TEST(AnnotationRegion, AnglesAndLabels)
{
    struct Case {
        PixelPoint a, b, c;
        double degrees;
    };
    // The first point is the vertex. The result is unsigned in 0..180, so (10,-10) gives 45 just
    // like (10,10). A zero-length arm gives 0.
    const Case cases[] = {
        {{0, 0}, {10, 0}, {0, 10}, 90.0},  {{0, 0}, {10, 0}, {10, 10}, 45.0}, {{0, 0}, {10, 0}, {-10, 0}, 180.0},
        {{0, 0}, {0, 0}, {5, 5}, 0.0},     {{0, 0}, {5, 5}, {0, 0}, 0.0},     {{5, 5}, {5, 0}, {10, 5}, 90.0},
        {{0, 0}, {10, 0}, {10, -10}, 45.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AngleBetweenLines(c.a, c.b, c.c), c.degrees, 1e-9) << c.c.x << "," << c.c.y;

    Region angle(AnnotationKind::Angle);
    // Point 0 stays at (0,0) as the vertex. Arms to (10,0) and (10,10) give 45, and the label text
    // is formatted with one decimal.
    SetRegionPoint(&angle.r, 1, {10, 0});
    SetRegionPoint(&angle.r, 2, {10, 10});
    ASSERT_NE(angle.r.text, nullptr);
    EXPECT_STREQ(angle.r.text, "45.0");
    EXPECT_EQ(angle.r.labelRect.left, 0);
    EXPECT_EQ(angle.r.labelRect.top, 0);
    // A region of no width labels in the smallest size, one of 1000 px in a larger one.
    const AnnotationRect smallest = angle.r.labelRect;
    EXPECT_GT(smallest.right, 0);
    // The label size grows with referenceWidth: 0 gives the smallest rectangle, and 1000 gives a
    // wider and taller one once the text is recomputed.
    angle.r.referenceWidth = 1000;
    SetRegionPoint(&angle.r, 2, {0, 10});
    EXPECT_STREQ(angle.r.text, "90.0");
    EXPECT_GT(angle.r.labelRect.right, smallest.right);
    EXPECT_GT(angle.r.labelRect.bottom, smallest.bottom);

    // A new font keeps the text and takes the colour.
    SetRegionText(&angle.r, L"DejaVu Serif", 30.0, {1, 2, 3, 4});
    EXPECT_STREQ(angle.r.text, "90.0");
    EXPECT_EQ(std::wstring(angle.r.font->faceName), L"DejaVu Serif");
    EXPECT_EQ(angle.r.font->angle, 30.0);
    EXPECT_EQ(angle.r.font->size, 12);
    EXPECT_EQ(angle.r.colour.red, 1);
    EXPECT_EQ(angle.r.colour.extra, 4);
    const std::wstring longName(400, L'x');
    // A face name longer than 255 characters is cut to 255.
    SetRegionText(&angle.r, longName.c_str(), 0.0, {});
    EXPECT_EQ(std::wstring(angle.r.font->faceName).size(), 255u);
}

Points LinePoints(PixelPoint a, PixelPoint b)
{
    return AnnotationLine(a, b).points;
}

TEST(AnnotationLine, Rasterize)
{
    // One point per step along the longer axis, with y = 0.3x rounded (x = 5 gives 1.5, which
    // becomes 2). The end point is included here.
    EXPECT_EQ(LinePoints({0, 0}, {10, 3}),
              (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 3}, {10, 3}}));
    // A single diagonal step yields only its start point, while the longer diagonal from (4,0) to
    // (0,4) yields all five points.
    EXPECT_EQ(LinePoints({5, 5}, {6, 6}), (Points{{5, 5}}));
    EXPECT_EQ(LinePoints({5, 5}, {5, 5}), (Points{{5, 5}}));
    EXPECT_EQ(LinePoints({3, 8}, {3, 2}), (Points{{3, 8}, {3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}}));
    EXPECT_EQ(LinePoints({4, 0}, {0, 4}), (Points{{4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4}}));
    EXPECT_EQ(LinePoints({10, 3}, {0, 0}).size(), 11u);
    EXPECT_EQ(AnnotationLine::RasterPointCount({0, 0}, {10, 3}), 11);
    EXPECT_EQ(AnnotationLine::RasterPointCount({0, 0}, {1, 1}), 1);
    EXPECT_EQ(AnnotationLine::RasterPointCount({3, 8}, {3, 2}), 7);

    AnnotationLine scaled({-3, 4}, {2, 2});
    EXPECT_EQ(scaled.startX, -2);  // trunc(-2.5)
    // The extra arguments scale x and y separately: startX = 1 * 2.0 = 2 and endY = 3 * 3.0 = 9.
    AnnotationLine doubled({1, 1}, {2, 3}, 2.0, 3.0);
    EXPECT_EQ(doubled.startX, 2);
    EXPECT_EQ(doubled.endY, 9);

    AnnotationLine copy(scaled);
    EXPECT_EQ(copy.points, scaled.points);
    // Reset empties the points and sets the ends to -1, so a later Rasterize produces no points.
    copy.Reset();
    EXPECT_TRUE(copy.points.empty());
    EXPECT_EQ(copy.endX, -1);
    copy.Rasterize();
    EXPECT_TRUE(copy.points.empty());
}

TEST(AnnotationLine, PolylinesAndGroups)
{
    AnnotationPolyline chain;
    // AppendPoint needs a last segment to continue from. On an empty chain it fails; otherwise it
    // adds a segment from the last end (10,0) to the new point.
    EXPECT_FALSE(chain.AppendPoint({1, 1}));
    chain.segments.push_back(new AnnotationLine({0, 0}, {10, 0}));
    EXPECT_TRUE(chain.AppendPoint({10, 10}));
    EXPECT_EQ(chain.segments[1]->startX, 10);
    EXPECT_EQ(chain.segments[1]->endY, 10);

    // A chain whose second segment starts elsewhere is copied as a connected chain.
    AnnotationPolyline broken;
    broken.segments.push_back(new AnnotationLine({0, 0}, {10, 0}));
    broken.segments.push_back(new AnnotationLine({50, 50}, {20, 5}));
    broken.auxX = 7;
    PolylineList polylines;
    // The copy joins each segment to the previous end: the second segment starts at (10,0), keeps
    // its own end (20,5), and auxX carries over. A null source is refused.
    ASSERT_TRUE(AddPolylineCopy(polylines, &broken));
    ASSERT_EQ(polylines[0]->segments.size(), 2u);
    EXPECT_EQ(polylines[0]->segments[1]->startX, 10);
    EXPECT_EQ(polylines[0]->segments[1]->startY, 0);
    EXPECT_EQ(polylines[0]->segments[1]->endX, 20);
    EXPECT_EQ(polylines[0]->auxX, 7);
    EXPECT_FALSE(AddPolylineCopy(polylines, nullptr));
    AnnotationPolyline empty(nullptr);
    EXPECT_TRUE(empty.segments.empty());
    FreePolylineList(polylines);
    EXPECT_TRUE(polylines.empty());

    // Lines start at the end nearer the origin (the second point on a tie).
    AnnotationLineGroup group;
    // Both ends lie 100 from the origin, so the tie goes to the second point, (0,100), as the
    // start.
    AddLineToGroup(group, {100, 0}, {0, 100});
    EXPECT_EQ(group.lines[0]->startX, 0);
    EXPECT_EQ(group.lines[0]->startY, 100);
    EXPECT_EQ(group.lines[0]->endX, 100);
    ClearLineGroup(group);
    AddLineToGroup(group, {0, 0}, {200, 200});
    // Oriented towards the centre of 512 x 512: the start becomes (200, 200).
    OrientLineGroup(group, 512, 512);
    EXPECT_EQ(group.lines[0]->startX, 200);
    EXPECT_EQ(group.lines[0]->endX, 0);
    EXPECT_EQ(group.lines[0]->points.front(), (PixelPoint{200, 200}));
    EXPECT_FALSE(group.hasAngle);

    // Two lines get the angle between them, three none.
    AddLineToGroup(group, {256, 256}, {256, 400});
    // The first line runs from (200,200) towards the origin, direction (-1,-1). The second starts
    // at the centre, direction (0,1). The cosine is -1/sqrt 2, which gives 135 degrees.
    OrientLineGroup(group, 512, 512);
    EXPECT_TRUE(group.hasAngle);
    EXPECT_NEAR(group.angle, 135.0, 1e-9);
    LineGroupList groups;
    // CopyLineGroupList makes its own copy of the group, including the angle flag, each line and
    // its rasterised points.
    ASSERT_TRUE(CopyLineGroupList(groups, group));
    EXPECT_TRUE(groups[0]->hasAngle);
    EXPECT_EQ(groups[0]->lines.size(), 2u);
    EXPECT_EQ(groups[0]->lines[1]->points, group.lines[1]->points);
    AddLineToGroup(group, {1, 1}, {2, 9});
    OrientLineGroup(group, 512, 512);
    // A third line clears hasAngle and resets the angle to 0.
    EXPECT_FALSE(group.hasAngle);
    EXPECT_EQ(group.angle, 0.0);
    ClearLineGroupList(groups);
    EXPECT_TRUE(groups.empty());
}

TEST(RegionList, AddAndResize)
{
    RegionList list;
    SetRegionListSize(list, 512, 512);
    // A text region is green, its rectangle spans the list width, and it has no points. A null
    // text stays null.
    AnnotationRegion* text = AddTextRegion(list, "note");
    EXPECT_STREQ(text->text, "note");
    EXPECT_EQ(text->kind, AnnotationKind::Text);
    EXPECT_EQ(text->colour.red, 0);
    EXPECT_EQ(text->colour.green, 255);
    EXPECT_EQ(text->colour.blue, 0);
    EXPECT_EQ(text->rect.right, 512);
    EXPECT_EQ(text->pointCount, 0);
    EXPECT_EQ(AddTextRegion(list, nullptr)->text, nullptr);

    struct Ruler {
        PixelPoint a, b;
        const char* label;
    };
    // Each ruler label is the distance plus one, with two decimals: 9 gives 10.00, the 3-4-5
    // triangle gives 6.00, a single point gives 1.00 and 99 gives 100.00.
    for (const Ruler& r : {Ruler{{0, 0}, {9, 0}, "10.00"}, Ruler{{0, 0}, {3, 4}, "6.00"},
                           Ruler{{5, 5}, {5, 5}, "1.00"}, Ruler{{0, 0}, {0, 99}, "100.00"}})
        EXPECT_STREQ(AddRulerRegion(list, r.a, r.b)->text, r.label);

    AnnotationRegion* line = AddLineRegion(list, {1, 2}, {3, 4});
    EXPECT_EQ(line->points[1], (PixelPoint{3, 4}));
    AnnotationRegion* angle = AddAngleRegion(list, {0, 0}, {10, 0}, {10, 10});
    EXPECT_STREQ(angle->text, "45.0");
    EXPECT_EQ(angle->rect.bottom, 512);
    // Two text regions, four rulers, one line and one angle make 8.
    ASSERT_EQ(list.regions.size(), 8u);

    // Growing keeps the regions and gives them the new size; shrinking either way empties the list.
    SetRegionListSize(list, 1024, 1024);
    ASSERT_EQ(list.regions.size(), 8u);
    EXPECT_EQ(list.regions[3]->rect.right, 1024);
    EXPECT_EQ(list.regions[3]->rect.left, 0);
    SetRegionListSize(list, 1024, 512);
    EXPECT_TRUE(list.regions.empty());
    AddTextRegion(list, "x");
    SetRegionListSize(list, 256, 512);
    EXPECT_TRUE(list.regions.empty());
    EXPECT_EQ(list.width, 256u);
}

}  // namespace
