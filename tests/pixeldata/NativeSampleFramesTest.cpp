// Every native sample of pydicom (and files pydicom writes for the kinds it
// does not ship) is loaded and decoded, and each frame is compared with the
// pixels pydicom gives for it.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"

namespace fs = std::filesystem;

namespace {

struct Sample {
    std::string name, path, kind;
    int frames = 0;
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs native_frames.py once into a fresh folder and reads its manifest.
class NativeSamples : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/kestrova-native-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/native_frames.py";
        const pid_t pid = fork();
        if (pid == 0) {
            const char* argv[] = {"/usr/bin/python3", script.c_str(), dir.c_str(), nullptr};
            execv(argv[0], const_cast<char* const*>(argv));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "native_frames.py failed";
        std::istringstream manifest(ReadAll(dir / "manifest.txt"));
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            Sample s;
            std::string frames;
            std::getline(fields, s.name, '\t');
            std::getline(fields, s.path, '\t');
            std::getline(fields, s.kind, '\t');
            std::getline(fields, frames, '\t');
            s.frames = std::atoi(frames.c_str());
            samples.push_back(s);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static inline fs::path dir;
    static inline std::vector<Sample> samples;
};

// The RGB colour an image shows for pixel i.
void ColourOf(const RawBitmap* b, uint64_t i, uint8_t rgb[3])
{
    const uint8_t* pixels = RawBitmapPixels(b);
    const uint8_t* entry = b->bitsPerPixel == 8 ? RawBitmapPalette(b) + 4 * pixels[i]
                                                : Palette16Entry(b, LoadU16(pixels + 2 * i));
    rgb[0] = entry[0], rgb[1] = entry[1], rgb[2] = entry[2];
}

}  // namespace

TEST_F(NativeSamples, DecodedFramesEqualPydicomsPixels)
{
    ASSERT_GT(samples.size(), 60u);
    int compared = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        CDicomFile file;
        const bool loaded = file.LoadFile(s.path, true);
        // Files pydicom cannot decode either (truncated pixel data, no pixel
        // module) need only end cleanly.
        if (s.kind == "none") continue;
        ASSERT_TRUE(loaded);
        ASSERT_EQ(int(file.frames.size()), s.frames);
        const std::string expected = ReadAll(dir / (s.name + ".raw"));
        uint64_t offset = 0;
        for (int f = 0; f < s.frames; ++f) {
            SCOPED_TRACE(f);
            const MCImage* image = file.GetFrame(uint32_t(f));
            ASSERT_NE(image, nullptr);
            ASSERT_NE(image->bitmap, nullptr);
            const RawBitmap* b = image->bitmap;
            ASSERT_EQ(b->width, uint32_t(file.columns));
            ASSERT_EQ(b->height, uint32_t(file.rows));
            if (s.kind == "palette") {
                const uint64_t n = RawBitmapPixelCount(b);
                ASSERT_LE(offset + 3 * n, expected.size());
                uint64_t wrong = 0;
                for (uint64_t i = 0; i < n; ++i) {
                    uint8_t rgb[3];
                    ColourOf(b, i, rgb);
                    wrong += std::memcmp(rgb, expected.data() + offset + 3 * i, 3) != 0;
                }
                EXPECT_EQ(wrong, 0u);
                offset += 3 * n;
            } else {
                const uint64_t bytes = RawBitmapPixelBytes(b);
                ASSERT_LE(offset + bytes, expected.size());
                EXPECT_EQ(std::memcmp(RawBitmapPixels(b), expected.data() + offset, bytes), 0);
                offset += bytes;
            }
        }
        EXPECT_EQ(offset, expected.size());
        // Every frame is held as an image: the pixel data is dropped.
        EXPECT_EQ(file.FindTag(0x7FE0, 0x0010), nullptr);
        ++compared;
    }
    EXPECT_GT(compared, 60);
}

// Loading without decoding keeps the pixel data; asking for one frame of a
// multi-frame file decodes that frame only.
TEST_F(NativeSamples, OneFrameOnDemand)
{
    for (const Sample& s : samples) {
        if (s.kind == "none" || s.frames < 3) continue;
        SCOPED_TRACE(s.name);
        CDicomFile eager;
        ASSERT_TRUE(eager.LoadFile(s.path, true));
        CDicomFile lazy;
        ASSERT_TRUE(lazy.LoadFile(s.path, false));
        EXPECT_FALSE(lazy.dropPixelData);
        EXPECT_NE(lazy.FindTag(0x7FE0, 0x0010), nullptr);
        EXPECT_TRUE(lazy.frames.empty());
        const MCImage* image = lazy.GetFrame(2);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(lazy.frames.size(), size_t(s.frames));
        for (size_t f = 0; f < lazy.frames.size(); ++f) EXPECT_EQ(lazy.frames[f] != nullptr, f == 2) << f;
        const RawBitmap* a = image->bitmap;
        const RawBitmap* b = eager.GetFrame(2)->bitmap;
        ASSERT_EQ(RawBitmapSize(a), RawBitmapSize(b));
        EXPECT_EQ(std::memcmp(RawBitmapPixels(a), RawBitmapPixels(b), RawBitmapPixelBytes(a)), 0);
    }
}

// Eight threads each ask for the frames of their own file; the sanitizer
// build checks that decoding different files at once shares nothing unguarded.
TEST_F(NativeSamples, GetFrameFromEightThreads)
{
    std::vector<const Sample*> chosen;
    for (const Sample& s : samples) {
        if (s.kind != "none" && (s.frames > 1 || chosen.size() % 2)) chosen.push_back(&s);
        if (chosen.size() == 8) break;
    }
    ASSERT_EQ(chosen.size(), 8u);
    std::vector<std::unique_ptr<CDicomFile>> files;
    for (const Sample* s : chosen) {
        files.push_back(std::make_unique<CDicomFile>());
        ASSERT_TRUE(files.back()->LoadFile(s->path, false));
    }
    std::vector<int> decoded(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int f = chosen[t]->frames - 1; f >= 0; --f) decoded[t] += files[t]->GetFrame(uint32_t(f)) != nullptr;
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t t = 0; t < 8; ++t) EXPECT_EQ(decoded[t], chosen[t]->frames) << chosen[t]->name;
}
