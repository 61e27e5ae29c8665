#pragma once
// The pixel-module attributes and the transfer syntax as they were before an
// encoding. Writers and encoders rewrite them on the way (photometric
// interpretation, samples, bits, frame count, syntax); when the encoding fails
// they are put back, so the previous pixel data stays described as it was.

#include <cstdint>
#include <memory>
#include <vector>

#include "dataset/PixelModule.h"

class CDicomFile;
class CDicomTag;

class PixelModuleSnapshot {
public:
    explicit PixelModuleSnapshot(CDicomFile& file);
    void Restore();
    // The pixels were PALETTE COLOR before the encoding.
    bool WasPaletteColor() const { return paletteColor_; }

private:
    bool WasSaved(const CDicomTag& tag) const;

    CDicomFile& file_;
    std::vector<std::unique_ptr<CDicomTag>> saved_;
    int32_t frames_;
    uint16_t samples_, bitsAllocated_, bitsStored_, highBit_;
    uint8_t planar_, representation_;
    bool paletteColor_;
    char label_[sizeof CPixelModule::compressionLabel];
};
