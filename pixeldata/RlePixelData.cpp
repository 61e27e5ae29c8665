/*
 * Decodes and encodes RLE pixel data for a data set. For decoding, the shared frame drivers
 * receive a fragment check and a fragment decoder, with one fragment per frame. Both close over
 * the frame geometry, which is read from the header once per call. RleEncodeAll first rewrites the
 * pixel module so the samples suit an RLE coding. It then turns each frame image into a sample
 * block, codes it, and collects malloc'ed copies of the fragments into a new encapsulated element.
 * RleEncodeStoredFrames codes the native frame buffers directly, widening interleaved YBR_FULL_422
 * to full chroma first.
 */
#include "pixeldata/RlePixelData.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dataset/DicomHeader.h"
#include "imaging/MCImage.h"
#include "imaging/SampleLayout.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/PaletteTags.h"
#include "pixeldata/RleFragment.h"

namespace {

// A malloc'ed copy of a coded fragment for the encapsulated element. A copy that cannot be allocated
// throws std::bad_alloc: memory that ran out is no frame the coding refuses.
uint8_t* CopyOfFragment(const std::vector<uint8_t>& fragment)
{
    auto* stream = static_cast<uint8_t*>(std::malloc(fragment.size()));
    if (!stream) throw std::bad_alloc();
    std::memcpy(stream, fragment.data(), fragment.size());
    return stream;
}

RleFrameLayout LayoutOf(const CDicomHeader* dataSet)
{
    RleFrameLayout layout;
    // Zero or negative Rows and Columns become 0, so the unsigned layout never holds a wrapped
    // value such as 4294967295 from -1.
    layout.rows = dataSet->rows > 0 ? uint32_t(dataSet->rows) : 0;
    layout.columns = dataSet->columns > 0 ? uint32_t(dataSet->columns) : 0;
    layout.samplesPerPixel = dataSet->samplesPerPixel;
    layout.bitsAllocated = dataSet->bitsAllocated;
    // Only a planar configuration of exactly 1 marks the frame as planar; 0 and every other value
    // read as interleaved.
    layout.planar = dataSet->planarConfiguration == 1;
    return layout;
}

FrameStreamDecoder FragmentDecoder(const CDicomFile* file)
{
    const RleFrameLayout layout = LayoutOf(file);
    // The layout is captured by value, so the decoder keeps the geometry read here even if the
    // header changes later.
    return [layout](const uint8_t* fragment, uint64_t length, uint8_t* buffer, uint64_t size) {
        return RleDecodeFragment(fragment, length, layout, buffer, size);
    };
}

FrameStreamCheck FragmentCheck(const CDicomFile* file)
{
    const RleFrameLayout layout = LayoutOf(file);
    // The expected decoded size is taken once, so every fragment check compares against the same
    // number.
    const uint64_t size = DecodedFrameSize(file);
    return [layout, size](const uint8_t* fragment, uint64_t length) {
        return RleFragmentCarries(fragment, length, layout, size);
    };
}

}  // namespace

bool RleDecodeAll(CDicomFile* file)
{
    // A null file is refused before the check and decoder are built, since both read the header.
    return file && DecodeAllFramesInto(file, FrameFragments::OnePerFrame, FragmentCheck(file), FragmentDecoder(file));
}

bool RleDecodeFrame(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size)
{
    // Bounds on index are left to DecodeOneFrameInto; only a null file is refused here.
    return file && DecodeOneFrameInto(file, index, FrameFragments::OnePerFrame, buffer, size, FragmentCheck(file), FragmentDecoder(file));
}

namespace {

// Which sample preparation every frame gets, chosen once from the rewritten data set.
enum class RleSamples { Grey, Grey32, Palette, Rgb, YbrFull };

RleSamples PrepareDataSet(CDicomHeader* dataSet)
{
    // Three or more samples count as colour. A 4-sample data set, for example, is rewritten to 3
    // samples with 8 bits allocated and stored and high bit 7. It is labelled YBR_FULL unless it
    // already says RGB or YBR_FULL.
    if (dataSet->samplesPerPixel > 2) {
        // The frame images hold 8-bit R, G, B, whatever the source's colour model.
        if (dataSet->samplesPerPixel != 3) PutUnsignedShort(dataSet, 0x0028, 0x0002, 3);
        dataSet->SetPlanarConfiguration(1);
        if (!dataSet->IsRgb() && !dataSet->IsYbrFull()) PutText(dataSet, 0x0028, 0x0004, "YBR_FULL");
        if (dataSet->bitsAllocated != 8 || dataSet->bitsStored != 8) {
            PutUnsignedShort(dataSet, 0x0028, 0x0100, 8);
            PutUnsignedShort(dataSet, 0x0028, 0x0101, 8);
            PutUnsignedShort(dataSet, 0x0028, 0x0102, 7);
        }
        // The label after the rewrite decides: RGB stays Rgb, and anything else either was or has
        // just become YBR_FULL.
        return dataSet->IsRgb() ? RleSamples::Rgb : RleSamples::YbrFull;
    }
    if (!dataSet->IsPaletteColor() && !dataSet->IsMonochrome1() && !dataSet->IsMonochrome2())
        PutText(dataSet, 0x0028, 0x0004, "MONOCHROME2");
    // Allocated bits are rounded up to a whole sample: 12 becomes 16 and 1 becomes 8, while 8, 16
    // and 32 stay.
    if (dataSet->bitsAllocated > 8 && dataSet->bitsAllocated < 16) PutUnsignedShort(dataSet, 0x0028, 0x0100, 16);
    if (dataSet->bitsAllocated < 8) PutUnsignedShort(dataSet, 0x0028, 0x0100, 8);
    if (dataSet->IsPaletteColor()) return RleSamples::Palette;
    // Only 32 bits allocated selects the Grey32 copy path; other grey depths go through
    // PrepareEncoderFrame as 8 or 16 bits.
    return dataSet->bitsAllocated == 32 ? RleSamples::Grey32 : RleSamples::Grey;
}

// The frame's samples as the data set describes them, in a new block (interleaved:
// the segments of an RLE fragment are the same for either planar configuration).
RawBitmap* PrepareSamples(const MCImage* image, RleSamples kind, const CDicomHeader* dataSet)
{
    const auto columns = uint32_t(dataSet->columns), rows = uint32_t(dataSet->rows);
    switch (kind) {
    case RleSamples::Rgb:
        return PrepareEncoderFrame(image, columns, rows, EncoderSamples::Rgb24);
    case RleSamples::YbrFull: {
        RawBitmapPtr rgb(PrepareEncoderFrame(image, columns, rows, EncoderSamples::Rgb24));
        // A failed RGB preparation yields null without any conversion being attempted.
        return rgb ? ConvertRgbToYbrFull(rgb.get(), 0) : nullptr;
    }
    case RleSamples::Grey:
        return PrepareEncoderFrame(image, columns, rows,
                                   dataSet->bitsAllocated == 8 ? EncoderSamples::Grey8 : EncoderSamples::Grey16);
    case RleSamples::Grey32:
    case RleSamples::Palette: {
        // Indices and 32-bit integers are coded as the image holds them, never resampled.
        const RawBitmap* b = image ? image->bitmap : nullptr;
        // The copy is made only when the image matches the header exactly, such as a 512x512
        // palette bitmap of 8 bits per pixel against Columns 512, Rows 512 and Bits Allocated 8.
        // Any mismatch returns null, which fails that frame.
        const bool fits = b && b->width == columns && b->height == rows && b->bitsPerPixel == dataSet->bitsAllocated &&
                          (kind == RleSamples::Palette || b->sampleKind == RawBitmapKind::Grey32);
        return fits ? CopyRawBitmap(b) : nullptr;
    }
    }
    return nullptr;
}

}  // namespace

CDicomTag7FE0* RleEncodeAll(CDicomFile* file, const std::vector<MCImage*>& images)
{
    CDicomHeader* dataSet = file;
    if (!file) return nullptr;
    // The data set is rewritten before the frame count and size are checked, so every null return
    // below leaves it changed.
    const RleSamples kind = PrepareDataSet(dataSet);
    const uint32_t n = dataSet->numberOfFrames > 0 ? uint32_t(dataSet->numberOfFrames) : 0;
    // Rows and columns are checked on the header as read, because LayoutOf would turn non-positive
    // values into 0.
    if (n == 0 || n > CDicomFile::kMaxFrames || dataSet->rows <= 0 || dataSet->columns <= 0) return nullptr;

    RleFrameLayout layout = LayoutOf(dataSet);
    // The coding layout is interleaved with 3 or 1 components, whatever the header now says,
    // because PrepareSamples delivers interleaved blocks and the palette and Grey32 copies hold
    // one sample.
    layout.samplesPerPixel = (kind == RleSamples::Rgb || kind == RleSamples::YbrFull) ? 3 : 1;
    layout.planar = false;
    std::vector<CompressedFrame> coded;
    const CompressedFramesGuard guard{coded};
    std::vector<uint8_t> fragment;
    for (uint32_t j = 0; j < n; ++j) {
        const MCImage* image = EncoderFrameImage(file, images, j);
        // The lookup tables travel with the data set; without them the indices mean nothing.
        bool ok = image && (kind != RleSamples::Palette || j != 0 || WritePaletteTags(dataSet, image));
        RawBitmapPtr samples(ok ? PrepareSamples(image, kind, dataSet) : nullptr);
        ok = samples && RleEncodeFragment(RawBitmapPixels(samples.get()), RawBitmapPixelBytes(samples.get()), layout,
                                          fragment);
        auto* stream = ok ? CopyOfFragment(fragment) : nullptr;
        // A frame failing at any step frees every stream collected so far and returns null, so no
        // partial element is built.
        if (!stream || !AppendCodedFrame(coded, stream, fragment.size())) {
            FreeCompressedFrames(coded);
            return nullptr;
        }
    }
    return EncapsulateCodedFrames(dataSet, coded);
}

namespace {

// Only interleaved 8-bit YBR_FULL_422 with a positive, even column count qualifies, so every row
// splits into whole Y Y Cb Cr pairs.
bool HoldsHalfChroma(const CDicomFile* file)
{
    return file->samplesPerPixel == 3 && file->IsYbrFull422() && file->bitsAllocated == 8 &&
           file->planarConfiguration == 0 && file->columns > 0 && file->columns % 2 == 0;
}

// A pair of pixels of native YBR_FULL_422 is Y Y Cb Cr; both pixels get the pair's chroma, as every
// reader gives them, so the frame is YBR_FULL sample for sample.
void FullChroma(const uint8_t* frame, uint64_t pairs, std::vector<uint8_t>& full)
{
    // Each 4-byte pair becomes 6 bytes: input Y0 Y1 Cb Cr comes out as Y0 Cb Cr Y1 Cb Cr.
    full.resize(pairs * 6);
    for (uint64_t p = 0; p < pairs; ++p) {
        const uint8_t* in = frame + 4 * p;
        uint8_t* out = full.data() + 6 * p;
        out[0] = in[0], out[1] = in[2], out[2] = in[3];
        out[3] = in[1], out[4] = in[2], out[5] = in[3];
    }
}

}  // namespace

CDicomTag7FE0* RleEncodeStoredFrames(CDicomFile* file)
{
    if (!file) return nullptr;
    const RleFrameLayout layout = LayoutOf(file);
    // A samples-per-pixel of zero is taken as one sample.
    const uint64_t samples = layout.samplesPerPixel == 0 ? 1 : layout.samplesPerPixel;
    if (layout.bitsAllocated != 8 && layout.bitsAllocated != 16 && layout.bitsAllocated != 32) return nullptr;
    // The size at full chroma: for example, 2 rows x 4 columns x 3 samples x 1 byte gives 24
    // bytes.
    const uint64_t frameSize = uint64_t(layout.rows) * layout.columns * samples * (layout.bitsAllocated / 8);
    // RLE codes YBR as YBR_FULL: stored frames of half the chroma are widened to it.
    const bool halfChroma = HoldsHalfChroma(file);
    // Half chroma stores two bytes per pixel instead of three. The 24-byte example therefore reads
    // 16 stored bytes per frame, and FullChroma rebuilds 24/6 = 4 pairs from them.
    const uint64_t storedSize = halfChroma ? frameSize / 3 * 2 : frameSize;
    CDicomTag7FE0* coded = CodeStoredFrames(file, storedSize, [&](const uint8_t* frame, uint8_t** stream, uint64_t* length) {
        std::vector<uint8_t> full;
        if (halfChroma) {
            FullChroma(frame, frameSize / 6, full);
            frame = full.data();
        }
        std::vector<uint8_t> fragment;
        // An empty fragment is refused here, before any copy of it is made.
        if (!RleEncodeFragment(frame, frameSize, layout, fragment) || fragment.empty()) return false;
        *stream = CopyOfFragment(fragment);
        *length = fragment.size();
        return true;
    });
    // The label is changed only when an element came back, so a failed coding leaves the
    // photometric interpretation as it was.
    if (coded && halfChroma) PutText(file, 0x0028, 0x0004, "YBR_FULL");
    return coded;
}
