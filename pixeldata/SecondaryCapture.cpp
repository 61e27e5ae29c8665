/*
 * Builds new Secondary Capture files in memory, either from a list of images or from
 * already-compressed baseline JPEG frames. Both creators start from NewFile, then have
 * PutAttributes write the pixel module, identity, date and time, patient defaults and UIDs.
 * PutAttributes ends by building the file meta group, after which the creator runs Parse on the
 * file's tags. CreateFromImages first brings every image to the first image's depth and size with
 * FitImage, then hands the images to the file as its frames. CreateFromJpegFrames pads each stream
 * to an even length and wraps the streams in an encapsulated pixel-data element.
 */
#include "pixeldata/SecondaryCapture.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DicomTag7FE0.h"
#include "imaging/Resize.h"
#include "pixeldata/AttributeOperations.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/EncapsulatedPixelData.h"

namespace {

constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr const char* kBaselineJpeg = "1.2.840.10008.1.2.4.50";

// What the pixel module of a new file says.
struct PixelLayout {
    uint16_t samples;
    const char* photometric;
    uint16_t allocated, stored, highBit;
};

// Codes 2, 3 and 4 pick 16-bit grey, 8-bit RGB and 8-bit ARGB; any other code, 0 and negatives
// included, gives 8-bit MONOCHROME2.
PixelLayout LayoutForCode(int photometric)
{
    switch (photometric) {
    case 2: return {1, "MONOCHROME2", 16, 16, 15};
    case 3: return {3, "RGB", 8, 8, 7};
    case 4: return {4, "ARGB", 8, 8, 7};
    default: return {1, "MONOCHROME2", 8, 8, 7};
    }
}

// Single image: Secondary Capture; several: the multi-frame class of the pixels
// (grey bytes, grey words or true colour).
std::string SopClassFor(uint32_t count, const PixelLayout& layout)
{
    // Zero images also get the single-image class.
    if (count <= 1)
        return kSecondaryCapture;
    if (layout.samples >= 3)
        return std::string(kSecondaryCapture) + ".4";
    // For example, three 16-bit grey frames get the suffix .3, three 8-bit grey frames get .2, and
    // three colour frames get .4.
    return std::string(kSecondaryCapture) + (layout.allocated > 8 ? ".3" : ".2");
}

struct Identity {
    const char* transferSyntax;
    const char* sopInstance;
    const char* study;
    const char* series;
    uint16_t columns, rows;
    double frameTimeMs;
    uint32_t count;
};

// A null UID is written as empty text rather than left out.
const char* OrEmpty(const char* text) { return text ? text : ""; }

// The attribute set both creators put, in order, and the file meta group.
void PutAttributes(CDicomFile* file, const Identity& id, const PixelLayout& layout)
{
    AddMandatoryAttributes(file);
    PutUnsignedShort(file, 0x0028, 0x0002, layout.samples);
    PutText(file, 0x0028, 0x0004, layout.photometric);
    // Planar configuration is written only for three or more samples, and always as interleaved.
    if (layout.samples >= 3)
        file->SetPlanarConfiguration(0);
    // Number of Frames is written as decimal text, e.g. "3" for three images.
    PutText(file, 0x0028, 0x0008, std::to_string(id.count).c_str());
    PutUnsignedShort(file, 0x0028, 0x0010, id.rows);
    PutUnsignedShort(file, 0x0028, 0x0011, id.columns);
    PutUnsignedShort(file, 0x0028, 0x0100, layout.allocated);
    PutUnsignedShort(file, 0x0028, 0x0101, layout.stored);
    PutUnsignedShort(file, 0x0028, 0x0102, layout.highBit);
    PutUnsignedShort(file, 0x0028, 0x0103, 0);
    PutText(file, 0x0008, 0x0005, "ISO_IR 100");
    PutText(file, 0x0008, 0x0060, "OT");
    PutText(file, 0x0008, 0x0070, kImportManufacturer);
    // The same class string goes into the data set and the file meta group, so the two agree.
    const std::string sopClass = SopClassFor(id.count, layout);
    PutText(file, 0x0008, 0x0016, sopClass.c_str());
    PutText(file, 0x0008, 0x0018, OrEmpty(id.sopInstance));

    // The local date and time, read once.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // One reading of the clock serves all eight date and time elements, so they agree even when a
    // second or a day boundary passes meanwhile.
    localtime_r(&now, &local);
    char date[48], time[48];
    // tm_year counts years since 1900 and tm_mon counts from 0, hence the two offsets.
    std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::snprintf(time, sizeof time, "%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
    for (uint16_t element = 0x0020; element <= 0x0023; ++element)
        PutText(file, 0x0008, element, date);
    for (uint16_t element = 0x0030; element <= 0x0033; ++element)
        PutText(file, 0x0008, element, time);

    PutText(file, 0x0010, 0x0010, "NO^NAME");
    PutText(file, 0x0010, 0x0020, "00000001");
    if (id.frameTimeMs > 0) {
        char frameTime[64];
        // Frame Time is written only for a positive value, with two decimals: 33.333 ms becomes
        // 33.33.
        std::snprintf(frameTime, sizeof frameTime, "%.2f", id.frameTimeMs);
        PutText(file, 0x0018, 0x1063, frameTime);
    }
    PutText(file, 0x0020, 0x000D, OrEmpty(id.study));
    PutText(file, 0x0020, 0x000E, OrEmpty(id.series));
    // The meta group is built after every data-set attribute, from the same transfer syntax, class
    // and instance UID.
    file->BuildFileMetaGroup(id.transferSyntax, sopClass.c_str(), OrEmpty(id.sopInstance));
    file->ApplyTransferSyntaxFlags();
}

// The file state of a new file named path, before its attributes are put.
std::unique_ptr<CDicomFile> NewFile(const std::string& path)
{
    auto file = std::make_unique<CDicomFile>();
    file->SetFilePath(path);
    file->fileKind = 0;
    // The count starts at zero; each creator fills in the frames afterwards.
    file->numberOfFrames = 0;
    file->ownsFrames = true;
    file->dropPixelData = true;
    file->hasPart10Header = true;
    return file;
}

// Swaps the image's block for a new one; false (image unchanged) for null.
bool SwapBitmap(MCImage* image, RawBitmap* block)
{
    if (!block)
        return false;
    // The old block is freed before the new one is stored, and bitmapSize takes the new block's
    // size as 32 bits.
    std::free(image->bitmap);
    image->bitmap = block;
    image->bitmapSize = uint32_t(RawBitmapSize(block));
    return true;
}

// Brings an image to the first image's depth and to its size, keeping the aspect
// (nearest neighbour) and centring it on a canvas of that size.
bool FitImage(MCImage* image, const RawBitmap* first)
{
    // An image without pixels cannot be fitted, and that fails the whole creation.
    if (!image->bitmap)
        return false;
    uint32_t converted = 0;
    // For a first image of any depth other than 8, 16, 24 or 32 bits, converted stays 0, so every
    // further image is refused.
    switch (first->bitsPerPixel) {
    case 8: converted = image->ConvertToGrey(); break;
    case 16: converted = image->ConvertTo16Bit(); break;
    case 24: converted = image->ConvertTo24Bit(); break;
    case 32: converted = image->ConvertTo32Bit(); break;
    default: break;
    }
    // A conversion returning 0, a lost bitmap, or a depth still different from the first image's
    // all count as failure.
    if (converted == 0 || !image->bitmap || image->bitmap->bitsPerPixel != first->bitsPerPixel)
        return false;

    const double w = image->bitmap->width, h = image->bitmap->height;
    const double w0 = first->width, h0 = first->height;
    if (w == w0 && h == h0)
        return true;
    // k is the height that keeps the aspect at the first image's width, rounded. A 200x100 image
    // against a 400x400 first gives k = 100*400/200 + 0.5, truncated to 200. The image is scaled
    // to 400x200 and then placed on a 400x400 canvas.
    const auto k = static_cast<int64_t>(h * w0 / w + 0.5);
    if (k <= int64_t(h0)) {
        if (!SwapBitmap(image, ResizeNearest(image, image->bitmap, uint32_t(w0), uint32_t(k))))
            return false;
        if (k < int64_t(h0) &&
            !SwapBitmap(image, ResizeCanvas(image, image->bitmap, int32_t(w0), int32_t(h0), 4)))
            return false;
    } else {
        // When the scaled height would exceed the target, the width is scaled instead. A 100x400
        // image against 400x400 gives k = 1600, so n = 100*400/400 + 0.5, truncated to 100. The
        // image becomes 100x400, then is placed on a 400x400 canvas.
        const auto n = static_cast<int64_t>(w * h0 / h + 0.5);
        if (!SwapBitmap(image, ResizeNearest(image, image->bitmap, uint32_t(n), uint32_t(h0))))
            return false;
        if (n < int64_t(w0) && !SwapBitmap(image, ResizeCanvas(image, image->bitmap, int32_t(w0), int32_t(h0), 4)))
            return false;
    }
    // The final check rejects any result whose size still differs from the first image, whatever
    // the rounding or resizing produced.
    return image->bitmap->width == first->width && image->bitmap->height == first->height;
}

} // namespace

CDicomFile* CDicomFile::CreateFromImages(const std::string& path, const char* transferSyntax,
                                         const char* sopInstanceUid, const char* studyInstanceUid,
                                         const char* seriesInstanceUid, uint16_t columns, uint16_t rows,
                                         int photometric, double frameTimeMs, std::vector<MCImage*>& images)
{
    // Taken over whatever happens; empty slots are left out.
    std::vector<std::unique_ptr<MCImage>> owned;
    for (MCImage* image : images)
        if (image)
            owned.emplace_back(image);
    // The caller's vector is cleared so it no longer refers to the images; owned deletes them on
    // any early return.
    images.clear();

    // With no images at all, creation continues and yields a file with zero frames.
    if (!owned.empty() && !owned[0]->bitmap)
        return nullptr;
    // Images are fitted against the first one, which is itself never changed; the first failure
    // stops creation.
    for (size_t i = 1; i < owned.size(); ++i)
        if (!FitImage(owned[i].get(), owned[0]->bitmap))
            return nullptr;

    std::unique_ptr<CDicomFile> file = NewFile(path);
    // The columns and rows written to the header come from the arguments, not from the fitted
    // images.
    const Identity id{OrEmpty(transferSyntax), sopInstanceUid, studyInstanceUid, seriesInstanceUid,
                      columns, rows, frameTimeMs, uint32_t(owned.size())};
    PutAttributes(file.get(), id, LayoutForCode(photometric));
    file->Parse(file->Tags());
    // The frame count is set after Parse, so it holds the number of images handed over.
    file->numberOfFrames = int32_t(owned.size());
    for (auto& image : owned)
        file->frames.push_back(image.release());
    return file.release();
}

CDicomFile* CDicomFile::CreateFromJpegFrames(const std::string& path, const char* sopInstanceUid,
                                             const char* studyInstanceUid, const char* seriesInstanceUid,
                                             uint16_t columns, uint16_t rows, double frameTimeMs,
                                             uint32_t frameCount, const JpegFrameRecord* records)
{
    // The streams, even-padded as items must be; the file owns them from here.
    std::vector<CompressedFrame> frames;
    // A null record list gives no frames at all, while the header still states frameCount.
    for (uint32_t i = 0; records && i < frameCount; ++i) {
        // A record without bytes contributes an empty frame of length 0, whatever its length field
        // says.
        CompressedFrame f{records[i].bytes ? records[i].length : 0, records[i].bytes};
        if (f.bytes && f.length % 2 != 0) {
            // An odd stream grows by one zero byte, e.g. 1001 bytes become 1002. If realloc fails,
            // the original block stays in place and the frame stays odd.
            auto* padded = static_cast<uint8_t*>(std::realloc(f.bytes, uint64_t(f.length) + 1));
            if (padded) {
                padded[f.length++] = 0;
                f.bytes = padded;
            }
        }
        frames.push_back(f);
    }

    std::unique_ptr<CDicomFile> file = NewFile(path);
    const Identity id{kBaselineJpeg, sopInstanceUid, studyInstanceUid, seriesInstanceUid,
                      columns, rows, frameTimeMs, frameCount};
    // Baseline JPEG colour frames are coded as YCbCr (with sub-sampled chroma), which
    // DICOM labels YBR_FULL_422; labelled RGB, other readers show false colours.
    PixelLayout layout = LayoutForCode(3);
    layout.photometric = "YBR_FULL_422";
    PutAttributes(file.get(), id, layout);
    file->Parse(file->Tags());

    // The element is built only when there are records and at least one frame.
    if (records && frameCount > 0) {
        CDicomTag7FE0* element = BuildEncapsulatedPixelData(file.get(), frames);
        if (!element) {
            FreeCompressedFrames(frames);
        } else {
            frames.clear(); // the items own the streams now
            // Encapsulated pixel data is OB whatever the sample size.
            element->SetVR(L"OB");
            // An element the file does not adopt is deleted here; the offset table is rebuilt only
            // once the element is in place.
            if (file->AdoptTag(element))
                file->RebuildBasicOffsetTable();
            else
                delete element;
        }
    }
    FreeCompressedFrames(frames);
    return file.release();
}
