/*
 * Saves a data set's pixel-module state before an encoding and puts it back when the encoding
 * fails. The constructor copies the cached pixel fields, the compression label and each kept
 * element. Restore first removes kept elements that were added since, then puts the saved copies
 * back. It resets the cached fields and rebuilds the palette tables from the restored elements.
 */
#include "pixeldata/PixelModuleSnapshot.h"

#include <cstdlib>
#include <cstring>

#include "pixeldata/DicomFile.h"

namespace {

// Kept means every group 0028 element except its group length, plus the Transfer Syntax UID
// (0002,0010).
bool Kept(const CDicomTag& tag)
{
    return (tag.group == 0x0028 && tag.element != 0x0000) || (tag.group == 0x0002 && tag.element == 0x0010);
}

}  // namespace

PixelModuleSnapshot::PixelModuleSnapshot(CDicomFile& file)
    : file_(file), frames_(file.numberOfFrames), samples_(file.samplesPerPixel), bitsAllocated_(file.bitsAllocated),
      bitsStored_(file.bitsStored), highBit_(file.highBit), planar_(file.planarConfiguration),
      representation_(file.pixelRepresentation), paletteColor_(file.IsPaletteColor())
{
    std::memcpy(label_, file.compressionLabel, sizeof label_);
    for (const auto& tag : file.Tags())
        if (tag && Kept(*tag)) saved_.push_back(std::make_unique<CDicomTag>(*tag));
}

void PixelModuleSnapshot::Restore()
{
    // Elements added on the way go; the others get their old values back.
    for (size_t i = file_.GetTagCount(); i-- > 0;) {
        // Walking down from the last index keeps the indices not yet visited valid after
        // RemoveTagAt.
        const CDicomTag* tag = file_.GetTagAt(i);
        if (tag && Kept(*tag) && !WasSaved(*tag)) file_.RemoveTagAt(i);
    }
    for (const auto& tag : saved_) file_.PutTag(tag.get());
    file_.numberOfFrames = frames_;
    file_.samplesPerPixel = samples_;
    file_.bitsAllocated = bitsAllocated_;
    file_.bitsStored = bitsStored_;
    file_.highBit = highBit_;
    file_.planarConfiguration = planar_;
    file_.pixelRepresentation = representation_;
    std::memcpy(file_.compressionLabel, label_, sizeof label_);
    // Tables an encoder wrote are gone again: the cached ones are read anew.
    for (uint8_t** lut : {&file_.redLut, &file_.greenLut, &file_.blueLut}) {
        std::free(*lut);
        *lut = nullptr;
    }
    file_.redLutSize = file_.greenLutSize = file_.blueLutSize = 0;
    file_.redEntries = file_.greenEntries = file_.blueEntries = 0;
    file_.redBits = file_.greenBits = file_.blueBits = 0;
    file_.redFirstMapped = file_.greenFirstMapped = file_.blueFirstMapped = 0;
    // The palette fields were zeroed above, so the palette is read only from the restored
    // elements.
    file_.ParsePalette(file_.Tags());
}

bool PixelModuleSnapshot::WasSaved(const CDicomTag& tag) const
{
    // Matches by group and element only; values are not compared.
    for (const auto& s : saved_)
        if (s->group == tag.group && s->element == tag.element) return true;
    return false;
}
