#include "pixeldata/JpegPixelData.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag7FE0.h"
#include "dataset/TextTrim.h"
#include "imaging/MCImage.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/FrameExtraction.h"
#include "pixeldata/JpegCodec.h"
#include "pixeldata/PixelModuleSnapshot.h"

namespace {

// JpegDecodeByDepth with the caller's buffer layout (1 byte per sample up to 8 bits
// allocated, 2 bytes up to 16); the library build follows the stream itself. A decoded
// frame fills its buffer whole (DecoderFill::Whole): bytes past the image, which the
// stream check leaves none of, are zeroed.
FrameStreamDecoder StreamDecoder(const CDicomFile* file)
{
    const int depth = file->bitsAllocated <= 8 ? 8 : file->bitsAllocated <= 16 ? 16 : 0;
    const bool assumeRgb = file->IsRgb();
    return [depth, assumeRgb](const uint8_t* stream, uint64_t length, uint8_t* buffer, uint64_t size) {
        uint64_t written = 0;
        if (depth == 0 || !JpegDecodeByDepth(stream, length, depth, buffer, size, assumeRgb, &written))
            return false;
        if (written < size) std::memset(buffer + written, 0, size - written);
        return true;
    };
}

}  // namespace

FrameStreamCheck JpegFrameHeaderCheck(const CDicomFile* file, bool jpegLs)
{
    return [file, jpegLs](const uint8_t* stream, uint64_t length) {
        JpegFrameHeader header;
        if (!(jpegLs ? JpegLsReadFrameHeader(stream, length, header) : JpegReadFrameHeader(stream, length, header)))
            return false;
        // A stream too short for the frame its header claims cannot hold it, and one the library has no
        // decoder for never fills it: neither may size a buffer (nor reach a library that sizes its
        // own from the header).
        if (length < (header.leastCodedBits + 7) / 8 || (!jpegLs && !JpegDecodes(header)))
            return false;
        return StreamCarriesFrame(file,
                                  {header.width, header.height, uint32_t(header.components), uint32_t(header.precision)},
                                  jpegLs ? FrameCoding::JpegLs : FrameCoding::Jpeg);
    };
}

bool JpegDecodeAll(CDicomFile* file)
{
    return file && DecodeAllFramesInto(file, FrameFragments::SpanningFrames, JpegFrameHeaderCheck(file, false),
                                       StreamDecoder(file), DecoderFill::Whole);
}

bool JpegDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size)
{
    return file && DecodeOneFrameInto(file, index, FrameFragments::SpanningFrames, buffer, size,
                                      JpegFrameHeaderCheck(file, false), StreamDecoder(file), DecoderFill::Whole);
}

bool JpegDecodeFrameAt(CDicomFile* file, uint32_t index, const FrameBufferPlace& place)
{
    return file && DecodeOneFrameAt(file, index, FrameFragments::SpanningFrames, JpegFrameHeaderCheck(file, false),
                                    StreamDecoder(file), place);
}

namespace {

// 16-bit samples are coded at 12 bits (lossy) or 16 bits (lossless), so a data set
// with fewer stored bits takes the precision of the stream.
void PrepareDeepGrey(CDicomHeader* dataSet, bool lossy)
{
    if (dataSet->bitsStored > 12 && dataSet->bitsStored < 16) {
        PutUnsignedShort(dataSet, 0x0028, 0x0101, 16);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, 15);
    } else if (dataSet->bitsStored < 12) {
        PutUnsignedShort(dataSet, 0x0028, 0x0101, lossy ? 12 : 16);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, lossy ? 11 : 15);
    }
}

// Brings the pixel-module attributes to what the JPEG processes can carry; the
// quality becomes 0 when the data must be coded lossless. False when the samples
// cannot be coded at all.
bool PrepareDataSet(CDicomHeader* dataSet, uint8_t& quality)
{
    // Deep grey needs the lossless process; colour is coded as 8-bit samples either
    // way, so a lossy request for it stays lossy rather than wearing a lossless label.
    if (dataSet->bitsStored > 12 && !dataSet->IsPaletteColor() && dataSet->samplesPerPixel <= 1) {
        quality = 0;
        PutText(dataSet, 0x0002, 0x0010, "1.2.840.10008.1.2.4.70");
    }
    const uint16_t samples = dataSet->samplesPerPixel;
    if ((samples <= 1 && dataSet->IsPaletteColor()) || samples == 4)
        PutUnsignedShort(dataSet, 0x0028, 0x0002, 3);
    else if (!dataSet->FindTag(0x0028, 0x0002))
        PutUnsignedShort(dataSet, 0x0028, 0x0002, samples == 0 ? 1 : samples);

    if (dataSet->samplesPerPixel > 2) {
        if (dataSet->samplesPerPixel != 3) return false;
        dataSet->SetPlanarConfiguration(0);
        PutText(dataSet, 0x0028, 0x0004, quality == 0 ? "RGB" : "YBR_FULL_422");
        PutUnsignedShort(dataSet, 0x0028, 0x0100, 8);
        PutUnsignedShort(dataSet, 0x0028, 0x0101, 8);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, 7);
        return true;
    }
    // One grey sample per pixel; a colour label on one sample would contradict it.
    if (!dataSet->IsMonochrome1() && !dataSet->IsMonochrome2()) PutText(dataSet, 0x0028, 0x0004, "MONOCHROME2");
    if (dataSet->bitsAllocated > 16) return false;
    if (dataSet->bitsAllocated > 8 && dataSet->bitsAllocated < 16) PutUnsignedShort(dataSet, 0x0028, 0x0100, 16);
    if (dataSet->bitsAllocated <= 8) {
        if (dataSet->bitsAllocated < 8) PutUnsignedShort(dataSet, 0x0028, 0x0100, 8);
        if (dataSet->bitsStored != 8) {
            PutUnsignedShort(dataSet, 0x0028, 0x0101, 8);
            PutUnsignedShort(dataSet, 0x0028, 0x0102, 7);
        }
        return true;
    }
    PrepareDeepGrey(dataSet, quality != 0);
    // The frames are coded as their values from bit 0, at 12 or 16 bits.
    PutValuesFromBitZero(dataSet);
    // A 12-bit DCT stream is the extended process: the baseline syntax is for 8-bit streams only.
    if (quality != 0) PutText(dataSet, 0x0002, 0x0010, "1.2.840.10008.1.2.4.51");
    return true;
}

}  // namespace

namespace {

// Codes the frame images as the data set, once prepared, says. With wrapped given, a lossy coding of
// signed grey is decoded again frame by frame: the first frame whose values come back wrapped
// (JpegStreamWrapsValues) ends the coding, null, with *wrapped set.
CDicomTag7FE0* EncodeFrameImages(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality,
                                 bool* wrapped)
{
    CDicomHeader* dataSet = file;
    if (!PrepareDataSet(dataSet, quality)) return nullptr;
    uint32_t n = dataSet->numberOfFrames > 0 ? uint32_t(dataSet->numberOfFrames) : 0;
    if (images.size() != n) {
        n = uint32_t(images.size());
        file->SetNumberOfFrames(n);
    }
    if (n == 0 || dataSet->rows <= 0 || dataSet->columns <= 0) return nullptr;

    const bool colour = dataSet->samplesPerPixel == 3;
    const EncoderSamples form = colour ? EncoderSamples::Rgb24
                                : dataSet->bitsAllocated == 8 ? EncoderSamples::Grey8
                                                              : EncoderSamples::Grey16Values;
    const int depth = colour ? 24 : form == EncoderSamples::Grey8 ? 8 : dataSet->bitsStored > 12 ? 16 : 12;
    const bool checked = wrapped && quality != 0 && !colour && dataSet->pixelRepresentation == 1;
    // The samples are coded from bit 0, as the prepared data set reads them.
    const GreyValueReader values = GreyValueReaderFor(form == EncoderSamples::Grey8 ? 8 : 16, dataSet->bitsStored,
                                                      0, true);
    const auto columns = uint32_t(dataSet->columns), rows = uint32_t(dataSet->rows);
    std::vector<CompressedFrame> coded;
    const CompressedFramesGuard guard{coded};
    for (uint32_t j = 0; j < n; ++j) {
        RawBitmapPtr samples(PrepareEncoderFrame(EncoderFrameImage(file, images, j), columns, rows, form));
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        if (!samples ||
            !JpegEncodeByDepth(RawBitmapPixels(samples.get()), columns, rows, depth, quality, &stream, &length)) {
            FreeCompressedFrames(coded);
            return nullptr;
        }
        if (checked &&
            JpegStreamWrapsValues(stream, length, RawBitmapPixels(samples.get()), columns, rows, depth, values)) {
            std::free(stream);
            FreeCompressedFrames(coded);
            *wrapped = true;
            return nullptr;
        }
        if (!AppendCodedFrame(coded, stream, length)) {
            FreeCompressedFrames(coded);
            return nullptr;
        }
    }
    return EncapsulateCodedFrames(dataSet, coded);
}

// Lossy JPEG codes the two's complement patterns of signed samples, where the two ends of the range
// are neighbours: where a sample would come back at the other end, the pixel data is coded lossless
// instead, under 1.2.840.10008.1.2.4.70, as deep grey is. code(quality, wrapped) codes the frames;
// the attributes it changed go back before the lossless coding.
template <typename Code>
CDicomTag7FE0* CodeWithoutWrapping(CDicomFile* file, uint8_t quality, const Code& code)
{
    if (quality == 0 || file->pixelRepresentation != 1) return code(quality, nullptr);
    PixelModuleSnapshot before(*file);
    bool wrapped = false;
    CDicomTag7FE0* coded = code(quality, &wrapped);
    if (!wrapped) return coded;
    before.Restore();
    PutText(file, 0x0002, 0x0010, "1.2.840.10008.1.2.4.70");
    file->signedSamplesCodedLossless = true;
    return code(uint8_t(0), nullptr);
}

}  // namespace

CDicomTag7FE0* JpegEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality)
{
    if (!file) return nullptr;
    return CodeWithoutWrapping(file, quality, [&](uint8_t q, bool* wrapped) {
        return EncodeFrameImages(file, images, q, wrapped);
    });
}

namespace {

// Colour samples of 16 or 32 bits, either planar configuration, as R, G, B bytes: the top 8 of
// their stored bits, as images of them show.
const uint8_t* TopEightBits(const uint8_t* frame, bool planar, uint64_t pixels, uint32_t sampleBytes, TopByte top,
                            std::vector<uint8_t>& scratch)
{
    scratch.resize(3 * pixels);
    for (uint64_t p = 0; p < pixels; ++p)
        for (uint32_t c = 0; c < 3; ++c) {
            const uint64_t at = planar ? c * pixels + p : 3 * p + c;
            uint32_t v = 0;
            std::memcpy(&v, frame + at * sampleBytes, sampleBytes);  // little-endian machine
            scratch[3 * p + c] = top.Of(v);
        }
    return scratch.data();
}

// The data set names the baseline process, the one for 8-bit streams only.
bool IsBaselineSyntax(const CDicomFile* file)
{
    const CDicomTag* syntax = file->FindTag(0x0002, 0x0010);
    return syntax && TrimWhite(syntax->GetValueText()) == L"1.2.840.10008.1.2.4.50";
}

// True when a 16-bit sample of the frames uses a bit above the low 12 (bits above Bits
// Stored, or the sign extension of negative values): the 12-bit build would cut it.
bool WiderThan12Bits(const CDicomTag7FE0* pixels, uint32_t frames, uint64_t frameSize)
{
    for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t* frame = pixels->buffers[i];
        for (uint64_t at = 0; at + 1 < frameSize; at += 2) {
            uint16_t v;
            std::memcpy(&v, frame + at, 2);
            if (v > 0x0FFF) return true;
        }
    }
    return false;
}

// JpegEncodeStoredFrames at that quality; with wrapped given, a lossy coding of signed grey is decoded
// again frame by frame, and a frame whose values come back wrapped ends it, null, with *wrapped set.
CDicomTag7FE0* EncodeStoredSamples(CDicomFile* file, uint8_t quality, bool* wrapped)
{
    CDicomTag7FE0* pixels = file ? file->PixelDataElement() : nullptr;
    if (!pixels || file->rows <= 0 || file->columns <= 0 || file->numberOfFrames <= 0) return nullptr;
    const auto n = uint32_t(file->numberOfFrames);
    const uint32_t samples = file->samplesPerPixel == 0 ? 1 : file->samplesPerPixel;
    const uint32_t sampleBytes = file->bitsAllocated / 8;
    const bool lossy = quality != 0;
    // Colour deeper than 8 bits has no lossy coding of its own here: only the baseline syntax takes
    // its top 8 bits (the compression command asks for that); the extended syntax keeps the depth.
    const bool reduce = lossy && samples == 3 && (sampleBytes == 2 || sampleBytes == 4);
    // Four-sample and 32-bit samples have no JPEG coding.
    if (samples != 1 && samples != 3) return nullptr;
    if (reduce ? !IsBaselineSyntax(file)
               : file->bitsAllocated != 8 && file->bitsAllocated != 16)
        return nullptr;
    // A lossy coding of stored frames: 8-bit samples, or 12-bit grey in the extended syntax.
    if (lossy && !reduce && sampleBytes == 2 &&
        (samples != 1 || file->bitsStored > 12 || IsBaselineSyntax(file)))
        return nullptr;
    const auto columns = uint32_t(file->columns), rows = uint32_t(file->rows);
    const uint64_t pixelCount = uint64_t(columns) * rows;
    const uint64_t frameSize = pixelCount * samples * sampleBytes;
    if (pixels->buffers.size() < n) return nullptr;
    for (uint32_t i = 0; i < n; ++i)
        if (!pixels->buffers[i] || pixels->sizes[i] < 0 || uint64_t(pixels->sizes[i]) < frameSize) return nullptr;

    const bool planar = samples == 3 && file->planarConfiguration == 1;
    // Both read before the attributes describe other samples.
    const TopByte top = TopByteOf(file);
    const GreyValueReader values = StoredGreyValues(file);
    const uint16_t bitsStored = file->bitsStored, highBit = file->highBit;
    int depth = 0;
    bool keepRgb = false;
    if (reduce) {
        // As images are coded: 8-bit samples, colour transformed and subsampled 4:2:2.
        depth = 24;
        file->SetPlanarConfiguration(0);
        PutText(file, 0x0028, 0x0004, "YBR_FULL_422");
        PutUnsignedShort(file, 0x0028, 0x0100, 8);
        PutUnsignedShort(file, 0x0028, 0x0101, 8);
        PutUnsignedShort(file, 0x0028, 0x0102, 7);
    } else if (samples == 3) {
        depth = sampleBytes == 1 ? 24 : 48;
        file->SetPlanarConfiguration(0);
        // Frames read from a stream labelled RGB are coded as R, G, B again; any other lossy colour is
        // transformed and subsampled, YBR once coded.
        keepRgb = lossy && file->photometricAsStored == L"RGB";
        if (lossy && !keepRgb && !file->IsYbrFull() && !file->IsYbrFull422())
            PutText(file, 0x0028, 0x0004, "YBR_FULL_422");
    } else if (sampleBytes == 1) {
        depth = 8;
        if (!lossy && file->bitsStored != 8) {
            PutUnsignedShort(file, 0x0028, 0x0101, 8);
            PutUnsignedShort(file, 0x0028, 0x0102, 7);
        }
    } else if (lossy) {
        depth = 12;
    } else {
        PrepareDeepGrey(file, false);
        // Bits Stored stays: the words are coded whole, as they were stored.
        depth = file->bitsStored > 12 || WiderThan12Bits(pixels, n, frameSize) ? 16 : 12;
    }
    // Grey samples under another Bits Stored or High Bit are coded as their values, which the new
    // attributes read as the old ones read the stored samples (a signed one sign-extended).
    const bool asValues = samples == 1 && (file->bitsStored != bitsStored || file->highBit != highBit);
    // Lossy grey keeps its attributes: the stored samples are coded, and read back, as the data set reads them.
    const bool checked = wrapped && lossy && samples == 1 && file->pixelRepresentation == 1;
    std::atomic<bool> wraps{false};
    CDicomTag7FE0* element =
        CodeStoredFrames(file, frameSize, [&](const uint8_t* frame, uint8_t** stream, uint64_t* length) {
            std::vector<uint8_t> scratch;
            const uint8_t* coded = reduce     ? TopEightBits(frame, planar, pixelCount, sampleBytes, top, scratch)
                                   : asValues ? GreyValueSamples(frame, pixelCount, sampleBytes, values, scratch)
                                              : InterleavedSamples(frame, planar, pixelCount, 3, sampleBytes, scratch);
            if (!JpegEncodeByDepth(coded, columns, rows, depth, quality, stream, length, keepRgb)) return false;
            if (checked && JpegStreamWrapsValues(*stream, *length, coded, columns, rows, depth, values)) {
                std::free(*stream);
                *stream = nullptr;
                wraps = true;
                return false;
            }
            return true;
        });
    if (wraps) *wrapped = true;
    return element;
}

}  // namespace

CDicomTag7FE0* JpegEncodeStoredFrames(CDicomFile* file, uint8_t quality)
{
    if (!file) return nullptr;
    return CodeWithoutWrapping(file, quality, [&](uint8_t q, bool* wrapped) {
        return EncodeStoredSamples(file, q, wrapped);
    });
}
