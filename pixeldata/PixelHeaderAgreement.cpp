// Whether a data set's header describes the pixel data it holds: the frames Number of Frames claims,
// the samples per pixel its photometric interpretation needs and its coded frames hold, and the frame
// index beside encapsulated pixel data. Every file written is held to it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/FrameCodecs.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/JpegCodec.h"
#include "pixeldata/PixelHeaderAgreement.h"
#include "pixeldata/RleFragment.h"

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

std::string Samples(uint32_t count)
{
    return std::to_string(count) + (count == 1 ? " sample" : " samples") + " per pixel";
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
    if (!pixels.children.empty()) return CountCodedFrames(&pixels, claimed, HoldsVideoStream(file)).held;
    if (file.rows <= 0 || file.columns <= 0 || file.bitsAllocated == 0) return claimed;
    const uint64_t samples = file.samplesPerPixel == 0 ? 1 : file.samplesPerPixel;
    uint64_t frameBits = uint64_t(uint32_t(file.rows)) * uint32_t(file.columns) * samples * file.bitsAllocated;
    // Two of every three samples are stored: the chroma pair is shared by two pixels.
    if (file.IsYbrFull422()) frameBits = frameBits * 2 / 3;
    if (frameBits == 0) return claimed;
    const uint64_t held = NativeBytes(pixels) * 8 / frameBits;
    return held < claimed ? uint32_t(held) : claimed;
}

// What the header a coded frame's stream begins with says of the frame, against the file's header: the
// contradiction, empty when they agree. A frame header that cannot be found or read is damage that every
// decoder names, and so is an RLE segment count no RLE frame has. number is the frame's, 1-based, in a
// multi-frame file; 0 in a single-frame one, whose frames are named together.
std::string FrameHeadContradiction(const std::string& coding, CStreamBytes& stream, const CDicomFile& file,
                                   uint32_t samples, uint32_t number, CodedFrameSize size)
{
    const std::string frames = "its " + coding + (number ? " frame " + std::to_string(number) : " frames");
    const auto verb = [number](const char* one, const char* many) { return std::string(number ? one : many); };
    const std::string unreadable = frames + verb(" holds", " hold") + " no frame header that can be read";
    const uint32_t allocated = file.bitsAllocated;
    if (coding == "RLE") {
        const uint32_t sampleBytes = (allocated + 7u) / 8u;
        if (sampleBytes == 0) return {};
        const uint8_t* head = stream.At(0, RleHeaderSize);
        if (!head) return unreadable;
        uint32_t segments = 0;
        std::memcpy(&segments, head, sizeof segments);
        const uint32_t expected = samples * sampleBytes;
        if (segments == 0 || segments > RleMaxSegments)
            return frames + verb(" gives", " give") + " a segment count of " + std::to_string(segments) +
                   ", outside the 1 to " + std::to_string(RleMaxSegments) + " an RLE frame holds";
        if (segments == expected) return {};
        return frames + verb(" holds ", " hold ") + std::to_string(segments) +
               (segments == 1 ? " segment, " : " segments, ") + (segments > expected ? "more" : "fewer") +
               " than the " + std::to_string(expected) + " of " + Samples(samples) + " of " +
               std::to_string(allocated) + " bits";
    }
    CodedFrameShape shape;
    FrameCoding kind = FrameCoding::Jpeg;
    JpegFrameHeader jpeg;
    Jpeg2000Size j2k;
    if (coding == "JPEG" || coding == "JPEG-LS") {
        kind = coding == "JPEG" ? FrameCoding::Jpeg : FrameCoding::JpegLs;
        if (!(kind == FrameCoding::Jpeg ? JpegReadFrameHeader(stream, jpeg) : JpegLsReadFrameHeader(stream, jpeg)))
            return unreadable;
        shape = {jpeg.width, jpeg.height, uint32_t(jpeg.components), uint32_t(jpeg.precision)};
    } else if (coding == "JPEG 2000") {
        kind = FrameCoding::Jpeg2000;
        if (!Jpeg2000ReadSize(stream, j2k)) return unreadable;
        shape = {j2k.width, j2k.height, j2k.components, j2k.precision};
    } else {
        return {};
    }
    const uint64_t rows = uint64_t(std::max(file.rows, 0)), columns = uint64_t(std::max(file.columns, 0));
    switch (CodedFrameMismatchOf(rows, columns, samples, allocated, shape, kind, size == CodedFrameSize::Exact)) {
    case CodedFrameMismatch::None:
        return {};
    case CodedFrameMismatch::Components:
        return frames + verb(" codes ", " code ") + Samples(shape.components) + ", not " + std::to_string(samples);
    case CodedFrameMismatch::Precision:
        return frames + verb(" codes ", " code ") + "samples of " + std::to_string(shape.precision) + " bits, " +
               (shape.precision == 0 ? std::string("which hold nothing")
                                     : "more than the " + std::to_string(allocated) + " bits allocated");
    case CodedFrameMismatch::Size:
        return frames + verb(" codes ", " code ") + std::to_string(shape.width) + " x " + std::to_string(shape.height) +
               " pixels (columns x rows), not " + std::to_string(columns) + " x " + std::to_string(rows);
    }
    return {};
}

// Why the coded frames contradict the header (samples, Samples per Pixel as the header gives it), read from
// the header each frame's own stream begins with, in frame order, however far into the frame it lies;
// empty when they agree. A JPEG, JPEG-LS or JPEG 2000 frame codes as many components as a pixel has
// samples, of a precision Bits Allocated holds, in an image its decoder takes for Rows x Columns. An RLE
// frame has one segment per byte of each sample: more are samples the header does not describe, fewer
// leave samples it describes without a plane. A frame whose bytes the file no longer gives says nothing.
std::string CodedFramesContradiction(const CDicomFile& file, const CDicomTag7FE0& pixels, uint32_t samples,
                                     uint32_t claimed, CodedFrameSize size)
{
    const FrameCodec* codec = nullptr;
    if (pixels.children.size() < 2 || FindFrameSource(file.compressionLabel, &codec) != FrameSource::Encapsulated ||
        !codec)
        return {};
    const std::string coding = codec->name;
    // Every frame has a fragment of its own at least.
    const uint32_t count = uint32_t(std::min<uint64_t>(claimed, pixels.children.size() - 1));
    std::string why;
    ForEachFrameStream(&file, count, codec->fragments, [&](uint32_t index, CStreamBytes& stream) {
        std::string found = FrameHeadContradiction(coding, stream, file, samples, claimed > 1 ? index + 1 : 0, size);
        if (!stream.Unreadable()) why = std::move(found);
        return why.empty();
    });
    return why;
}

uint64_t LoadLittle64(const uint8_t* bytes)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// The value of a top-level element of 8-byte values, when it holds count of them.
const uint8_t* Values64(const CDicomFile& file, uint16_t element, uint64_t count)
{
    const CDicomTag* tag = file.FindTag(0x7FE0, element);
    if (!tag || !tag->value.bytes || tag->value.IsUndefinedLength() || tag->GetLength() != 8 * count) return nullptr;
    return tag->value.bytes;
}

// Whether the Extended Offset Table (7FE0,0001) with its lengths (7FE0,0002) describes the encapsulated
// pixel data as it is: an empty Basic Offset Table, one fragment per frame, each entry the offset of its
// fragment's item from the first one after the Basic Offset Table and that fragment's length.
bool ExtendedOffsetTableHolds(const CDicomFile& file, const CDicomTag7FE0* pixels)
{
    if (!pixels || pixels->children.size() < 2 || !file.littleEndian || pixels->ItemLength(pixels->children[0].get()) != 0)
        return false;
    const uint64_t frames = pixels->children.size() - 1;
    if (frames != uint64_t(std::max(file.numberOfFrames, 1))) return false;
    const uint8_t* offsets = Values64(file, 0x0001, frames);
    const uint8_t* lengths = Values64(file, 0x0002, frames);
    if (!offsets || !lengths) return false;
    uint64_t at = 0;
    for (uint64_t k = 0; k < frames; ++k) {
        const CDicomTag* item = pixels->children[k + 1].get();
        if (!item || item->value.IsUndefinedLength()) return false;
        const uint64_t length = item->value.GetLength();
        if (LoadLittle64(offsets + 8 * k) != at || LoadLittle64(lengths + 8 * k) != length) return false;
        at += 8 + length;
    }
    return true;
}

// Whether (7FE0,0003), the length of the encapsulated stream with its fragments joined, is that of the
// fragments held (less one byte of padding at the end).
bool TotalLengthHolds(const CDicomFile& file, const CDicomTag7FE0* pixels)
{
    const uint8_t* total = Values64(file, 0x0003, 1);
    if (!pixels || pixels->children.size() < 2 || !file.littleEndian || !total) return false;
    uint64_t sum = 0;
    for (size_t k = 1; k < pixels->children.size(); ++k) {
        const CDicomTag* item = pixels->children[k].get();
        if (!item || item->value.IsUndefinedLength()) return false;
        sum += item->value.GetLength();
    }
    const uint64_t value = LoadLittle64(total);
    return value == sum || value + 1 == sum;
}

void RemoveTopLevel(CDicomFile& file, uint16_t group, uint16_t element)
{
    const size_t at = file.FindTagIndex(group, element);
    if (at < file.GetTagCount()) file.RemoveTagAt(at);
}

}  // namespace

std::string PixelDataContradiction(const CDicomFile& file, CodedFrameSize size)
{
    const CDicomTag7FE0* pixels = file.PixelDataElement();
    if (!pixels || !HoldsBytes(*pixels)) return {};
    const std::wstring photometric = file.GetPhotometricInterpretation();
    const uint32_t needed = SamplesNeeded(photometric);
    // A Samples per Pixel that is absent claims nothing; one of 0 (or empty) describes no pixel.
    const bool samplesGiven = file.FindTag(0x0028, 0x0002) != nullptr;
    const uint32_t samples = file.samplesPerPixel;
    if (needed != 0 && samplesGiven && samples != needed)
        return "its photometric interpretation " + std::string(photometric.begin(), photometric.end()) + " needs " +
               Samples(needed) + ", not " + std::to_string(samples);
    if (samplesGiven && samples == 0) return "it gives " + Samples(0);
    // A count that is none was read as one frame.
    const uint32_t claimed = file.numberOfFrames > 0 ? uint32_t(file.numberOfFrames) : 1;
    if (std::string why = CodedFramesContradiction(file, *pixels, samples == 0 ? 1 : samples, claimed, size);
        !why.empty())
        return why;
    const uint32_t held = FramesHeld(file, *pixels, claimed);
    if (held < claimed) return FramesClaimedText(claimed, held);
    return {};
}

std::string FramesClaimedText(uint32_t claimed, uint32_t held)
{
    return "it claims " + std::to_string(claimed) + (claimed == 1 ? " frame" : " frames") + " but holds " +
           std::to_string(held);
}

bool CDicomFile::AgreeHeaderWithPixelData(std::string& why)
{
    why.clear();
    const CDicomTag7FE0* pixels = PixelDataElement();
    // A frame index that no longer describes the fragments (pixel data coded anew, decoded, split or
    // merged since it was read) would send a reader into other bytes: it goes. (7FE0,0003) goes with it.
    if (FindTag(0x7FE0, 0x0001) || FindTag(0x7FE0, 0x0002)) {
        if (!ExtendedOffsetTableHolds(*this, pixels)) {
            RemoveTopLevel(*this, 0x7FE0, 0x0001);
            RemoveTopLevel(*this, 0x7FE0, 0x0002);
        }
    }
    if (FindTag(0x7FE0, 0x0003) && !TotalLengthHolds(*this, pixels)) RemoveTopLevel(*this, 0x7FE0, 0x0003);
    if (!pixels || !HoldsBytes(*pixels)) return true;
    // The reader took a Number of Frames that counts no frames (0, negative, empty, not a number) for one
    // frame, and so did every command: the file says what was read and written. A value the reader did
    // count by is kept as it stands.
    const CDicomTag* count = FindTag(0x0028, 0x0008);
    if (count && count->GetInt() <= 0) SetNumberOfFrames(numberOfFrames > 0 ? uint32_t(numberOfFrames) : 1);
    why = PixelDataContradiction(*this);
    return why.empty();
}
