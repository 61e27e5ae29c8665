// The DICOM image file object: construction, the copy without pixel data and
// clearing.

#include "pixeldata/DicomFile.h"

#include "dataset/DicomTag7FE0.h"

CDicomFile::CDicomFile() = default;

CDicomFile::CDicomFile(const CDicomFile* source)
{
    if (!source) return;
    fileName = source->fileName;
    folder = source->folder;
    fullPath = source->fullPath;
    fileKind = source->fileKind;
    loadedImplicit = source->loadedImplicit;

    for (const auto& tag : source->Tags()) {
        if (!tag || tag->group == 0x7FE0) continue;
        CDicomTag* copy = new CDicomTag(*tag);
        AddTag(copy, true);
    }
    // Label "NONE", then the attributes up to group 0028 again: a copied
    // transfer syntax sets the label from itself.
    Parse(Tags());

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
