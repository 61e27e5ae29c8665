// JPEG workers over the 12-bit libjpeg build.
#include "pixeldata/JpegCodec.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace jpeg12 {
extern "C" {
#include <gdcm-3.0/gdcmjpeg/12/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/12/jerror.h>
}
} // namespace jpeg12

// The shared JpegCodecBuild.inc is compiled from these four macros, which must be defined before
// it; this build codes the low 12 bits of each 16-bit sample and decodes lossy 12-bit streams.
#define JPEG_BUILD_NS jpeg12
#define JPEG_BUILD_BITS 12
#define JPEG_BUILD_COMPRESS JpegCompress12
#define JPEG_BUILD_DECOMPRESS JpegDecompress12
#include "pixeldata/JpegCodecBuild.inc"
