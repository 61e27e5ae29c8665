// Elements read from implicit VR carry no VR of their own: the ones whose VR
// the dictionary leaves open ("US or SS", LUT Data, private creators) must be
// written in an explicit syntax as every other reader takes them. dcmdump
// judges the written files.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using fixtures::Bytes;
using fixtures::TempDir;

namespace {

Bytes& Signed16(Bytes& b, uint16_t group, uint16_t element, std::vector<int> values)
{
    b.Header(group, element, "SS", uint32_t(2 * values.size()));
    for (int v : values)
        b.U16(uint16_t(v));
    return b;
}

// An image whose Pixel Representation is given, with signed-or-unsigned
// elements at the top level (one before the Pixel Representation), in a
// Modality LUT and in a VOI LUT whose table is longer than 65535 bytes, and a
// private block. In the builder's VR form; the SS written in explicit VR is
// what a signed image holds.
std::vector<uint8_t> DataSet(bool explicitVR, uint16_t pixelRepresentation)
{
    Bytes b(explicitVR, true);
    b.Patient();
    b.Element(0x0009, 0x0010, "LO", "ACME_IMAGING");
    b.Element(0x0009, 0x1001, "UN", std::string("\x01\x02\x03\x04", 4));
    Signed16(b, 0x0018, 0x9810, {-2000});
    b.US(0x0028, 0x0002, 1).Element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    b.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2).US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 16);
    b.US(0x0028, 0x0102, 15).US(0x0028, 0x0103, pixelRepresentation);
    Signed16(b, 0x0028, 0x0106, {-2000});
    Signed16(b, 0x0028, 0x0120, {-2000});

    Bytes modality(explicitVR, true);
    Signed16(modality, 0x0028, 0x3002, {8, -2048, 16});
    modality.Element(0x0028, 0x3004, "LO", "HU");
    modality.Header(0x0028, 0x3006, "OW", 16).Raw(std::string(16, '\x01'));
    b.Header(0x0028, 0x3000, "SQ", 0xFFFFFFFFu).Item(uint32_t(modality.data.size())).Raw(modality.data).SequenceEnd();

    const uint32_t entries = 40000;  // 80000 bytes of table
    Bytes voi(explicitVR, true);
    voi.Header(0x0028, 0x3002, "US", 6).U16(uint16_t(entries)).U16(0).U16(16);
    voi.Header(0x0028, 0x3006, "OW", 2 * entries).Raw(std::string(2 * entries, '\x02'));
    b.Header(0x0028, 0x3010, "SQ", 0xFFFFFFFFu).Item(uint32_t(voi.data.size())).Raw(voi.data).SequenceEnd();

    b.Header(0x7FE0, 0x0010, "OW", 8).U16(uint16_t(-2000)).U16(0xFFFF).U16(0).U16(1000);
    return b.data;
}

bool Write(CDicomHeader& set, const std::string& file)
{
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool ok = set.WriteFile(out);
    return std::fclose(out) == 0 && ok;
}

// Reads a file, gives it a Part 10 header when it has none, and writes it in
// explicit VR little endian.
bool RewriteExplicit(const std::string& in, const std::string& out)
{
    CDicomHeader set;
    if (!set.OpenFile(in))
        return false;
    set.EnsurePart10Header();
    CDicomTag syntax(0x0002, 0x0010, "1.2.840.10008.1.2.1");
    syntax.PadToEvenLength();
    set.PutTag(&syntax);
    return Write(set, out);
}

}  // namespace

TEST(ImplicitVrElements, AreWrittenExplicitWithTheVrOtherReadersExpect)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    struct Case {
        uint16_t pixelRepresentation;
        std::vector<std::string> lines;  // in dcmdump's words
    };
    // dcmdump shows every value of an SS descriptor signed; readers take its
    // entry count (40000 here) as unsigned whatever the VR.
    const Case cases[] = {
        {1,
         {"(0018,9810) SS -2000 ", "(0028,0106) SS -2000 ", "(0028,0120) SS -2000 ",
          "(0028,3002) SS 8\\-2048\\16 ", "(0028,3002) SS -25536\\0\\16 "}},
        {0,
         {"(0018,9810) US 63536 ", "(0028,0106) US 63536 ", "(0028,0120) US 63536 ",
          "(0028,3002) US 8\\63488\\16 ", "(0028,3002) US 40000\\0\\16 "}},
    };
    // The private value keeps its bytes under UN, not a VR guessed from them.
    const std::vector<std::string> always = {"(0009,0010) LO [ACME_IMAGING]", "(0028,3006) OW 0202\\0202",
                                             "(0009,1001) UN 01\\02\\03\\04"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelRepresentation);
        const std::string tag = std::to_string(c.pixelRepresentation);
        // Implicit VR little endian Part 10, then the same image as NEMA2
        // written from an explicit-VR file (the road of a NEMA2 round trip).
        Bytes part10;
        part10.Part10("1.2.840.10008.1.2");
        part10.Raw(DataSet(false, c.pixelRepresentation));
        const std::string implicitFile = dir.Write("implicit" + tag, part10.data);
        const std::string explicitFile = dir.Write("explicit" + tag, DataSet(true, c.pixelRepresentation));
        CDicomHeader nema;
        ASSERT_TRUE(nema.OpenFile(explicitFile));
        nema.ConvertToNema2();
        const std::string nemaFile = dir.File("nema" + tag);
        ASSERT_TRUE(Write(nema, nemaFile));

        for (const std::string& source : {implicitFile, nemaFile}) {
            SCOPED_TRACE(source);
            const std::string out = source + "_explicit.dcm";
            ASSERT_TRUE(RewriteExplicit(source, out));
            const std::string dump = fixtures::RunCommand("dcmdump -q '" + out + "' 2>&1");
            for (const std::string& line : c.lines)
                EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
            for (const std::string& line : always)
                EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
            // The long table is a VOI LUT to this reader as well.
            CDicomHeader back;
            ASSERT_TRUE(back.OpenFile(out));
            EXPECT_TRUE(back.HasVoiLut());
            int32_t padding = 0;
            ASSERT_TRUE(back.GetPixelPaddingValue(padding));
            EXPECT_EQ(padding, c.pixelRepresentation ? -2000 : 63536);
        }
    }
}
