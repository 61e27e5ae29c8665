#include "pixeldata/JpegPixelData.h"

#include "dataset/DicomHeader.h"
#include "imaging/MCImage.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/JpegCodec.h"

namespace {

// JpegDecodeByDepth with the caller's buffer layout (1 byte per sample up to 8 bits
// allocated, 2 bytes up to 16); the library build follows the stream itself.
FrameStreamDecoder StreamDecoder(const CDicomFile* file)
{
    const int depth = file->bitsAllocated <= 8 ? 8 : file->bitsAllocated <= 16 ? 16 : 0;
    const bool assumeRgb = file->IsRgb();
    return [depth, assumeRgb](const uint8_t* stream, uint64_t length, uint8_t* buffer, uint64_t size) {
        // An undecodable frame stays zero in its place, and is reported as not decoded.
        return depth != 0 && JpegDecodeByDepth(stream, length, depth, buffer, size, assumeRgb);
    };
}

}  // namespace

bool JpegDecodeAll(CDicomFile* file)
{
    return file && DecodeAllFramesInto(file, true, StreamDecoder(file));
}

bool JpegDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size)
{
    return file && DecodeOneFrameInto(file, index, true, buffer, size, StreamDecoder(file));
}

namespace {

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
    // 16-bit samples are coded at 12 bits (lossy) or 16 bits (lossless), so a data
    // set with fewer stored bits takes the precision of the stream.
    if (dataSet->bitsStored > 12 && dataSet->bitsStored < 16) {
        PutUnsignedShort(dataSet, 0x0028, 0x0101, 16);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, 15);
    } else if (dataSet->bitsStored < 12) {
        PutUnsignedShort(dataSet, 0x0028, 0x0101, quality != 0 ? 12 : 16);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, quality != 0 ? 11 : 15);
    }
    return true;
}

}  // namespace

CDicomTag7FE0* JpegEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality)
{
    CDicomHeader* dataSet = file;
    if (!file || !PrepareDataSet(dataSet, quality)) return nullptr;
    uint32_t n = dataSet->numberOfFrames > 0 ? uint32_t(dataSet->numberOfFrames) : 0;
    if (images.size() != n) {
        n = uint32_t(images.size());
        file->SetNumberOfFrames(n);
    }
    if (n == 0 || dataSet->rows <= 0 || dataSet->columns <= 0) return nullptr;

    const bool colour = dataSet->samplesPerPixel == 3;
    const EncoderSamples form = colour ? EncoderSamples::Rgb24
                                : dataSet->bitsAllocated == 8 ? EncoderSamples::Grey8
                                                              : EncoderSamples::Grey16;
    const int depth = colour ? 24 : form == EncoderSamples::Grey8 ? 8 : dataSet->bitsStored > 12 ? 16 : 12;
    const auto columns = uint32_t(dataSet->columns), rows = uint32_t(dataSet->rows);
    std::vector<CompressedFrame> coded;
    for (uint32_t j = 0; j < n; ++j) {
        RawBitmapPtr samples(PrepareEncoderFrame(EncoderFrameImage(file, images, j), columns, rows, form));
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        if (!samples ||
            !JpegEncodeByDepth(RawBitmapPixels(samples.get()), columns, rows, depth, quality, &stream, &length) ||
            !AppendCodedFrame(coded, stream, length)) {
            FreeCompressedFrames(coded);
            return nullptr;
        }
    }
    return EncapsulateCodedFrames(dataSet, coded);
}
