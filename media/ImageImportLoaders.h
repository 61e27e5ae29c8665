#pragma once
// The two loaders of the image import that keep what the general picture loader
// would lose: JPEG 2000 pictures of 12 and 16 bits, and 16-bit grey TIFF files.

#include <memory>
#include <string>

class MCImage;

// A ".jp2" or ".j2k" file (by the path's last "."; any case) decoded as a JPEG 2000
// code stream, JP2 file or one of the library's other formats, tried in turn. One
// component (or two, the second taken for alpha and dropped) of 8 bits gives an 8-bit
// grey image, of 12 or 16 bits a 16-bit grey image, signed when the component is;
// three or more components of 8 bits, alike in size and not sub-sampled, give 24-bit
// R, G, B. Null for anything else, and for a picture whose announced size cannot be
// held.
std::unique_ptr<MCImage> LoadJpeg2000Image(const std::string& path);

// An uncompressed little-endian 16-bit single-sample grey TIFF file whose strips
// lie one after the other, as a 16-bit unsigned grey image (white-is-zero samples
// turned over, as the file is written MONOCHROME2). Null for every other
// TIFF, which the general loader then takes.
std::unique_ptr<MCImage> LoadTiff16Image(const std::string& path);
