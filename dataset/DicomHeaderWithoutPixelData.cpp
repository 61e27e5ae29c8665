// A read of the whole data set that never holds the bytes of native pixel data: the file is read through
// the stream, element by element, and the pixel data's value is stepped over. Listing the elements of a
// large image then costs what its header costs.

#include "dataset/DicomHeader.h"
#include "dataset/ScopedFlag.h"

#include <sys/types.h>

namespace {

// As every read: files of 2 GiB or more are refused, and a data set needs a few elements.
constexpr uint64_t kLargestFile = 0x7FFFFFFFu;
constexpr std::size_t kMinimumElements = 6;

}  // namespace

bool CDicomHeader::OpenWithoutPixelData(std::string path)
{
    // Unbuffered: a buffer would grow over the pixel data to reach the elements after it.
    return OpenWith(path, &CDicomHeader::ReadWithoutPixelDataMode, false);
}

bool CDicomHeader::ReadWithoutPixelDataMode(FILE* stream, bool)
{
    return ReadWithoutPixelData(stream);
}

bool CDicomHeader::ReadWithoutPixelData(FILE* stream)
{
    Clear();
    if (fseeko(stream, 0, SEEK_END) != 0)
        return FailRead();
    const off_t end = ftello(stream);
    if (end < 0 || static_cast<uint64_t>(end) > kLargestFile || fseeko(stream, 0, SEEK_SET) != 0)
        return FailRead();
    fileSize = static_cast<uint64_t>(end);
    ScopedFlag skip(skipPixelData, true);
    // A deflated data set is inflated in memory, so it (like anything the stream read cannot follow) is
    // read whole; the pixel data is still left out of the data set.
    if (!ParseFile(stream) || GetTagCount() < kMinimumElements)
        return ReadWholeFile(stream);
    ReleaseFileBuffer();
    if (!FinishRead())
        return FailRead();
    EstimateMemoryUse();
    return true;
}
