#pragma once
// The pixels of decoded frame images as plain sample lists, for comparing frames.

#include <cstdint>
#include <vector>

#include "imaging/MCImage.h"

namespace frameimages {

// The pixels of one frame image as samples: grey images one value a pixel (16-bit
// samples as their bit pattern), colour images R, G, B.
inline std::vector<uint32_t> Samples(const MCImage* image)
{
    std::vector<uint32_t> out;
    if (!image || !image->bitmap)
        return out;
    const RawBitmap* b = image->bitmap;
    const uint8_t* p = RawBitmapPixels(b);
    const uint64_t n = RawBitmapPixelCount(b);
    for (uint64_t i = 0; i < n; ++i) {
        switch (b->bitsPerPixel) {
        case 8: out.push_back(p[i]); break;
        case 16: {
            // As the stored 16-bit pattern: signedness is the reader's business.
            out.push_back(LoadU16(p + 2 * i));
            break;
        }
        case 24:
            for (int c = 0; c < 3; ++c)
                out.push_back(p[3 * i + c]);
            break;
        default: break;
        }
    }
    return out;
}

// Same pixels; a grey source may come back as three equal components.
inline bool SamePixels(const MCImage* source, const MCImage* decoded)
{
    const std::vector<uint32_t> a = Samples(source);
    const std::vector<uint32_t> b = Samples(decoded);
    if (a.empty() || b.empty())
        return false;
    if (b.size() == 3 * a.size()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (b[3 * i] != a[i] || b[3 * i + 1] != a[i] || b[3 * i + 2] != a[i])
                return false;
        return true;
    }
    return a == b;
}

} // namespace frameimages
