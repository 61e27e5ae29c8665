// The data set reader: the three entry points, encoding detection, the VR
// retry, and hostile or foreign files that must fail cleanly.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"

#include <gtest/gtest.h>

#include <ctime>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fixtures::Bytes;
using fixtures::TempDir;

namespace {

std::string Text(const CDicomTag* tag)
{
    return tag && tag->value.bytes ? std::string(reinterpret_cast<char*>(tag->value.bytes), tag->GetLength())
                                   : std::string();
}

Bytes ImageElements(Bytes b)
{
    return b.Patient()
        .US(0x0028, 0x0010, 4)
        .US(0x0028, 0x0011, 4)
        .US(0x0028, 0x0100, 8)
        .Element(0x0028, 0x0030, "DS", "0.5\\0.25")
        .Element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
}

}  // namespace

TEST(DicomHeaderReader, EncodingIsFoundFromMagicVrBytesAndByteOrderProbe)
{
    TempDir dir;
    struct Case {
        const char* name;
        Bytes bytes;
        bool reads;
        bool explicitVR;
        bool little;
    };
    Bytes explicitNema(true, true);
    explicitNema.Header(0x0008, 0x0000, "UL", 4).U32(100);
    Bytes implicitNema(false, true);
    implicitNema.Header(0x0008, 0x0000, "UL", 4).U32(100);
    Bytes bigNema(true, false);
    bigNema.Element(0x0008, 0x0005, "CS", "ISO_IR 100");
    Bytes dirNema(false, true);
    dirNema.Element(0x0004, 0x1130, "CS", "ABCDEFGHIJ");
    Bytes unknownFirst(false, true);
    unknownFirst.Element(0x0008, 0x0100, "SH", "CODE01");
    Case cases[] = {
        {"explicit", explicitNema.Patient(), true, true, true},
        {"implicit", implicitNema.Patient(), true, false, true},
        {"big", bigNema.Patient(), true, true, false},
        {"dir", dirNema.Patient(), true, false, true},
        {"unknown", unknownFirst.Patient(), false, false, false},
    };
    for (Case& c : cases) {
        CDicomHeader set;
        const bool ok = set.OpenFile(dir.Write(c.name, c.bytes.data));
        EXPECT_EQ(ok, c.reads) << c.name;
        if (!ok || !c.reads)
            continue;
        EXPECT_FALSE(set.hasPart10Header) << c.name;
        EXPECT_EQ(set.explicitVR, c.explicitVR) << c.name;
        EXPECT_EQ(set.littleEndian, c.little) << c.name;
        EXPECT_EQ(set.loadedImplicit, !c.explicitVR) << c.name;
    }
}

TEST(DicomHeaderReader, ShortFilesPapyrusAndForeignFilesFail)
{
    TempDir dir;
    // 131 bytes of an implicit data set is read from offset 0 without the PAPYRUS test.
    Bytes small(false, true);
    small.Element(0x0008, 0x0020, "DA", "20240101").Element(0x0010, 0x0010, "PN", "A^B ");
    small.Element(0x0010, 0x0020, "LO", "1 ").Element(0x0010, 0x0030, "DA", "20240101").Element(0x0010, 0x0040, "CS", "M ");
    small.Element(0x0020, 0x000D, "UI", std::string(131 - small.data.size() - 8, '1'));
    ASSERT_EQ(small.data.size(), 131u);
    CDicomHeader read;
    EXPECT_TRUE(read.OpenFile(dir.Write("small", small.data)));

    Bytes magicOnly;
    magicOnly.data.assign(128, 0);
    magicOnly.Raw("DICM");
    Bytes papyrus;
    papyrus.Part10("1.2.840.10008.1.2.1").Patient();
    std::memcpy(papyrus.data.data(), "paPYrus", 7);
    const std::vector<std::vector<uint8_t>> refused = {
        magicOnly.data, papyrus.data, {}, std::vector<uint8_t>(4096, 'x'), std::vector<uint8_t>{'#', '!', '/', 'b'}};
    for (size_t i = 0; i < refused.size(); ++i) {
        const std::string file = dir.Write("refused" + std::to_string(i), refused[i]);
        for (int mode = 0; mode < 3; ++mode) {
            CDicomHeader set;
            const bool ok = mode == 0 ? set.OpenFile(file) : set.OpenHeaderOnly(file, mode == 1);
            EXPECT_FALSE(ok) << i << " mode " << mode;
            EXPECT_EQ(set.GetTagCount(), 0u);
            EXPECT_EQ(set.fullPath, file);  // the names stay set when the file opened
        }
    }
    CDicomHeader missing;
    EXPECT_FALSE(missing.OpenFile(dir.File("does-not-exist")));
    EXPECT_TRUE(missing.fullPath.empty());
}

TEST(DicomHeaderReader, RetryWithTheOtherVrFormRecordsTheFormFound)
{
    TempDir dir;
    // The meta group says explicit, the data set is implicit.
    Bytes mislabelled;
    mislabelled.Part10("1.2.840.10008.1.2.1");
    Bytes implicitBody(false, true);
    mislabelled.Raw(implicitBody.Patient().data);
    CDicomHeader a;
    ASSERT_TRUE(a.OpenFile(dir.Write("mislabelled", mislabelled.data)));
    EXPECT_TRUE(a.loadedImplicit);
    EXPECT_EQ(Text(a.FindTag(0x0002, 0x0010)), std::string("1.2.840.10008.1.2\0", 18));

    // A NEMA2 file first tried implicit (its first element's VR bytes are not
    // a VR) but parsing only as explicit VR.
    Bytes nema(true, true);
    nema.Tag(0x0008, 0x0005).Raw("XX").U16(10).Raw("ISO_IR 100");
    nema.Patient();
    CDicomHeader b;
    ASSERT_TRUE(b.OpenFile(dir.Write("nema", nema.data)));
    EXPECT_FALSE(b.loadedImplicit);
    EXPECT_FALSE(b.hasPart10Header);
    EXPECT_EQ(Text(b.FindTag(0x0002, 0x0010)), std::string("1.2.840.10008.1.2.1\0", 20));

    // A meta group without (0002,0010) leaves implicit VR little endian.
    Bytes noSyntax;
    noSyntax.data.assign(128, 0);
    noSyntax.Raw("DICM").Element(0x0002, 0x0013, "SH", "TEST");
    Bytes body(false, true);
    noSyntax.Raw(body.Patient().data);
    CDicomHeader c;
    ASSERT_TRUE(c.OpenFile(dir.Write("nosyntax", noSyntax.data)));
    EXPECT_FALSE(c.explicitVR);
    EXPECT_TRUE(c.littleEndian);
}

TEST(DicomHeaderReader, HeaderOnlyStopsAfterGroup0040AndClassifies)
{
    TempDir dir;
    Bytes b = ImageElements(Bytes().Part10("1.2.840.10008.1.2.1"));
    b.Element(0x0040, 0x0254, "LO", "desc").Element(0x0041, 0x0010, "LO", "private ");
    b.Element(0x7FE0, 0x0010, "OB", std::string(16, 'p'));
    const std::string file = dir.Write("image", b.data);
    for (bool buffered : {true, false}) {
        CDicomHeader header;
        ASSERT_TRUE(header.OpenHeaderOnly(file, buffered));
        EXPECT_NE(header.FindTag(0x0040, 0x0254), nullptr);
        EXPECT_EQ(header.FindTag(0x0041, 0x0010), nullptr);
        EXPECT_EQ(header.FindTag(0x7FE0, 0x0010), nullptr);
        EXPECT_EQ(header.numberOfFrames, 1);
        EXPECT_EQ(header.fileKind, 1);
        EXPECT_DOUBLE_EQ(header.pixelSpacingX, 0.25);
    }
    CDicomHeader full;
    ASSERT_TRUE(full.OpenFile(file));
    EXPECT_NE(full.FindTag(0x7FE0, 0x0010), nullptr);
    EXPECT_EQ(full.fileKind, 0);
    EXPECT_EQ(full.pixelSpacingX, 0.0);
    EXPECT_EQ(full.memoryEstimate, 16u * 3 + 16u + b.data.size());
}

TEST(DicomHeaderReader, FiveElementsAreTooFewExceptForTheRawRead)
{
    TempDir dir;
    Bytes b(true, true);
    b.Element(0x0008, 0x0060, "CS", "OT").Element(0x0010, 0x0010, "PN", "A^B ").Element(0x0010, 0x0020, "LO", "1 ");
    b.Element(0x0010, 0x0030, "DA", "20240101").Element(0x0010, 0x0040, "CS", "M ");
    const std::string file = dir.Write("five", b.data);
    CDicomHeader full;
    EXPECT_FALSE(full.OpenFile(file));
    CDicomHeader header;
    EXPECT_FALSE(header.OpenHeaderOnly(file, true));
    CDicomHeader raw;
    ASSERT_TRUE(raw.OpenRawDataSet(file));
    EXPECT_EQ(raw.GetTagCount(), 5u);
    EXPECT_EQ(raw.fileKind, 6);
    EXPECT_EQ(raw.FindTag(0x0002, 0x0010), nullptr);
}

TEST(DicomHeaderReader, HostileStructuresFailCleanly)
{
    TempDir dir;
    // 100 000 nested sequences of undefined length.
    Bytes nested;
    nested.Part10("1.2.840.10008.1.2.1").Patient();
    for (int i = 0; i < 100000; ++i)
        nested.Header(0x0040, 0xA730, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
    // A short image declaring 2^31 frames, and one with a huge count of empty frames. (One with a
    // negative count reads as one frame, as a count of 0 does: never as 2^32 - 5 frames.)
    auto frames = [](const std::string& count, uint16_t columns) {
        Bytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Element(0x0008, 0x0060, "CS", "OT").Element(0x0028, 0x0008, "IS", count);
        b.US(0x0028, 0x0010, 1).US(0x0028, 0x0011, columns).US(0x0028, 0x0100, 8);
        b.Element(0x7FE0, 0x0010, "OB", "ab");
        return b.data;
    };
    // A bare implicit data set of about 100 bytes declaring 2^31 frames; with
    // one frame the same bytes read.
    auto bareImage = [](const std::string& count) {
        Bytes bare(false, true);
        bare.Element(0x0028, 0x0002, "US", std::string("\x01\x00", 2)).Element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
        bare.Element(0x0028, 0x0008, "IS", count).Element(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
        bare.Element(0x0028, 0x0011, "US", std::string("\x02\x00", 2)).Element(0x0028, 0x0100, "US", std::string("\x08\x00", 2));
        bare.Element(0x7FE0, 0x0010, "OB", "abcd");
        return bare.data;
    };
    const std::vector<uint8_t> huge = bareImage("2147483648");
    EXPECT_LE(huge.size(), 100u);
    CDicomHeader control;
    EXPECT_TRUE(control.OpenFile(dir.Write("one-frame", bareImage("1 "))));
    // A sequence length or element length past the end of the file.
    Bytes overlong;
    overlong.Part10("1.2.840.10008.1.2.1").Patient().Header(0x0040, 0x0275, "SQ", 0x7FFFFFF0).Item(0xFFFFFFF0);
    CDicomHeader negative;
    ASSERT_TRUE(negative.OpenFile(dir.Write("negative", frames("-5", 2))));
    EXPECT_EQ(negative.numberOfFrames, 1);
    const std::vector<std::vector<uint8_t>> files = {nested.data, huge, frames("2147483648", 2), frames("99999999", 0),
                                                     overlong.data};
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string file = dir.Write("hostile" + std::to_string(i), files[i]);
        CDicomHeader full;
        EXPECT_FALSE(full.OpenFile(file)) << i;
        EXPECT_EQ(full.GetTagCount(), 0u);
        CDicomHeader raw;
        EXPECT_FALSE(raw.OpenRawDataSet(file) && raw.FindTag(0x7FE0, 0x0010)) << i;
    }
}

TEST(DicomHeaderReader, NestingUpToTheLimitIsReadAndWrittenBack)
{
    TempDir dir;
    for (int depth : {CDicomHeader::MaxNestingDepth, CDicomHeader::MaxNestingDepth + 1}) {
        Bytes b;
        b.Part10("1.2.840.10008.1.2.1").Patient();
        for (int i = 0; i < depth; ++i)
            b.Header(0x0040, 0xA730, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
        b.Element(0x0040, 0xA160, "UT", "deepest ");
        for (int i = 0; i < depth; ++i)
            b.ItemEnd().SequenceEnd();
        const std::string file = dir.Write("nested" + std::to_string(depth), b.data);
        CDicomHeader set;
        const bool ok = set.OpenFile(file);
        EXPECT_EQ(ok, depth == CDicomHeader::MaxNestingDepth) << depth;
        if (!ok)
            continue;
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        EXPECT_TRUE(set.WriteFile(out));
        std::fclose(out);
        EXPECT_EQ(size, b.data.size());
        std::free(buffer);
        CDicomHeader copy(&set);
        EXPECT_EQ(copy.GetTagCount(), set.GetTagCount());
    }
}

TEST(DicomHeaderReader, FilesOfTwoGibibytesAreRefused)
{
    TempDir dir;
    const std::string file = dir.File("big");
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0);  // sparse: no disk space is used
    ::close(fd);
    CDicomHeader set;
    EXPECT_FALSE(set.OpenFile(file));
    EXPECT_FALSE(set.OpenHeaderOnly(file, true));
}

TEST(DicomHeaderReader, EveryTruncationOfARealFileFailsCleanly)
{
    TempDir dir;
    const std::string sample = std::string(PYDICOM_DATA_DIR) + "/test_files/MR_small.dcm";
    const std::vector<uint8_t> whole = fixtures::ReadBytes(sample);
    ASSERT_GT(whole.size(), 1000u);
    CDicomHeader reference;
    ASSERT_TRUE(reference.OpenFile(sample));
    // Every cut inside the header, then every 97th byte through the pixel data.
    for (size_t cut = 0; cut < whole.size(); cut += cut < 1200 ? 1 : 97) {
        std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
        FILE* stream = fmemopen(part.data(), std::max<size_t>(part.size(), 1), "rb");
        ASSERT_NE(stream, nullptr);
        CDicomHeader set;
        if (part.empty()) {
            std::fclose(stream);
            continue;
        }
        const bool ok = set.ReadWholeFile(stream);
        std::fclose(stream);
        if (!ok) {
            EXPECT_EQ(set.GetTagCount(), 0u) << cut;
            continue;
        }
        // Only whole elements are kept (the file ends between two elements,
        // or inside one that follows the pixel data).
        for (size_t i = 0; i < set.GetTagCount(); ++i) {
            const CDicomTag* tag = set.GetTagAt(i);
            if (tag->group != 0x7FE0) {
                EXPECT_LE(uint64_t(tag->valueOffset) + tag->GetLength(), cut + 1) << cut;
            }
        }
        const CDicomTag* pixels = set.FindTag(0x7FE0, 0x0010);
        const CDicomTag* complete = reference.FindTag(0x7FE0, 0x0010);
        if (pixels) {
            EXPECT_GE(cut, uint64_t(complete->valueOffset) + complete->GetLength());
        }
    }
}

// A failed attempt leaves many elements behind; the retry must drop them at
// once. Dropping them one at a time (each time measuring the group again)
// costs the square of their number: minutes for this file. Compared with the
// same file without its bad tail, in the processor time the process spent
// (which other work on a busy machine does not stretch), with a wide margin.
TEST(DicomHeaderReader, ARetryAfterALongFailedAttemptCostsNoMoreThanTheAttempt)
{
    TempDir dir;
    Bytes clean(true, true);
    clean.Patient();
    for (uint32_t i = 0; i < 30000; ++i)
        clean.US(0x0011, uint16_t(0x1000 + i), uint16_t(i));
    Bytes bad = clean;
    bad.Header(0x0020, 0x0010, "SH", 100).Raw("ABCD");  // runs past the end of the file
    const std::string cleanFile = dir.Write("clean", clean.data);
    const std::string badFile = dir.Write("bad", bad.data);

    auto seconds = [](const std::string& file, bool expected) {
        const std::clock_t start = std::clock();
        CDicomHeader set;
        EXPECT_EQ(set.OpenFile(file), expected) << file;
        EXPECT_EQ(set.GetTagCount(), expected ? 30006u : 0u);
        return double(std::clock() - start) / CLOCKS_PER_SEC;
    };
    const double cleanCost = std::min(seconds(cleanFile, true), seconds(cleanFile, true));
    const double badCost = seconds(badFile, false);
    EXPECT_LT(badCost, 20 * cleanCost + 1.0) << "clean " << cleanCost << " s";
}

// A Part 10 file without its 132 bytes of preamble and "DICM" starts with its
// meta group. Its transfer syntax names the encoding of the data set and of the
// pixel data, and a Part 10 header given to it keeps that syntax.
TEST(DicomHeaderReader, AMetaGroupWithoutPreambleIsReadAsThePart10FileItIs)
{
    TempDir dir;
    struct Case {
        const char* name;
        const char* syntax;
        bool explicitBody;
        const char* found;  // the syntax held after the read
    };
    const Case cases[] = {
        {"jpeg-ls", "1.2.840.10008.1.2.4.80", true, "1.2.840.10008.1.2.4.80"},
        {"implicit", "1.2.840.10008.1.2", false, "1.2.840.10008.1.2"},
        {"mislabelled", "1.2.840.10008.1.2.1", false, "1.2.840.10008.1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file;
        file.Part10(c.syntax);
        file.data.erase(file.data.begin(), file.data.begin() + 132);
        Bytes body = ImageElements(Bytes(c.explicitBody, true));
        if (c.explicitBody)
            body.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu).Item(0).Item(4).Raw("\xFF\xD8\xFF\xD9").SequenceEnd();
        else
            body.Header(0x7FE0, 0x0010, "OB", 16).Raw(std::string(16, '\x05'));
        file.Raw(body.data);
        const std::string path = dir.Write(c.name, file.data);
        // (The header-only read stops at the first group above 0040, so it cannot
        // tell a mislabelled VR form; that one is left to the full read.)
        std::vector<bool> reads{false};
        if (std::string(c.syntax) == c.found)
            reads.push_back(true);
        for (const bool headerOnly : reads) {
            CDicomHeader set;
            ASSERT_TRUE(headerOnly ? set.OpenHeaderOnly(path, true) : set.OpenFile(path));
            EXPECT_FALSE(set.hasPart10Header);
            EXPECT_EQ(set.explicitVR, c.explicitBody);
            EXPECT_EQ(Text(set.FindTag(0x0002, 0x0010)).c_str(), std::string(c.found));
            if (headerOnly)
                continue;
            EXPECT_EQ(set.FindTag(0x7FE0, 0x0010)->children.size(), c.explicitBody ? 2u : 0u);
            set.EnsurePart10Header();
            EXPECT_TRUE(set.hasPart10Header);
            EXPECT_EQ(Text(set.FindTag(0x0002, 0x0010)).c_str(), std::string(c.found));
        }
    }
}
