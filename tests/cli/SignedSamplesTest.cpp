// Grey samples whose value is only some of their bits (signed ones with zeros or anything else above
// Bits Stored, unsigned ones under bits in use, values ending at a High Bit below the top, coded by
// JPEG-LS and JPEG lossless): the pictures and videos of the program show the values. Each file draws
// what its twin holding the same values sign-extended draws, and dcmtk's picture with the default
// window over the values, a Pixel Padding Value left out as the value its bits give (written as US on
// signed samples too).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = KESTROVA_SOURCE_DIR "/tests/cli/signed_samples.py";

class SignedSamples : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/kestrova-signed-samples-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = new fs::path(fs::canonical(pattern));
        ASSERT_EQ(RunPythonCheck(kScript, {"make", root_->string()}), "");
    }
    static void TearDownTestSuite()
    {
        if (root_) fs::remove_all(*root_);
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(root_, nullptr); }

    // Runs the program over the fixtures; every file is written.
    static void Run(const std::vector<std::string>& switches)
    {
        std::vector<std::string> args = switches;
        args.insert(args.end(), {"-F", root_->string()});
        const ProgramResult run = RunKestrova(args, root_->string());
        EXPECT_EQ(run.err, "") << switches[0];
    }
    static std::string Twins(const std::string& extension)
    {
        return RunPythonCheck(kScript, {"twins", root_->string(), extension});
    }

    static fs::path* root_;
};

fs::path* SignedSamples::root_ = nullptr;

}  // namespace

TEST_F(SignedSamples, EachFileDrawsWhatItsSignExtendedTwinDraws)
{
    const struct {
        const char* type;
        const char* extension;
    } types[] = {{"png", "png"}, {"bmp", "bmp"}, {"tiff", "tif"}, {"jpeg", "jpg"}, {"jpeg2000", "jp2"}};
    for (const auto& t : types) {
        Run({"-I", t.type});
        EXPECT_EQ(Twins(t.extension), "") << t.type;
    }
    Run({"-i", "png"});
    EXPECT_EQ(Twins("png"), "") << "burnt in";
    Run({"-E"});
    EXPECT_EQ(Twins("wmv"), "");
    Run({"-e"});
    EXPECT_EQ(Twins("wmv"), "") << "burnt in";
}

TEST_F(SignedSamples, PicturesAgreeWithDcmtkGivenTheWindowOverTheValues)
{
    Run({"-I", "png"});
    EXPECT_EQ(RunPythonCheck(kScript, {"dcmtk", root_->string()}), "");
}
