#pragma once
// Calibrated regions of an ultrasound image, from (0018,6011) Sequence of
// Ultrasound Regions.

#include <cstdint>
#include <memory>
#include <vector>

class CDicomTag;
class CTagArray;

struct UsRegion {
    // The item the region is parsed from; set only while Parse runs, so that a
    // region never points into an element the data set has since freed.
    CDicomTag* sourceItem = nullptr;
    double aspectRatio = 0.0;
    bool ownsItem = false;
    uint32_t minX0 = 0;
    uint32_t minY0 = 0;
    uint32_t maxX1 = 0;
    uint32_t maxY1 = 0;
    int32_t referencePixelX0 = 0;
    int32_t referencePixelY0 = 0;
    uint16_t physicalUnitsX = 0;
    uint16_t physicalUnitsY = 0;
    double physicalDeltaX = 0.0;
    double physicalDeltaY = 0.0;
    double referencePhysicalX = 0.0;
    double referencePhysicalY = 0.0;
    uint16_t spatialFormat = 0;
    uint16_t dataType = 0;
    uint32_t regionFlags = 0;
    uint32_t transducerFrequency = 0;
    uint32_t pulseRepetitionFrequency = 0;
    double dopplerCorrectionAngle = 0.0;
    double steeringAngle = 0.0;
    int32_t dopplerSampleX = 0;
    int32_t dopplerSampleY = 0;
    int32_t tmLineX0 = 0;
    int32_t tmLineY0 = 0;
    int32_t tmLineX1 = 0;
    int32_t tmLineY1 = 0;
    uint16_t pixelComponentOrganization = 0;
    uint32_t pixelComponentMask = 0;
    uint32_t pixelComponentRangeStart = 0;
    uint32_t pixelComponentRangeStop = 0;
    uint16_t pixelComponentPhysicalUnits = 0;
    uint16_t pixelComponentDataType = 0;
    uint32_t tableBreakPointCount = 0;
    std::vector<uint32_t> xBreakPoints; // empty: absent
    std::vector<double> yBreakPoints;
    uint32_t tableEntryCount = 0;
    std::vector<uint32_t> pixelValues;
    std::vector<float> parameterValues;

    UsRegion() = default;
    UsRegion(const UsRegion&) = delete;
    UsRegion& operator=(const UsRegion&) = delete;
    ~UsRegion();

    // Fills the region from sourceItem, then corrects it for aspectRatio.
    void Parse();
};

using UsRegionList = std::vector<std::unique_ptr<UsRegion>>;

// Rebuilds the regions of a data set of modality "US"; other modalities leave the list alone.
void BuildUsRegions(UsRegionList& list, const CTagArray& dataSet);
// Empties the list and builds one region per non-empty item of sequence (may be null).
void FillUsRegions(UsRegionList& list, CDicomTag* sequence, double aspectRatio);
void ClearUsRegions(UsRegionList& list);
