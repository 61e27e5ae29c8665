// "-w" and "-W" end to end: ImageMagick pictures of every kind become files whose pixels pydicom
// reads as PIL reads the pictures, which dciodvfy, dcmdump and gdcminfo accept; the grouping,
// study and series rules over a folder tree; unreadable and hostile pictures beside good ones;
// an existing output replaced only by a complete new file; pictures of the image export read back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <fstream>
#include <string>
#include <vector>

#include "PeakMemoryRun.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "media/ImageImportChecks.h"
#include "media/SubsampledJpeg2000.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string& kScript = kImageImportScript;

// What dciodvfy reports of the Secondary Capture attribute set itself, whatever the picture.
const char* const kAttributeSetErrors[] = {
    "Element=<Laterality>",      "Element=<ConversionType>",        "Element=<InstanceNumber>",
    "Element=<FrameIncrementPointer>", "Element=<BurnedInAnnotation>", "Element=<PresentationLUTShape>",
    "Element=<RescaleIntercept>", "Element=<RescaleSlope>",          "Element=<RescaleType>",
};

void Convert(const std::string& arguments)
{
    ASSERT_EQ(std::system(("convert " + arguments).c_str()), 0) << arguments;
}

// Each file of the list: an independent validator finds nothing beyond the attribute set's
// own errors, and the two dumpers read it.
void ExpectValid(const std::vector<std::string>& files)
{
    std::vector<std::string> args = {"validate"};
    args.insert(args.end(), files.begin(), files.end());
    std::istringstream lines(RunPythonCheck(kScript, args));
    int errors = 0;
    for (std::string line; std::getline(lines, line);) {
        bool listed = false;
        for (const char* e : kAttributeSetErrors)
            listed = listed || line.find(e) != std::string::npos;
        EXPECT_TRUE(line.find(" dciodvfy ") != std::string::npos && listed) << line;
        ++errors;
    }
    EXPECT_GT(errors, 0) << "dciodvfy reported nothing at all: did it run?";
}

std::vector<std::string> DicomFiles(const fs::path& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".dcm") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

class ImageImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.Ok());
        root_ = fs::canonical(dir_.Path());
    }
    std::string At(const std::string& name) const { return (root_ / name).string(); }
    ProgramResult Run(const std::vector<std::string>& args) { return RunKestrova(args, root_.string()); }

    pyfixture::TempFolder dir_;
    fs::path root_;
};

TEST_F(ImageImport, EveryKindOfPictureReadsBackAsPilReadsIt)
{
    ASSERT_EQ(RunPythonCheck(kScript, {"pictures", root_.string()}), "");
    const ProgramResult run = Run({"-w", "-F", root_.string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(IsFinishedLine(run.out)) << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(DicomFiles(root_).size(), 21u);
    EXPECT_EQ(RunPythonCheck(kScript, {"check", root_.string()}), "");
    // Single-frame colour and 16-bit grey files.
    ExpectValid({At("png_rgb.dcm"), At("jpeg_grey.dcm"), At("tiff_le16.dcm"), At("jp2_grey16.dcm"), At("jp2_grey12.dcm")});
}

// A large PNG is decoded straight into the image the file is built from: the run holds that image
// and the pixel data made of it, with no picture or laid-out frame beside them (four full copies
// before). The peak over that of a small picture stays under two and a half images.
TEST_F(ImageImport, LargePngIsHeldAsItsImageAndPixelDataAlone)
{
    constexpr long kSide = 6000;
    for (const char* sub : {"small", "large"}) fs::create_directory(root_ / sub);
    Convert("-size 16x16 xc:'rgb(10,200,30)' PNG24:" + At("small/p.png"));
    Convert("-size " + std::to_string(kSide) + "x" + std::to_string(kSide) + " xc:'rgb(10,200,30)' PNG24:" +
            At("large/p.png"));
    const PeakRun small = RunKestrovaPeak(root_.string(), {"-w", "-f", At("small")});
    const PeakRun large = RunKestrovaPeak(root_.string(), {"-w", "-f", At("large")});
    for (const PeakRun* run : {&small, &large}) {
        EXPECT_EQ(run->exitCode, 0) << run->text;
        EXPECT_EQ(run->text.find("Sanitizer"), std::string::npos) << run->text;
    }
    ASSERT_TRUE(fs::exists(At("large/p.dcm")));
    EXPECT_GT(fs::file_size(At("large/p.dcm")), std::uintmax_t(3 * kSide * kSide));
    const long imageKilobytes = 3 * kSide * kSide / 1024;
    EXPECT_LT(large.peakKilobytes - small.peakKilobytes, imageKilobytes * 5 / 2)
        << large.peakKilobytes << " kB against " << small.peakKilobytes << " kB";
}

// The import example's folder: a.jpg 800 x 600 and b.png 640 x 480, with s/c.bmp below it.
class ImageImportTree : public ImageImport {
protected:
    void SetUp() override
    {
        ImageImport::SetUp();
        fs::create_directory(root_ / "s");
        Convert("-seed 1 -size 800x600 plasma: -quality 92 " + At("a.jpg"));
        Convert("-seed 2 -size 640x480 plasma: PNG24:" + At("b.png"));
        Convert("-size 30x20 gradient:yellow-navy " + At("s/c.bmp"));
    }
    void Clear()
    {
        for (const std::string& file : DicomFiles(root_))
            fs::remove(file);
    }
};

TEST_F(ImageImportTree, GroupsStudiesAndSeries)
{
    // "-W": one file for the folder, b.png resized to a.jpg's size.
    ProgramResult run = Run({"-W", "-F", "."});
    EXPECT_TRUE(IsFinishedLine(run.out)) << run.out;
    ASSERT_EQ(DicomFiles(root_), (std::vector<std::string>{At("a.dcm")}));
    auto d = DescribeDicomFiles({At("a.dcm")});
    EXPECT_EQ(d["a.dcm"], (std::vector<std::string>{"600", "800", "2", "RGB", "8", "0", "1.2.840.10008.5.1.4.1.1.7.4",
                                                    d["a.dcm"][kStudy], d["a.dcm"][kSeries], "33.00"}));
    EXPECT_EQ(RunPythonCheck(kScript, {"frames", At("a.dcm"), At("a.jpg"), At("b.png")}), "");
    ExpectValid({At("a.dcm")});
    Clear();

    // "-w": a file a picture, sizes kept, one study and one series.
    Run({"-w", "-F", "."});
    ASSERT_EQ(DicomFiles(root_), (std::vector<std::string>{At("a.dcm"), At("b.dcm")}));
    d = DescribeDicomFiles({At("a.dcm"), At("b.dcm")});
    EXPECT_EQ(d["b.dcm"][kRows], "480");
    EXPECT_EQ(d["b.dcm"][kFrames], "1");
    EXPECT_EQ(d["b.dcm"][kSopClass], "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(d["a.dcm"][kStudy], d["b.dcm"][kStudy]);
    EXPECT_EQ(d["a.dcm"][kSeries], d["b.dcm"][kSeries]);
    Clear();

    // "-w -f": the sub-folder's picture in the same study, in a series of its own.
    Run({"-w", "-f", root_.string()});
    ASSERT_EQ(DicomFiles(root_), (std::vector<std::string>{At("a.dcm"), At("b.dcm"), At("s/c.dcm")}));
    d = DescribeDicomFiles({At("a.dcm"), At("s/c.dcm")});
    EXPECT_EQ(d["c.dcm"][kStudy], d["a.dcm"][kStudy]);
    EXPECT_NE(d["c.dcm"][kSeries], d["a.dcm"][kSeries]);
    Clear();

    // "-W -f": a file a folder, each with its own study and series.
    Run({"-W", "-f", root_.string()});
    ASSERT_EQ(DicomFiles(root_), (std::vector<std::string>{At("a.dcm"), At("s/c.dcm")}));
    d = DescribeDicomFiles({At("a.dcm"), At("s/c.dcm")});
    EXPECT_EQ(d["a.dcm"][kFrames], "2");
    EXPECT_EQ(d["c.dcm"][kFrames], "1");
    EXPECT_NE(d["c.dcm"][kStudy], d["a.dcm"][kStudy]);
    EXPECT_NE(d["c.dcm"][kSeries], d["a.dcm"][kSeries]);

    const ProgramResult missing = Run({"-w"});
    EXPECT_EQ(missing.out, "Directory is not specified");
}

// Unreadable pictures are passed over without a word; the last of a folder does not pull the
// next folder's first picture into its file. The JPEG 2000 loader takes x.jp2 in a folder with
// a dot; a 16-bit grey TIFF gives a 16-bit file and the picture after it is RGB again; signed
// JPEG 2000 samples keep their sign.
TEST_F(ImageImport, UnreadablePicturesDeepGreyAndSignedSamples)
{
    for (const char* folder : {"f", "f/s", "scans.old"})
        fs::create_directories(root_ / folder);
    Convert("-size 20x10 xc:red " + At("f/a.jpg"));
    pyfixture::WriteBytes(At("f/b.jpg"), "not a picture", 13);
    Convert("-size 20x10 xc:blue PNG24:" + At("f/c.png"));
    pyfixture::WriteBytes(At("f/z.bmp"), "BM", 2);
    Convert("-size 9x7 xc:green PNG24:" + At("f/s/d.png"));
    Convert("-seed 4 -size 11x5 plasma: -depth 8 " + At("scans.old/x.jp2"));
    Convert("-seed 5 -size 13x3 gradient: -depth 16 -define tiff:endian=lsb -compress None " + At("f/s/g.tif"));

    ProgramResult run = Run({"-W", "-f", At("f")});
    EXPECT_TRUE(IsFinishedLine(run.out)) << run.out;
    // The TIFF pass comes before the PNG pass: g.tif opens f/s's file, d.png joins it as grey.
    ASSERT_EQ(DicomFiles(root_ / "f"), (std::vector<std::string>{At("f/a.dcm"), At("f/s/g.dcm")}));
    auto d = DescribeDicomFiles({At("f/a.dcm"), At("f/s/g.dcm")});
    EXPECT_EQ(d["a.dcm"][kFrames], "2");
    EXPECT_EQ(d["a.dcm"][kPhotometric], "RGB");
    EXPECT_EQ(d["g.dcm"][kFrames], "2");
    EXPECT_EQ(d["g.dcm"][kPhotometric], "MONOCHROME2");
    EXPECT_EQ(d["g.dcm"][kSopClass], "1.2.840.10008.5.1.4.1.1.7.3");
    ExpectValid({At("f/s/g.dcm")});

    for (const std::string& file : DicomFiles(root_))
        fs::remove(file);
    const std::uint32_t w = 6, h = 4;
    std::vector<std::int16_t> samples;
    for (std::uint32_t i = 0; i < w * h; ++i)
        samples.push_back(std::int16_t(int(i) * 1500 - 17000));
    std::uint8_t* stream = nullptr;
    std::uint64_t length = 0;
    ASSERT_TRUE(Jpeg2000EncodeFrame(reinterpret_cast<const std::uint8_t*>(samples.data()), w, h, 1, true, 100, &stream,
                                    &length));
    pyfixture::WriteBytes(At("scans.old/signed.j2k"), stream, length);
    std::free(stream);

    Run({"-w", "-f", root_.string()});
    d = DescribeDicomFiles({At("f/s/g.dcm"), At("f/s/d.dcm"), At("scans.old/x.dcm"), At("scans.old/signed.dcm")});
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d["g.dcm"][kFrames], "1");
    EXPECT_EQ(d["g.dcm"][kPhotometric], "MONOCHROME2");
    EXPECT_EQ(d["g.dcm"][kBits], "16");
    EXPECT_EQ(d["d.dcm"][kPhotometric], "RGB");
    EXPECT_EQ(d["x.dcm"][kColumns], "11");
    EXPECT_EQ(d["signed.dcm"][kRepresentation], "1");
    std::string want;
    for (std::int16_t s : samples)
        want += (want.empty() ? "" : " ") + std::to_string(s);
    EXPECT_EQ(RunPythonCheck(kScript, {"samples", At("scans.old/signed.dcm")}), want + "\n");
    ExpectValid({At("scans.old/signed.dcm")});
}

TEST_F(ImageImport, HostilePicturesBesideGoodOnes)
{
    ASSERT_EQ(RunPythonCheck(kScript, {"hostile", root_.string()}), "");
    const Bytes subsampled = SubsampledJpeg2000(24, 16);
    ASSERT_FALSE(subsampled.empty());
    pyfixture::WriteBytes(At("subsampled.j2k"), subsampled.data(), subsampled.size());
    Convert("-size 12x8 xc:red " + At("good.jpg"));
    Convert("-size 12x8 xc:blue PNG24:" + At("good2.png"));
    Convert("-size 12x8 xc:green " + At("zz_good3.bmp"));
    const ProgramResult run = Run({"-w", "-F", "."});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(IsFinishedLine(run.out)) << run.out;
    // Every picture passed over is named; the good ones are not.
    std::istringstream notes(run.err);
    int named = 0;
    for (std::string line; std::getline(notes, line); ++named) {
        EXPECT_NE(line.find(" could not be read as a picture; it was passed over"), std::string::npos) << line;
        EXPECT_EQ(line.find("good"), std::string::npos) << line;
    }
    EXPECT_GE(named, 2) << run.err;
    EXPECT_NE(run.err.find(At("subsampled.j2k")), std::string::npos) << run.err;
    EXPECT_EQ(DicomFiles(root_), (std::vector<std::string>{At("good.dcm"), At("good2.dcm"), At("zz_good3.dcm")}));
}

// Runs the program with a file-size limit and SIGXFSZ at its default, as `ulimit -f` in a shell would.
int RunWithFileSizeLimit(const std::vector<std::string>& args, const std::string& folder, rlim_t limit)
{
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp = EnvironmentPointers(environment);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit l{limit, limit};
        setrlimit(RLIMIT_FSIZE, &l);
        signal(SIGXFSZ, SIG_DFL);
        if (chdir(folder.c_str()) != 0) _exit(126);
        std::vector<std::string> storage{KestrovaPath()};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ImageImport, AnExistingDicomFileIsKeptAndOtherFilesReplacedOnlyByCompleteOnes)
{
    // A DICOM file at the output name (another viewer's export, or a patient's file) is kept and named.
    Convert("-size 10x10 xc:red PNG24:" + At("a.png"));
    Run({"-w", "-F", "."});
    ASSERT_TRUE(fs::exists(At("a.dcm")));
    Convert("-size 40x30 xc:blue PNG24:" + At("a.png"));
    const ProgramResult kept = Run({"-w", "-F", "."});
    EXPECT_EQ(DescribeDicomFiles({At("a.dcm")})["a.dcm"][kRows], "10");
    EXPECT_NE(kept.err.find(At("a.dcm") + " is kept (a DICOM file); nothing was written for " + At("a.png")),
              std::string::npos)
        << kept.err;

    // Any other file there is replaced, read-only or not.
    fs::remove(At("a.dcm"));
    { std::ofstream(At("a.dcm")) << "notes"; }
    fs::permissions(At("a.dcm"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Run({"-w", "-F", "."});
    EXPECT_EQ(DescribeDicomFiles({At("a.dcm")})["a.dcm"][kRows], "30");

    // A write that fails part-way (the file-size limit lies below the new file's size) leaves the old
    // file whole and no other file, and the run is not killed by the signal.
    fs::remove(At("a.dcm"));
    { std::ofstream(At("a.dcm")) << "older notes"; }
    const Bytes before = pyfixture::ReadBytes(At("a.dcm"));
    Convert("-size 200x150 xc:green PNG24:" + At("a.png"));
    EXPECT_EQ(RunWithFileSizeLimit({"-w", "-F", "."}, root_.string(), 20000), 0);
    EXPECT_EQ(pyfixture::ReadBytes(At("a.dcm")), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.dcm", "a.png"}));
}

// The export's PNG, BMP and TIFF pictures of a colour frame import back to the same pixels.
TEST_F(ImageImport, ExportedPicturesImportBack)
{
    for (const char* type : {"png", "bmp", "tiff"}) {
        const fs::path folder = root_ / type, pictures = root_ / (std::string(type) + "-pictures");
        fs::create_directories(folder);
        fs::create_directories(pictures);
        fs::copy_file(PYDICOM_DATA_DIR "/test_files/SC_rgb_rle.dcm", folder / "SC_rgb_rle.dcm");
        RunKestrova({"-I", type, "-F", folder.string()}, root_.string());
        std::string picture;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() != ".dcm") {
                picture = (pictures / entry.path().filename()).string();
                fs::rename(entry.path(), picture);
            }
        ASSERT_FALSE(picture.empty()) << type;
        Run({"-w", "-F", pictures.string()});
        const std::string dicom = picture.substr(0, picture.rfind('.')) + ".dcm";
        EXPECT_EQ(RunPythonCheck(kScript, {"same", dicom, picture}), "") << type;
    }
}

}  // namespace
