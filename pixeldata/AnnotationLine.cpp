/*
 * Builds annotation lines from two end points and rasterises the pixels between them. Lines are
 * chained into polylines or gathered into line groups, and the lists of heap-allocated polylines
 * and groups are managed here too. Polylines and groups own their lines through raw pointers and
 * delete them when cleared or destroyed; the list helpers own their elements the same way. Copies
 * are checked by comparing counts: a copy that lost a segment, line or pixel is deleted and the
 * add reports false.
 */
#include "pixeldata/AnnotationLine.h"

#include <cmath>
#include <cstdlib>

#include "pixeldata/AnnotationRegionPrimitives.h"

namespace {

int32_t Scaled(int32_t value, double scale)
{
    // Rounds half up for positive products: 2 × 1.25 + 0.5 = 3.0 gives 3. For negative products
    // trunc rounds towards zero, so -1.6 + 0.5 = -1.1 gives -1.
    return int32_t(std::trunc(double(value) * scale + 0.5));
}

// trunc(float(step) / float(span) x float(other) + 0.5): quotient and product in single
// precision, the half added in double.
int32_t RasterOffset(int64_t step, int64_t span, int64_t other)
{
    // Step 1 of span 3 with other 2: 1/3 × 2 ≈ 0.667, and adding 0.5 truncates to 1.
    const float part = float(step) / float(span) * float(other);
    return int32_t(std::trunc(double(part) + 0.5));
}

int32_t Clamp(int64_t v, int32_t a, int32_t b)
{
    // Lines run in either direction, so the bounds may arrive in either order. The result stays
    // between the two end coordinates.
    const int32_t lo = a < b ? a : b;
    const int32_t hi = a < b ? b : a;
    return int32_t(v < lo ? lo : v > hi ? hi : v);
}

double DistanceFromOrigin(PixelPoint p)
{
    return std::sqrt(double(p.x) * p.x + double(p.y) * p.y);
}

double DistanceSquared(int32_t x, int32_t y, int32_t cx, int32_t cy)
{
    const double dx = double(x) - cx;
    const double dy = double(y) - cy;
    return dx * dx + dy * dy;
}

}  // namespace

AnnotationLine::AnnotationLine(PixelPoint start, PixelPoint end, double scaleX, double scaleY)
    : startX(Scaled(start.x, scaleX)), startY(Scaled(start.y, scaleY)), endX(Scaled(end.x, scaleX)),
      endY(Scaled(end.y, scaleY))
{
    Rasterize();
}

AnnotationLine::AnnotationLine(const AnnotationLine& other)
    : startX(other.startX), startY(other.startY), endX(other.endX), endY(other.endY)
{
    // An empty source is rasterised again from its end points, which still gives no pixels when an
    // end is -1.
    if (!other.points.empty())
        points = other.points;
    else
        Rasterize();
}

void AnnotationLine::Reset()
{
    points.clear();
    points.shrink_to_fit();
    startX = startY = endX = endY = -1;
}

int64_t AnnotationLine::RasterPointCount(PixelPoint start, PixelPoint end)
{
    // -1 marks an unset end. From (0,0) to (5,2): dx 5, dy 2, so 6 pixels. From (0,0) to (1,1): 1
    // pixel.
    if (start.x == -1 || start.y == -1 || end.x == -1 || end.y == -1) return 0;
    const int64_t dx = std::llabs(int64_t(end.x) - start.x);
    const int64_t dy = std::llabs(int64_t(end.y) - start.y);
    if (dx <= 1 && dy <= 1) return 1;
    return (dy < dx ? dx : dy) + 1;
}

void AnnotationLine::Rasterize()
{
    points.clear();
    if (startX == -1 || startY == -1 || endX == -1 || endY == -1) return;
    points.reserve(std::size_t(RasterPointCount({startX, startY}, {endX, endY})));
    points.push_back({startX, startY});
    const int64_t dx = int64_t(endX) - startX;
    const int64_t dy = int64_t(endY) - startY;
    const int64_t adx = std::llabs(dx);
    const int64_t ady = std::llabs(dy);
    // Ends at most one pixel apart give only the start pixel, matching RasterPointCount's 1. The
    // end is not added in that case.
    if (adx <= 1 && ady <= 1) return;
    // The longer axis steps one pixel at a time and the other axis is interpolated, so the pixels
    // have no gaps. When both lengths are equal, the steps go along y.
    if (ady < adx) {
        const int64_t step = dx > 0 ? 1 : -1;
        for (int64_t x = int64_t(startX) + step; x != endX; x += step) {
            // From (0,0) to (5,2): offsets for x = 1 to 4 are trunc(0.9), trunc(1.3), trunc(1.7)
            // and trunc(2.1), giving (1,0), (2,1), (3,1), (4,2), and then (5,2).
            const int32_t offset = RasterOffset(std::llabs(x - startX), adx, ady);
            const int64_t y = endY > startY ? int64_t(startY) + offset : int64_t(startY) - offset;
            points.push_back({int32_t(x), Clamp(y, startY, endY)});
        }
    } else {
        const int64_t step = dy > 0 ? 1 : -1;
        for (int64_t y = int64_t(startY) + step; y != endY; y += step) {
            const int32_t offset = RasterOffset(std::llabs(y - startY), ady, adx);
            const int64_t x = endX > startX ? int64_t(startX) + offset : int64_t(startX) - offset;
            points.push_back({Clamp(x, startX, endX), int32_t(y)});
        }
    }
    // The end pixel is taken as stored, not computed, so the last pixel is the end point itself.
    points.push_back({endX, endY});
}

AnnotationPolyline::AnnotationPolyline(const AnnotationPolyline* other)
{
    if (!other) return;
    bool first = true;
    for (const AnnotationLine* segment : other->segments) {
        if (!segment) continue;
        if (first) {
            first = false;
            auto* copy = new AnnotationLine(*segment);
            // The first segment is kept only if its copy has the same pixel count. Clear empties
            // this polyline before that segment goes in.
            if (!copy->points.empty() && copy->points.size() == segment->points.size()) {
                Clear();
                segments.push_back(copy);
            } else {
                delete copy;
            }
        } else if (!segments.empty()) {
            const AnnotationLine* last = segments.back();
            segments.push_back(new AnnotationLine({last->endX, last->endY}, {segment->endX, segment->endY}));
        }
    }
    auxX = other->auxX;
    auxY = other->auxY;
}

AnnotationPolyline::~AnnotationPolyline()
{
    Clear();
}

void AnnotationPolyline::Clear()
{
    for (AnnotationLine* segment : segments) delete segment;
    segments.clear();
    auxX = auxY = 0;
}

bool AnnotationPolyline::AppendPoint(PixelPoint p)
{
    if (segments.empty()) return false;
    const AnnotationLine* last = segments.back();
    // The new segment is rasterised at scale 1 from the stored end point, which was already
    // scaled.
    segments.push_back(new AnnotationLine({last->endX, last->endY}, p));
    return true;
}

bool AddPolylineCopy(PolylineList& list, const AnnotationPolyline* polyline)
{
    if (!polyline) return false;
    auto* copy = new AnnotationPolyline(polyline);
    // The copy skips null source segments, so a source containing them also fails this check.
    if (copy->segments.size() != polyline->segments.size()) {
        delete copy;
        return false;
    }
    list.push_back(copy);
    return true;
}

void ClearPolylineList(PolylineList& list)
{
    for (AnnotationPolyline* polyline : list) delete polyline;
    list.clear();
}

void FreePolylineList(PolylineList& list)
{
    ClearPolylineList(list);
    list.shrink_to_fit();
}

AnnotationLineGroup::~AnnotationLineGroup()
{
    ClearLineGroup(*this);
}

void ClearLineGroup(AnnotationLineGroup& group)
{
    for (AnnotationLine* line : group.lines) delete line;
    group.lines.clear();
    group.auxX = group.auxY = 0;
    group.hasAngle = false;
    group.angle = 0.0;
}

bool AddLineToGroup(AnnotationLineGroup& group, PixelPoint p, PixelPoint q)
{
    // Measured from (0,0): p (3,4) lies at 5 and q (6,8) at 10, so the line runs from p to q. On
    // equal distances the line starts at q.
    if (DistanceFromOrigin(q) > DistanceFromOrigin(p))
        group.lines.push_back(new AnnotationLine(p, q));
    else
        group.lines.push_back(new AnnotationLine(q, p));
    return true;
}

void OrientLineGroup(AnnotationLineGroup& group, int32_t width, int32_t height)
{
    // The centre uses integer division: a 7 × 5 image gives (3, 2).
    const int32_t cx = width / 2;
    const int32_t cy = height / 2;
    for (AnnotationLine* line : group.lines) {
        if (!line) continue;
        // Squared distances sort the same way as distances. A line is swapped only when its start
        // is strictly farther from the centre, and its pixels are then rasterised again for the
        // new direction.
        if (DistanceSquared(line->startX, line->startY, cx, cy) > DistanceSquared(line->endX, line->endY, cx, cy)) {
            std::swap(line->startX, line->endX);
            std::swap(line->startY, line->endY);
            line->Rasterize();
        }
    }
    group.angle = 0.0;
    group.hasAngle = false;
    if (group.lines.size() == 2 && group.lines[0] && group.lines[1]) {
        const AnnotationLine& a = *group.lines[0];
        const AnnotationLine& b = *group.lines[1];
        // b's direction is moved to start at a's start, so the angle measured is between the two
        // directions wherever b lies. For a (0,0)-(10,0) and b (5,5)-(5,15), shifted is (0,10) and
        // the angle is 90.
        const PixelPoint shifted{int32_t(int64_t(a.startX) + b.endX - b.startX),
                                 int32_t(int64_t(a.startY) + b.endY - b.startY)};
        group.angle = AngleBetweenLines({a.startX, a.startY}, {a.endX, a.endY}, shifted);
        group.hasAngle = true;
    }
}

bool CopyLineGroupList(LineGroupList& list, const AnnotationLineGroup& group)
{
    auto* copy = new AnnotationLineGroup();
    for (const AnnotationLine* line : group.lines) {
        if (!line) continue;
        auto* lineCopy = new AnnotationLine(*line);
        if (!lineCopy->points.empty() && lineCopy->points.size() == line->points.size())
            copy->lines.push_back(lineCopy);
        else
            delete lineCopy;
    }
    copy->auxX = group.auxX;
    copy->auxY = group.auxY;
    copy->hasAngle = group.hasAngle;
    copy->angle = group.angle;
    // A null source line also makes the counts differ, so the whole copy is dropped.
    if (copy->lines.size() != group.lines.size()) {
        delete copy;
        return false;
    }
    list.push_back(copy);
    return true;
}

void ClearLineGroupList(LineGroupList& list)
{
    for (AnnotationLineGroup* group : list) delete group;
    list.clear();
}

void FreeLineGroupList(LineGroupList& list)
{
    ClearLineGroupList(list);
    // Unlike ClearLineGroupList, this also asks the vector to give back its storage.
    list.shrink_to_fit();
}
