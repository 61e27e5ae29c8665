// FrameView::LoadPrivateAnnotations: the frame's part of the private annotation block of groups
// 3711, 3713 and 3715 (texts, arrows, rulers, angles, regions of interest, polylines and line
// groups). The block comes from outside: every piece is checked, a malformed item is skipped, and
// the pixels that polylines and line groups rasterise to are bounded by the frame's size, as are
// the items, the note text and the ROI pixels a view takes (see below).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/DicomTag.h"
#include "imaging/AnnotationTextMeasure.h"
#include "pixeldata/AnnotationRegionPrimitives.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameView.h"

namespace {

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItemElement = 0xE000;

// Element numbers inside a shape item (group 3713).
constexpr uint16_t kShapeGroup = 0x3713;
constexpr uint16_t kGeometry = 0x0010;
constexpr uint16_t kAuxiliary = 0x0020;
constexpr uint16_t kColour = 0x0030;
constexpr uint16_t kText = 0x0060;

const CDicomTag* FindChild(const CDicomTag* parent, uint16_t group, uint16_t element)
{
    if (!parent) return nullptr;
    for (const auto& child : parent->children)
        if (child && child->group == group && child->element == element) return child.get();
    return nullptr;
}

// The items of a sequence, in order.
std::vector<const CDicomTag*> Items(const CDicomTag* sequence)
{
    std::vector<const CDicomTag*> items;
    if (!sequence) return items;
    for (const auto& child : sequence->children)
        if (child && child->group == kItemGroup && child->element == kItemElement) items.push_back(child.get());
    return items;
}

// The value as little-endian unsigned 16-bit numbers (a trailing odd byte is ignored).
std::vector<int32_t> Values16(const CDicomTag* tag)
{
    std::vector<int32_t> values;
    if (!tag || !tag->value.bytes || tag->value.IsUndefinedLength()) return values;
    const uint32_t count = tag->GetLength() / 2;
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        values.push_back(int32_t(tag->value.bytes[2 * i]) | (int32_t(tag->value.bytes[2 * i + 1]) << 8));
    return values;
}

// The geometry of a shape item when it holds exactly `bytes` bytes (0: any length).
bool Geometry(const CDicomTag* item, uint32_t bytes, std::vector<int32_t>& values)
{
    const CDicomTag* tag = FindChild(item, kShapeGroup, kGeometry);
    if (!tag || tag->value.IsUndefinedLength() || (bytes != 0 && tag->GetLength() != bytes)) return false;
    values = Values16(tag);
    return bytes == 0 || values.size() == bytes / 2;
}

// The auxiliary point: its first 4 bytes; a shorter value makes the item malformed.
bool Auxiliary(const CDicomTag* item, int32_t& x, int32_t& y)
{
    const CDicomTag* tag = FindChild(item, kShapeGroup, kAuxiliary);
    if (!tag || tag->value.IsUndefinedLength() || tag->GetLength() < 4 || !tag->value.bytes) return false;
    const uint8_t* b = tag->value.bytes;
    x = int32_t(b[0]) | (int32_t(b[1]) << 8);
    y = int32_t(b[2]) | (int32_t(b[3]) << 8);
    return true;
}

bool Colour(const CDicomTag* item, AnnotationColour& colour)
{
    const CDicomTag* tag = FindChild(item, kShapeGroup, kColour);
    if (!tag) return false;
    const uint32_t v = uint32_t(tag->GetUInt());
    colour.red = uint8_t(v >> 16);
    colour.green = uint8_t(v >> 8);
    colour.blue = uint8_t(v);
    return true;
}

void StoreColour(AnnotationRegion* region, const AnnotationColour& colour)
{
    region->colour.red = colour.red;
    region->colour.green = colour.green;
    region->colour.blue = colour.blue;
}

// A block comes from outside: a view keeps at most kMaxAnnotationItems of its items, measures at
// most so many bytes of note text, and measures its ROIs over at most four frames' worth of pixels.
// What would pass a bound is skipped (a note is cut to its share), so a hostile block costs a small
// multiple of the frame, not of the block.
constexpr std::size_t kMaxItems = FrameView::kMaxAnnotationItems;
constexpr uint32_t kMaxNoteBytes = 1024;
constexpr uint32_t kNoteBudget = 4096;
constexpr int64_t kRoiFrames = 4;

// Every point inside the frame: rasterising a point far outside would cost memory out of all
// proportion to the item.
bool InsideFrame(const std::vector<int32_t>& values, std::size_t used, int32_t columns, int32_t rows)
{
    for (std::size_t i = 0; i + 1 < used; i += 2)
        if (values[i] >= columns || values[i + 1] >= rows) return false;
    return true;
}

}  // namespace

void FrameView::LoadPrivateAnnotations()
{
    if (!file) return;
    const int32_t columns = file->columns;
    const int32_t rows = file->rows;

    const std::vector<const CDicomTag*> blockItems = Items(file->FindTag(0x3711, 0x0010));
    if (blockItems.empty()) return;
    const CDicomTag* block = blockItems[0];
    const CDicomTag* manufacturer = FindChild(block, 0x0008, 0x0070);
    if (!manufacturer) return;
    const std::wstring maker = manufacturer->GetValueString(L"ISO_IR 100");
    if (maker != L"QUILLMOOR" && maker != L"QUILLMOOR ") return;
    const std::vector<const CDicomTag*> frames = Items(FindChild(block, 0x3713, 0x0010));
    if (frameIndex < 0 || std::size_t(frameIndex) >= frames.size()) return;
    const CDicomTag* frameItem = frames[std::size_t(frameIndex)];
    const CDicomTag* number = FindChild(frameItem, 0x0008, 0x1160);
    if (!number || number->GetInt() != frameIndex) return;

    const std::wstring charset = file->GetSpecificCharacterSet();
    auto shapes = [&](uint16_t element) { return Items(FindChild(frameItem, 0x3715, element)); };
    std::vector<int32_t> v;
    int32_t auxX = 0;
    int32_t auxY = 0;
    AnnotationColour colour{};

    std::size_t kept = 0;
    uint32_t noteBudget = kNoteBudget;
    for (const CDicomTag* item : shapes(0x0010)) {
        if (kept == kMaxItems) break;
        const CDicomTag* text = FindChild(item, kShapeGroup, kText);
        if (!Geometry(item, 4, v) || !Auxiliary(item, auxX, auxY) || !Colour(item, colour) || !text ||
            text->value.IsUndefinedLength())
            continue;
        const uint32_t stored = text->value.bytes ? text->GetLength() : 0;
        if (stored > 0 && noteBudget == 0) continue;
        const uint32_t length = std::min({stored, kMaxNoteBytes, noteBudget});
        noteBudget -= length;
        ++kept;
        std::string bytes;
        if (length) bytes.assign(reinterpret_cast<const char*>(text->value.bytes), length);
        AnnotationRegion* region = AddTextRegion(annotationRegions, bytes.c_str());
        const TextExtent extent = MeasureAnnotationText(*region, charset);
        region->labelRect = {0, 0, extent.cx, extent.cy};
        // A text region keeps no points: the position reaches no field.
        SetRegionPoint(region, 0, {v[0], v[1]});
        region->textOffset[0] = auxX;
        region->textOffset[1] = auxY;
        StoreColour(region, colour);
    }
    for (const CDicomTag* item : shapes(0x0020)) {
        if (kept == kMaxItems) break;
        if (!Geometry(item, 8, v) || !Colour(item, colour)) continue;
        ++kept;
        AnnotationRegion* region = AddLineRegion(annotationRegions, {v[0], v[1]}, {v[2], v[3]});
        LineEndTicks(region, 20);
        StoreColour(region, colour);
    }
    for (const CDicomTag* item : shapes(0x0030)) {
        if (kept == kMaxItems) break;
        if (!Geometry(item, 8, v) && !Geometry(item, 10, v)) continue;
        ++kept;
        AnnotationRegion* region = AddRulerRegion(annotationRegions, {v[0], v[1]}, {v[2], v[3]});
        const TextExtent extent = MeasureAnnotationText(*region, charset);
        LineEndTicks(region, int32_t(extent.cy * 1.2));
        if (v.size() == 5) region->rulerValue = v[4];
    }
    for (const CDicomTag* item : shapes(0x0040)) {
        if (kept == kMaxItems) break;
        if (!Geometry(item, 12, v) || !Auxiliary(item, auxX, auxY)) continue;
        ++kept;
        AnnotationRegion* region = AddAngleRegion(annotationRegions, {v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]});
        const TextExtent extent = MeasureAnnotationText(*region, charset);
        region->labelRect = {0, 0, extent.cx, extent.cy};
        region->textOffset[0] = auxX;
        region->textOffset[1] = auxY;
    }
    int64_t roiBudget = kRoiFrames * int64_t(columns < 0 ? 0 : columns) * int64_t(rows < 0 ? 0 : rows);
    for (const CDicomTag* item : shapes(0x0050)) {
        if (kept == kMaxItems) break;
        if (!Geometry(item, 10, v) || !Auxiliary(item, auxX, auxY)) continue;
        const int64_t cost = RoiWindowOf(v[4] == 1, v[0], v[1], v[2], v[3], columns, rows).Area();
        if (cost > roiBudget) continue;
        roiBudget -= cost;
        ++kept;
        AddRoiMeasurement(v[0], v[1], v[2], v[3], auxX, auxY, v[4] == 1);
    }

    // Polylines and line groups rasterise every pixel they cross: the view keeps at most as many
    // such pixels as its frame has, and an item that would pass that is skipped.
    int64_t budget = int64_t(columns < 0 ? 0 : columns) * int64_t(rows < 0 ? 0 : rows);
    for (const auto* polyline : polylines)
        for (const auto* segment : polyline->segments) budget -= int64_t(segment->points.size());
    for (const auto* group : lineGroups)
        for (const auto* line : group->lines) budget -= int64_t(line->points.size());

    for (const CDicomTag* item : shapes(0x0060)) {
        if (kept == kMaxItems) break;
        if (!Geometry(item, 0, v) || v.size() < 4 || !Auxiliary(item, auxX, auxY)) continue;
        const std::size_t used = v.size() & ~std::size_t(1);
        if (!InsideFrame(v, used, columns, rows)) continue;
        int64_t cost = 0;
        for (std::size_t i = 2; i < used && cost <= budget; i += 2)
            cost += AnnotationLine::RasterPointCount({v[i - 2], v[i - 1]}, {v[i], v[i + 1]});
        if (cost > budget) continue;
        AnnotationPolyline polyline;
        polyline.segments.push_back(new AnnotationLine({v[0], v[1]}, {v[2], v[3]}));
        for (std::size_t i = 4; i < used; i += 2) polyline.AppendPoint({v[i], v[i + 1]});
        polyline.auxX = auxX;
        polyline.auxY = auxY;
        if (AddPolylineCopy(polylines, &polyline)) {
            budget -= cost;
            ++kept;
        }
    }
    for (const CDicomTag* item : shapes(0x0070)) {
        if (kept == kMaxItems) break;
        if (!Geometry(item, 0, v) || v.size() < 4 || !Auxiliary(item, auxX, auxY)) continue;
        const std::size_t used = v.size() & ~std::size_t(3);
        if (!InsideFrame(v, used, columns, rows)) continue;
        int64_t cost = 0;
        for (std::size_t i = 0; i < used && cost <= budget; i += 4)
            cost += AnnotationLine::RasterPointCount({v[i], v[i + 1]}, {v[i + 2], v[i + 3]});
        if (cost > budget) continue;
        AnnotationLineGroup group;
        for (std::size_t i = 0; i < used; i += 4) AddLineToGroup(group, {v[i], v[i + 1]}, {v[i + 2], v[i + 3]});
        OrientLineGroup(group, columns, rows);
        group.auxX = auxX;
        group.auxY = auxY;
        if (CopyLineGroupList(lineGroups, group)) {
            budget -= cost;
            ++kept;
        }
    }
}
