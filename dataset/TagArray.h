#pragma once
// The top-level element list of a data set, kept in (group, element) order,
// with group-length maintenance, encoded sizes, attribute getters and the
// transfer-syntax and photometric tests.

#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"
#include "dataset/PixelModule.h"

#include <cstdint>
#include <string>
#include <vector>

// How the writer lays an element out. The writer and every size function
// decide by CTagArray::GetElementForm, so group lengths, sequence lengths and
// record offsets always equal the bytes written.
enum class ElementForm {
    Encapsulated, // (7FE0,0010) with child items: header, items (8 + value each), sequence delimiter
    Sequence,     // header, items or elements, delimiters for undefined lengths
    JoinedNative, // top-level native pixel data written from its frame buffers, padded to even
    Plain         // header and value bytes
};

class CTagArray : public CPixelModule {
public:
    CTagArray();
    ~CTagArray() override;
    CTagArray(const CTagArray&) = delete;
    CTagArray& operator=(const CTagArray&) = delete;

    // Encoding flags.
    bool hasPart10Header = false;
    bool explicitVR = true;
    bool littleEndian = true;
    bool writeGroupLengths = true;

    // --- element list ---
    size_t GetTagCount() const { return tagList.size(); }
    CDicomTag* GetTagAt(size_t index) const { return index < tagList.size() ? tagList[index].get() : nullptr; }
    const TagList& Tags() const { return tagList; }
    // First top-level element with that tag, null when absent (binary search while sorted).
    CDicomTag* FindTag(uint16_t group, uint16_t element) const;
    // Index of the first top-level element with that tag, or GetTagCount() when absent.
    size_t FindTagIndex(uint16_t group, uint16_t element) const;
    // Index of the first element whose tag is >= (group, element): where a new one goes.
    size_t InsertionIndex(uint16_t group, uint16_t element) const;
    // Deletes every element and empties the list.
    void DeleteAllTags();

    // Appends (unsorted) or places in order (sorted); in sorted mode the
    // caller's pointer afterwards points to the stored element. Ownership passes.
    bool AddTag(CDicomTag*& tag, bool sorted);
    // Copies into the element with the same tag, or inserts a copy in order.
    bool InsertOrUpdateTag(const CDicomTag* tag);
    void UpdateGroupLength(uint16_t group);
    void RefreshSequenceGroupLength(CDicomTag* sequence, uint16_t group);
    void UpdateItemGroupLengths(CDicomTag* sequence);
    // Encoded size of a top-level element, header included (same rule as ElementSize).
    uint32_t ElementEncodedLength(CDicomTag* tag);
    void SetWriteGroupLengths(bool on);

    // --- encoded sizes in the current encoding; null gives 0 ---
    uint32_t ItemLength(CDicomTag* tag);
    uint32_t ElementSize(CDicomTag* tag);
    uint64_t EncodedElementSize(CDicomTag* tag);
    uint64_t EncodedSequenceSize(CDicomTag* tag);
    uint32_t LengthHeaderSize(CDicomTag* tag);

    // --- the layout rule shared with the writer ---
    ElementForm GetElementForm(CDicomTag* tag);
    // The VR that decides the layout: the VR text, else the element's effective
    // VR from CDicomTag::GetVR (which caches a guess), "SQ" for an undefined length.
    std::wstring LayoutVR(CDicomTag* tag);
    // Whether the element header is written in explicit form (explicit VR, or
    // a top-level group 0002 element, which is always explicit).
    bool UsesExplicitHeader(const CDicomTag* tag) const;
    // Explicit form only: the 12-byte header (long-form VR, or a value longer
    // than 0xFFFF, which is then written as "UN").
    bool UsesLongHeader(CDicomTag* tag);
    // The two VR characters written in the explicit form.
    std::wstring WrittenVR(CDicomTag* tag);
    // The VR written for a value too long for its short-form VR: the OW or OB the
    // dictionary allows for the tag, else UN.
    static std::wstring LongFormAlternative(const CDicomTag* tag);
    // Sequence children: true when the item's content is its raw value bytes.
    bool IsRawItem(CDicomTag* item);
    // Length of joined native pixel data: sum of frame-buffer sizes, plus 1 when odd.
    static uint64_t JoinedPixelLength(const CDicomTag7FE0* pixelData);

    // --- attribute getters (empty when absent) ---
    std::wstring GetSpecificCharacterSet() const;
    std::wstring GetPatientName() const;
    std::wstring GetPatientID() const;
    std::wstring GetPatientSex() const;
    std::wstring GetModality() const;
    std::wstring GetSeriesInstanceUID() const;
    std::wstring GetSeriesDescription() const;
    std::wstring GetSeriesNumber() const;
    std::wstring GetSOPClassUID() const;
    std::wstring GetSOPInstanceUID() const;
    std::wstring GetFrameOfReferenceUID() const;
    std::wstring GetImageType() const;
    std::wstring GetPhotometricInterpretation() const;

    bool GetPixelSpacing(unsigned frame, double& x, double& y) const;
    bool HasVolumePlanePosition() const;

    // --- transfer-syntax tests ---
    bool IsNativeTransferSyntax() const;
    bool IsRle() const;
    bool IsJpegLossy() const;
    bool IsJpegLossless() const;
    bool IsJpegLsLossy() const;
    bool IsJpegLsLossless() const;
    bool IsJpeg2000Lossy() const;
    bool IsJpeg2000Lossless() const;
    // A video stream: MPEG-2, MPEG-4 AVC/H.264 or HEVC/H.265 (1.2.840.10008.1.2.4.100 to .108, and the
    // fragmentable .100.1 to .106.1). The stream is every frame at once, in one or more fragments; no
    // decoder here reads it.
    bool IsVideo() const;
    // --- photometric tests ---
    bool IsRgb() const;
    bool IsCmyk() const;
    bool IsArgb() const;
    bool IsRgba() const;
    bool IsYbrFull() const;
    bool IsYbrFull422() const;
    bool IsYbrPartial422() const;
    bool IsYbrIct() const;
    bool IsPaletteColor() const;
    bool IsMonochrome1() const;
    bool IsMonochrome2() const;

protected:
    // Takes ownership of tag and stores it at index (a top-level element has no parent).
    void InsertAt(size_t index, CDicomTag* tag);

    TagList tagList;
    // False once an unsorted AddTag broke the order: look-ups then scan.
    bool listSorted = true;

private:
    std::wstring TransferSyntax() const;
    std::wstring Photometric(bool& present) const;
    bool PhotometricIs(const wchar_t* value) const;
    // Size by the layout rule; correctLengths also stores the sizes of
    // contents as the defined lengths of sequences and items.
    uint64_t Size(CDicomTag* tag, bool correctLengths);
    uint64_t SequenceRuleSize(CDicomTag* tag, bool correctLengths);
    uint64_t ItemContentSize(CDicomTag* item, bool correctLengths);
};

// Reads a "row\column" spacing pair: x = second value, y = first value.
bool ParseSpacingPair(const CDicomTag* tag, double& x, double& y);
