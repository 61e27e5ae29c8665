// Native 32-bit samples (16- and 8-bit ones beside them) between the byte orders: little-endian files
// written big endian hold what dcmtk and GDCM read as the input's values, dcmtk's big-endian copies
// written little endian hold the input's values and anonymised keep their pixel bytes, and the pictures
// of the two copies are the same.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = KESTROVA_SOURCE_DIR "/tests/cli/big_endian_samples.py";

class BigEndianSamples : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = std::make_unique<pyfixture::TempFolder>();
        ASSERT_TRUE(root_->Ok());
        ASSERT_EQ(RunPythonCheck(kScript, {"make", root_->Path()}), "");
    }
    static void TearDownTestSuite() { root_.reset(); }
    void SetUp() override { ASSERT_TRUE(root_ && root_->Ok()); }

    // A copy of the fixture folder `from` ("le" or "be") named `to`, so that each run sees only the inputs.
    static std::string Copy(const std::string& from, const std::string& to)
    {
        fs::copy(*root_ / from, *root_ / to);
        return *root_ / to;
    }
    // Runs the program over the folder; every one of the four files is written.
    static void Run(const std::vector<std::string>& switches, const std::string& folder)
    {
        std::vector<std::string> args = switches;
        args.insert(args.end(), {"-F", folder});
        const ProgramResult run = RunKestrova(args, root_->Path());
        EXPECT_EQ(run.err, "") << switches[0];
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = run.out.find("successfully", at)) != std::string::npos; ++at)
            ++lines;
        EXPECT_EQ(lines, 4u) << switches[0] << "\n" << run.out;
    }

    static inline std::unique_ptr<pyfixture::TempFolder> root_;
};

}  // namespace

TEST_F(BigEndianSamples, LittleEndianFilesWrittenBigEndianHoldTheirValuesForDcmtkAndGdcm)
{
    const std::string folder = Copy("le", "b");
    Run({"-b"}, folder);
    EXPECT_EQ(RunPythonCheck(kScript, {"big", root_->Path(), folder}), "");
}

// Written little endian, dcmtk's big-endian copies hold the inputs' values. Anonymised without a
// rectangle, they keep their pixel data as read: big-endian 32-bit samples, held in memory as 16-bit
// words swapped to machine order, go back out swapped by the same words.
TEST_F(BigEndianSamples, DcmtksBigEndianCopiesHoldTheirValuesLittleEndianAndTheirBytesAnonymised)
{
    for (const auto& [option, suffix] : {std::pair{"-l", "_le"}, std::pair{"-n", "_n2"}}) {
        const std::string folder = Copy("be", option + 1);
        Run({option}, folder);
        EXPECT_EQ(RunPythonCheck(kScript, {"little", root_->Path(), folder, suffix}), "") << option;
    }
    const std::string folder = Copy("be", "anon");
    std::ofstream(*root_ / "anon.txt") << "0010 0010 PN Anonymous\n";
    Run({"-a", *root_ / "anon.txt"}, folder);
    EXPECT_EQ(RunPythonCheck(kScript, {"anon", root_->Path(), folder}), "");
}

TEST_F(BigEndianSamples, PicturesOfTheBigEndianCopiesAreThoseOfTheInputs)
{
    const std::string little = Copy("le", "pictures_le"), big = Copy("be", "pictures_be");
    Run({"-I", "png"}, little);
    Run({"-I", "png"}, big);
    EXPECT_EQ(RunPythonCheck(kScript, {"pictures", big, little}), "");
}
