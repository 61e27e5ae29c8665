// Smallest and Largest Image Pixel Value, which bound the pixel range of
// 32-bit frames.

#include <cstring>

#include "pixeldata/DicomFile.h"

namespace {

// The first of the two elements present, read by its VR: US unsigned, SS
// signed, otherwise 2 bytes (signed, or unsigned for the largest value) or 4
// bytes signed.
bool ReadLimit(const CDicomFile* file, uint16_t first, uint16_t second, bool twoBytesUnsigned, int& value)
{
    const CDicomTag* tag = file->FindTag(0x0028, first);
    if (!tag) tag = file->FindTag(0x0028, second);
    if (!tag || !tag->value.bytes || tag->value.IsUndefinedLength()) return false;
    const std::wstring& vr = tag->GetEffectiveVR();
    const uint32_t length = tag->GetLength();
    uint16_t u16 = 0;
    if (length >= 2) std::memcpy(&u16, tag->value.bytes, 2);
    if (vr == L"US" || vr == L"SS") {
        if (length < 2) return false;
        value = vr == L"US" ? int(u16) : int(int16_t(u16));
        return true;
    }
    if (length == 2) {
        value = twoBytesUnsigned ? int(u16) : int(int16_t(u16));
        return true;
    }
    if (length == 4) {
        int32_t v = 0;
        std::memcpy(&v, tag->value.bytes, 4);
        value = v;
        return true;
    }
    return false;
}

}  // namespace

bool CDicomFile::GetSmallestPixelValue(int& value) const
{
    return ReadLimit(this, 0x0106, 0x0104, false, value);
}

bool CDicomFile::GetLargestPixelValue(int& value) const
{
    return ReadLimit(this, 0x0107, 0x0105, true, value);
}
