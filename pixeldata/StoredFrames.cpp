// The exact road of the transcoding commands: pixel data carried as the native frames
// of its stored samples (read, or decoded by the codec into the element's frame
// buffers) and written back natively or coded as JPEG from them, so no sample passes
// through an image.

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "dataset/DicomTag7FE0.h"
#include "dataset/ScopedFlag.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameCodecs.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/JpegLsCodec.h"
#include "pixeldata/JpegPixelData.h"
#include "pixeldata/PixelModuleSnapshot.h"
#include "pixeldata/RlePixelData.h"

namespace {

bool IsCodec(const FrameCodec* codec, const char* name)
{
    return codec && std::strcmp(codec->name, name) == 0;
}

// What the stored frames are once decoded.
struct StoredLayout {
    bool fits = false;
    const char* photometric = nullptr;  // the new (0028,0004); null: as the data set says
    bool interleaved = false;           // the decoder gives planar configuration 0 whatever the data set says
};

StoredLayout LayoutOf(const CDicomFile& file)
{
    const FrameCodec* codec = nullptr;
    const FrameSource source = FindFrameSource(file.compressionLabel, &codec);
    const uint16_t samples = file.samplesPerPixel == 0 ? 1 : file.samplesPerPixel;
    const bool greyOrPalette = file.IsMonochrome1() || file.IsMonochrome2() || file.IsPaletteColor();
    if (source == FrameSource::Native) return {true, nullptr, false};
    if (source != FrameSource::Encapsulated || !codec || !codec->decodeAll) return {};
    // The decoders give one sample for these, and three for any other single-sample label.
    if (samples == 1) return {greyOrPalette, nullptr, false};
    if (samples == 4) return {IsCodec(codec, "RLE") && (file.IsArgb() || file.IsCmyk()), nullptr, false};
    if (samples != 3) return {};
    if (IsCodec(codec, "JPEG")) {
        // A JPEG stream is interleaved; lossy colour comes out as R, G, B, lossless colour as coded.
        if (file.IsJpegLossless() && file.IsYbrFull()) return {true, nullptr, true};
        return {true, "RGB", true};
    }
    if (IsCodec(codec, "JPEG 2000")) {
        // The library undoes the component transform; a stream without one holds what the data set
        // names, which decoding the stored samples keeps (YBR_FULL included).
        if (file.IsRgb() || file.IsYbrFull()) return {true, nullptr, false};
        const std::wstring photometric = file.GetPhotometricInterpretation();
        if (photometric == L"YBR_RCT" || photometric == L"YBR_ICT") return {true, "RGB", false};
        return {};
    }
    // RLE and JPEG-LS give the samples as coded.
    return {file.IsRgb() || file.IsYbrFull(), nullptr, false};
}

// Native pixel data holding the stored frames; the element's buffers pass to it.
CDicomTag7FE0* NativeElement(CDicomFile* file, CDicomTag7FE0* stored)
{
    auto pixelData = std::make_unique<CDicomTag7FE0>(0x7FE0, 0x0010);
    std::swap(pixelData->buffers, stored->buffers);
    std::swap(pixelData->sizes, stored->sizes);
    if (int16_t(file->bitsAllocated) > 8)
        pixelData->SetVR(L"OW");
    else if (!file->littleEndian)
        pixelData->SetVR(L"OB");  // 8-bit samples are never swapped in pairs
    return pixelData.release();
}

}  // namespace

bool CDicomFile::StoredFramesFit(StoredTarget target) const
{
    const StoredLayout layout = LayoutOf(*this);
    if (!layout.fits) return false;
    if (target == StoredTarget::Native) return true;
    const uint16_t samples = samplesPerPixel == 0 ? 1 : samplesPerPixel;
    // RGB once decoded; JPEG codes three components without a colour transform when lossless.
    const bool rgb = samples == 3 && (layout.photometric || IsRgb());
    if (target == StoredTarget::JpegBaseline) return rgb && (bitsAllocated == 16 || bitsAllocated == 32);
    const bool grey = samples == 1 && (IsMonochrome1() || IsMonochrome2());
    const bool colour = rgb || (samples == 3 && IsYbrFull());
    if (target == StoredTarget::JpegLossless) return grey || colour;
    // The other codings take whole bytes of a sample (single bits pass, for their coders to refuse: no
    // coding of theirs holds them); packed samples go through images. Palette indices become RGB there, and
    // 8-bit grey three equal components of JPEG 2000.
    if (bitsAllocated != 1 && bitsAllocated != 8 && bitsAllocated != 16 && bitsAllocated != 32) return false;
    // Native YBR_FULL_422 goes to RLE as the YBR_FULL its chroma gives every pixel.
    const bool halfChroma = samples == 3 && IsYbrFull422() && bitsAllocated == 8 && planarConfiguration == 0 &&
                            columns % 2 == 0 && FindFrameSource(compressionLabel, nullptr) == FrameSource::Native;
    if (target == StoredTarget::Rle) return grey || colour || halfChroma;
    if (target == StoredTarget::JpegLs) return grey || colour;
    return (grey && bitsAllocated != 8) || colour;
}

bool CDicomFile::DecodeStoredFrames()
{
    CDicomTag7FE0* pixelData = PixelDataElement();
    if (!pixelData || numberOfFrames <= 0 || uint32_t(numberOfFrames) > kMaxFrames) return false;
    const uint32_t count = uint32_t(numberOfFrames);
    const StoredLayout layout = LayoutOf(*this);
    if (!layout.fits) return false;
    const FrameCodec* codec = nullptr;
    if (FindFrameSource(compressionLabel, &codec) == FrameSource::Native) return pixelData->buffers.size() >= count;

    undecodedFrames = 0;
    const ScopedFlag storedSamples(decodingStoredSamples, true);
    if (!codec->decodeAll(this) || undecodedFrames > 0 || pixelData->buffers.size() < count) return false;
    // The element holds native frames now: its items go, and the data set describes the frames.
    CDicomTag7FE0* native = NativeElement(this, pixelData);
    if (!AdoptTag(native)) return false;
    if (layout.photometric) {
        photometricAsStored = GetPhotometricInterpretation();
        PutText(this, 0x0028, 0x0004, layout.photometric);
    }
    if (layout.interleaved && samplesPerPixel > 1) SetPlanarConfiguration(0);
    return true;
}

bool CDicomFile::EncodeStoredFrames()
{
    CDicomTag7FE0* stored = PixelDataElement();
    if (!stored) return false;
    PixelModuleSnapshot before(*this);
    // The pixel module's group length is refreshed as when native frames are laid out from images,
    // so a file that takes either road is written alike.
    if (IsNativeTransferSyntax()) UpdateGroupLength(0x0028);
    const auto lossy = uint8_t(lossyQuality & 0xFF);
    // Colour the decoder gave as R, G, B goes back through the transform its label names.
    const bool transformed = photometricAsStored == L"YBR_RCT" || photometricAsStored == L"YBR_ICT";
    const bool jpeg2000 = IsJpeg2000Lossless() || IsJpeg2000Lossy();
    CDicomTag7FE0* encoded = IsNativeTransferSyntax() ? NativeElement(this, stored)
                             : IsJpegLossless()       ? JpegEncodeStoredFrames(this, 0)
                             : IsJpegLossy()          ? JpegEncodeStoredFrames(this, lossy)
                             : IsRle()                ? RleEncodeStoredFrames(this)
                             : IsJpegLsLossless() || IsJpegLsLossy() ? JpegLsEncodeStoredFrames(this)
                             : jpeg2000 ? Jpeg2000EncodeStoredFrames(this, IsJpeg2000Lossy() ? lossy : 100, transformed)
                                        : nullptr;
    if (!AdoptEncodedPixelData(encoded, before)) return false;
    // The label the frames were read under names the coding again: YBR_RCT and YBR_ICT streams are
    // transformed once more, and a lossy JPEG stream codes YBR whichever of its labels it had.
    const bool ybrFull = photometricAsStored == L"YBR_FULL" || photometricAsStored == L"YBR_FULL_422";
    if (samplesPerPixel == 3 && ((jpeg2000 && transformed) || (IsJpegLossy() && ybrFull))) {
        const std::string label(photometricAsStored.begin(), photometricAsStored.end());
        PutText(this, 0x0028, 0x0004, label.c_str());
    }
    return true;
}
