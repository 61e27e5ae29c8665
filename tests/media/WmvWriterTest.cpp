// The WMV writer judged by ffprobe and ffmpeg: codec, container, frame count, rate and aspect, the
// pictures themselves, and the failures that must leave no file (a missing folder, a full disk, a folder
// at the output name) or keep the older one.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/VideoClips.h"
#include "media/WmvWriter.h"

namespace fs = std::filesystem;

namespace {

std::string Run(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

std::string Probe(const fs::path& video)
{
    return Run("ffprobe -v error -count_frames -show_entries "
               "stream=codec_name,width,height,r_frame_rate,nb_read_frames,sample_aspect_ratio:format=format_name "
               "-of default=noprint_wrappers=1 '" + video.string() + "'");
}

// A picture of smooth ramps in the writer's 32-bit layout (B, G, R, unused), changing with the frame.
std::vector<uint8_t> Bgrx(int width, int height, int frame)
{
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t((frame * 20 + x + y) % 256);
            p[3] = 0;
        }
    return pixels;
}

// PSNR of ffmpeg's decoding of the video's first frame against the R, G, B of the picture.
double FirstFramePsnr(const fs::path& video, const std::vector<uint8_t>& picture, int bytesPerPixel)
{
    const std::string raw = Run("ffmpeg -v error -i '" + video.string() + "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    const size_t pixels = picture.size() / size_t(bytesPerPixel);
    if (raw.size() != pixels * 3)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const int expected = bytesPerPixel == 1 ? picture[i] : bytesPerPixel == 3 ? picture[i * 3 + 2 - c]
                                                                                     : picture[i * 4 + 2 - c];
            const double d = double(uint8_t(raw[i * 3 + c])) - expected;
            sum += d * d;
        }
    const double mse = sum / double(pixels * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void Configure(WmvWriter& writer, const fs::path& path, int width, int height, int fps, int bytesPerPixel = 4)
{
    writer.fileName = path.string();
    writer.width = width;
    writer.height = height;
    writer.framesPerSecond = fps;
    writer.frameDuration = 10000000 / fps;
    writer.bytesPerPixel = bytesPerPixel;
}

class WmvWriterFiles : public ::testing::Test {
protected:
    void SetUp() override { folder_ = videoclips::ScratchFolder("wmv"); }
    void TearDown() override { fs::remove_all(folder_); }
    int Entries() const { return int(std::distance(fs::directory_iterator(folder_), fs::directory_iterator())); }
    fs::path folder_;
};

}  // namespace

TEST_F(WmvWriterFiles, FramesBecomeAWmv2AsfVideoAtTheRateGiven)
{
    const fs::path out = folder_ / "a video.wmv";
    WmvWriter writer;
    Configure(writer, out, 160, 120, 30);
    ASSERT_EQ(writer.Open(), 0);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(writer.WriteFrame(Bgrx(160, 120, i).data()), 0);
    EXPECT_EQ(writer.nextSampleTime, 12 * writer.frameDuration);
    ASSERT_EQ(writer.Finish(), 0);
    EXPECT_EQ(Probe(out), "codec_name=wmv2\nwidth=160\nheight=120\nsample_aspect_ratio=1:1\nr_frame_rate=30/1\n"
                          "nb_read_frames=12\nformat_name=asf\n");
    EXPECT_GT(FirstFramePsnr(out, Bgrx(160, 120, 0), 4), 30.0);
    EXPECT_EQ(Entries(), 1);  // no temporary file left beside it
}

TEST_F(WmvWriterFiles, GreyAndTwentyFourBitRowsAreReadInTheirOwnLayout)
{
    for (int bytesPerPixel : {1, 3}) {
        std::string name = "v";
        name += char('0' + bytesPerPixel);
        const fs::path out = folder_ / (name + ".wmv");
        std::vector<uint8_t> picture(size_t(64) * 48 * bytesPerPixel);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = uint8_t((i / bytesPerPixel) % 64 * 4 + (i % bytesPerPixel) * 40);
        WmvWriter writer;
        Configure(writer, out, 64, 48, 1, bytesPerPixel);
        ASSERT_EQ(writer.Open(), 0);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(writer.WriteFrame(picture.data()), 0);
        ASSERT_EQ(writer.Finish(), 0);
        EXPECT_NE(Probe(out).find("r_frame_rate=1/1\nnb_read_frames=3\n"), std::string::npos) << Probe(out);
        EXPECT_GT(FirstFramePsnr(out, picture, bytesPerPixel), 30.0) << bytesPerPixel;
    }
}

TEST_F(WmvWriterFiles, AFrameDroppedBeforeTheEncoderGivesItsSlotToTheNext)
{
    const fs::path out = folder_ / "drop.wmv";
    WmvWriter writer;
    Configure(writer, out, 32, 32, 25);
    ASSERT_EQ(writer.Open(), 0);
    EXPECT_EQ(writer.WriteFrame(Bgrx(32, 32, 0).data()), 0);
    EXPECT_EQ(writer.WriteFrame(nullptr), 1);
    EXPECT_EQ(writer.nextSampleTime, writer.frameDuration);
    EXPECT_EQ(writer.WriteFrame(Bgrx(32, 32, 1).data()), 0);
    ASSERT_EQ(writer.Finish(), 0);
    EXPECT_NE(Probe(out).find("nb_read_frames=2\n"), std::string::npos);
}

TEST_F(WmvWriterFiles, FailuresLeaveNoFileAndTheOlderVideoIntact)
{
    // A folder that does not exist: Open fails, the rest does nothing.
    WmvWriter missing;
    Configure(missing, folder_ / "none" / "x.wmv", 32, 32, 25);
    EXPECT_LT(missing.Open(), 0);
    EXPECT_EQ(missing.WriteFrame(Bgrx(32, 32, 0).data()), 1);
    EXPECT_LT(missing.Finish(), 0);

    // An odd size is refused before anything is made.
    WmvWriter odd;
    Configure(odd, folder_ / "odd.wmv", 33, 32, 25);
    EXPECT_LT(odd.Open(), 0);
    EXPECT_EQ(Entries(), 0);

    // A full disk: the video is lost, nothing is left and the older file stays.
    const fs::path old = folder_ / "old.wmv";
    std::ofstream(old) << "older video";
    fs::permissions(old, fs::perms::owner_read);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 20000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    WmvWriter full;
    Configure(full, old, 160, 120, 25);
    int result = full.Open();
    for (int i = 0; i < 60 && result == 0; ++i)
        result = full.WriteFrame(Bgrx(160, 120, i * 7).data());
    const int finished = full.Finish();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_LT(finished, 0);
    EXPECT_EQ(videoclips::CountFiles(folder_, ""), 1);
    std::ifstream in(old);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "older video");

    // The read-only older file is replaced by a finished video.
    WmvWriter replace;
    Configure(replace, old, 32, 32, 25);
    ASSERT_EQ(replace.Open(), 0);
    ASSERT_EQ(replace.WriteFrame(Bgrx(32, 32, 0).data()), 0);
    ASSERT_EQ(replace.Finish(), 0);
    EXPECT_NE(Probe(old).find("codec_name=wmv2"), std::string::npos);

    // A folder at the output name: no video and nothing beside it.
    fs::create_directory(folder_ / "dir.wmv");
    WmvWriter folder;
    Configure(folder, folder_ / "dir.wmv", 32, 32, 25);
    EXPECT_LT(folder.Open(), 0);
    EXPECT_LT(folder.Finish(), 0);
    EXPECT_TRUE(fs::is_empty(folder_ / "dir.wmv"));
    EXPECT_EQ(Entries(), 2);
}
