// The DICOM image file object: construction, the copy without pixel data and
// clearing.

#include "pixeldata/DicomFile.h"

#include "dataset/DicomTag7FE0.h"

CDicomFile::CDicomFile() = default;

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
    CDicomHeader::Clear();
}
