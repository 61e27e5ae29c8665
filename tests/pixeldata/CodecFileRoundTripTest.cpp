// Whole files through the JPEG 2000 and JPEG-LS glue: native files are loaded, their
// frames coded into encapsulated pixel data and saved; pydicom, GDCM and dcmtk must
// read the source pixels back, and so must our own decoders.

#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"

#include "FrameImageSamples.h"
#include "PythonFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>


namespace {

struct Case {
    std::string name;
    uint32_t rows = 0, cols = 0, samples = 0, bits = 0, isSigned = 0, frames = 0;
};

std::vector<Case> ReadCases(const std::string& manifestPath)
{
    std::vector<Case> cases;
    std::istringstream manifest(pyfixture::ReadText(manifestPath));
    std::string line;
    while (std::getline(manifest, line)) {
        std::istringstream f(line);
        Case c;
        if (f >> c.name >> c.rows >> c.cols >> c.samples >> c.bits >> c.isSigned >> c.frames)
            cases.push_back(c);
    }
    return cases;
}

// Loads a native file, codes its frames into the given syntax (through the file's own
// pixel-data encoding, which picks the codec by transfer syntax) and saves it.
bool Recode(const std::string& in, const std::string& out, bool j2k)
{
    CDicomFile file;
    if (!file.LoadFile(in, true))
        return false;
    PutText(&file, 0x0002, 0x0010, j2k ? "1.2.840.10008.1.2.4.90" : "1.2.840.10008.1.2.4.80");
    return file.EncodeImagesToPixelData(file.frames) && file.SaveAs(out);
}

TEST(CodecFileRoundTrip, LosslessFilesReadBackExactlyEverywhere)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(pyfixture::RunPythonScript("codec_files.py", {"make", dir.Path()}, dir / "make.log"))
        << pyfixture::ReadText(dir / "make.log");
    const std::vector<Case> cases = ReadCases(dir / "manifest.txt");
    ASSERT_GE(cases.size(), 10u);
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        for (const char* codec : {"j2k", "jls"}) {
            SCOPED_TRACE(c.name + "." + codec);
            const std::string out = dir / (c.name + "." + codec + ".dcm");
            ASSERT_TRUE(Recode(dir / (c.name + ".dcm"), out, std::strcmp(codec, "j2k") == 0));
            expected.push_back(c.name + "." + codec + " pydicom OK");
            expected.push_back(c.name + "." + codec + " gdcmconv OK");
            if (std::strcmp(codec, "jls") == 0)
                expected.push_back(c.name + "." + codec + " dcmdjpls OK");

            // Our own decoders give the source frames back, all at once and one by one.
            CDicomFile source, all, single;
            ASSERT_TRUE(source.LoadFile(dir / (c.name + ".dcm"), true));
            ASSERT_TRUE(all.LoadFile(out, true));
            ASSERT_TRUE(single.LoadFile(out, false));
            ASSERT_EQ(all.numberOfFrames, int32_t(c.frames));
            for (uint32_t i = 0; i < c.frames; ++i) {
                EXPECT_TRUE(frameimages::SamePixels(source.GetFrame(i), all.GetFrame(i))) << "frame " << i;
                EXPECT_TRUE(frameimages::SamePixels(source.GetFrame(c.frames - 1 - i), single.GetFrame(c.frames - 1 - i)))
                    << "frame " << c.frames - 1 - i;
            }
        }
    }
    ASSERT_TRUE(pyfixture::RunPythonScript("codec_files.py", {"check", dir.Path()}, dir / "check.log"))
        << pyfixture::ReadText(dir / "check.log");
    const std::string log = pyfixture::ReadText(dir / "check.log");
    for (const std::string& line : expected)
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << "missing \"" << line << "\" in:\n" << log;
}

} // namespace
