/*
 * Reads the ultrasound region items of the (0018,6011) sequence into UsRegion objects and rescales
 * their coordinates for a non-square pixel aspect ratio. BuildUsRegions checks the modality and
 * hands the sequence and the data set's ratio to FillUsRegions. That makes one region per
 * non-empty item and lets Parse read the item's group 0018 children. Parse fills the scalars,
 * takes the tables by counts read earlier in the item, and rescales last.
 */
#include "dataset/UsRegion.h"

#include "dataset/TagArray.h"

#include <cmath>
#include <cstring>

namespace {

// Rounds a corrected coordinate (value + 0.5, truncated toward zero) and keeps
// it inside the field's range, so absurd values cannot overflow.
double Scaled(double value, double r, bool divide)
{
    // Adding 0.5 before truncating rounds positive results half up, so 10 × 2.25 = 22.5 becomes
    // 23. A negative result such as -3.7 becomes trunc(-3.2) = -3.
    return std::trunc((divide ? value / r : value * r) + 0.5);
}

uint32_t ScaledUnsigned(uint32_t value, double r, bool divide)
{
    const double v = Scaled(static_cast<double>(value), r, divide);
    // The negated test catches NaN as well as negatives, and both give 0. Results at or above
    // 2^32-1 saturate before the cast.
    if (!(v >= 0.0))
        return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

int32_t ScaledSigned(int32_t value, double r, bool divide)
{
    const double v = Scaled(static_cast<double>(value), r, divide);
    // NaN gives 0 and both ends saturate, so the cast only sees values inside int32_t.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Copies the value bytes into array when they hold exactly count entries.
template <typename T>
void TakeArray(const CDicomTag* tag, uint32_t count, std::vector<T>& array)
{
    const uint64_t expected = static_cast<uint64_t>(count) * sizeof(T);
    const uint64_t length = tag->GetLength();
    // The array is left as it was when count is 0, when no bytes are held, or when the length is
    // not count times the entry size. For example, 3 entries of 4 bytes need exactly 12 bytes. A
    // table read before its count element is therefore not taken.
    if (count == 0 || length != expected || tag->value.bytes == nullptr)
        return;
    std::vector<T> values(count);
    std::memcpy(values.data(), tag->value.bytes, expected);
    array.swap(values);
}

} // namespace

UsRegion::~UsRegion()
{
    // FillUsRegions sets sourceItem back to null, so its regions never delete an item here.
    if (ownsItem)
        delete sourceItem;
}

void UsRegion::Parse()
{
    if (sourceItem == nullptr)
        return;
    for (const auto& ptr : sourceItem->children) {
        const CDicomTag* tag = ptr.get();
        if (tag == nullptr || tag->group != 0x0018)
            continue;
        switch (tag->element) {
        case 0x6018: minX0 = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x601A: minY0 = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x601C: maxX1 = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x601E: maxY1 = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x6020: referencePixelX0 = tag->GetInt(); break;
        case 0x6022: referencePixelY0 = tag->GetInt(); break;
        case 0x6024: physicalUnitsX = static_cast<uint16_t>(tag->GetInt()); break;
        case 0x6026: physicalUnitsY = static_cast<uint16_t>(tag->GetInt()); break;
        case 0x6028: referencePhysicalX = tag->GetDouble(); break;
        case 0x602A: referencePhysicalY = tag->GetDouble(); break;
        case 0x602C: physicalDeltaX = tag->GetDouble(); break;
        case 0x602E: physicalDeltaY = tag->GetDouble(); break;
        case 0x6012: spatialFormat = static_cast<uint16_t>(tag->GetInt()); break;
        case 0x6014: dataType = static_cast<uint16_t>(tag->GetInt()); break;
        case 0x6016: regionFlags = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x6030: transducerFrequency = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x6032: pulseRepetitionFrequency = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x6034: dopplerCorrectionAngle = tag->GetDouble(); break;
        case 0x6036: steeringAngle = tag->GetDouble(); break;
        case 0x6039: dopplerSampleX = tag->GetInt(); break;
        case 0x603B: dopplerSampleY = tag->GetInt(); break;
        case 0x603D: tmLineX0 = tag->GetInt(); break;
        case 0x603F: tmLineY0 = tag->GetInt(); break;
        case 0x6041: tmLineX1 = tag->GetInt(); break;
        case 0x6043: tmLineY1 = tag->GetInt(); break;
        case 0x6044: pixelComponentOrganization = static_cast<uint16_t>(tag->GetInt()); break;
        case 0x6046: pixelComponentMask = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x6048: pixelComponentRangeStart = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x604A: pixelComponentRangeStop = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x604C: pixelComponentPhysicalUnits = static_cast<uint16_t>(tag->GetInt()); break;
        case 0x604E: pixelComponentDataType = static_cast<uint16_t>(tag->GetInt()); break;
        case 0x6050: tableBreakPointCount = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x6052: TakeArray(tag, tableBreakPointCount, xBreakPoints); break;
        case 0x6054: TakeArray(tag, tableBreakPointCount, yBreakPoints); break;
        case 0x6056: tableEntryCount = static_cast<uint32_t>(tag->GetInt()); break;
        case 0x6058: TakeArray(tag, tableEntryCount, pixelValues); break;
        case 0x605A: TakeArray(tag, tableEntryCount, parameterValues); break;
        default: break;
        }
    }
    // Map the region onto the frame as the decoder resamples it to square pixels.
    const double r = aspectRatio;
    // 1.0 needs no change, and 0.0 is skipped as well because the X branch divides by r.
    if (r == 1.0 || r == 0.0)
        return;
    // With r 2, rows are stretched: minY0 10 becomes 20 and physicalDeltaY 0.1 becomes 0.05, so
    // physical distances stay the same.
    if (r > 1.0) {
        physicalDeltaY /= r;
        minY0 = ScaledUnsigned(minY0, r, false);
        maxY1 = ScaledUnsigned(maxY1, r, false);
        tmLineY0 = ScaledSigned(tmLineY0, r, false);
        tmLineY1 = ScaledSigned(tmLineY1, r, false);
    } else {
        physicalDeltaX *= r;
        minX0 = ScaledUnsigned(minX0, r, true);
        maxX1 = ScaledUnsigned(maxX1, r, true);
        tmLineX0 = ScaledSigned(tmLineX0, r, true);
        tmLineX1 = ScaledSigned(tmLineX1, r, true);
    }
}

void FillUsRegions(UsRegionList& list, CDicomTag* sequence, double aspectRatio)
{
    // Cleared first, so a null sequence, or one with no non-empty items, yields an empty list.
    list.clear();
    if (sequence == nullptr)
        return;
    for (const auto& item : sequence->children) {
        if (!item || item->children.empty())
            continue;
        auto region = std::make_unique<UsRegion>();
        // The item is attached only for Parse and detached right after, so the stored regions hold
        // no pointer into the sequence.
        region->sourceItem = item.get();
        region->aspectRatio = aspectRatio;
        region->Parse();
        region->sourceItem = nullptr;
        list.push_back(std::move(region));
    }
}

void BuildUsRegions(UsRegionList& list, const CTagArray& dataSet)
{
    // For other modalities the function returns at once and the list keeps what it held.
    if (dataSet.GetModality() != L"US")
        return;
    FillUsRegions(list, dataSet.FindTag(0x0018, 0x6011), dataSet.pixelAspectRatio);
}

void ClearUsRegions(UsRegionList& list)
{
    list.clear();
    // shrink_to_fit also asks for the capacity back, which a plain clear does not.
    list.shrink_to_fit();
}
