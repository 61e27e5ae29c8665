// libFuzzer target over the data set reader, writer, encoding conversions and
// header dump. Built and run by scripts/fuzz-dataset with clang.

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/HeaderTextDump.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The input is copied into a buffer of its own, which is what fmemopen is then given.
    std::vector<uint8_t> bytes(data, data + size);
    FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!in)
        return 0;
    CDicomHeader set;
    // The lowest bit of the size picks the header-only read or the whole-file read, and the second
    // bit gives the header-only flag.
    const bool ok = (size & 1) ? set.ReadHeaderOnly(in, (size & 2) != 0) : set.ReadWholeFile(in);
    std::fclose(in);
    if (!ok)
        return 0;
    char* buffer = nullptr;
    size_t written = 0;
    // open_memstream grows buffer as text is written; the buffer is freed after the stream is
    // closed.
    FILE* out = open_memstream(&buffer, &written);
    for (size_t i = 0; i < set.GetTagCount(); ++i)
        DumpElementText(out, &set, set.GetTagAt(i), -1, set.GetSpecificCharacterSet());
    // The size modulo 3 picks which conversion runs before the set is written.
    switch (size % 3) {
    case 0:
        set.ConvertToBigEndian();
        break;
    case 1:
        set.ConvertToNema2();
        break;
    default:
        set.EnsurePart10Header();
        break;
    }
    set.WriteFile(out);
    std::fclose(out);
    std::free(buffer);
    return 0;
}
