// Whether a data set's header describes the pixel data it holds: the frames Number of Frames claims,
// and the samples per pixel its photometric interpretation needs. Every file written is held to it.

#include <cstdint>
#include <string>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/PixelHeaderAgreement.h"

namespace {

// The samples per pixel a photometric interpretation needs; 0 for one it does not fix.
uint32_t SamplesNeeded(const std::wstring& photometric)
{
    if (photometric == L"MONOCHROME1" || photometric == L"MONOCHROME2" || photometric == L"PALETTE COLOR") return 1;
    if (photometric == L"RGB" || photometric == L"YBR_FULL" || photometric == L"YBR_FULL_422" ||
        photometric == L"YBR_PARTIAL_422" || photometric == L"YBR_PARTIAL_420" || photometric == L"YBR_ICT" ||
        photometric == L"YBR_RCT" || photometric == L"HSV")
        return 3;
    if (photometric == L"ARGB" || photometric == L"CMYK") return 4;
    return 0;
}

// The bytes native pixel data holds as it is written: its frame buffers, else its value; the file's, for
// frames left in it.
uint64_t NativeBytes(const CDicomTag7FE0& pixels)
{
    if (pixels.framesFile) return pixels.framesValueBytes;
    if (pixels.buffers.empty()) return pixels.value.bytes || pixels.valueFile ? pixels.GetLength() : 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < pixels.buffers.size() && i < pixels.sizes.size(); ++i)
        if (pixels.buffers[i] && pixels.sizes[i] > 0) sum += uint64_t(pixels.sizes[i]);
    return sum;
}

bool HoldsCodedBytes(const CDicomTag7FE0& pixels)
{
    for (size_t k = 1; k < pixels.children.size(); ++k) {
        const CDicomTag* item = pixels.children[k].get();
        if (item && !item->value.IsUndefinedLength() && pixels.ItemLength(item) > 0) return true;
    }
    return false;
}

bool HoldsBytes(const CDicomTag7FE0& pixels)
{
    return pixels.children.empty() ? NativeBytes(pixels) > 0 : HoldsCodedBytes(pixels);
}

// The frames the pixel data holds, at most claimed; claimed when a native frame has no size to count by.
uint32_t FramesHeld(const CDicomFile& file, const CDicomTag7FE0& pixels, uint32_t claimed)
{
    if (!pixels.children.empty()) return CountCodedFrames(&pixels, claimed).held;
    if (file.rows <= 0 || file.columns <= 0 || file.bitsAllocated == 0) return claimed;
    const uint64_t samples = file.samplesPerPixel == 0 ? 1 : file.samplesPerPixel;
    uint64_t frameBits = uint64_t(uint32_t(file.rows)) * uint32_t(file.columns) * samples * file.bitsAllocated;
    // Two of every three samples are stored: the chroma pair is shared by two pixels.
    if (file.IsYbrFull422()) frameBits = frameBits * 2 / 3;
    if (frameBits == 0) return claimed;
    const uint64_t held = NativeBytes(pixels) * 8 / frameBits;
    return held < claimed ? uint32_t(held) : claimed;
}

}  // namespace

std::string PixelDataContradiction(const CDicomFile& file)
{
    const CDicomTag7FE0* pixels = file.PixelDataElement();
    if (!pixels || !HoldsBytes(*pixels)) return {};
    const std::wstring photometric = file.GetPhotometricInterpretation();
    const uint32_t needed = SamplesNeeded(photometric);
    const uint32_t samples = file.samplesPerPixel;
    if (needed != 0 && samples != 0 && samples != needed)
        return "its photometric interpretation " + std::string(photometric.begin(), photometric.end()) + " needs " +
               std::to_string(needed) + (needed == 1 ? " sample" : " samples") + " per pixel, not " +
               std::to_string(samples);
    // A count that is none was read as one frame.
    const uint32_t claimed = file.numberOfFrames > 0 ? uint32_t(file.numberOfFrames) : 1;
    const uint32_t held = FramesHeld(file, *pixels, claimed);
    if (held < claimed)
        return "it claims " + std::to_string(claimed) + (claimed == 1 ? " frame" : " frames") + " but holds " +
               std::to_string(held);
    return {};
}

bool CDicomFile::AgreeHeaderWithPixelData(std::string& why)
{
    why.clear();
    const CDicomTag7FE0* pixels = PixelDataElement();
    if (!pixels || !HoldsBytes(*pixels)) return true;
    // The reader took a Number of Frames that counts no frames (0, negative, empty, not a number) for one
    // frame, and so did every command: the file says what was read and written. A value the reader did
    // count by is kept as it stands.
    const CDicomTag* count = FindTag(0x0028, 0x0008);
    if (count && count->GetInt() <= 0) SetNumberOfFrames(numberOfFrames > 0 ? uint32_t(numberOfFrames) : 1);
    why = PixelDataContradiction(*this);
    return why.empty();
}
