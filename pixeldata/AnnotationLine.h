#pragma once
// Lines of stored annotations with the pixels between their end points, chained into polylines
// or gathered into line groups (oriented towards the image centre, with the angle between two
// lines), and the lists of them a frame view keeps.

#include <cstdint>
#include <vector>

#include "imaging/RegionData.h"

class AnnotationLine {
public:
    // Each coordinate becomes trunc(value x scale + 0.5); then the pixels are rasterised.
    AnnotationLine(PixelPoint start, PixelPoint end, double scaleX = 1.0, double scaleY = 1.0);
    // Copies the end points and the pixels (rasterised again when the other has none).
    AnnotationLine(const AnnotationLine& other);
    AnnotationLine& operator=(const AnnotationLine&) = delete;

    // No pixels, every end coordinate -1.
    void Reset();
    // The pixels from start to end, both included; none when an end coordinate is -1.
    void Rasterize();

    // How many pixels Rasterize gives for these end points, without making them.
    static int64_t RasterPointCount(PixelPoint start, PixelPoint end);

    int32_t startX = -1;
    int32_t startY = -1;
    int32_t endX = -1;
    int32_t endY = -1;
    std::vector<PixelPoint> points;
};

class AnnotationPolyline {
public:
    AnnotationPolyline() = default;
    // A connected copy of other (empty for null): its first segment, then lines from each last end
    // point to the other's next end point.
    explicit AnnotationPolyline(const AnnotationPolyline* other);
    AnnotationPolyline(const AnnotationPolyline&) = delete;
    AnnotationPolyline& operator=(const AnnotationPolyline&) = delete;
    ~AnnotationPolyline();

    void Clear();
    // A new segment from the last end point to p; false without a first segment.
    bool AppendPoint(PixelPoint p);

    std::vector<AnnotationLine*> segments;  // owned
    int32_t auxX = 0;
    int32_t auxY = 0;
};

struct AnnotationLineGroup {
    AnnotationLineGroup() = default;
    AnnotationLineGroup(const AnnotationLineGroup&) = delete;
    AnnotationLineGroup& operator=(const AnnotationLineGroup&) = delete;
    ~AnnotationLineGroup();

    std::vector<AnnotationLine*> lines;  // owned
    int32_t auxX = 0;
    int32_t auxY = 0;
    bool hasAngle = false;
    double angle = 0.0;
};

using PolylineList = std::vector<AnnotationPolyline*>;
using LineGroupList = std::vector<AnnotationLineGroup*>;

// Appends a copy of the polyline; false for null or when the copy lost segments.
bool AddPolylineCopy(PolylineList& list, const AnnotationPolyline* polyline);
void ClearPolylineList(PolylineList& list);
void FreePolylineList(PolylineList& list);

void ClearLineGroup(AnnotationLineGroup& group);
// A line from the one of p and q nearer to the origin (q on a tie) to the other; true.
bool AddLineToGroup(AnnotationLineGroup& group, PixelPoint p, PixelPoint q);
// Turns every line to start at its end nearer to the image centre; two lines get their angle.
void OrientLineGroup(AnnotationLineGroup& group, int32_t width, int32_t height);
// Appends a copy of the group; false when the copy lost lines.
bool CopyLineGroupList(LineGroupList& list, const AnnotationLineGroup& group);
void ClearLineGroupList(LineGroupList& list);
void FreeLineGroupList(LineGroupList& list);
