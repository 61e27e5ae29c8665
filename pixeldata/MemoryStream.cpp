/*
 * Implements OpenJPEG's stream callbacks over a MemoryStream record and registers them on a new
 * stream. Every copy is bounded by size - position, and returning (size_t)-1 tells OpenJPEG the
 * stream has ended.
 */
#include "pixeldata/MemoryStream.h"

#include <algorithm>
#include <cstring>

OPJ_SIZE_T MemoryStreamRead(void* buffer, OPJ_SIZE_T n, void* stream)
{
    auto* ms = static_cast<MemoryStream*>(stream);
    if (ms->position >= ms->size)
        return static_cast<OPJ_SIZE_T>(-1);
    // Copies fall short at the end: size 100, position 90 and n 64 copy 10 bytes, and the next
    // call returns -1.
    const uint64_t k = std::min<uint64_t>(n, ms->size - ms->position);
    memcpy(buffer, ms->data + ms->position, k);
    ms->position += k;
    return static_cast<OPJ_SIZE_T>(k);
}

OPJ_SIZE_T MemoryStreamWrite(void* buffer, OPJ_SIZE_T n, void* stream)
{
    auto* ms = static_cast<MemoryStream*>(stream);
    if (ms->position >= ms->size)
        return static_cast<OPJ_SIZE_T>(-1);
    // Writes past the capacity are cut to what fits. The position then shows how much was written.
    const uint64_t k = std::min<uint64_t>(n, ms->size - ms->position);
    memcpy(ms->data + ms->position, buffer, k);
    ms->position += k;
    return static_cast<OPJ_SIZE_T>(k);
}

OPJ_OFF_T MemoryStreamSkip(OPJ_OFF_T n, void* stream)
{
    auto* ms = static_cast<MemoryStream*>(stream);
    if (n < 0)
        return -1;
    // A position past the end (only a caller's own record can hold one) skips nothing.
    const uint64_t left = ms->position < ms->size ? ms->size - ms->position : 0;
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), left);
    ms->position += k;
    return static_cast<OPJ_OFF_T>(k);
}

OPJ_BOOL MemoryStreamSeek(OPJ_OFF_T offset, void* stream)
{
    auto* ms = static_cast<MemoryStream*>(stream);
    // Seeking to exactly size is allowed, and the next read then reports the end.
    if (offset < 0 || static_cast<uint64_t>(offset) > ms->size)
        return OPJ_FALSE;
    ms->position = static_cast<uint64_t>(offset);
    return OPJ_TRUE;
}

opj_stream_t* OpenMemoryStream(MemoryStream* ms, bool input)
{
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE);
    if (!stream)
        return nullptr;
    if (input)
        opj_stream_set_read_function(stream, MemoryStreamRead);
    else
        opj_stream_set_write_function(stream, MemoryStreamWrite);
    opj_stream_set_skip_function(stream, MemoryStreamSkip);
    opj_stream_set_seek_function(stream, MemoryStreamSeek);
    // The record lives on the caller's side: nothing to free with the stream.
    opj_stream_set_user_data(stream, ms, nullptr);
    // Gives OpenJPEG the buffer's whole length up front.
    opj_stream_set_user_data_length(stream, ms->size);
    return stream;
}
