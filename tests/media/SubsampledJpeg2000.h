/*
 * Encodes, with OpenJPEG into a 1 MiB memory buffer, a three-component 8-bit code stream whose
 * first component has full size and whose other two have steps of 2 in both directions, and
 * returns it trimmed to the bytes written. A failure in creating the image, codec or stream, or in
 * any encode step, gives an empty vector. Once the image exists, the image, codec and stream are
 * destroyed on every path.
 */
#pragma once
// A J2K code stream whose two chroma components are sub-sampled by 2 in both directions,
// written with OpenJPEG: the kind of picture the JPEG 2000 loader must refuse.

#include <openjpeg.h>

#include <cstdint>
#include <vector>

#include "pixeldata/MemoryStream.h"

inline std::vector<std::uint8_t> SubsampledJpeg2000(std::uint32_t width, std::uint32_t height)
{
    opj_image_cmptparm_t params[3] = {};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t step = i == 0 ? 1 : 2;
        params[i].dx = params[i].dy = step;
        // Rounds up, so a width of 5 makes the chroma components 3 samples wide.
        params[i].w = (width + step - 1) / step;
        params[i].h = (height + step - 1) / step;
        params[i].prec = 8;
    }
    opj_image_t* image = opj_image_create(3, params, OPJ_CLRSPC_SYCC);
    if (!image) return {};
    // The image's extent is the full-resolution size, whatever the component steps.
    image->x1 = width;
    image->y1 = height;
    for (std::uint32_t i = 0; i < 3; ++i)
        for (std::uint64_t k = 0; k < std::uint64_t(params[i].w) * params[i].h; ++k)
            image->comps[i].data[k] = OPJ_INT32((k * 7 + i * 50) & 0xFF);
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.numresolution = 2;
    parameters.tcp_numlayers = 1;
    // One layer with a rate of 0 under distortion allocation leaves that layer without a rate
    // limit.
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    std::vector<std::uint8_t> buffer(1 << 20);
    MemoryStream ms;
    ms.data = buffer.data();
    ms.size = buffer.size();
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_stream_t* stream = OpenMemoryStream(&ms, false);
    // && stops at the first failing step, so no later step runs after a failed setup.
    const bool done = codec && stream && opj_setup_encoder(codec, &parameters, image) &&
                      opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                      opj_end_compress(codec, stream);
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!done) return {};
    // ms.position is how far the encoder wrote, so the buffer keeps only the code stream.
    buffer.resize(ms.position);
    return buffer;
}
