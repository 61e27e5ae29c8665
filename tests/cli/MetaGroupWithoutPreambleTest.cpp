// "-p" and "-P" on a file that lost its preamble and "DICM" (it starts
// with its meta group) and holds JPEG-LS pixel data: the file header is
// added, and the transfer syntax stays the one the pixel data is in. Judged by
// dcmtk's JPEG-LS decoder and by pydicom (GDCM decoding) against the sample.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"

namespace fs = std::filesystem;

TEST(MetaGroupWithoutPreamble, AddingTheHeaderKeepsTheJpegLsTransferSyntax)
{
    char pattern[] = "/tmp/kestrova-nopreamble-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = fs::canonical(pattern);
    const fs::path sample = kPydicomTestFiles / "MR_small_jpeg_ls_lossless.dcm";
    const std::string whole = ReadBytes(sample);
    ASSERT_EQ(whole.compare(128, 4, "DICM"), 0);
    const std::string withoutPreamble = whole.substr(132);  // starts with (0002,0000)

    std::string manifest;
    for (const std::string mode : {"-p", "-P"}) {
        SCOPED_TRACE(mode);
        const fs::path folder = root / (mode == "-p" ? "copy" : "inplace");
        fs::create_directories(folder);
        const fs::path input = folder / "jls.dcm";
        WriteBytes(input, withoutPreamble);
        const ProgramResult run = RunKestrova({mode, "-F", input.string()}, folder.string());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const fs::path output = mode == "-p" ? folder / "jls_p10.dcm" : input;
        EXPECT_NE(run.out.find("The file " + input.string()), std::string::npos) << run.out;
        ASSERT_TRUE(fs::exists(output));
        const std::string written = ReadBytes(output);
        ASSERT_GT(written.size(), 132u);
        EXPECT_EQ(written.compare(128, 4, "DICM"), 0);
        // dcmtk's decoder takes the pixel data for the JPEG-LS it is.
        const std::string decoded = (folder / "decoded.dcm").string();
        EXPECT_EQ(std::system(("dcmdjpls '" + output.string() + "' '" + decoded + "' 2>/dev/null").c_str()), 0);
        manifest += output.string() + "\t" + sample.string() + "\t1.2.840.10008.1.2.4.80\texact\n";
    }
    WriteBytes(root / "manifest.txt", manifest);
    EXPECT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/transcode_check.py", {(root / "manifest.txt").string()}),
              "");
    fs::remove_all(root);
}
