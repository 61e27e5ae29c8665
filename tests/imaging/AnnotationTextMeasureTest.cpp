// Measuring annotation texts with the DejaVu faces fontconfig gives for "Verdana", the label size
// fitted to a width, and the same calls in a process whose fontconfig knows no font at all.

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/AnnotationTextMeasure.h"
#include "imaging/MCFont.h"

extern char** environ;

namespace {

// A region record as the region operations would leave it, with its own font block.
struct TestRegion {
    AnnotationRegion region{};
    AnnotationFont font{};
    std::string text;

    TestRegion(int32_t kind, const std::string& t, int32_t size = 12, int32_t referenceWidth = 0) : text(t)
    {
        std::wcsncpy(font.faceName, L"Verdana", 255);
        font.size = size;
        font.weight = 400;
        region.kind = kind;
        region.font = &font;
        region.text = text.data();
        region.rect = {0, 0, 512, 512};
        region.referenceWidth = referenceWidth;
    }
    TextExtent Measure(const std::wstring& charset = L"ISO_IR 100") { return MeasureAnnotationText(region, charset); }
};

TEST(AnnotationTextMeasure, ExtentsOfRegions)
{
    // A line measures nothing whatever its text; so does a region without text.
    TestRegion line(AnnotationKind::Line, "12.00");
    EXPECT_EQ(line.Measure().cx, 0);
    EXPECT_EQ(line.Measure().cy, 0);
    TestRegion none(AnnotationKind::Text, "");
    none.region.text = nullptr;
    EXPECT_EQ(none.Measure().cx, 0);

    // A text region uses its own size, whatever the reference width.
    TestRegion note(AnnotationKind::Text, "Lesion", 20, 100);
    const TextExtent at20 = note.Measure();
    note.region.referenceWidth = 5000;
    EXPECT_EQ(note.Measure().cx, at20.cx);
    EXPECT_EQ(note.Measure().cy, at20.cy);
    EXPECT_GT(at20.cx, 0);
    // Height is the line height of a 20 px em: more than the em, less than twice it.
    EXPECT_GE(at20.cy, 20);
    EXPECT_LT(at20.cy, 40);

    // Extents grow with the text and with the size.
    TestRegion longer(AnnotationKind::Text, "Lesion 2", 20);
    EXPECT_GT(longer.Measure().cx, at20.cx);
    TestRegion bigger(AnnotationKind::Text, "Lesion", 40);
    EXPECT_GT(bigger.Measure().cx, at20.cx);
    EXPECT_GT(bigger.Measure().cy, at20.cy);

    // A bold face is wider than the regular one.
    TestRegion bold(AnnotationKind::Text, "Lesion", 20);
    bold.font.weight = 700;
    EXPECT_GT(bold.Measure().cx, at20.cx);

    // Labels take the fitted size of the reference width, or of the rectangle when it is 0.
    TestRegion wide(AnnotationKind::Ruler, "10.00", 12, 2000);
    TestRegion narrow(AnnotationKind::Ruler, "10.00", 12, 200);
    EXPECT_GT(wide.Measure().cy, narrow.Measure().cy);
    TestRegion byRect(AnnotationKind::Angle, "45.0", 12, 0);
    byRect.region.rect = {0, 0, 200, 200};
    EXPECT_EQ(byRect.Measure().cy, narrow.Measure().cy);

    // Text in its character set: the Latin-1 byte E9 is one character, as wide as the UTF-8 pair.
    TestRegion latin(AnnotationKind::Text, "caf\xE9", 20);
    TestRegion utf8(AnnotationKind::Text, "caf\xC3\xA9", 20);
    EXPECT_EQ(latin.Measure(L"ISO_IR 100").cx, utf8.Measure(L"ISO_IR 192").cx);
    EXPECT_LT(utf8.Measure(L"ISO_IR 192").cx, utf8.Measure(L"ISO_IR 100").cx);
}

TEST(AnnotationTextMeasure, FittedLabelSize)
{
    EXPECT_EQ(FitAnnotationFontSize(0), 3);
    EXPECT_EQ(FitAnnotationFontSize(-50), 3);
    EXPECT_EQ(FitAnnotationFontSize(100000), 144);

    // For 1000 the largest size whose sample line fits 400 px.
    const int32_t s = FitAnnotationFontSize(1000);
    ASSERT_GT(s, 3);
    ASSERT_LT(s, 144);
    const std::wstring sample = L"Anonymous^Anonymous, M, 01/01/2000";
    EXPECT_LE(MCFont("Verdana", s).Measure(sample).cx, 400);
    EXPECT_GT(MCFont("Verdana", s + 1).Measure(sample).cx, 400);

    // The same answer from several threads at once (remembered or measured).
    std::vector<int32_t> got(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&got, i] { got[i] = FitAnnotationFontSize(777 + (i % 2)); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(got[0], got[2]);
    EXPECT_EQ(got[1], got[3]);
    EXPECT_EQ(got[0], FitAnnotationFontSize(777));
}

// Run only in the child below, whose fontconfig has no font directory.
TEST(AnnotationTextMeasure, WithoutFontsChild)
{
    if (!std::getenv("KESTROVA_NO_FONTS_CHILD")) GTEST_SKIP() << "runs in its own process";
    TestRegion note(AnnotationKind::Text, "Lesion", 20);
    EXPECT_EQ(note.Measure().cx, 0);
    EXPECT_EQ(note.Measure().cy, 0);
    TestRegion ruler(AnnotationKind::Ruler, "10.00", 12, 1000);
    EXPECT_EQ(ruler.Measure().cx, 0);
    const int32_t size = FitAnnotationFontSize(1000);
    EXPECT_GE(size, 3);
    EXPECT_LE(size, 144);
}

TEST(AnnotationTextMeasure, WithoutFonts)
{
    const std::string dir = (std::filesystem::temp_directory_path() / "kestrova-nofonts-XXXXXX").string();
    std::string folder = dir;
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string config = folder + "/fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<cachedir>" << folder
                          << "</cachedir>\n</fontconfig>\n";
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=AnnotationTextMeasure.WithoutFontsChild"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "FONTCONFIG_", 11) != 0) envStore.emplace_back(*e);
    envStore.push_back("FONTCONFIG_FILE=" + config);
    envStore.push_back("KESTROVA_NO_FONTS_CHILD=1");
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    ASSERT_GT(n, 0);
    self.resize(std::size_t(n));
    argv[0] = self.data();
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
