// Saving an image file: the data set is written through a temporary file that
// replaces the target only once it is complete.

#include "dataset/SafeFileWrite.h"
#include "pixeldata/DicomFile.h"

bool CDicomFile::SaveAs(const std::string& path)
{
    // A file that cannot be written leaves the data set in memory as it was
    // (and the file on disk untouched), so the caller can still use both. One whose header
    // contradicts its pixel data is not written at all: other readers would refuse it.
    const bool result = AgreeHeaderWithPixelData(saveRefusal) &&
                        WriteFileReplacing(path, [this](FILE* stream) { return WriteFile(stream); });
    // The data set now stands for the file written, which is never deflated.
    if (result)
        deflatedMeta.clear();

    if (dropPixelData) {
        const size_t at = FindTagIndex(0x7FE0, 0x0010);
        if (at < GetTagCount()) RemoveTagAt(at);
    }
    return result;
}
