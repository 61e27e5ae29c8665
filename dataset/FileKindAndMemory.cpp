// What kind of DICOM file a data set came from, and how much memory it will
// take once its frames are decoded.

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/TextTrim.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <string>

namespace {

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

void CDicomHeader::ClassifyFile()
{
    // The name test comes first, so a file named DICOMDIR in any case is kind 3 whatever tags it
    // holds.
    const std::string name = Upper(fileName);
    if (name == "DICOMDIR" || name == "DICOMDIR.OLD") {
        fileKind = 3;
        return;
    }
    // This is checked before the record sequence, so a non-empty Photometric Interpretation makes
    // kind 1 even when directory records are also present.
    const CDicomTag* photometric = FindTag(0x0028, 0x0004);
    if (photometric && photometric->GetLength() != 0) {
        fileKind = 1;
        return;
    }
    const CDicomTag* waveform = FindTag(0x5400, 0x0100);
    if (waveform && waveform->GetLength() != 0) {
        fileKind = 2;
        return;
    }
    const CDicomTag* records = FindTag(0x0004, 0x1220);
    if (records) {
        // A record sequence that is present but empty falls back to kind 1.
        fileKind = records->GetLength() != 0 ? 3 : 1;
        return;
    }
    fileKind = 1;
}

void CDicomHeader::EstimateMemoryUse()
{
    // Negative sizes count as zero, and the casts keep the product in 64 bits.
    const uint64_t pixels = uint64_t(uint32_t(std::max(rows, 0))) * uint64_t(uint32_t(std::max(columns, 0)));
    // Bytes per sample come from integer division, so 12 bits allocated counts as 1 byte.
    const uint64_t samples = uint64_t(bitsAllocated / 8) * pixels;
    const CDicomTag* photometric = FindTag(0x0028, 0x0004);
    const std::wstring label = photometric ? TrimWhite(photometric->GetValueText()) : std::wstring();
    uint64_t factor = 1;
    if (IsRgb() || label == L"HSV" || IsYbrFull() || IsYbrFull422() || IsYbrPartial422() || IsYbrIct() ||
        label == L"YBR_RCT")
        factor = 3;
    else if (IsCmyk() || IsArgb() || IsRgba())
        factor = 4;
    const uint64_t frames = uint64_t(uint32_t(std::max(numberOfFrames, 0)));
    // Example: a 512 by 512 RGB image at 16 bits gives 262144*3 + 524288*3 = 2359296 bytes per
    // frame, which is multiplied by the frame count and then added to the file size.
    frameMemoryEstimate = pixels * 3 + samples * factor;
    memoryEstimate = frameMemoryEstimate * frames + fileSize;
}
