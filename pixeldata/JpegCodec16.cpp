// JPEG workers over the 16-bit libjpeg build.
#include "pixeldata/JpegCodec.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace jpeg16 {
extern "C" {
#include <gdcm-3.0/gdcmjpeg/16/jpeglib.h>
#include <gdcm-3.0/gdcmjpeg/16/jerror.h>
}
} // namespace jpeg16

// The same four macros select the 16-bit build, which JpegDecodeByDepth picks for lossless streams
// of any precision and JpegEncodeByDepth for lossless depths 14, 16 and 48.
#define JPEG_BUILD_NS jpeg16
#define JPEG_BUILD_BITS 16
#define JPEG_BUILD_COMPRESS JpegCompress16
#define JPEG_BUILD_DECOMPRESS JpegDecompress16
#include "pixeldata/JpegCodecBuild.inc"
