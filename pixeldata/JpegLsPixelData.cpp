// JPEG-LS pixel data of a file: decoding its items into native frames, and coding
// frame images into a new encapsulated element.

#include "pixeldata/JpegLsCodec.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag7FE0.h"
#include "imaging/MCImage.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/JpegPixelData.h"

namespace {

// Builds the decoder once per call and captures only the planar flag, read from the file at that
// moment, so every frame of one decode is laid out the same way even if the file changes during
// the run.
FrameStreamDecoder StreamDecoder(const CDicomFile* file)
{
    const bool planar = file->planarConfiguration == 1;
    return [planar](const uint8_t* stream, uint64_t length, uint8_t* out, uint64_t capacity) {
        return JpegLsDecodeStream(stream, length, out, capacity, planar);
    };
}

} // namespace

// The header check with jpegLs true reads the JPEG-LS frame header and refuses a stream whose
// frame the data set cannot carry, before any buffer is sized from it.
bool JpegLsDecodeAll(CDicomFile* file)
{
    // One item a frame: fragments are never joined.
    return file && DecodeAllFramesInto(file, FrameFragments::OnePerFrame, JpegFrameHeaderCheck(file, true), StreamDecoder(file));
}

bool JpegLsDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size)
{
    return file && DecodeOneFrameInto(file, index, FrameFragments::OnePerFrame, buffer, size, JpegFrameHeaderCheck(file, true),
                                      StreamDecoder(file));
}

CDicomTag7FE0* JpegLsEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality)
{
    if (!file)
        return nullptr;
    CDicomFile* dataSet = file;
    // One-sample palette colour is recorded as three samples, so it is coded as RGB like other
    // colour.
    if (dataSet->samplesPerPixel <= 1 && dataSet->IsPaletteColor())
        PutUnsignedShort(dataSet, 0x0028, 0x0002, 3);
    if (!dataSet->FindTag(0x0028, 0x0002))
        PutUnsignedShort(dataSet, 0x0028, 0x0002, dataSet->samplesPerPixel == 0 ? 1 : dataSet->samplesPerPixel);
    if (dataSet->samplesPerPixel > 2) {
        // Three components are coded whatever the data said (four-sample data included).
        PutUnsignedShort(dataSet, 0x0028, 0x0002, 3);
        dataSet->SetPlanarConfiguration(0);
        PutText(dataSet, 0x0028, 0x0004, "RGB");
        PutUnsignedShort(dataSet, 0x0028, 0x0100, 8);
        PutUnsignedShort(dataSet, 0x0028, 0x0101, 8);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, 7);
    } else if (!dataSet->FindTag(0x0028, 0x0004)) {
        PutText(dataSet, 0x0028, 0x0004, "MONOCHROME2");
    }
    // Grey of 9 to 15 allocated bits is handed to the codec as 16-bit words.
    if (dataSet->bitsAllocated >= 9 && dataSet->bitsAllocated <= 15)
        PutUnsignedShort(dataSet, 0x0028, 0x0100, 16);
    // Example: Bits Stored 14 becomes 16 with High Bit 15. For Bits Stored 10 below, quality 5
    // gives 12 and 11, while quality 0 gives 16 and 15.
    if (dataSet->bitsStored >= 13 && dataSet->bitsStored <= 15) {
        PutUnsignedShort(dataSet, 0x0028, 0x0101, 16);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, 15);
    }
    if (dataSet->bitsStored == 10) {
        PutUnsignedShort(dataSet, 0x0028, 0x0101, quality != 0 ? 12 : 16);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, quality != 0 ? 11 : 15);
    }
    // Grey frames are coded as their values from bit 0, in 16 bits.
    if (dataSet->samplesPerPixel <= 1 && dataSet->bitsAllocated == 16) PutValuesFromBitZero(dataSet);

    // The image list wins over the recorded count: a data set of 3 frames given 2 images is
    // recorded as 2 frames.
    uint32_t n = dataSet->numberOfFrames > 0 ? uint32_t(dataSet->numberOfFrames) : 0;
    if (images.size() != n) {
        n = uint32_t(images.size());
        file->SetNumberOfFrames(n);
    }
    const bool colour = dataSet->samplesPerPixel == 3;
    const int bits = colour ? 8 : dataSet->bitsAllocated;
    // JPEG-LS codes at most 16 bits per sample.
    if (bits != 8 && bits != 16)
        return nullptr;
    // The form names the sample layout PrepareEncoderFrame produces from each image. It must agree
    // with bits and the component count passed to JpegLsEncodeFrame below.
    const EncoderSamples form = colour ? EncoderSamples::Rgb24 : bits == 8 ? EncoderSamples::Grey8
                                                                           : EncoderSamples::Grey16Values;
    const uint32_t columns = dataSet->columns > 0 ? uint32_t(dataSet->columns) : 0;
    const uint32_t rows = dataSet->rows > 0 ? uint32_t(dataSet->rows) : 0;
    // No frame to code is no pixel data, never an empty element reported as success.
    if (n == 0 || rows == 0 || columns == 0)
        return nullptr;

    // Coded streams collect here. On any failure, the failing stream and every stream before it
    // are freed, and null is returned.
    std::vector<CompressedFrame> coded;
    const CompressedFramesGuard guard{coded};
    for (uint32_t j = 0; j < n; ++j) {
        RawBitmapPtr samples(PrepareEncoderFrame(EncoderFrameImage(file, images, j), columns, rows, form));
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        // A stream longer than 0xFFFFFFF0 is refused because its length is kept as a uint32_t in
        // CompressedFrame.
        if (!samples ||
            !JpegLsEncodeFrame(RawBitmapPixels(samples.get()), columns, rows, bits, colour ? 3 : 1, &stream,
                               &length) ||
            length > 0xFFFFFFF0u) {
            std::free(stream);
            FreeCompressedFrames(coded);
            return nullptr;
        }
        coded.push_back({uint32_t(length), stream});
    }
    return EncapsulateCodedFrames(dataSet, coded);
}

CDicomTag7FE0* JpegLsEncodeStoredFrames(CDicomFile* file)
{
    if (!file || file->rows <= 0 || file->columns <= 0) return nullptr;
    const uint32_t samples = file->samplesPerPixel == 0 ? 1 : file->samplesPerPixel;
    // Only 8 or 16 allocated bits pass the check below, so sampleBytes is 1 or 2.
    const uint32_t sampleBytes = file->bitsAllocated / 8;
    if ((samples != 1 && samples != 3) || (file->bitsAllocated != 8 && file->bitsAllocated != 16)) return nullptr;
    const auto columns = uint32_t(file->columns), rows = uint32_t(file->rows);
    const uint64_t pixels = uint64_t(columns) * rows;
    const uint64_t frameSize = pixels * samples * sampleBytes;
    const bool planar = samples == 3 && file->planarConfiguration == 1;
    // The stored bits are coded, or every bit of the words when a sample uses more (a sign
    // extension, bits above Bits Stored): nothing is cut.
    int bits = std::clamp<int>(file->bitsStored, 2, int(file->bitsAllocated));
    CDicomTag7FE0* element = file->PixelDataElement();
    // With bits 12 the limit is 0x0FFF. Any sample above it, such as a sign-extended negative
    // 0xFFFE, makes the whole data set coded at all 16 bits.
    const uint32_t limit = bits >= 16 ? 0xFFFFu : (1u << bits) - 1;
    // The scan runs only while bits is below Bits Allocated and ends at the first sample over the
    // limit. A missing or short frame buffer met during the scan gives null.
    for (int32_t i = 0; element && bits < int(file->bitsAllocated) && i < file->numberOfFrames; ++i) {
        if (uint32_t(i) >= element->buffers.size() || !element->buffers[i] || element->sizes[i] < 0 ||
            uint64_t(element->sizes[i]) < frameSize)
            return nullptr;
        for (uint64_t k = 0; k < pixels * samples && bits < int(file->bitsAllocated); ++k) {
            uint32_t v = element->buffers[i][k * sampleBytes];
            // The two bytes are joined low byte first, as the stored words sit in memory.
            if (sampleBytes == 2) v |= uint32_t(element->buffers[i][k * 2 + 1]) << 8;  // little-endian machine
            if (v > limit) bits = int(file->bitsAllocated);
        }
    }
    // Each call has its own scratch, so InterleavedSamples can turn planar colour into
    // pixel-interleaved samples without touching the stored frame.
    CDicomTag7FE0* encoded = CodeStoredFrames(file, frameSize, [&](const uint8_t* frame, uint8_t** stream, uint64_t* length) {
        std::vector<uint8_t> scratch;
        const uint8_t* coded = InterleavedSamples(frame, planar, pixels, samples, sampleBytes, scratch);
        return JpegLsEncodeFrame(coded, columns, rows, bits, int(samples), stream, length);
    });
    // The stream holds the components interleaved, whatever the stored frames' layout was.
    if (encoded && samples == 3) file->SetPlanarConfiguration(0);
    return encoded;
}
