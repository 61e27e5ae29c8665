/*
 * Initialises, frees and updates annotation regions whose font block, points and text live in C
 * allocations released with free. InitRegion gives each region a new id from a shared atomic
 * counter and as many points as its kind needs. SetRegionPoint moves a point and then recomputes
 * what depends on the points: the label angle and end ticks for two-point regions, or the angle
 * text and label size for three-point ones. AngleBetweenLines returns the unsigned angle at a
 * between the rays to b and c.
 */
#include "pixeldata/AnnotationRegionPrimitives.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "imaging/AnnotationTextMeasure.h"

namespace {

// Shared by all regions. Because of the pre-increment, the first id handed out is 1.
std::atomic<int32_t> regionCounter{0};

constexpr double kDegreesPerRadian = 57.29577951308232;
const std::wstring kLabelCharset = L"ISO_IR 100";

// A new font block with the defaults and the given face; null when memory runs out.
AnnotationFont* NewFont(const wchar_t* faceName, double angle)
{
    auto* font = static_cast<AnnotationFont*>(std::calloc(1, sizeof(AnnotationFont)));
    if (!font) return nullptr;
    // Longer face names are cut to the field.
    if (faceName) std::wcsncpy(font->faceName, faceName, 255);
    // wcsncpy adds no terminator when the name fills all 255 characters, so the last slot is set
    // here. calloc has already zeroed the rest.
    font->faceName[255] = L'\0';
    font->size = 12;
    font->angle = angle;
    font->weight = 400;
    return font;
}

void AllocatePoints(AnnotationRegion* region, int32_t count)
{
    region->points = static_cast<PixelPoint*>(std::calloc(std::size_t(count), sizeof(PixelPoint)));
    // When the allocation fails, the count drops to 0 to match the null array.
    region->pointCount = region->points ? count : 0;
}

}  // namespace

AnnotationRegion* InitRegion(AnnotationRegion* region, int32_t kind)
{
    *region = AnnotationRegion{};
    region->colour = {45, 151, 251, 0};
    region->id = ++regionCounter;
    region->kind = kind;
    switch (kind) {
    case AnnotationKind::Line:
        AllocatePoints(region, 2);
        break;
    case AnnotationKind::Ruler:
        AllocatePoints(region, 2);
        region->font = NewFont(L"Verdana", 0.0);
        break;
    case AnnotationKind::Angle:
        AllocatePoints(region, 3);
        region->font = NewFont(L"Verdana", 0.0);
        break;
    default:
        region->font = NewFont(L"Verdana", 0.0);
        break;
    }
    return region;
}

void FreeRegion(AnnotationRegion* region)
{
    if (!region) return;
    std::free(region->font);
    std::free(region->points);
    std::free(region->text);
    *region = AnnotationRegion{};
}

bool LineEndTicks(AnnotationRegion* region, int32_t width)
{
    if (!region || (region->kind != AnnotationKind::Line && region->kind != AnnotationKind::Ruler) ||
        region->pointCount != 2 || !region->points)
        return false;
    const PixelPoint p0 = region->points[0];
    const PixelPoint p1 = region->points[1];
    if (p0 == p1) return false;
    // a is the line's direction with y pointing up, and (m, o) is half the width along the
    // perpendicular. For p0 (0,0), p1 (10,0) and width 20: m 0, o 10, and the corners are (0,-10),
    // (10,-10), (10,10), (0,10).
    const double a = std::atan2(double(p0.y) - p1.y, double(p1.x) - p0.x);
    const double half = width * 0.5;
    const double m = half * std::sin(a);
    const double o = half * std::cos(a);
    auto corner = [](double x, double y) { return PixelPoint{int32_t(std::trunc(x)), int32_t(std::trunc(y))}; };
    region->endMarks[0] = corner(p0.x - m, p0.y - o);
    region->endMarks[1] = corner(p1.x - m, p1.y - o);
    region->endMarks[2] = corner(p1.x + m, p1.y + o);
    region->endMarks[3] = corner(p0.x + m, p0.y + o);
    return true;
}

void SetRegionText(AnnotationRegion* region, const wchar_t* faceName, double angle, AnnotationColour colour)
{
    if (!region) return;
    // The old font block is replaced, so its size and weight return to the defaults of 12 and 400.
    std::free(region->font);
    region->font = NewFont(faceName, angle);
    region->colour = colour;
}

void SetRegionPoint(AnnotationRegion* region, int32_t index, PixelPoint point)
{
    if (!region) return;
    // An index out of range is ignored, but the derived values are still recomputed.
    if (index >= 0 && index < region->pointCount && region->points) region->points[index] = point;
    if (region->font && region->pointCount == 2 && region->points) {
        const PixelPoint p0 = region->points[0];
        const PixelPoint p1 = region->points[1];
        double d = 0.0;
        if (!(p0 == p1)) {
            // The angle is in degrees with y pointing up. From (0,0) to (10,-10) it is 45. From
            // (10,0) to (0,0) it is 180, which the next line turns into 0 by reversing the
            // direction.
            d = std::atan2(double(p0.y) - p1.y, double(p1.x) - p0.x) * kDegreesPerRadian;
            // A label along the line never stands upside down.
            if (d > 90.0 || d < -90.0) d = std::atan2(double(p1.y) - p0.y, double(p0.x) - p1.x) * kDegreesPerRadian;
        }
        region->font->angle = d;
        if (region->kind == AnnotationKind::Line) {
            LineEndTicks(region, 20);
        } else if (region->kind == AnnotationKind::Ruler) {
            const TextExtent extent = MeasureAnnotationText(*region, kLabelCharset);
            // The ruler's ticks are 1.2 times the measured height of its label.
            LineEndTicks(region, int32_t(extent.cy * 1.2));
        }
    } else if (region->pointCount == 3 && region->points) {
        // The angle at point 0 is shown with one decimal, for example "90.0". If strdup fails, the
        // old text stays.
        const double v = AngleBetweenLines(region->points[0], region->points[1], region->points[2]);
        char label[64];
        std::snprintf(label, sizeof label, "%.1lf", v);
        if (char* copy = strdup(label)) {
            std::free(region->text);
            region->text = copy;
        }
        const TextExtent extent = MeasureAnnotationText(*region, kLabelCharset);
        region->labelRect = {0, 0, extent.cx, extent.cy};
    }
}

double AngleBetweenLines(PixelPoint a, PixelPoint b, PixelPoint c)
{
    // A zero-length ray has no direction, so the result is 0.
    if (b == a || c == a) return 0.0;
    const double theta = std::atan2(double(a.y) - b.y, double(b.x) - a.x);
    // a -> c with y pointing up, turned by -theta so that a -> b lies along the x axis.
    const double vx = double(c.x) - a.x;
    const double vy = double(a.y) - c.y;
    const double rx = vx * std::cos(-theta) - vy * std::sin(-theta);
    const double ry = vx * std::sin(-theta) + vy * std::cos(-theta);
    // For a (0,0), b (10,0), c (0,-10): theta is 0 and v is (0,10), giving 90. Results lie between
    // 0 and 180.
    return std::fabs(std::atan2(ry, rx)) * kDegreesPerRadian;
}
