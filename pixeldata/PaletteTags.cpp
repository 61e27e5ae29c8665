#include "pixeldata/PaletteTags.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dataset/DicomHeader.h"
#include "imaging/MCImage.h"

namespace {

// Descriptors (alpha included), the palette UID, the plain, retired large and segmented tables.
constexpr uint16_t kPaletteElements[] = {0x1101, 0x1102, 0x1103, 0x1104, 0x1199, 0x1201, 0x1202, 0x1203,
                                         0x1204, 0x1211, 0x1212, 0x1213, 0x1221, 0x1222, 0x1223, 0x1224};

// Entries the image's palette really holds: an 8-bit block always carries
// 256, a 16-bit palette block its own count, other blocks none.
uint32_t PaletteEntries(const RawBitmap* b)
{
    if (b->bitsPerPixel == 8) return 256;
    if (b->bitsPerPixel == 16) return b->paletteCount;
    return 0;
}

void StoreLE16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The descriptor of one colour: an existing 6-byte value decides the entry
// width; a value of another length is kept but not trusted; a missing or
// empty descriptor is put with the computed values. False when the put fails.
bool EnsureDescriptor(CDicomHeader* dataSet, uint16_t element, uint32_t entries, int& bitsPerEntry)
{
    bitsPerEntry = 16;
    const CDicomTag* existing = dataSet->FindTag(0x0028, element);
    const uint32_t length = existing ? existing->GetLength() : 0;
    if (existing && existing->value.bytes && length != 0 && !existing->value.IsUndefinedLength()) {
        if (length == 6) bitsPerEntry = existing->value.bytes[4] | (existing->value.bytes[5] << 8);
        return true;
    }
    uint16_t count = entries == 65536 ? 0 : uint16_t(entries);
    if (count == 0 && dataSet->bitsAllocated != 16) count = 256;
    uint8_t value[6];
    StoreLE16(value, count);
    StoreLE16(value + 2, 0);
    StoreLE16(value + 4, 16);
    CDicomTag descriptor(0x0028, element, sizeof value, value);
    descriptor.SetVR(L"US");
    return dataSet->PutTag(&descriptor);
}

// Table c (0 red, 1 green, 2 blue) with one entry per palette entry.
bool PutTable(CDicomHeader* dataSet, uint16_t element, const uint8_t* palette, uint32_t entries, int c,
              bool wide)
{
    const uint64_t length = uint64_t(entries) * (wide ? 2 : 1);
    std::unique_ptr<uint8_t, decltype(&std::free)> table(static_cast<uint8_t*>(std::malloc(length)), &std::free);
    if (!table) return false;
    for (uint32_t k = 0; k < entries; ++k) {
        const uint8_t component = palette[4ull * k + c];
        if (wide)
            StoreLE16(table.get() + 2ull * k, uint16_t(component << 8));
        else
            table.get()[k] = component;
    }
    CDicomTag data(0x0028, element);
    data.SetVR(wide ? L"OW" : L"OB");
    // OB and OW keep their length in the 32-bit field; an odd OB table is padded.
    if (!data.ReplaceValueBytes(table.get(), uint32_t(length))) return false;
    return dataSet->PutTag(&data);
}

}  // namespace

bool WritePaletteTags(CDicomHeader* dataSet, const MCImage* image)
{
    if (!dataSet || !image || !image->bitmap) return false;
    // Tables already there (plain or segmented) describe the indices the frames keep.
    if (dataSet->FindTag(0x0028, 0x1201) || dataSet->FindTag(0x0028, 0x1221)) return true;
    if (!dataSet->IsPaletteColor()) return false;
    const RawBitmap* bitmap = image->bitmap;
    const uint32_t entries = PaletteEntries(bitmap);
    if (entries == 0) return false;
    const uint8_t* palette = RawBitmapPalette(bitmap);
    for (int c = 0; c < 3; ++c) {
        int bitsPerEntry = 16;
        if (!EnsureDescriptor(dataSet, uint16_t(0x1101 + c), entries, bitsPerEntry)) return false;
        if (!PutTable(dataSet, uint16_t(0x1201 + c), palette, entries, c, bitsPerEntry == 16)) return false;
    }
    // Keep the cached tables in step with the elements just written.
    dataSet->ParsePalette(dataSet->Tags());
    return true;
}

void RemovePaletteTags(CDicomHeader* dataSet)
{
    if (!dataSet) return;
    for (uint16_t element : kPaletteElements) {
        const size_t at = dataSet->FindTagIndex(0x0028, element);
        if (at < dataSet->GetTagCount()) dataSet->RemoveTagAt(at);
    }
}
