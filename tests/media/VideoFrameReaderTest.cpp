// The FFmpeg frame reader: frames to the end of the stream, the frame time, frames of another size
// scaled to the first one's, and the errors of files that are no videos.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "media/VideoClips.h"
#include "media/VideoFrameReader.h"

namespace fs = std::filesystem;

namespace {

struct ReadResult {
    bool ok = false;
    int frames = 0;
    double frameTimeMs = 0;
    VideoFormatInfo format;
    VideoReadError error;
    bool sizesAgree = true;
};

ReadResult ReadAll(const fs::path& path)
{
    ReadResult result;
    result.ok = DecodeVideoFrames(
        path.string(),
        [&](const RgbFrame& frame) {
            ++result.frames;
            result.sizesAgree = result.sizesAgree && frame.number == result.frames &&
                                frame.width == result.format.width && frame.height == result.format.height;
            return 0;
        },
        result.format, result.frameTimeMs, result.error);
    return result;
}

}  // namespace

TEST(VideoFrameReader, ReadsToTheEndOfTheStreamWhateverTheContainerClaims)
{
    const fs::path folder = videoclips::ScratchFolder("reader");
    // An MPEG-PS file's duration is estimated from its bit rate and is far too short for this clip.
    ASSERT_TRUE(videoclips::MakeClip(folder / "ten.mpg", "-c:v mpeg1video", "160x120", "25", 10));
    ReadResult ten = ReadAll(folder / "ten.mpg");
    EXPECT_TRUE(ten.ok);
    EXPECT_EQ(ten.frames, 10);
    EXPECT_DOUBLE_EQ(ten.frameTimeMs, 40.0);
    EXPECT_EQ(ten.format.width, 160u);
    EXPECT_TRUE(ten.sizesAgree);

    // A transport stream whose second half is of another size: all frames come at the first size.
    ASSERT_TRUE(videoclips::MakeClip(folder / "a.ts", "-c:v mpeg2video -f mpegts", "160x120", "25", 6));
    ASSERT_TRUE(videoclips::MakeClip(folder / "b.ts", "-c:v mpeg2video -f mpegts", "80x64", "25", 6));
    ASSERT_EQ(std::system(("cat '" + (folder / "a.ts").string() + "' '" + (folder / "b.ts").string() + "' > '" +
                           (folder / "ab.ts").string() + "'").c_str()),
              0);
    ReadResult joined = ReadAll(folder / "ab.ts");
    EXPECT_TRUE(joined.ok);
    // The joint costs the first half's last picture, as ffprobe counts too.
    EXPECT_GE(joined.frames, 11);
    EXPECT_EQ(joined.format.width, 160u);
    EXPECT_EQ(joined.format.height, 120u);
    EXPECT_TRUE(joined.sizesAgree);
    fs::remove_all(folder);
}

TEST(VideoFrameReader, FilesThatAreNoVideosGiveErrorOne)
{
    const fs::path folder = videoclips::ScratchFolder("reader_bad");
    std::ofstream(folder / "text.mp4") << "no video here";
    std::ofstream(folder / "empty.avi");
    for (const char* name : {"text.mp4", "empty.avi", "missing.wmv"}) {
        ReadResult result = ReadAll(folder / name);
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error.number, 1) << name;
        EXPECT_EQ(result.error.text, "Error 1: OpenFile() failed");
        EXPECT_EQ(result.frames, 0);
    }
    // A file that cannot be opened, and a pipe, which is never waited on, carry the system's reason.
    EXPECT_EQ(ReadAll(folder / "missing.wmv").error.reason, "No such file or directory");
    ASSERT_EQ(::mkfifo((folder / "pipe.mp4").c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] { return ReadAll(folder / "pipe.mp4"); });
    if (reading.wait_for(std::chrono::seconds(200)) != std::future_status::ready) {
        ADD_FAILURE() << "the reader waits on the pipe";
        // A writer that comes and goes lets a waiting open return and its reads end, so the test ends now.
        do {
            const int writer = ::open((folder / "pipe.mp4").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        } while (reading.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    }
    const ReadResult pipe = reading.get();
    EXPECT_EQ(pipe.error.number, 1);
    EXPECT_EQ(pipe.error.reason, "not a regular file");
    fs::remove_all(folder);
}

TEST(VideoFrameReader, ASinkErrorEndsTheReadWithThatError)
{
    const fs::path folder = videoclips::ScratchFolder("reader_sink");
    ASSERT_TRUE(videoclips::MakeClip(folder / "clip.avi", "-c:v mjpeg", "160x120", "30000/1001", 5));
    VideoFormatInfo format;
    double frameTimeMs = 0;
    VideoReadError error;
    int seen = 0;
    EXPECT_FALSE(DecodeVideoFrames((folder / "clip.avi").string(), [&](const RgbFrame&) { return ++seen == 3 ? 10 : 0; },
                                   format, frameTimeMs, error));
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(error.text, "Error 10: Temporary jpeg file could not be written");
    EXPECT_NEAR(frameTimeMs, 33.3667, 0.001);
    fs::remove_all(folder);
}
