#pragma once
// Pictures loaded from files by their content: the reader is chosen by the file's
// first bytes, never by its name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/Rgb24Bitmap.h"

class MCImage;

// Files this large or larger are refused: every size the readers handle is 32-bit.
constexpr std::uint64_t PictureFileMaxBytes = 0x80000000ull;

// Reads the whole file; false for a file that cannot be opened or read, or one of
// PictureFileMaxBytes or more.
bool ReadPictureFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

// The picture of a JPEG, PNG, TIFF or BMP file held in memory, or null.
std::unique_ptr<Rgb24Bitmap> DecodePicture(const std::uint8_t* data, std::uint64_t size);

// The picture of a JPEG, PNG, TIFF or BMP file, or null when the file is none of
// these or its reader refuses it.
std::unique_ptr<Rgb24Bitmap> LoadPictureFile(const std::string& path);

// The same picture as a 24-bit R, G, B image (window 128/256, range 0/0), or null. PNG rows are
// decoded straight into the image's block; the other forms pass through their picture.
std::unique_ptr<MCImage> LoadPictureImage(const std::string& path);
