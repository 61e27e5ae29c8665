// JPEG 2000 picture files: accepted names, a bare code stream of even length, and pictures whose code
// stream is larger than their samples.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "imaging/MCBitmap.h"
#include "media/Jpeg2000FileWriter.h"

namespace fs = std::filesystem;

namespace {

class Jpeg2000File : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so once the check passes the pattern names the
        // new folder made for this test.
        char pattern[] = "/tmp/kestrova-j2k-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // A folder whose name holds a dot lets "study.2024/noext" show that a dot in a folder name
        // is not taken for the file's extension.
        fs::create_directories(root_ / "study.2024");
        job_.quality = 99;
    }
    void TearDown() override { fs::remove_all(root_); }
    static std::string Read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path root_;
    ImageExportJob job_;
};

TEST_F(Jpeg2000File, NamesAreJudgedByTheFileNameExtension)
{
    auto picture = CreateRgb24Bitmap(20, 100);
    MCBitmap dib(picture.get());
    // Both extensions are accepted in any letter case, and also under a subfolder.
    for (const char* name : {"a.jp2", "b.J2K", "c.JP2", "study.2024/d.j2k"})
        EXPECT_TRUE(SaveJpeg2000(job_, (root_ / name).string(), &dib)) << name;
    // A refused name writes no file; "f.jp2x" shows the extension must match whole, not merely
    // begin with jp2.
    for (const char* name : {"e.png", "study.2024/noext", "f.jp2x"}) {
        EXPECT_FALSE(SaveJpeg2000(job_, (root_ / name).string(), &dib)) << name;
        EXPECT_FALSE(fs::exists(root_ / name)) << name;
    }
    // A null bitmap is refused even under an accepted name.
    EXPECT_FALSE(SaveJpeg2000(job_, (root_ / "g.jp2").string(), nullptr));
}

TEST_F(Jpeg2000File, TinyAndNoisePicturesAreWrittenAsEvenCodeStreams)
{
    auto tiny = CreateRgb24Bitmap(1, 1);
    auto noise = CreateRgb24Bitmap(64, 64);
    std::mt19937 random(7);
    // Random samples compress badly, so at quality 99 the 64 x 64 picture's code stream can
    // outgrow its 12288 sample bytes, while the 1 x 1 picture is the smallest case.
    for (auto& byte : noise->pixels) byte = std::uint8_t(random());
    for (auto* picture : {tiny.get(), noise.get()}) {
        MCBitmap dib(picture);
        const fs::path out = root_ / "p.jp2";
        ASSERT_TRUE(SaveJpeg2000(job_, out.string(), &dib)) << picture->width;
        const std::string bytes = Read(out);
        ASSERT_GE(bytes.size(), 4u);
        // Even under a .jp2 name the file begins directly with the code stream's FF 4F marker, and
        // FF D9 must appear as its end marker.
        EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\x4F", 2));
        EXPECT_EQ(bytes.size() % 2, 0u);
        EXPECT_NE(bytes.find(std::string("\xFF\xD9", 2)), std::string::npos);
    }
}

}  // namespace
