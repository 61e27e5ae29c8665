// The DICOM image file object: construction, the copy without pixel data and
// clearing.

#include "pixeldata/DicomFile.h"

#include <algorithm>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/FrameCodecs.h"

// CDicomFile::CDicomFile() = default;
CDicomFile::CDicomFile() = default;

// Delegates with leftOut set to the pixel group itself, so only group 7FE0 is left out of the
// copy.
CDicomFile::CDicomFile(const CDicomFile* source) : CDicomFile(source, 0x7FE0) {}

CDicomFile::CDicomFile(const CDicomFile* source, uint16_t leftOut)
{
    // A null source leaves every member at its default value, with no tags and no frames.
    if (!source) return;
    fileName = source->fileName;
    folder = source->folder;
    fullPath = source->fullPath;
    fileKind = source->fileKind;
    loadedImplicit = source->loadedImplicit;
    holdsUnreadItemList = source->holdsUnreadItemList;

    // Each top-level tag that is kept is copied with new and handed to AddTag. Null entries, group
    // 7FE0 and group leftOut are skipped, and frame images are never copied.
    for (const auto& tag : source->Tags()) {
        if (!tag || tag->group == 0x7FE0 || tag->group == leftOut) continue;
        CDicomTag* copy = new CDicomTag(*tag);
        AddTag(copy, true);
    }
    // Label "NONE", then the attributes up to group 0028 again: a copied
    // transfer syntax sets the label from itself.
    Parse(Tags());

    // These are set after Parse, so the source's encoding flags are the ones kept, whatever Parse
    // derived from the copied attributes.
    hasPart10Header = source->hasPart10Header;
    explicitVR = source->explicitVR;
    littleEndian = source->littleEndian;
    SetWriteGroupLengths(source->writeGroupLengths);
    ApplyTransferSyntaxFlags();

    windowFromAttributes = source->windowFromAttributes;
    windowCentre = source->windowCentre;
    defaultWindowCentre = source->defaultWindowCentre;
    centreLow = source->centreLow;
    centreHigh = source->centreHigh;
    windowWidth = source->windowWidth;
    defaultWindowWidth = source->defaultWindowWidth;
    widthLow = source->widthLow;
    widthHigh = source->widthHigh;
    dropPixelData = source->dropPixelData;
    applyPixelAspect = source->applyPixelAspect;
    j2kCodecFormat = source->j2kCodecFormat;
}

CDicomFile::~CDicomFile()
{
    Clear();
}

void CDicomFile::ReleaseFrames()
{
    // When ownsFrames is false the images are not deleted; only the pointers are dropped, and
    // whoever owns them frees them.
    if (ownsFrames) {
        for (MCImage* image : frames) delete image;
    }
    frames.clear();
}

void CDicomFile::Clear()
{
    ReleaseFrames();
    numberOfFrames = 0;
    undecodedFrames = 0;
    photometricAsStored.clear();
    CDicomHeader::Clear();
}

uint32_t CDicomFile::FramesHeld(bool upToTheLast) const
{
    // Native pixel data counts its frame buffers, encapsulated data counts its coded frames, and
    // with no pixel element the decoded frame slots are counted. The result is capped at Number of
    // Frames: 10 claimed with 7 buffers gives 7, and with 12 buffers it gives 10.
    if (numberOfFrames <= 0) return 0;
    const CDicomTag7FE0* pixels = PixelDataElement();
    uint64_t held = frames.size();
    if (pixels && pixels->children.empty()) {
        held = pixels->buffers.size();
    } else if (pixels) {
        const CodedFrameCount coded = CountCodedFrames(pixels, uint32_t(numberOfFrames), HoldsVideoStream(*this));
        held = upToTheLast ? coded.extent : coded.held;
    }
    return uint32_t(std::min<uint64_t>(uint32_t(numberOfFrames), held));
}

uint32_t CDicomFile::FramesPresent() const
{
    return FramesHeld(false);
}

uint32_t CDicomFile::FramesToDecode() const
{
    // No decoder here reads such pixel data: however many frames its stream holds, none gets a slot.
    return HoldsUndecodableCoding(*this) ? 0 : FramesHeld(true);
}

uint32_t CDicomFile::FramesMissing() const
{
    // FramesPresent never exceeds Number of Frames, so the subtraction cannot wrap: 10 claimed and
    // 7 present gives 3.
    return numberOfFrames > 0 ? uint32_t(numberOfFrames) - FramesPresent() : 0;
}
