// Bounded random mutation of real and hand-made files through the reader,
// the writer, the encoding conversions and the header dump. Run under the
// sanitizers, any out-of-bounds access, leak or undefined operation fails it.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/HeaderTextDump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

// Ten sample files plus one hand-built file form the corpus that each round copies and mutates.
// Files that fail to read come back empty and are dropped, so the corpus can be smaller than
// eleven.
std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> seeds;
    for (const char* name : {"test_files/MR_small_implicit.dcm", "test_files/ExplVR_BigEnd.dcm",
                             "test_files/SC_rgb_rle_2frame.dcm", "test_files/nested_priv_SQ.dcm",
                             "test_files/UN_sequence.dcm", "test_files/dicomdirtests/DICOMDIR-implicit",
                             "test_files/rtplan.dcm", "test_files/ExplVR_LitEndNoMeta.dcm",
                             "test_files/image_dfl.dcm", "charset_files/chrSQEncoding.dcm"}) {
        std::vector<uint8_t> bytes = fixtures::ReadBytes(std::string(PYDICOM_DATA_DIR) + "/" + name);
        if (bytes.size() > 20000)
            bytes.resize(20000);  // keep each run small; cut files are inputs too
        if (!bytes.empty())
            seeds.push_back(bytes);
    }
    fixtures::Bytes nested;
    // A Part 10 header and patient elements, then 70 sequences of undefined length, each opening
    // an item of undefined length, with none of them closed. This gives the reader nesting seventy
    // levels deep with no delimiters.
    nested.Part10("1.2.840.10008.1.2.1").Patient();
    for (int i = 0; i < 70; ++i)
        nested.Header(0x0040, 0xA730, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
    seeds.push_back(nested.data);
    return seeds;
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& random)
{
    // Values from zero through the 16-bit and 31-bit edges up to the undefined-length marker,
    // written little endian over any four bytes. For example, 0x10000 becomes 00 00 01 00.
    static const uint32_t lengths[] = {0, 1, 2, 3, 4, 8, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
                                       0xFFFFFFFE, 0xFFFFFFFF};
    // One to six mutations are made. Cutting keeps byte at, so the buffer never becomes empty
    // while mutating.
    const int count = 1 + int(random() % 6);
    for (int m = 0; m < count && !bytes.empty(); ++m) {
        const size_t at = random() % bytes.size();
        switch (random() % 6) {
        case 0:
            bytes[at] = uint8_t(random());
            break;
        case 1:
            bytes[at] ^= uint8_t(1u << (random() % 8));
            break;
        case 2: {
            const uint32_t v = lengths[random() % std::size(lengths)];
            // Writing stops at the end of the buffer, so a value planted in the last bytes is cut
            // short and the file does not grow.
            for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
                bytes[at + i] = uint8_t(v >> (8 * i));
            break;
        }
        case 3:
            bytes.resize(at + 1);
            break;
        case 4: {
            const size_t from = random() % bytes.size();
            // n is bounded so that from + n stays within the buffer. The chunk is copied out first
            // because inserting a vector's own range into itself would use iterators that the
            // insert invalidates.
            const size_t n = std::min<size_t>(random() % 64, bytes.size() - from);
            std::vector<uint8_t> chunk(bytes.begin() + long(from), bytes.begin() + long(from + n));
            bytes.insert(bytes.begin() + long(at), chunk.begin(), chunk.end());
            break;
        }
        default: {
            // Plant a delimiter or an item tag.
            static const uint8_t tags[][4] = {{0xFE, 0xFF, 0x00, 0xE0}, {0xFE, 0xFF, 0xDD, 0xE0}, {0xFE, 0xFF, 0x0D, 0xE0}};
            const auto& tag = tags[random() % 3];
            for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
                bytes[at + i] = tag[i];
            break;
        }
        }
    }
}

// Writes and dumps a data set that was read.
void Exercise(CDicomHeader& set, std::mt19937& random)
{
    char* buffer = nullptr;
    size_t size = 0;
    // The dump text and the written data set share one memory stream. buffer and size are only
    // valid after fclose.
    FILE* out = open_memstream(&buffer, &size);
    for (size_t i = 0; i < set.GetTagCount(); ++i)
        DumpElementText(out, &set, set.GetTagAt(i), -1, set.GetSpecificCharacterSet());
    // One of the three conversions is picked at random, applied after the dump and before the
    // write.
    switch (random() % 3) {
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
    // What was written reads again without trouble (or fails cleanly).
    std::vector<uint8_t> written(buffer, buffer + size);
    std::free(buffer);
    if (!written.empty()) {
        // fmemopen reads from written's own storage, so that vector must outlive the stream, and
        // the stream is closed while it still exists. The read's result is not checked; the read
        // only has to run to its end.
        FILE* in = fmemopen(written.data(), written.size(), "rb");
        CDicomHeader again;
        again.ReadWholeFile(in);
        std::fclose(in);
    }
}

}  // namespace

TEST(ReadWriteFuzz, MutatedFilesAreReadWrittenAndDumpedWithoutFault)
{
    const std::vector<std::vector<uint8_t>> seeds = Seeds();
    ASSERT_GE(seeds.size(), 8u);
    // A fixed seed makes every run replay the same mutations. Round r starts from seed r modulo
    // the corpus size.
    std::mt19937 random(20261212);
    const int rounds = 6000;
    int read = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> bytes = seeds[size_t(round) % seeds.size()];
        Mutate(bytes, random);
        if (bytes.empty())
            continue;
        FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
        ASSERT_NE(in, nullptr);
        CDicomHeader set;
        // Every fourth round (3, 7, 11, ...) reads the header only. The flag passed is true in
        // half of those rounds: 3, 11, 19 and so on.
        const bool ok = round % 4 == 3 ? set.ReadHeaderOnly(in, round % 8 == 3) : set.ReadWholeFile(in);
        std::fclose(in);
        if (!ok) {
            // A failed read must leave no elements behind.
            EXPECT_EQ(set.GetTagCount(), 0u);
            continue;
        }
        ++read;
        Exercise(set, random);
    }
    // The mutations leave many files readable, so writing and dumping are exercised.
    EXPECT_GT(read, rounds / 5);
}
