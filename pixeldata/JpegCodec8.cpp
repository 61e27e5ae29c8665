// JPEG workers over the 8-bit libjpeg build.
#include "pixeldata/JpegCodec.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace jpeg8 {
extern "C" {
#include <gdcm-3.0/gdcmjpeg/8/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/8/jerror.h>
}
} // namespace jpeg8

#define JPEG_BUILD_NS jpeg8
#define JPEG_BUILD_BITS 8
#define JPEG_BUILD_COMPRESS JpegCompress8
#define JPEG_BUILD_DECOMPRESS JpegDecompress8
#include "pixeldata/JpegCodecBuild.inc"
