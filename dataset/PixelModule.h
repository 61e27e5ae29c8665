#pragma once
// Cache of the pixel-module attributes of a data set, so that per-frame and
// per-pixel code reads plain fields instead of searching the elements.

#include <cstdint>
#include <memory>
#include <vector>

class CDicomTag;
// An owned, ordered list of elements: the top level of a data set, or the
// children of a sequence or item.
using TagList = std::vector<std::unique_ptr<CDicomTag>>;

class CPixelModule {
public:
    CPixelModule();
    virtual ~CPixelModule();
    CPixelModule(const CPixelModule&) = delete;
    CPixelModule& operator=(const CPixelModule&) = delete;

    // Frees the palette tables and zeroes every field (window block and label included).
    void Reset();
    // Label "NONE", every element up to group 0028 through ParseTag, then the frame-count rule.
    void Parse(const TagList& tags);
    // Takes one element into the cache; may correct the VR of (0028,0104)-(0028,0111).
    void ParseTag(CDicomTag* tag);
    // Loads the palette descriptors and tables (segmented tables expanded to
    // the descriptors' entry counts); false when one cannot be read.
    bool ParsePalette(const TagList& tags);
    // 8-bit copies of the palette tables (malloc'd, caller frees), null without a table.
    uint8_t* GetRedLut8() const;
    uint8_t* GetGreenLut8() const;
    uint8_t* GetBlueLut8() const;

    int32_t numberOfFrames = 0;
    int32_t instanceNumber = 0;
    int32_t rows = 0;
    int32_t columns = 0;
    double frameTime = 0.0;
    uint16_t bitsAllocated = 0;
    uint16_t bitsStored = 0;
    uint16_t highBit = 0;
    uint16_t samplesPerPixel = 0;
    double pixelAspectRatio = 0.0;
    char compressionLabel[48] = {};
    uint8_t planarConfiguration = 0;
    uint8_t pixelRepresentation = 0;
    int32_t redEntries = 0;
    int16_t redBits = 0;
    int32_t greenEntries = 0;
    int16_t greenBits = 0;
    int32_t blueEntries = 0;
    int16_t blueBits = 0;
    // First mapped pixel value of each descriptor: the stored value that selects entry 0.
    int32_t redFirstMapped = 0;
    int32_t greenFirstMapped = 0;
    int32_t blueFirstMapped = 0;
    uint8_t* redLut = nullptr;   // malloc'd, owned
    int32_t redLutSize = 0;
    uint8_t* greenLut = nullptr; // malloc'd, owned
    int32_t greenLutSize = 0;
    uint8_t* blueLut = nullptr;  // malloc'd, owned
    int32_t blueLutSize = 0;
    // Changes whenever the palette fields above are read anew or cleared, so that what is built from
    // them can tell it is out of date.
    uint32_t paletteGeneration = 0;
    // Window block: written by the parallel frame workers under the data set's dataMutex.
    uint8_t windowFromAttributes = 0;
    int32_t windowCentre = 0;
    int32_t defaultWindowCentre = 0;
    int32_t centreLow = 0;
    int32_t centreHigh = 0;
    int32_t windowWidth = 0;
    int32_t defaultWindowWidth = 0;
    int32_t widthLow = 0;
    int32_t widthHigh = 0;
    uint8_t rescaleInUse = 0;
    double rescaleIntercept = 0.0;
    double rescaleSlope = 0.0;

private:
    void SetLabel(const char* label);
    void ParseAspectRatio(const CDicomTag* tag);
    void ParseTransferSyntax(const CDicomTag* tag);
};
