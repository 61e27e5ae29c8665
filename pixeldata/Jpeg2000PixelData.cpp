// JPEG 2000 pixel data of a file: decoding its items into native frames, and coding
// frame images into a new encapsulated element.

#include "pixeldata/Jpeg2000Codec.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag7FE0.h"
#include "imaging/MCImage.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/FrameExtraction.h"

namespace {

Jpeg2000FrameTarget TargetFor(const CDicomFile* file, uint8_t* buffer, uint64_t size)
{
    Jpeg2000FrameTarget t;
    t.rows = uint32_t(file->rows);
    t.columns = uint32_t(file->columns);
    t.samplesPerPixel = file->samplesPerPixel;
    t.bitsAllocated = file->bitsAllocated;
    t.isSigned = file->pixelRepresentation == 1;
    t.planar = file->planarConfiguration == 1;
    t.buffer = buffer;
    t.capacity = size;
    return t;
}

// The code stream's size marker must carry the frame the data set describes; its precision may be below
// Bits Allocated (a sample container wider than the stream), never above it.
FrameStreamCheck StreamCheck(const CDicomFile* file)
{
    return [file](const uint8_t* stream, uint64_t length) {
        Jpeg2000Size size;
        return Jpeg2000ReadSize(stream, length, size) &&
               StreamCarriesFrame(file, {size.width, size.height, size.components, size.precision},
                                  FrameCoding::Jpeg2000);
    };
}

struct FreeFrame {
    void operator()(uint8_t* frame) const { std::free(frame); }
};
using Frame = std::unique_ptr<uint8_t, FreeFrame>;

// Frame index decoded into a new zero-filled buffer of size bytes. The buffer is allocated only once the
// library has decoded the frame's stream: a size marker gives no floor on the stream's length, so only
// the decode shows that the data is there. Null when the frame has no stream or its stream does not
// carry the frame or does not decode; std::bad_alloc when memory runs out, in the library or here.
// Frames of one file are decoded side by side: the file is only read here, and the format that decoded
// the stream goes to *format.
Frame DecodedFrame(const CDicomFile* file, uint32_t index, uint64_t size, const FrameStreamCheck& carries,
                   int* format)
{
    Frame out;
    WithFrameStream(file, index, FrameFragments::JoinSingle, [&](const uint8_t* stream, uint64_t length) {
        Jpeg2000Image image;
        if (!carries(stream, length) || !image.Decode(stream, length, uint32_t(file->rows), uint32_t(file->columns)))
            return false;
        out.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
        if (!out)
            throw std::bad_alloc();
        image.CopyInto(TargetFor(file, out.get(), size));
        *format = image.Format();
        // Without the colour transform the stream holds the components the data set names:
        // YBR_FULL becomes RGB here, as every colour frame of this decoder leaves it, unless
        // the stored samples themselves are asked for.
        if (!image.ComponentTransform() && !file->decodingStoredSamples && file->IsYbrFull() &&
            file->samplesPerPixel == 3 && file->bitsAllocated == 8)
            YbrFullToRgbInPlace(out.get(), size, uint64_t(uint32_t(file->rows)) * uint32_t(file->columns),
                                file->planarConfiguration == 1);
        return true;
    });
    return out;
}

} // namespace

bool Jpeg2000DecodeAll(CDicomFile* file)
{
    CDicomTag7FE0* element = file ? file->PixelDataElement() : nullptr;
    if (!element || element->children.empty())
        return false;
    const uint64_t size = DecodedFrameSize(file);
    // Zero frames stand in for undecodable ones up to the last frame present; past it
    // there is nothing that could move up, and a header claiming millions of frames over
    // a few items costs nothing: the frames it claims past them are counted as missing.
    const uint32_t claimed = file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    const uint32_t count = file->FramesToDecode();
    const FrameStreamCheck carries = StreamCheck(file);
    // The streams' size markers are read before anything is decoded.
    if (size == 0 || !FrameStreamsFit(file, count, FrameFragments::JoinSingle, carries)) {
        file->undecodedFrames = claimed;
        return false;
    }
    std::vector<Frame> frames;
    frames.reserve(count);
    uint32_t decoded = 0;
    int format = -1;
    for (uint32_t i = 0; i < count; ++i) {
        frames.push_back(DecodedFrame(file, i, size, carries, &format));
        decoded += frames.back() ? 1 : 0;
    }
    // Stored once, by the one thread that decodes every frame of the file.
    if (format >= 0)
        file->j2kCodecFormat = uint32_t(format);
    // A frame that does not decode stays zero in its place, but only the frames decoded bear the
    // frame size out: zero frames are never more than they are, and with none nothing is sized.
    if (decoded == 0 || count - decoded > decoded) {
        file->undecodedFrames = claimed;
        return false;
    }
    uint32_t appended = 0, zero = 0;
    for (Frame& frame : frames) {
        const bool undecoded = !frame;
        if (undecoded)
            frame.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
        // Out of memory: the file fails as that, never with frames missing.
        if (!frame)
            throw std::bad_alloc();
        element->AddFragment(frame.release(), int32_t(size));
        ++appended;
        zero += undecoded ? 1 : 0;
    }
    file->undecodedFrames = zero + (claimed - appended);
    return true;
}

bool Jpeg2000DecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size)
{
    if (!buffer || !size)
        return false;
    *buffer = nullptr;
    *size = 0;
    const uint64_t frameSize = file ? DecodedFrameSize(file) : 0;
    if (frameSize == 0)
        return false;
    int format = -1;
    Frame frame = DecodedFrame(file, index, frameSize, StreamCheck(file), &format);
    if (!frame)
        return false;
    *buffer = frame.release();
    *size = frameSize;
    return true;
}

CDicomTag7FE0* Jpeg2000EncodeAll(CDicomFile* file, const std::vector<MCImage*>& images, uint8_t quality)
{
    if (!file)
        return nullptr;
    CDicomFile* dataSet = file;
    // 8-bit grey is coded as three colour components, and so is palette colour of any depth: indices
    // are no values a coding may bring near, and the tables go with the colours they give.
    if (dataSet->samplesPerPixel <= 1 && (dataSet->bitsAllocated == 8 || dataSet->IsPaletteColor()))
        PutUnsignedShort(dataSet, 0x0028, 0x0002, 3);
    if (!dataSet->FindTag(0x0028, 0x0002))
        PutUnsignedShort(dataSet, 0x0028, 0x0002, dataSet->samplesPerPixel == 0 ? 1 : dataSet->samplesPerPixel);
    if (dataSet->bitsAllocated == 12 || dataSet->bitsStored == 10) {
        PutUnsignedShort(dataSet, 0x0028, 0x0100, 16);
        PutUnsignedShort(dataSet, 0x0028, 0x0101, 16);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, 15);
    }
    if (dataSet->samplesPerPixel > 2) {
        // Three components are coded whatever the data said (four-sample data included).
        PutUnsignedShort(dataSet, 0x0028, 0x0002, 3);
        dataSet->SetPlanarConfiguration(0);
        const std::wstring photometric = dataSet->GetPhotometricInterpretation();
        if (photometric != L"YBR_RCT" && photometric != L"YBR_ICT")
            PutText(dataSet, 0x0028, 0x0004, dataSet->IsJpeg2000Lossless() ? "YBR_RCT" : "YBR_ICT");
        PutUnsignedShort(dataSet, 0x0028, 0x0100, 8);
        PutUnsignedShort(dataSet, 0x0028, 0x0101, 8);
        PutUnsignedShort(dataSet, 0x0028, 0x0102, 7);
    } else if (!dataSet->FindTag(0x0028, 0x0004)) {
        PutText(dataSet, 0x0028, 0x0004, "MONOCHROME2");
    }

    const bool colour = dataSet->samplesPerPixel == 3;
    // One grey component of 16 bits is all the grey coding knows: it codes the frames' values from bit 0.
    if (!colour && dataSet->bitsAllocated != 16)
        return nullptr;
    if (!colour)
        PutValuesFromBitZero(dataSet);
    const uint32_t columns = dataSet->columns > 0 ? uint32_t(dataSet->columns) : 0;
    const uint32_t rows = dataSet->rows > 0 ? uint32_t(dataSet->rows) : 0;
    // The frame count comes from the image list, as for the other encoders.
    uint32_t n = dataSet->numberOfFrames > 0 ? uint32_t(dataSet->numberOfFrames) : 0;
    if (images.size() != n) {
        n = uint32_t(images.size());
        file->SetNumberOfFrames(n);
    }
    const bool isSigned = dataSet->pixelRepresentation == 1;
    // No frame to code is no pixel data, never an empty element reported as success.
    if (n == 0 || rows == 0 || columns == 0)
        return nullptr;

    std::vector<CompressedFrame> coded;
    const CompressedFramesGuard guard{coded};
    for (uint32_t j = 0; j < n; ++j) {
        MCImage* image = EncoderFrameImage(file, images, j);
        RawBitmapPtr samples(
            PrepareEncoderFrame(image, columns, rows, colour ? EncoderSamples::Rgb24 : EncoderSamples::Grey16Values));
        uint8_t* stream = nullptr;
        uint64_t length = 0;
        if (!samples || !Jpeg2000EncodeFrame(RawBitmapPixels(samples.get()), columns, rows, colour ? 3 : 1,
                                             isSigned, quality, &stream, &length) ||
            length > 0xFFFFFFF0u) {
            std::free(stream);
            FreeCompressedFrames(coded);
            return nullptr;
        }
        coded.push_back({uint32_t(length), stream});
    }
    return EncapsulateCodedFrames(dataSet, coded);
}

CDicomTag7FE0* Jpeg2000EncodeStoredFrames(CDicomFile* file, uint8_t quality, bool colourTransform)
{
    if (!file || file->rows <= 0 || file->columns <= 0) return nullptr;
    const uint32_t samples = file->samplesPerPixel == 0 ? 1 : file->samplesPerPixel;
    if ((samples != 1 && samples != 3) || (file->bitsAllocated != 8 && file->bitsAllocated != 16)) return nullptr;
    Jpeg2000Samples form;
    form.width = uint32_t(file->columns);
    form.height = uint32_t(file->rows);
    form.components = int(samples);
    form.sampleBytes = file->bitsAllocated / 8;
    form.isSigned = file->pixelRepresentation == 1;
    form.colourTransform = samples == 3 && colourTransform;
    form.irreversible = form.colourTransform && quality < 100 && file->photometricAsStored == L"YBR_ICT";
    const uint64_t pixels = uint64_t(form.width) * form.height;
    const uint64_t frameSize = pixels * samples * uint64_t(form.sampleBytes);
    // Grey samples are coded as their values, at Bits Stored: readers take a component's numbers for the
    // pixel values, whatever bits the stored samples held outside them. Colour is coded at Bits Stored,
    // or whole when a sample uses more bits.
    const bool grey = samples == 1;
    const GreyValueReader values = StoredGreyValues(file);
    const StoredBits stored = StoredBitsOf(file);
    form.precision = grey ? int(stored.bits) : std::clamp<int>(file->bitsStored, 1, 8 * form.sampleBytes);
    const int64_t high = form.isSigned ? (int64_t(1) << (form.precision - 1)) - 1 : (int64_t(1) << form.precision) - 1;
    const int64_t low = form.isSigned ? -(int64_t(1) << (form.precision - 1)) : 0;
    const CDicomTag7FE0* element = file->PixelDataElement();
    for (int32_t i = 0; !grey && element && form.precision < 8 * form.sampleBytes && i < file->numberOfFrames; ++i) {
        if (uint32_t(i) >= element->buffers.size() || !element->buffers[i] || element->sizes[i] < 0 ||
            uint64_t(element->sizes[i]) < frameSize)
            return nullptr;
        for (uint64_t k = 0; k < pixels * samples && form.precision < 8 * form.sampleBytes; ++k) {
            const uint8_t* at = element->buffers[i] + k * uint64_t(form.sampleBytes);
            int64_t v = form.sampleBytes == 2 ? int64_t(uint16_t(at[0] | (at[1] << 8))) : int64_t(at[0]);
            if (form.isSigned) v = form.sampleBytes == 2 ? int64_t(int16_t(v)) : int64_t(int8_t(v));
            if (v > high || v < low) form.precision = 8 * form.sampleBytes;
        }
    }
    const bool planar = samples == 3 && file->planarConfiguration == 1;
    CDicomTag7FE0* encoded = CodeStoredFrames(file, frameSize, [&](const uint8_t* frame, uint8_t** stream, uint64_t* length) {
        std::vector<uint8_t> scratch;
        const auto sampleBytes = uint32_t(form.sampleBytes);
        const uint8_t* coded = grey ? GreyValueSamples(frame, pixels, sampleBytes, values, scratch)
                                    : InterleavedSamples(frame, planar, pixels, samples, sampleBytes, scratch);
        return Jpeg2000EncodeSamples(coded, form, quality, stream, length);
    });
    // The stream holds the components interleaved, whatever the stored frames' layout was, and grey
    // values from bit 0.
    if (encoded && samples == 3) file->SetPlanarConfiguration(0);
    if (encoded && grey) {
        if (file->bitsStored != stored.bits) PutUnsignedShort(file, 0x0028, 0x0101, uint16_t(stored.bits));
        PutValuesFromBitZero(file);
    }
    return encoded;
}
