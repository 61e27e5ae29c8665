#pragma once
// OpenJPEG stream callbacks over a buffer in memory: JPEG 2000 code streams are read
// and written without files.

#include <cstdint>

#include <openjpeg.h>

// A window on a caller-owned buffer for the lifetime of one OpenJPEG stream. The
// stream never grows or frees the buffer.
struct MemoryStream {
    uint8_t* data = nullptr; // the code stream to read, or the buffer to write into
    uint64_t size = 0;       // bytes that can be read, or the capacity when writing
    uint64_t position = 0;   // next byte; after encoding, the length written
};

// Bytes copied, or (size_t)-1 once the position is at or past the end.
OPJ_SIZE_T MemoryStreamRead(void* buffer, OPJ_SIZE_T n, void* stream);
// Bytes copied (a stream longer than the capacity is cut), or (size_t)-1 once full.
OPJ_SIZE_T MemoryStreamWrite(void* buffer, OPJ_SIZE_T n, void* stream);
// Bytes skipped, stopping at the end; -1 for a negative count.
OPJ_OFF_T MemoryStreamSkip(OPJ_OFF_T n, void* stream);
// True when 0 <= offset <= size; the position is unchanged otherwise.
OPJ_BOOL MemoryStreamSeek(OPJ_OFF_T offset, void* stream);

// An OpenJPEG stream over ms with the library's default buffer size: an input stream
// (read, skip, seek) when input is true, else an output stream (write, skip, seek).
// ms must outlive the stream; the caller destroys it with opj_stream_destroy. Null
// when the library cannot create it.
opj_stream_t* OpenMemoryStream(MemoryStream* ms, bool input);
