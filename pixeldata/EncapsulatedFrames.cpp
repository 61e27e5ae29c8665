#include "pixeldata/EncapsulatedFrames.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <tbb/parallel_for.h>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag7FE0.h"
#include "imaging/MCImage.h"
#include "pixeldata/DicomFile.h"

uint64_t EncapsulatedFrameSize(const CDicomHeader* dataSet)
{
    if (!dataSet || dataSet->rows <= 0 || dataSet->columns <= 0 || dataSet->bitsAllocated == 0) return 0;
    const uint64_t samples = dataSet->samplesPerPixel == 0 ? 1 : dataSet->samplesPerPixel;
    uint64_t size = uint64_t(dataSet->rows) * uint64_t(dataSet->columns) * samples * dataSet->bitsAllocated / 8;
    if (samples == 1 && !dataSet->IsMonochrome1() && !dataSet->IsMonochrome2() && !dataSet->IsPaletteColor())
        size *= 3;
    return size <= RawBitmapMaxBytes ? size : 0;
}

bool FrameFragment(const CDicomTag7FE0* pixelData, uint32_t index, const uint8_t*& bytes, uint64_t& length)
{
    if (!pixelData || uint64_t(index) + 1 >= pixelData->children.size()) return false;
    const CDicomTag* item = pixelData->children[index + 1].get();
    const uint32_t n = item ? item->value.GetLength() : 0;
    if (!item || !item->value.bytes || n == 0 || n == 0xFFFFFFFFu) return false;
    bytes = item->value.bytes;
    length = n;
    return true;
}

bool DecodeAllFramesInto(CDicomFile* file, const FrameDecoder& decode)
{
    CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    if (!pixelData || pixelData->children.empty()) return false;
    const uint64_t frameSize = EncapsulatedFrameSize(file);
    const uint32_t count = file->numberOfFrames > 0 ? uint32_t(file->numberOfFrames) : 0;
    if (frameSize == 0 || count > CDicomFile::kMaxFrames) return false;

    file->decodedBuffers.assign(count, nullptr);
    file->decodedSizes.assign(count, 0);
    bool allocated = true;
    for (uint32_t i = 0; i < count && allocated; ++i) {
        file->decodedBuffers[i] = static_cast<uint8_t*>(std::calloc(frameSize, 1));
        allocated = file->decodedBuffers[i] != nullptr;
        if (allocated) file->decodedSizes[i] = frameSize;
    }
    if (!allocated) {
        for (uint8_t*& b : file->decodedBuffers) std::free(b);
        file->decodedBuffers.clear();
        file->decodedSizes.clear();
        return false;
    }

    auto task = [&](uint32_t i) { decode(i, file->decodedBuffers[i], frameSize); };
    if (count == 1)
        task(0);
    else if (count > 1)
        tbb::parallel_for(uint32_t(0), count, task);

    // The element owns the buffers from here on; the slots keep stale pointers.
    // Frames of an earlier decode are replaced, not followed by a second set.
    pixelData->ReleaseFragments();
    for (uint32_t i = 0; i < count; ++i)
        pixelData->AddFragment(file->decodedBuffers[i], int32_t(frameSize));
    return true;
}

bool DecodeOneFrameInto(CDicomFile* file, uint32_t index, uint8_t** buffer, uint64_t* size,
                        const std::function<bool(uint8_t* buffer, uint64_t frameSize)>& decode)
{
    if (!buffer || !size) return false;
    *buffer = nullptr;
    *size = 0;
    const CDicomTag7FE0* pixelData = file ? file->PixelDataElement() : nullptr;
    const uint8_t* bytes = nullptr;
    uint64_t length = 0;
    if (!pixelData || !FrameFragment(pixelData, index, bytes, length)) return false;
    const uint64_t frameSize = EncapsulatedFrameSize(file);
    if (frameSize == 0) return false;
    auto* out = static_cast<uint8_t*>(std::calloc(frameSize, 1));
    if (!out) return false;
    if (!decode(out, frameSize)) {
        std::free(out);
        return false;
    }
    *buffer = out;
    *size = frameSize;
    return true;
}

std::unique_ptr<MCImage> EncoderWorkingCopy(CDicomFile* file, const std::vector<MCImage*>& images, uint32_t j)
{
    if (!file || file->rows <= 0 || file->columns <= 0) return nullptr;
    const MCImage* image = j < images.size() ? images[j] : nullptr;
    if (!image) image = file->GetFrame(j);
    if (!image || !image->bitmap) return nullptr;
    auto copy = std::make_unique<MCImage>(*image);
    const auto columns = uint32_t(file->columns), rows = uint32_t(file->rows);
    if (copy->bitmap && (copy->bitmap->width != columns || copy->bitmap->height != rows)) copy->Resize(columns, rows, 1);
    if (!copy->bitmap || copy->bitmap->width != columns || copy->bitmap->height != rows) return nullptr;
    return copy;
}

bool PrepareGreySamples(MCImage& image, int bits)
{
    if (!image.bitmap) return false;
    const bool grey32 = image.bitmap->bitsPerPixel == 32 && image.bitmap->sampleKind == RawBitmapKind::Grey32;
    if (bits == 32) return grey32;
    // 32-bit integers have no direct way down: through their range as R, G, B.
    if (grey32 && image.ConvertTo24Bit() == 0) return false;
    if (bits == 8) {
        if (image.ConvertTo8Bit() == 0 || image.ConvertToGrey() == 0) return false;
        return image.bitmap && image.bitmap->bitsPerPixel == 8;
    }
    return image.ConvertTo16Bit() != 0 && image.bitmap && image.bitmap->bitsPerPixel == 16;
}

bool PrepareRgbSamples(MCImage& image)
{
    return image.ConvertTo24Bit() != 0 && image.bitmap && image.bitmap->bitsPerPixel == 24;
}

void PutUnsigned16(CDicomHeader* dataSet, uint16_t group, uint16_t element, uint16_t value)
{
    const unsigned char bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    CDicomTag tag(group, element, 2, bytes);
    dataSet->PutTag(&tag);
}

void PutText(CDicomHeader* dataSet, uint16_t group, uint16_t element, const char* text)
{
    CDicomTag tag(group, element, uint32_t(std::strlen(text)), text);
    tag.PadToEvenLength();
    dataSet->PutTag(&tag);
}

void SetFrameCount(CDicomHeader* dataSet, uint32_t count)
{
    PutText(dataSet, 0x0028, 0x0008, std::to_string(count).c_str());
    dataSet->numberOfFrames = int32_t(count);
}

EncapsulatedElementBuilder::EncapsulatedElementBuilder(uint32_t frames)
    : element_(new CDicomTag7FE0(0x7FE0, 0x0010)), frames_(frames)
{
    element_->value.shortLength = 0;
    element_->value.longLength = 0xFFFFFFFFu;
    for (uint32_t i = 0; i <= frames; ++i) {
        auto* item = new CDicomTag(0xFFFE, 0xE000);
        item->parent = element_.get();
        element_->AddChild(item);
    }
}

EncapsulatedElementBuilder::~EncapsulatedElementBuilder() = default;

bool EncapsulatedElementBuilder::SetFrame(uint32_t j, uint8_t* stream, uint64_t length)
{
    if (!element_ || j >= frames_ || !stream || length == 0 || length >= 0xFFFFFFFEu) {
        std::free(stream);
        return false;
    }
    if (length % 2) {
        auto* grown = static_cast<uint8_t*>(std::realloc(stream, length + 1));
        if (!grown) {
            std::free(stream);
            return false;
        }
        stream = grown;
        stream[length++] = 0x00;
    }
    CTagData& value = element_->children[j + 1]->value;
    value.Release();
    value.AdoptBytes(stream);
    value.shortLength = 0;
    value.longLength = uint32_t(length);
    return true;
}

CDicomTag7FE0* EncapsulatedElementBuilder::Finish()
{
    if (!element_) return nullptr;
    CTagData& table = element_->children[0]->value;
    table.Release();
    if (frames_ > 0) {
        auto* entries = static_cast<uint8_t*>(std::malloc(4ull * frames_));
        if (!entries) return nullptr;
        uint64_t offset = 0;
        for (uint32_t j = 0; j < frames_; ++j) {
            const auto entry = uint32_t(offset);
            std::memcpy(entries + 4ull * j, &entry, 4);  // little endian, as the data set holds it
            offset += 8 + element_->children[j + 1]->value.GetLength();
        }
        table.AdoptBytes(entries);
        table.shortLength = 0;
        table.longLength = 4 * frames_;
    }
    return element_.release();
}
