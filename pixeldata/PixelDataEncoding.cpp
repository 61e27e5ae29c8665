// Turning the decoded frames of a file back into its Pixel Data element, in
// whatever transfer syntax the data set carries, and the basic offset table
// of encapsulated pixel data.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dataset/DicomTag7FE0.h"
#include "dataset/ProcessObjects.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/JpegLsCodec.h"
#include "pixeldata/JpegPixelData.h"
#include "pixeldata/NativeFrameLayout.h"
#include "pixeldata/NativePixelWriters.h"
#include "pixeldata/PaletteTags.h"
#include "pixeldata/PixelModuleSnapshot.h"
#include "pixeldata/RlePixelData.h"

namespace {

// The encoders that build encapsulated pixel data: each returns a new
// (7FE0,0010) element owned by the caller, or null when a frame cannot be
// encoded.
using EncodeAllFn = CDicomTag7FE0* (*)(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality);
const EncodeAllFn kRleEncoder = [](CDicomFile* file, const std::vector<MCImage*>& images, uint8_t) {
    return RleEncodeAll(file, images);  // RLE has no quality
};
const EncodeAllFn kJpegEncoder = JpegEncodeAll;
const EncodeAllFn kJpeg2000Encoder = Jpeg2000EncodeAll;
const EncodeAllFn kJpegLsEncoder = JpegLsEncodeAll;

struct NativeTarget {
    const char* photometric;  // value bytes, trailing blank included
    NativeLayout layout;
};

// What native pixel data of these frames is: by samples per pixel, keeping
// PALETTE COLOR and MONOCHROME1 for single-sample data. False for more than
// four samples, which no native writer lays out.
bool ChooseNativeTarget(const CDicomFile& file, NativeTarget& target)
{
    switch (file.samplesPerPixel) {
    case 0:
    case 1:
    case 2:
        if (file.IsPaletteColor())
            target = {"PALETTE COLOR ", NativeLayout::PaletteColor};
        else if (file.IsMonochrome1())
            target = {"MONOCHROME1 ", NativeLayout::Monochrome};
        else
            target = {"MONOCHROME2 ", NativeLayout::Monochrome};
        return true;
    case 3: target = {"RGB ", NativeLayout::Rgb}; return true;
    case 4: target = {"ARGB", NativeLayout::Argb}; return true;
    default: return false;
    }
}

bool WriteNative(CDicomFile* file, NativeLayout layout, const std::vector<MCImage*>& images, CDicomTag7FE0* pixels)
{
    switch (layout) {
    case NativeLayout::Rgb: return WriteNativeRgb(file, images, pixels);
    case NativeLayout::Argb: return WriteNativeArgb(file, images, pixels);
    case NativeLayout::Monochrome: return WriteNativeMonochrome(file, images, pixels);
    case NativeLayout::PaletteColor: return WriteNativePaletteColor(file, images, pixels);
    }
    return false;
}

// Frame images hold colour as 8-bit samples, so colour stored deeper has already
// lost precision: a lossless coding of it would pass that loss off as none.
bool ColourDeeperThan8Bits(const CDicomFile& file)
{
    const uint16_t depth = file.bitsStored ? file.bitsStored : file.bitsAllocated;
    return file.samplesPerPixel > 2 && depth > 8;
}

// The encapsulated element for the data set's transfer syntax, or null.
CDicomTag7FE0* EncodeEncapsulated(CDicomFile* file, const std::vector<MCImage*>& images)
{
    const bool lossless =
        file->IsRle() || file->IsJpegLossless() || file->IsJpeg2000Lossless() || file->IsJpegLsLossless();
    if (lossless && ColourDeeperThan8Bits(*file)) return nullptr;
    const uint8_t lossy = uint8_t(file->lossyQuality & 0xFF);
    EncodeAllFn encoder = nullptr;
    uint8_t quality = 0;
    if (file->IsRle()) {
        encoder = kRleEncoder;
    } else if (file->IsJpegLossy() || file->IsJpegLossless()) {
        encoder = kJpegEncoder;
        quality = file->IsJpegLossy() ? lossy : 0;
    } else if (file->IsJpeg2000Lossy() || file->IsJpeg2000Lossless()) {
        encoder = kJpeg2000Encoder;
        quality = file->IsJpeg2000Lossy() ? lossy : 100;
    } else if (file->IsJpegLsLossy() || file->IsJpegLsLossless()) {
        encoder = kJpegLsEncoder;
        quality = file->IsJpegLsLossy() ? lossy : 0;
    }
    return encoder ? encoder(file, images, quality) : nullptr;
}

// Value length of an item as the offset table counts it; an undefined length counts as empty.
uint64_t ItemValueLength(const CDicomTag* item)
{
    return item->value.IsUndefinedLength() ? 0 : item->GetLength();
}

void StoreLE32(uint8_t* p, uint32_t v)
{
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(v >> (8 * k));
}

// A lossy coding says so to every later reader: (0028,2110) "01", and its method
// appended to the methods (0028,2114) already names.
void MarkLossyCompression(CDicomFile& file)
{
    const char* method = file.IsJpegLossy()       ? "ISO_10918_1"
                         : file.IsJpeg2000Lossy() ? "ISO_15444_1"
                         : file.IsJpegLsLossy()   ? "ISO_14495_1"
                                                  : nullptr;
    if (!method) return;
    PutText(&file, 0x0028, 0x2110, "01");
    const CDicomTag* previous = file.FindTag(0x0028, 0x2114);
    std::string methods = previous != nullptr ? previous->GetUnpaddedBytes() : std::string();
    methods = methods.empty() ? method : methods + "\\" + method;
    PutText(&file, 0x0028, 0x2114, methods.c_str());
}

// Native pixel data of the frames, with (0028,0004) rewritten to match them
// and the frame count to the list; null when a frame cannot be written.
CDicomTag7FE0* EncodeNative(CDicomFile* file, const std::vector<MCImage*>& images)
{
    NativeTarget target{};
    if (!ChooseNativeTarget(*file, target)) return nullptr;
    CDicomTag photometric(0x0028, 0x0004, target.photometric);
    photometric.PadToEvenLength();
    if (!file->PutTag(&photometric)) return nullptr;

    auto pixelData = std::make_unique<CDicomTag7FE0>(0x7FE0, 0x0010);
    if (!WriteNative(file, target.layout, images, pixelData.get())) return nullptr;
    if (int16_t(file->bitsAllocated) > 8)
        pixelData->SetVR(L"OW");
    else if (!file->littleEndian)
        pixelData->SetVR(L"OB");  // 8-bit samples are never swapped in pairs
    // The frames written come from the list: the data set says as many.
    if (file->numberOfFrames < 0 || uint32_t(file->numberOfFrames) != images.size())
        file->SetNumberOfFrames(uint32_t(images.size()));
    return pixelData.release();
}

}  // namespace

bool CDicomFile::EncodeImagesToPixelData(const std::vector<MCImage*>& images)
{
    if (images.empty()) return false;
    PixelModuleSnapshot before(*this);
    return AdoptEncodedPixelData(IsNativeTransferSyntax() ? EncodeNative(this, images) : EncodeEncapsulated(this, images),
                                 before);
}

bool CDicomFile::WritesTransferSyntax(const std::string& uid)
{
    static constexpr const char* kWritten[] = {
        "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.5",
        "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70",
        "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81", "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"};
    return std::any_of(std::begin(kWritten), std::end(kWritten), [&](const char* written) { return uid == written; });
}

bool CDicomFile::AdoptEncodedPixelData(CDicomTag7FE0* encoded, PixelModuleSnapshot& before)
{
    std::unique_ptr<CDicomTag7FE0> pixelData(encoded);
    if (!pixelData) {
        before.Restore();
        return false;
    }
    pixelData->PadToEvenLength();
    CDicomTag7FE0* adopted = pixelData.release();
    if (!AdoptTag(adopted)) {
        before.Restore();
        return false;
    }
    // Records the joined length of native frames in the element.
    ElementEncodedLength(adopted);
    // Pixels coded as another colour model no longer index the tables; a
    // palette that goes with other images (a supplemental palette) stays.
    // The colours the tables gave are unsigned, whatever the indices were.
    if (before.WasPaletteColor() && !IsPaletteColor()) {
        RemovePaletteTags(this);
        if (pixelRepresentation != 0) PutUnsignedShort(this, 0x0028, 0x0103, 0);
    }
    MarkLossyCompression(*this);
    return true;
}

void CDicomFile::RebuildBasicOffsetTable()
{
    CDicomTag* pixelData = FindTag(0x7FE0, 0x0010);
    if (!pixelData || pixelData->children.empty() || !pixelData->children[0]) return;
    CDicomTag* table = pixelData->children[0].get();
    // One entry per frame whose fragment item exists.
    const uint64_t frames = numberOfFrames > 0 ? uint64_t(numberOfFrames) : 0;
    uint64_t count = std::min<uint64_t>(frames, pixelData->children.size() - 1);
    for (uint64_t k = 0; k < count; ++k) {
        if (!pixelData->children[k + 1]) {
            count = k;
            break;
        }
    }

    if (IsRle()) {
        // Written into the existing table, as far as it reaches.
        if (!table->value.bytes || table->value.IsUndefinedLength()) return;
        count = std::min<uint64_t>(count, table->GetLength() / 4);
        uint32_t sum = 0;
        for (uint64_t k = 0; k < count; ++k) {
            StoreLE32(table->value.bytes + 4 * k, sum);
            sum += uint32_t(8 + ItemValueLength(pixelData->children[k + 1].get()));
        }
    } else if (IsJpegLossy() || IsJpegLossless() || IsJpeg2000Lossy() || IsJpeg2000Lossless()) {
        // A new table; when it cannot be allocated the old one stays.
        auto* entries = count ? static_cast<uint8_t*>(std::malloc(4 * count)) : nullptr;
        if (count && !entries) return;
        uint32_t sum = 0;
        for (uint64_t k = 0; k < count; ++k) {
            if (k > 0) sum += uint32_t(8 + ItemValueLength(pixelData->children[k].get()));
            StoreLE32(entries + 4 * k, sum);
        }
        if (entries)
            table->value.AdoptBytes(entries);
        else
            table->value.Release();
        table->value.shortLength = 0;
        table->value.longLength = uint32_t(4 * count);
    } else {
        return;
    }
    UpdateGroupLength(0x7FE0);
}

void CDicomFile::ReleaseFrame(uint32_t index)
{
    // The same lock GetFrame holds while it fills a slot of a multi-frame file.
    std::unique_lock<std::recursive_mutex> lock(FrameCodecMutex, std::defer_lock);
    if (numberOfFrames > 1) lock.lock();
    if (index >= frames.size()) return;
    if (ownsFrames) delete frames[index];
    frames[index] = nullptr;
}
