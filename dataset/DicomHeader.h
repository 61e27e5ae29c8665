#pragma once
// An in-memory DICOM data set with the state of the file it came from or goes
// to, and the element operations that keep group lengths, the pixel-module
// cache, text encodings and ultrasound regions consistent.

#include "dataset/TagArray.h"
#include "dataset/UsRegion.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CDicomHeader : public CTagArray {
public:
    CDicomHeader();
    // Deep copy of source's elements and file state; a null source gives an empty data set.
    explicit CDicomHeader(const CDicomHeader* source);
    ~CDicomHeader() override;
    CDicomHeader(const CDicomHeader&) = delete;
    CDicomHeader& operator=(const CDicomHeader&) = delete;

    // --- file state ---
    // Length fields are held in the implicit-VR form (every length in the 32-bit field).
    bool loadedImplicit = false;
    // Paths are UTF-8 byte strings; '/' separates folders.
    std::string fileName;
    std::string folder; // ends with '/'
    std::string fullPath;
    uint8_t* fileBuffer = nullptr; // malloc'd copy of (a window of) the file during a read; freed by Clear
    uint64_t fileSize = 0;
    uint64_t bufferedBytes = 0;
    uint64_t readPosition = 0;
    int fileKind = 0;
    uint8_t preamble[128] = {};
    char magic[5] = {};
    bool headerOnly = false;
    uint16_t lossyQuality = 96;
    uint64_t memoryEstimate = 0;
    UsRegionList usRegions;
    double pixelSpacingX = 0.0;
    double pixelSpacingY = 0.0;
    double sliceThickness = 0.0;
    uint32_t j2kCodecFormat = 0;
    // Guards the window block of the pixel module against the parallel frame workers.
    std::mutex dataMutex;

    // --- element operations ---
    void Clear();
    void SetFilePath(std::string path);
    bool PutTag(const CDicomTag* tag);
    bool PutTagWithoutRefresh(const CDicomTag* tag);
    bool AdoptTag(CDicomTag* tag);
    bool RemoveTagAt(size_t index);
    void ReencodeTextValues(const std::wstring& oldCharset, const std::wstring& newCharset);
    void ReencodeSequenceText(CDicomTag* sequence, const std::wstring& oldCharset, const std::wstring& newCharset);
    void RecomputeLengthsUpward(CDicomTag* tag);

    // --- image-plane attributes ---
    bool GetPixelPaddingValue(int32_t& value) const;
    bool ParseImageOrientation(unsigned frame, double& rowX, double& rowY, double& rowZ,
                               double& colX, double& colY, double& colZ) const;
    // Side letters at the left, right, top and bottom edges of the frame.
    bool GetOrientationLabels(unsigned frame, std::array<std::wstring, 4>& labels) const;
    bool SetPlanarConfiguration(uint16_t value);
    bool HasVoiLut() const;
    bool GetVoiLut(unsigned item, std::vector<int32_t>& entries, int32_t& firstMapped) const;
    void ReadPixelSpacing();
    void ReadSliceThickness();

    // ==== reader and writer (maintained with the reader/writer code) ====
    // ==== end reader and writer ====

private:
    void ApplyWindowDefaults();
    // PutTag (refresh: frame buffers copied, pixel-module cache updated) and PutTagWithoutRefresh.
    bool StoreCopy(const CDicomTag* tag, bool refresh);
    // Regions point into (0018,6011): rebuild them whenever that element changes.
    void RefreshUsRegions();
    // The refresh that follows a stored element: text re-encoding for
    // (0008,0005), the group length, the ultrasound regions for (0018,6011).
    void AfterElementChange(uint16_t group, uint16_t element, const std::wstring& oldCharset);
    bool ReencodeValue(CDicomTag* tag, const std::wstring& oldCharset, const std::wstring& newCharset);
    // Top-level element with that tag, with the measuring context of its ancestors.
    bool ImplicitContext(const CDicomTag* tag);
};
