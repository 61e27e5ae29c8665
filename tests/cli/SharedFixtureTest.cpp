// The fixtures made once and kept in the test cache are handed out again only to a caller that would make
// them alike: the same scripts and helpers beside them, the same arguments, the same installed makers.
// A kept build folder once handed a fixture made with other arguments to a plain `ctest`.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "SharedFixture.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

// KESTROVA_TEST_CACHE set to `folder` while it lives, as it was before afterwards.
class CacheFolder {
public:
    explicit CacheFolder(const std::string& folder)
    {
        if (const char* old = std::getenv("KESTROVA_TEST_CACHE")) old_ = old;
        ::setenv("KESTROVA_TEST_CACHE", folder.c_str(), 1);
    }
    ~CacheFolder()
    {
        if (old_)
            ::setenv("KESTROVA_TEST_CACHE", old_->c_str(), 1);
        else
            ::unsetenv("KESTROVA_TEST_CACHE");
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

TEST(SharedFixture, IsMadeAnewForOtherScriptsHelpersOrArguments)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const CacheFolder cache(temp / "cache");
    const fs::path scripts = temp / "scripts";
    fs::create_directories(scripts);
    const std::string script = (scripts / "make.py").string();
    std::ofstream(script) << "import helper\n";
    std::ofstream(scripts / "helper.py") << "SIDE = 8\n";

    int made = 0;
    const auto fixture = [&](const std::vector<std::string>& arguments) {
        return SharedFixture("f", {script}, arguments, [&made](const fs::path&) { return ++made > 0; });
    };
    const fs::path first = fixture({"make", "8000"});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(fixture({"make", "8000"}), first);
    EXPECT_EQ(made, 1);

    const fs::path other = fixture({"make", "16000"});
    EXPECT_EQ(made, 2);
    EXPECT_NE(other, first);
    // The same words split otherwise are other arguments.
    EXPECT_NE(fixture({"make8000"}), first);
    EXPECT_EQ(made, 3);

    std::ofstream(scripts / "helper.py") << "SIDE = 16\n";
    const fs::path helped = fixture({"make", "8000"});
    EXPECT_EQ(made, 4);
    EXPECT_NE(helped, first);
    std::ofstream(script) << "import helper  # changed\n";
    EXPECT_NE(fixture({"make", "8000"}), helped);
    EXPECT_EQ(made, 5);
}

// The versions of the makers on this machine are part of the key: each of them is found where it is installed.
TEST(SharedFixture, TheKeyReadsTheInstalledMakers)
{
    const std::string& makers = MakersFingerprint();
    for (const char* maker : {"/pydicom", "/numpy", "/PIL", "gdcm", "/dcmdump", "/dcmcjpeg", "/gdcmconv", "/ffmpeg",
                              "libavcodec", "libdcmdata", "/python3"})
        EXPECT_NE(makers.find(maker), std::string::npos) << maker << "\n" << makers;
}
