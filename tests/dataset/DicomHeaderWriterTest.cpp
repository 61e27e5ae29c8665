// The data set writer: byte layout of headers, sequences, pixel data and the
// meta group, and writing to files that can fail.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"
#include "dataset/SafeFileWrite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

using fixtures::Bytes;
using fixtures::TempDir;

namespace {

// Writes the whole data set, or only the given element, into a memory stream and returns the
// bytes. A false result from the writer fails the calling test through EXPECT_TRUE, but the bytes
// written so far are still returned, so the later byte checks show what came out.
std::vector<uint8_t> Written(CDicomHeader& set, bool wholeFile, CDicomTag* tag = nullptr)
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    const bool ok = wholeFile ? set.WriteFile(out) : set.WriteElement(out, tag);
    std::fclose(out);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    EXPECT_TRUE(ok);
    return bytes;
}

bool Contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle)
{
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Sets VR and value on a local element and passes it to PutTag. It then returns what FindTag
// yields for the same number, so callers get the set's element rather than the local one, which
// ends with this function.
CDicomTag* Put(CDicomHeader& set, uint16_t group, uint16_t element, const std::string& vr, const std::string& value)
{
    CDicomTag tag(group, element);
    tag.SetVR(std::wstring(vr.begin(), vr.end()));
    tag.ReplaceValueBytes(value.data(), uint32_t(value.size()));
    set.PutTag(&tag);
    return set.FindTag(group, element);
}


}  // namespace

TEST(DicomHeaderWriter, MetaGroupIsExplicitLittleEndianBeforeABigEndianDataSet)
{
    CDicomHeader set;
    Put(set, 0x0008, 0x0060, "CS", "OT");
    Put(set, 0x0028, 0x0010, "US", std::string("\x02\x01", 2));
    set.ConvertToBigEndian();
    const std::vector<uint8_t> bytes = Written(set, true);
    // Offset 132 is the 128-byte preamble plus the four marker bytes, where the meta group starts.
    ASSERT_GT(bytes.size(), 132u);
    EXPECT_EQ(std::string(bytes.begin() + 128, bytes.begin() + 132), "DICM");
    // (0002,0000) UL 4, little endian.
    const std::vector<uint8_t> meta = {0x02, 0x00, 0x00, 0x00, 'U', 'L', 0x04, 0x00};
    EXPECT_TRUE(std::equal(meta.begin(), meta.end(), bytes.begin() + 132));
    // (0028,0010) US 2 with the value 0x0102, big endian.
    EXPECT_TRUE(Contains(bytes, {0x00, 0x28, 0x00, 0x10, 'U', 'S', 0x00, 0x02, 0x01, 0x02}));
    // The value in memory stays little endian.
    EXPECT_EQ(set.FindTag(0x0028, 0x0010)->value.bytes[0], 0x02);
}

TEST(DicomHeaderWriter, WithoutPart10HeaderNoPreambleAndGroupLengthsOnlyWhenAsked)
{
    Bytes b(false, true);
    // The stored group length of 18 does not match the group; the second write below shows that
    // the writer puts in the recomputed 64 instead.
    b.Header(0x0008, 0x0000, "UL", 4).U32(18).Patient();
    TempDir dir;
    CDicomHeader set;
    ASSERT_TRUE(set.OpenFile(dir.Write("nema", b.data)));
    set.ConvertToNema2();
    set.writeGroupLengths = false;
    std::vector<uint8_t> bytes = Written(set, true);
    // The data set starts at once, with (0008,0016).
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x08, 0, 0x16, 0}));
    EXPECT_FALSE(Contains(bytes, {'D', 'I', 'C', 'M'}));
    set.writeGroupLengths = true;
    // The twelve bytes are a tag, a four-byte length and a four-byte value with no VR letters
    // between them, so this output is implicit VR.
    bytes = Written(set, true);
    // (0008,0000) with its sum refreshed: 34 + 20 + 10 bytes of group 0008.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12),
              (std::vector<uint8_t>{0x08, 0, 0, 0, 4, 0, 0, 0, 64, 0, 0, 0}));
}

TEST(DicomHeaderWriter, SequencesDelimitersAndUnContents)
{
    Bytes b;
    b.Part10("1.2.840.10008.1.2.1").Patient();
    // A defined-length sequence with no items, followed by one of undefined length whose single
    // item ends in an item delimiter.
    b.Header(0x0040, 0x0275, "SQ", 0);
    b.Header(0x0040, 0xA730, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).Element(0x0008, 0x1150, "UI", "1.2 ").ItemEnd();
    b.SequenceEnd();
    // An undefined-length UN element whose item holds an element written without VR letters; on
    // output it must become an explicit SQ whose inner element is UT.
    b.Header(0x0041, 0x1020, "UN", 0xFFFFFFFF).Item(0xFFFFFFFF);
    Bytes inner(false, true);
    inner.Element(0x0041, 0x1021, "", "abcd");
    b.Raw(inner.data).ItemEnd().SequenceEnd();
    TempDir dir;
    CDicomHeader set;
    ASSERT_TRUE(set.OpenFile(dir.Write("seq", b.data)));
    std::vector<uint8_t> bytes = Written(set, true);
    // The UN element is written as the sequence it holds; everything else
    // comes back byte for byte.
    Bytes asSequence;
    asSequence.Header(0x0041, 0x1020, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).Element(0x0041, 0x1021, "UT", "abcd");
    asSequence.ItemEnd().SequenceEnd();
    // Offset of the UN element, counted back from the end: 12 bytes of explicit long-form header,
    // 8 of item header, the inner element, then 8 each for the item and sequence delimiters.
    const size_t unAt = b.data.size() - (12 + 8 + inner.data.size() + 16);
    std::vector<uint8_t> expected(b.data.begin(), b.data.begin() + long(unAt));
    expected.insert(expected.end(), asSequence.data.begin(), asSequence.data.end());
    ASSERT_EQ(bytes.size(), expected.size());
    // Bytes before 132, the preamble and marker, are not compared one by one; only the total size
    // covers them.
    for (size_t i = 132; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], expected[i]) << "at " << i;
    // In implicit VR the same sequence takes its implicit form.
    set.explicitVR = false;
    // Writes only the UN element, now with implicit VR, to compare it with its implicit form.
    bytes = Written(set, false, set.FindTag(0x0041, 0x1020));
    Bytes implicitForm(false, true);
    implicitForm.Header(0x0041, 0x1020, "", 0xFFFFFFFF).Item(0xFFFFFFFF).Raw(inner.data).ItemEnd().SequenceEnd();
    EXPECT_EQ(bytes, implicitForm.data);
}

TEST(DicomHeaderWriter, NativePixelDataIsJoinedPaddedAndSwappedForBigEndian)
{
    CDicomHeader set;
    Put(set, 0x0028, 0x0100, "US", std::string("\x10\x00", 2));
    // Two three-byte fragments of native pixel data, which the writer joins into one 6-byte value.
    auto* pixels = new CDicomTag7FE0(0x7FE0, 0x0010);
    pixels->SetVR(L"OW");
    for (int frame = 0; frame < 2; ++frame) {
        auto* block = static_cast<unsigned char*>(std::malloc(3));
        std::memcpy(block, frame ? "\x04\x05\x06" : "\x01\x02\x03", 3);
        pixels->AddFragment(block, 3);
    }
    ASSERT_TRUE(set.AdoptTag(pixels));
    std::vector<uint8_t> bytes = Written(set, false, pixels);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 6, 0, 0, 0, 1, 2, 3, 4, 5, 6}));
    // 18 bytes: a 12-byte explicit long-form header plus 6 value bytes.
    EXPECT_EQ(set.ElementSize(pixels), bytes.size());
    // The byte set to 7 lies beyond the new size of fragment 1, so it must not appear in the
    // output.
    pixels->buffers[1][2] = 7;
    pixels->sizes[1] = 2;  // five bytes in all: one pad byte
    bytes = Written(set, false, pixels);
    // 3 + 2 = 5 value bytes, padded with a zero to the even length 6 that the header states.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0, 6, 0, 0, 0, 1, 2, 3, 4, 5, 0}));
    set.littleEndian = false;
    bytes = Written(set, false, pixels);
    // Big endian swaps the tag halves, the length and each 16-bit word: 01 02 becomes 02 01, and
    // the last word, 05 plus the pad byte, becomes 00 05.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x7F, 0xE0, 0x00, 0x10, 'O', 'W', 0, 0, 0, 0, 0, 6, 2, 1, 4, 3, 0, 5}));
}

TEST(DicomHeaderWriter, ShortFormValueLongerThan64KiBIsWrittenAsUn)
{
    CDicomHeader set;
    const std::string text(70000, 'a');
    CDicomTag* tag = Put(set, 0x0010, 0x4000, "LT", text);
    ASSERT_EQ(tag->GetLength(), 70000u);
    const std::vector<uint8_t> bytes = Written(set, false, tag);
    // LT has a 16-bit length field, so 70000 bytes need the 12-byte header with a 32-bit length
    // that UN has.
    ASSERT_EQ(bytes.size(), 12u + 70000u);
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.begin() + 6), "UN");
    EXPECT_EQ(bytes[10], 0x01);  // 70000 = 0x00011170
    EXPECT_EQ(set.ElementSize(tag), bytes.size());
    // Read back, the value is whole.
    TempDir dir;
    CDicomHeader round;
    // The set gets a few patient elements and a Part 10 header before it is written to a file and
    // read back.
    Put(set, 0x0008, 0x0060, "CS", "OT");
    Put(set, 0x0010, 0x0010, "PN", "A^B ");
    Put(set, 0x0010, 0x0020, "LO", "1 ");
    Put(set, 0x0010, 0x0030, "DA", "20240101");
    Put(set, 0x0010, 0x0040, "CS", "M ");
    set.EnsurePart10Header();
    const std::string file = dir.File("long.dcm");
    ASSERT_TRUE(WriteFileReplacing(file, [&](FILE* out) { return set.WriteFile(out); }));
    ASSERT_TRUE(round.OpenFile(file));
    ASSERT_NE(round.FindTag(0x0010, 0x4000), nullptr);
    EXPECT_EQ(round.FindTag(0x0010, 0x4000)->GetLength(), 70000u);
}

TEST(DicomHeaderWriter, EncapsulatedPixelDataLayout)
{
    Bytes b;
    b.Part10("1.2.840.10008.1.2.4.70").Patient();
    // An undefined-length OB holding an empty first item, one 4-byte fragment and a sequence
    // delimiter; the writer must reproduce these bytes exactly.
    b.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0).Item(4).Raw("abcd").SequenceEnd();
    TempDir dir;
    CDicomHeader set;
    ASSERT_TRUE(set.OpenFile(dir.Write("jpeg", b.data)));
    const std::vector<uint8_t> bytes = Written(set, false, set.FindTag(0x7FE0, 0x0010));
    Bytes expected;
    expected.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0).Item(4).Raw("abcd").SequenceEnd();
    EXPECT_EQ(bytes, expected.data);
}

TEST(DicomHeaderWriter, FailedWritesReturnFalseAndKeepTheOriginal)
{
    CDicomHeader set;
    Put(set, 0x0008, 0x0060, "CS", "OT");
    Put(set, 0x0010, 0x0010, "PN", "Doe^Jane");
    set.EnsurePart10Header();
    // A full disk: the device refuses the bytes when they are flushed.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // /dev/full opens but fails writes, so WriteFile must report false.
    EXPECT_FALSE(set.WriteFile(full));
    std::fclose(full);
    EXPECT_FALSE(WriteFileReplacing("/dev/full", [&](FILE* out) { return set.WriteFile(out); }));

    TempDir dir;
    const std::string file = dir.Write("keep.dcm", {'o', 'l', 'd'});
    ::chmod(file.c_str(), 0640);
    // The callback writes part of the content and then returns false; the old file must be left
    // untouched.
    EXPECT_FALSE(WriteFileReplacing(file, [](FILE* out) { return std::fputs("partial", out) >= 0 && false; }));
    EXPECT_EQ(fixtures::ReadBytes(file), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // A successful replacement must keep the target's 0640 permissions, which are checked below.
    EXPECT_TRUE(WriteFileReplacing(file, [&](FILE* out) { return set.WriteFile(out); }));
    const std::vector<uint8_t> written = fixtures::ReadBytes(file);
    ASSERT_GT(written.size(), 132u);
    EXPECT_EQ(std::string(written.begin() + 128, written.begin() + 132), "DICM");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Nothing but the target is left in the folder.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    // Only the replaced file remains: no other file is left behind by the failed or the successful
    // writes.
    EXPECT_EQ(entries, 1u);
    // A target in a missing folder fails even though the callback would succeed.
    EXPECT_FALSE(WriteFileReplacing(dir.File("no-such-folder/x.dcm"), [](FILE*) { return true; }));
}
