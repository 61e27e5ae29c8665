// "-i" and "-I" end to end, and the HTML and raw formats through the batch: pictures judged by PIL,
// identify and a numpy rendering of pydicom's pixels, the console's exact bytes, names and reruns.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "SharedFixture.h"
#include "cli/ImageExportBatch.h"
#include "imaging/MCFont.h"
#include "media/BurntInOverlay.h"
#include "pixeldata/DicomFile.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = KESTROVA_SOURCE_DIR "/tests/cli/image_export.py";

// The files of the fixture folder that have frames, in walk order.
const std::vector<std::string> kImageFiles = {
    "1.2.840.5.dcm", "CT_small.dcm", "MR_small.dcm", "MR_small_jp2klossless.dcm", "SC_rgb_rle_2frame.dcm",
    "lowerct.dcm",   "mono1.dcm",    "narrow.dcm",   "pal16.dcm",    "pal8.dcm",  "rescaled.dcm", "rtdose.dcm",
    "us.dcm",        "ybr_lossless.dcm"};

std::string JsonText(const std::wstring& text)
{
    std::string out = "\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') out += '\\';
        char buffer[16];
        if (c < 128) {
            out += char(c);
        } else if (c < 0x10000) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(c));
            out += buffer;
        } else {  // a surrogate pair
            const unsigned v = unsigned(c) - 0x10000;
            std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            out += buffer;
        }
    }
    return out + "\"";
}

class ImageExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrova-image-export-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern);
        // The fixture files are made once per run; each case works on a copy.
        std::string made;
        const fs::path fixture = SharedFixture("image-export", {kScript}, {"make"}, [&made](const fs::path& folder) {
            made = RunPythonCheck(kScript, {"make", folder.string()});
            return made.empty();
        });
        ASSERT_FALSE(fixture.empty()) << made;
        ASSERT_TRUE(CopyFixture(fixture, root_));
        WriteBytes(root_ / "bad.dcm", UndecodableFile());
    }
    void TearDown() override { fs::remove_all(root_); }

    ProgramResult Run(const std::vector<std::string>& args) { return RunKestrova(args, root_.string()); }

    // The console text of a run over the fixture folder, without the closing time line.
    std::string ExpectedLines() const
    {
        std::string text;
        for (const std::string& name : kImageFiles)
            text += "The file " + (root_ / name).string() + " converted successfully.\r\n";
        return text;
    }
    // One entry per picture: the file, the frame and the picture's name. The judge takes the window,
    // range and inversion from the file itself.
    fs::path Manifest(const char* extension)
    {
        const fs::path manifest = root_ / (std::string("manifest-") + extension + ".json");
        std::ofstream out(manifest);
        out << "[";
        bool first = true;
        for (const std::string& name : kImageFiles) {
            const std::string path = (root_ / name).string();
            CDicomFile file;
            EXPECT_TRUE(file.LoadFileEager(path, true)) << name;
            const auto count = std::uint32_t(file.frames.size());
            for (std::uint32_t i = 0; i < count; ++i) {
                out << (first ? "" : ",") << "{\"dicom\":\"" << path << "\",\"frame\":" << i << ",\"picture\":\""
                    << ExportFrameName(path, count, i, extension) << "\"}";
                first = false;
            }
        }
        out << "]";
        return manifest;
    }

    // How the judge draws a text that is not simply itself in DejaVu Sans: its glyphs in visual
    // order, from this font file.
    struct DrawnAs {
        std::wstring glyphs;
        std::string font;
    };

    // The overlay's texts of frame 0 of a file with their boxes, for the PIL comparison.
    fs::path OverlayTexts(const std::string& name, const std::map<std::wstring, DrawnAs>& drawnAs = {})
    {
        const fs::path texts = root_ / (name + ".texts.json");
        CDicomFile file;
        EXPECT_TRUE(file.LoadFileEager((root_ / name).string(), true));
        const MCImage* image = file.GetFrame(0);
        const RawBitmap* b = image->bitmap;
        const int size = OverlayFontSize(int(b->width), 1.0);
        MCFont font("Verdana", size);
        std::ofstream out(texts);
        out << "{\"size\":" << size << ",\"texts\":[";
        bool first = true;
        std::size_t used = 0;
        const WideValueRange window = image->ValueRange();
        for (const PlacedText& t : LayoutAnnotations(font, 0, &file, window.windowCentre, window.windowWidth, int(b->width),
                                                     int(b->height))) {
            const TextExtent e = font.Measure(t.text);
            out << (first ? "" : ",") << "{\"x\":" << t.x << ",\"y\":" << t.y << ",\"w\":" << e.cx
                << ",\"h\":" << e.cy << ",\"text\":" << JsonText(t.text);
            const auto as = drawnAs.find(t.text);
            used += as != drawnAs.end();
            if (as != drawnAs.end())
                out << ",\"draw\":" << JsonText(as->second.glyphs) << ",\"font\":\"" << as->second.font
                    << "\",\"baseline\":" << t.y + font.Ascender();
            out << "}";
            first = false;
        }
        out << "]}";
        EXPECT_EQ(used, drawnAs.size()) << name << ": a text to draw otherwise is not in the overlay";
        return texts;
    }

    fs::path root_;
};

TEST_F(ImageExport, PlainPicturesEqualTheReferenceRendering)
{
    for (const char* type : {"png", "TIFF", "bmp"}) {
        const ProgramResult run = Run({"-I", type, "-f", root_.string()});
        EXPECT_EQ(WithoutFinishedLine(run.out), ExpectedLines()) << type;
        const std::string extension = std::string(type) == "TIFF" ? "tif" : type;
        EXPECT_EQ(RunPythonCheck(kScript, {"pixels", Manifest(extension.c_str()).string()}), "") << type;
    }
    // Names: the dots of the file name become "_", frames numbered from _0001; nothing for the file
    // without pixel data or the one whose frames do not decode.
    EXPECT_TRUE(fs::exists(root_ / "1_2_840_5_dcm.png"));
    EXPECT_TRUE(fs::exists(root_ / "SC_rgb_rle_2frame_dcm_0002.png"));
    EXPECT_TRUE(fs::exists(root_ / "rtdose_dcm_0015.png"));
    EXPECT_FALSE(fs::exists(root_ / "rtplan_dcm.png"));
    EXPECT_FALSE(fs::exists(root_ / "bad_dcm.png"));
}

TEST_F(ImageExport, Jpeg2000AtQuality99IsLosslessAndJpegFollowsItsQuality)
{
    ProgramResult run = Run({"-I", "jpeg2000", "-q", "99", "-f", root_.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), ExpectedLines());
    EXPECT_EQ(RunPythonCheck(kScript, {"pixels", Manifest("jp2").string()}), "");
    for (const char* name : {"CT_small_dcm.jp2", "rtdose_dcm_0001.jp2", "pal8_dcm.jp2"}) {
        const std::string bytes = ReadBytes(root_ / name);
        EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\x4F", 2)) << name;
        EXPECT_EQ(bytes.size() % 2, 0u) << name;
    }

    run = Run({"-I", "jpeg", "-f", root_.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), ExpectedLines());
    EXPECT_EQ(RunPythonCheck(kScript, {"jpeg", Manifest("jpg").string()}), "");
    Run({"-I", "jpg", "-q", "1", "-F", (root_ / "CT_small.dcm").string()});
    const auto small = fs::file_size(root_ / "CT_small_dcm.jpg");
    Run({"-I", "jpg", "-q", "99", "-F", (root_ / "CT_small.dcm").string()});
    EXPECT_LT(small, fs::file_size(root_ / "CT_small_dcm.jpg"));
}

TEST_F(ImageExport, ConsoleTargetsAndReruns)
{
    // A single file as the target; a rerun replaces the picture of the first run.
    WriteBytes(root_ / "MR_small_dcm.png", "an older picture");
    ProgramResult run = Run({"-I", "png", "-F", (root_ / "MR_small.dcm").string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "The file " + (root_ / "MR_small.dcm").string() + " converted successfully.\r\n");
    EXPECT_EQ(ReadBytes(root_ / "MR_small_dcm.png").substr(1, 3), "PNG");

    run = Run({"-I", "png", "-F", (root_ / "rtplan.dcm").string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "");
    run = Run({"-i", "png", "-f", (root_ / "missing").string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "Invalid Directory\r\n" + (root_ / "missing").string());
    run = Run({"-i", "gif", "-f", root_.string()});
    EXPECT_EQ(run.out, "Invalid Image Type gif");

    // "x.y" and "x_y" both name "x_y.png": the earlier file of the walk ("x.y", the MR) keeps it and the
    // CT goes to "x_y (2).png", run after run.
    fs::create_directories(root_ / "same");
    fs::copy_file(root_ / "MR_small.dcm", root_ / "same" / "x.y");
    fs::copy_file(root_ / "CT_small.dcm", root_ / "same" / "x_y");
    for (int round = 0; round < 3; ++round) {
        Run({"-I", "png", "-F", (root_ / "same").string()});
        for (const auto& [name, width] : {std::pair<const char*, unsigned>{"x_y.png", 64u}, {"x_y (2).png", 128u}}) {
            const std::string png = ReadBytes(root_ / "same" / name);
            ASSERT_GE(png.size(), 24u) << name;
            EXPECT_EQ(static_cast<unsigned char>(png[19]), width) << name;
        }
        EXPECT_FALSE(fs::exists(root_ / "same" / "x_y (3).png"));
    }

    // Sub-folders for "-f" only.
    fs::create_directories(root_ / "sub");
    fs::copy_file(root_ / "MR_small.dcm", root_ / "sub" / "IM2");
    Run({"-I", "bmp", "-F", root_.string()});
    EXPECT_FALSE(fs::exists(root_ / "sub" / "IM2.bmp"));
    Run({"-I", "bmp", "-f", root_.string()});
    EXPECT_TRUE(fs::exists(root_ / "sub" / "IM2.bmp"));
}

// Frames whose coded data end early (an RLE segment cut short, a JPEG stream its decoder has to make up
// the rest of) give no picture and no success line, and nothing reaches standard error unnamed.
TEST_F(ImageExport, DamagedFramesAreNotExported)
{
    const fs::path folder = root_ / "damaged";
    fs::create_directories(folder);
    ASSERT_EQ(RunPythonCheck(kScript, {"damaged", folder.string()}), "");
    const ProgramResult run = Run({"-I", "png", "-F", folder.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "");
    for (const char* name : {"rle_cut", "jpeg_cut"})
        EXPECT_FALSE(fs::exists(folder / (std::string(name) + "_dcm.png"))) << name;
    std::size_t start = 0;
    for (std::size_t end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_EQ(run.err.compare(start, 10, "kestrova: "), 0) << run.err.substr(start, end - start);
    EXPECT_EQ(run.err.substr(start), "");
}

// A frame the picture's encoder cannot take (a JPEG picture is at most 65500 wide) ends the file's
// export at that frame, in one line with that reason, as the frames after it would meet the same; the
// same frames make PNG pictures.
TEST_F(ImageExport, AFrameTheEncoderCannotTakeEndsTheFileInOneLine)
{
    const fs::path folder = root_ / "wide";
    fs::create_directories(folder);
    const fs::path wide = folder / "wide.dcm";
    ASSERT_EQ(RunPythonCheck(kScript, {"wide", wide.string()}), "");
    ProgramResult run = Run({"-I", "jpeg", "-F", folder.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "");
    EXPECT_EQ(run.err, "kestrova: the pictures of " + wide.string() +
                           " could not be written: frame 1 could not be coded as a picture; none of its pictures "
                           "was written\n");
    EXPECT_FALSE(fs::exists(folder / "wide_dcm_0001.jpg"));
    run = Run({"-I", "png", "-F", folder.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "The file " + wide.string() + " converted successfully.\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(folder / "wide_dcm_0003.png"));
}

// A data set whose elements are all stored as UN is read through the dictionary's VRs: its picture is
// that of the same data set with its VRs, window 40/80 included.
TEST_F(ImageExport, ElementsStoredAsUnknownReadAsTheirDictionaryVr)
{
    const fs::path folder = root_ / "unknown";
    fs::create_directories(folder);
    ASSERT_EQ(RunPythonCheck(kScript, {"unknown", folder.string()}), "");
    const ProgramResult run = Run({"-I", "png", "-F", folder.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), "The file " + (folder / "un.dcm").string() + " converted successfully.\r\n" +
                                        "The file " + (folder / "vr.dcm").string() + " converted successfully.\r\n");
    EXPECT_EQ(RunPythonCheck(kScript, {"same", (folder / "un_dcm.png").string(), (folder / "vr_dcm.png").string()}),
              "");
}

// 32-bit grey is windowed as the numbers it holds: unsigned values at and above 2^31 over their range,
// and every frame through its own window, stated or from its range, however far past 2^31 or 2^32 its
// centre and width reach; the burnt-in frame line shows them as they are.
TEST_F(ImageExport, ThirtyTwoBitGreyIsWindowedAsStored)
{
    const fs::path folder = root_ / "grey32";
    const fs::path plain = folder / "plain";
    fs::create_directories(plain);
    ASSERT_EQ(RunPythonCheck(kScript, {"grey32", plain.string()}), "");
    for (const fs::directory_entry& entry : fs::directory_iterator(plain))
        fs::copy_file(entry.path(), folder / entry.path().filename());
    Run({"-I", "png", "-F", plain.string()});
    Run({"-i", "png", "-F", folder.string()});
    const auto file = [&](const fs::path& in, const std::string& name, const char* end) {
        return (in / (name + end)).string();
    };
    for (const char* name : {"high", "wide"})
        EXPECT_EQ(RunPythonCheck(kScript, {"unsigned32check", file(plain, name, "_dcm.png"), file(plain, name, ".dcm")}),
                  "");
    for (const std::string name : {"windowed", "signed_wide", "signed_range", "unsigned_wide"}) {
        EXPECT_EQ(RunPythonCheck(kScript, {"window", file(plain, name, "_dcm.png"), file(plain, name, ".dcm")}), "");
        EXPECT_EQ(RunPythonCheck(kScript, {"lines", file(plain, name, "_dcm.png"), file(folder, name, "_dcm.png"),
                                           file(folder, name, ".dcm"), "window"}),
                  "")
            << name;
    }
}

TEST_F(ImageExport, BurntInTextMatchesPilDrawingTheSameTexts)
{
    Run({"-I", "png", "-f", root_.string()});
    for (const std::string name : {"CT_small", "MR_small", "narrow", "us"})
        fs::rename(root_ / (name + "_dcm.png"), root_ / (name + "_plain.png"));
    const ProgramResult run = Run({"-i", "png", "-f", root_.string()});
    EXPECT_EQ(WithoutFinishedLine(run.out), ExpectedLines());
    for (const std::string name : {"CT_small", "MR_small", "narrow"}) {
        EXPECT_EQ(RunPythonCheck(kScript, {"overlay", (root_ / (name + "_plain.png")).string(),
                                           (root_ / (name + "_dcm.png")).string(),
                                           OverlayTexts(name + ".dcm").string()}),
                  "")
            << name;
    }
    // Ultrasound pictures are never annotated.
    EXPECT_EQ(RunPythonCheck(kScript, {"same", (root_ / "us_plain.png").string(), (root_ / "us_dcm.png").string()}),
              "");
}

// Names the chosen font cannot draw alone: Japanese from the CJK font fontconfig falls back to,
// Hebrew right to left, Arabic right to left with its letters joined. The judge draws the glyphs
// one by one in the order and forms expected, Arabic from its presentation-form characters.
TEST_F(ImageExport, BurntInNamesInOtherScriptsMatchTheirGlyphsInVisualOrder)
{
    const fs::path names = root_ / "names";
    fs::create_directories(names);
    ASSERT_EQ(RunPythonCheck(kScript, {"names", names.string()}), "");
    Run({"-I", "png", "-F", names.string()});
    for (const std::string name : {"japanese", "hebrew", "arabic"})
        fs::rename(names / (name + "_dcm.png"), names / (name + "_plain.png"));
    Run({"-i", "png", "-F", names.string()});
    const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    struct Case {
        const char* name;
        std::wstring shown;  // the patient line as stored, caret made a space
        DrawnAs drawn;
    };
    const Case cases[] = {
        {"japanese", L"\u5c71\u7530\u592a\u90ce",
         {L"\u5c71\u7530\u592a\u90ce", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"}},
        {"hebrew", L"\u05db\u05d4\u05df \u05e9\u05e8\u05d4", {L"\u05d4\u05e8\u05e9 \u05df\u05d4\u05db", dejavu}},
        // Final yeh, medial lam, initial ain; final dal, medial meem, medial hah, initial meem.
        {"arabic", L"\u0645\u062d\u0645\u062f \u0639\u0644\u064a",
         {L"\ufef2\ufee0\ufecb \ufeaa\ufee4\ufea4\ufee3", dejavu}},
    };
    for (const Case& c : cases) {
        const std::string dicom = std::string("names/") + c.name + ".dcm";
        EXPECT_EQ(RunPythonCheck(kScript, {"overlay", (names / (std::string(c.name) + "_plain.png")).string(),
                                           (names / (std::string(c.name) + "_dcm.png")).string(),
                                           OverlayTexts(dicom, {{c.shown, c.drawn}}).string()}),
                  "")
            << c.name;
    }
}

// A later frame of a multi-frame file carries the text as well: the patient's name and the series date
// written from pydicom's values and the frame line's start, found where PIL's drawing of them fits.
TEST_F(ImageExport, BurntInTextStandsOnLaterFramesToo)
{
    const fs::path burnt = root_ / "multi";
    const fs::path plain = burnt / "plain";
    fs::create_directories(plain);
    ASSERT_EQ(RunPythonCheck(kScript, {"multiframe", (burnt / "multi.dcm").string()}), "");
    fs::copy_file(burnt / "multi.dcm", plain / "multi.dcm");
    Run({"-I", "png", "-F", plain.string()});
    Run({"-i", "png", "-F", burnt.string()});
    for (const char* name : {"multi_dcm_0001.png", "multi_dcm_0004.png"})
        EXPECT_EQ(RunPythonCheck(kScript, {"lines", (plain / name).string(), (burnt / name).string(),
                                           (burnt / "multi.dcm").string()}),
                  "")
            << name;
}

TEST_F(ImageExport, HtmlPagesAndRawSamples)
{
    // A name that would be markup if written raw, a Cyrillic header without pixels, a two-frame file.
    const fs::path pages = root_ / "pages";
    fs::create_directories(pages);
    fs::copy_file(root_ / "MR_small.dcm", pages / "a<&\">.dcm");
    fs::copy_file(root_ / "SC_rgb_rle_2frame.dcm", pages / "SC.dcm");
    fs::copy_file(root_ / "CT_small.dcm", pages / "CT_small.dcm");
    fs::copy_file(kPydicomFiles / "charset_files" / "chrRuss.dcm", pages / "chrRuss.dcm");
    ImageExportJob job;
    job.format = ImageExportFormat::Html;
    job.target = pages.string();
    job.recursive = 1;
    testing::internal::CaptureStdout();
    RunImageExportBatch(job);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "The file " + (pages / "CT_small.dcm").string() + " converted successfully.\r\n" +
                       "The file " + (pages / "SC.dcm").string() + " converted successfully.\r\n" +
                       "The file " + (pages / "a<&\">.dcm").string() + " converted successfully.\r\n" +
                       "The file " + (pages / "chrRuss.dcm").string() + " converted successfully.\r\n");
    EXPECT_TRUE(job.files.empty());
    for (const std::string name : {"CT_small.dcm", "SC.dcm", "a<&\">.dcm", "chrRuss.dcm"})
        EXPECT_EQ(RunPythonCheck(kScript, {"html", (pages / (name + ".html")).string(), (pages / name).string()}), "")
            << name;
    EXPECT_TRUE(fs::exists(pages / "SC.dcm_files" / "SC.dcm_0002.jpg"));
    EXPECT_TRUE(fs::exists(pages / "CT_small.dcm_files" / "CT_small.dcm.jpg"));
    const std::string page = ReadBytes(pages / "a<&\">.dcm.html");
    EXPECT_NE(page.find("<title>a&lt;&amp;&quot;&gt;.dcm</title>"), std::string::npos);
    EXPECT_NE(page.find("src=\"a%3C%26%22%3E.dcm_files/a%3C%26%22%3E.dcm.jpg\""), std::string::npos);

    // Raw: width x height x 3 bytes; a colour frame equals its plain picture, and a MONOCHROME1 frame
    // comes out inverted (grey frames are brought to 24 bits before they are rendered).
    job.format = ImageExportFormat::Png;
    job.target = root_.string();
    job.recursive = 0;
    testing::internal::CaptureStdout();
    RunImageExportBatch(job);
    job.format = ImageExportFormat::Raw;
    RunImageExportBatch(job);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fs::file_size(root_ / "CT_small_dcm.raw"), 128u * 128u * 3u);
    EXPECT_EQ(RunPythonCheck(kScript, {"raw", (root_ / "SC_rgb_rle_2frame_dcm_0002.raw").string(),
                                       (root_ / "SC_rgb_rle_2frame_dcm_0002.png").string()}),
              "");
    EXPECT_EQ(RunPythonCheck(kScript, {"inverted", (root_ / "mono1_dcm.raw").string(),
                                       (root_ / "MR_small_dcm.raw").string()}),
              "");

    // A format code without a writer exports nothing and prints nothing.
    job.format = 7;
    testing::internal::CaptureStdout();
    RunImageExportBatch(job);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
