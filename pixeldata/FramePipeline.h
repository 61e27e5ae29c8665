#pragma once
// The per-frame steps shared by the full decode and single-frame decoding:
// frame depth, the image builders and the pixel-aspect resampling.

#include <cstdint>

class CDicomFile;
struct RawBitmap;

// How a frame buffer becomes an image.
enum class FrameVariant {
    Byte,    // grey, palette or colour bytes
    Grey32,  // 32-bit grey integers
    Word     // 16-bit samples
};

// Bits per pixel of the images to build: Bits Allocated (12 as 16), and for
// 8-bit data and colour of 16 or 32 bits a sample 8 for grey and palette, 32 for
// ARGB and CMYK, 24 for other colour.
int FrameDepth(const CDicomFile* file);

// Whether the frames of the file become images at all: samples of a single bit never do (the
// commands that carry stored samples take them as they are).
bool FramesBecomeImages(const CDicomFile* file);

// The variant for frames as read (native) or as a codec decoded them.
FrameVariant VariantFor(const CDicomFile* file, bool native, int depth);

// Reads native frame `index` (or a frame a codec decoded into the pixel-data
// element) through the variant's reader and stores the image in its slot.
void FrameToImage(CDicomFile* file, uint32_t index, FrameVariant variant, int depth);

// Decodes one frame into its slot; true when the slot holds an image.
bool DecodeOneFrame(CDicomFile* file, uint32_t index);

// Resamples the image in slot `index` to square pixels.
void ApplyPixelAspect(CDicomFile* file, uint32_t index, double ratio);

// Image builders; each takes ownership of the buffer and frees it. They store
// the image in slot `index` (nothing when the buffer is null).
void StoreByteImage(CDicomFile* file, uint32_t index, uint8_t* bytes, uint64_t size, int depth);

// The block of a byte image of the frame (MCImage::NewSampleBlock at the file's size), its pixels for
// a decoder to write whole; null when it cannot be had.
RawBitmap* NewByteImageBlock(const CDicomFile* file, int depth);
// StoreByteImage for such a block, written; takes it over (nothing stored for null).
void StoreByteImageBlock(CDicomFile* file, uint32_t index, RawBitmap* block, int depth);
void StoreWordImage(CDicomFile* file, uint32_t index, uint8_t* words, uint64_t size);
void StoreGrey32Image(CDicomFile* file, uint32_t index, uint8_t* ints, uint64_t size);
