// Saving an image file: the data set is written through a temporary file that
// replaces the target only once it is complete.

#include <iterator>
#include <memory>

#include "dataset/SafeFileWrite.h"
#include "pixeldata/DicomFile.h"

namespace {

// Palette descriptors, the palette UID and the palette tables, in the order they are taken out.
constexpr uint16_t kPaletteElements[] = {0x1101, 0x1102, 0x1103, 0x1199, 0x1201, 0x1202, 0x1203};

}  // namespace

bool CDicomFile::SaveAs(const std::string& path)
{
    // Palette tables of a data set that is not PALETTE COLOR stay out of the file.
    std::unique_ptr<CDicomTag> kept[std::size(kPaletteElements)];
    if (!IsPaletteColor()) {
        for (size_t i = 0; i < std::size(kPaletteElements); ++i) {
            if (const CDicomTag* tag = FindTag(0x0028, kPaletteElements[i])) kept[i] = std::make_unique<CDicomTag>(*tag);
        }
        for (uint16_t element : kPaletteElements) {
            const size_t at = FindTagIndex(0x0028, element);
            if (at < GetTagCount()) RemoveTagAt(at);
        }
    }

    // A file that cannot be written leaves the data set in memory as it was
    // (and the file on disk untouched), so the caller can still use both.
    const bool result = WriteFileReplacing(path, [this](FILE* stream) { return WriteFile(stream); });

    if (dropPixelData) {
        const size_t at = FindTagIndex(0x7FE0, 0x0010);
        if (at < GetTagCount()) RemoveTagAt(at);
    }
    if (!IsPaletteColor()) {
        for (const auto& tag : kept) {
            if (tag) PutTag(tag.get());
        }
    }
    return result;
}
