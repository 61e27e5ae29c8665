// Files whose Number of Frames claims thousands (or a billion) frames over one, or whose pixel module
// claims more than their coded streams carry: every command that decodes frames fails such a file at
// the cost of the frames it holds, and "-j" merges the other series of the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PeakMemoryRun.h"
#include "PythonCheck.h"
#include "pixeldata/PythonFixture.h"

namespace {

namespace fs = std::filesystem;

std::string Script()
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/claimed_frames.py";
}

std::string Listing(const fs::path& folder)
{
    std::string names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names += entry.path().filename().string() + " ";
    return names;
}

void ExpectCleanRun(const PeakRun& run, const std::string& what)
{
    EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.text;
    EXPECT_EQ(run.text.find("Sanitizer"), std::string::npos) << what << "\n" << run.text;
    EXPECT_EQ(run.text.find("runtime error"), std::string::npos) << what << "\n" << run.text;
}

// The address space every run below gets: far above what any of these files needs, far below what
// believing their headers reserves, touched or not. (Under AddressSanitizer no limit applies: its
// shadow memory needs more; the peaks still judge.)
constexpr long kAddressLimitKilobytes = 1536L * 1024;

// A copy of source alone in a fresh folder.
fs::path Alone(const fs::path& folder, const fs::path& source)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(source, folder / source.filename());
    return folder / source.filename();
}

PeakRun RunOn(const fs::path& input, std::vector<std::string> command)
{
    command.insert(command.end(), {"-f", input.parent_path().string()});
    return RunKestrovaPeak(input.parent_path().string(), command, kAddressLimitKilobytes);
}

// The file the run wrote beside the input, empty when there is none or several.
std::string Written(const fs::path& input)
{
    std::vector<std::string> others;
    for (const auto& entry : fs::directory_iterator(input.parent_path()))
        if (entry.path() != input) others.push_back(entry.path().string());
    return others.size() == 1 ? others[0] : "";
}

// Runs command over a copy of source alone in folder and expects the file refused: a clean run that names
// it, writes nothing beside it, leaves it byte for byte, and peaks below ceilingKilobytes. Returns the peak.
long ExpectRefused(const fs::path& folder, const fs::path& source, const std::vector<std::string>& command,
                   long ceilingKilobytes)
{
    const std::string what = command[0] + " " + source.filename().string();
    const fs::path input = Alone(folder, source);
    const PeakRun run = RunOn(input, command);
    ExpectCleanRun(run, what);
    EXPECT_NE(run.text.find("kestrova: "), std::string::npos) << what << "\n" << run.text;
    EXPECT_NE(run.text.find(input.string()), std::string::npos) << what << "\n" << run.text;
    EXPECT_EQ(Listing(folder), source.filename().string() + " ") << what;
    EXPECT_EQ(pyfixture::ReadBytes(input.string()), pyfixture::ReadBytes(source.string())) << what;
    EXPECT_LT(run.peakKilobytes, ceilingKilobytes) << what << ": " << run.peakKilobytes << " kB";
    return run.peakKilobytes;
}

// Decompresses a copy of each coded file ("-u") in a folder of its own under the address-space limit,
// expects a file written, and returns the pairs (coded file, written file) for a judge. peak, when
// given, gets the highest peak of the runs.
std::vector<std::string> Decompressed(const fs::path& folder, const std::vector<fs::path>& coded, long* peak = nullptr)
{
    std::vector<std::string> pairs;
    for (const fs::path& source : coded) {
        const fs::path input = Alone(folder / source.stem(), source);
        const PeakRun run = RunOn(input, {"-u"});
        ExpectCleanRun(run, source.filename().string());
        if (peak) *peak = std::max(*peak, run.peakKilobytes);
        const std::string written = Written(input);
        EXPECT_NE(written, "") << source.filename() << "\n" << run.text;
        if (!written.empty()) pairs.insert(pairs.end(), {input.string(), written});
    }
    return pairs;
}

// Each command over the lying file peaks near its run over the honest twin (a few MB for the one
// frame's images; the claimed frames came to 2 GB), and writes nothing for it.
TEST(ClaimedFrames, CommandsCostWhatTheFileHolds)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_EQ(RunPythonCheck(Script(), {"make", temp / "x"}), "");
    const char* commands[][2] = {{"-I", "png"}, {"-E", nullptr}, {"-s", nullptr},
                                 {"-u", nullptr}, {"-x", nullptr}, {"-z", nullptr}};
    std::vector<std::string> same{"same"};
    for (const char* name : {"jpeg.dcm", "rle.dcm", "jpegls.dcm", "j2k.dcm"}) {
        const bool jpegOrRle = std::string(name) == "jpeg.dcm" || std::string(name) == "rle.dcm";
        for (const auto& command : commands) {
            // "-E", "-x" and "-z" decode as "-I png" does: the JPEG-LS and JPEG 2000 files go the three roads
            // (images, coded streams carried, stored frames) only.
            const std::string first = command[0];
            if (!jpegOrRle && first != "-I" && first != "-s" && first != "-u") continue;
            const std::string what = std::string(command[0]) + " " + name;
            PeakRun runs[2];
            int k = 0;
            for (const char* kind : {"honest", "lie"}) {
                const fs::path input = Alone(fs::path(temp / "run") / kind, fs::path(temp / "x") / kind / name);
                std::vector<std::string> args{command[0]};
                if (command[1]) args.push_back(command[1]);
                runs[k++] = RunOn(input, args);
                ExpectCleanRun(runs[k - 1], what + " " + kind);
            }
            // The honest twin is read whole under the same limit.
            const fs::path honest = fs::path(temp / "run") / "honest" / name;
            if (std::string(command[0]) == "-I") {
                EXPECT_NE(Written(honest), "") << what << "\n" << runs[0].text;
            }
            if (std::string(command[0]) == "-u") {
                // Judged together at the end: pydicom reads the same pixels from both.
                const std::string written = Written(honest);
                EXPECT_NE(written, "") << what << "\n" << runs[0].text;
                const fs::path kept = fs::path(temp / "decompressed") / name;
                fs::create_directories(kept.parent_path());
                if (!written.empty() && fs::copy_file(written, kept))
                    same.insert(same.end(), {(fs::path(temp / "x") / "honest" / name).string(), kept.string()});
            }
            const fs::path lie = fs::path(temp / "run") / "lie";
            EXPECT_EQ(Listing(lie), std::string(name) + " ") << what;
            EXPECT_EQ(pyfixture::ReadBytes((lie / name).string()),
                      pyfixture::ReadBytes((fs::path(temp / "x") / "lie" / name).string()))
                << what;
            EXPECT_GT(runs[0].peakKilobytes, 0) << what;
            EXPECT_LT(runs[1].peakKilobytes, runs[0].peakKilobytes + 32 * 1024)
                << what << ": " << runs[1].peakKilobytes << " kB against " << runs[0].peakKilobytes << " kB";
        }
    }
    EXPECT_EQ(same.size(), 9u);
    EXPECT_EQ(RunPythonCheck(Script(), same), "");
}

// Pixel modules that claim more than the coded streams carry (empty fragments counted as frames,
// Samples per Pixel 65535, Bits Allocated 32767, Rows 65535, RLE segments too short for the frame)
// once sized buffers of hundreds of megabytes to gigabytes before the file was refused; Columns 65535
// and 8 bits allocated for a 12-bit JPEG-LS stream would be read as pictures of the module's size
// ("converted successfully") were the stream's width or precision not compared. Each is
// refused now before anything is allocated: the run ends cleanly under the address-space limit,
// names the file, writes nothing and peaks near a run over an honest file of the same coding; the
// honest CT in each coding is still read whole under the same limit.
TEST(ClaimedFrames, StreamsThatDoNotCarryTheModuleAreRefusedFirst)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_EQ(RunPythonCheck(Script(), {"hostile", temp / "h"}), "");
    const fs::path hostile = temp / "h";
    const std::vector<std::string> png{"-I", "png"}, decompress{"-u"}, split{"-s"};
    long reference[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const fs::path input = Alone(temp / "ref", hostile / "honest_ct" / "jpeg.dcm");
        const PeakRun run = RunOn(input, k == 0 ? decompress : png);
        ExpectCleanRun(run, "reference");
        reference[k] = run.peakKilobytes;
        EXPECT_GT(reference[k], 0);
    }
    // "-s" carries coded frames as they are when every frame has its stream, so it reads the pixels
    // only of the files with empty fragments.
    struct Case {
        const char* name;
        bool split;
    };
    const Case cases[] = {{"jpeg_empty.dcm", true},     {"rle_empty.dcm", true},       {"rle_segments.dcm", false},
                          {"samples_jpeg.dcm", false},  {"samples_jpegls.dcm", false}, {"samples_j2k.dcm", false},
                          {"samples_rle.dcm", false},   {"bits.dcm", false},           {"rows.dcm", false},
                          {"rows_jpegls.dcm", false},   {"rows_j2k.dcm", false},       {"cols.dcm", false},
                          {"cols_jpegls.dcm", false},   {"cols_j2k.dcm", false},       {"precision_jpegls.dcm", false}};
    const std::set<std::string> viaImages{"jpeg_empty.dcm", "rle_empty.dcm", "rle_segments.dcm", "rows.dcm", "cols.dcm"};
    for (const Case& c : cases) {
        std::vector<std::vector<std::string>> commands{decompress};
        if (viaImages.count(c.name)) commands.push_back(png);
        if (c.split) commands.push_back(split);
        for (const auto& command : commands)
            ExpectRefused(temp / "run", hostile / c.name, command, reference[command == png ? 1 : 0] + 64 * 1024);
    }
    std::vector<std::string> same{"same"};
    for (const std::string& pair : Decompressed(temp / "honest", {hostile / "honest_ct" / "jpeg.dcm",
                                                                  hostile / "honest_ct" / "jpegls.dcm",
                                                                  hostile / "honest_ct" / "j2k.dcm",
                                                                  hostile / "honest_ct" / "rle.dcm"}))
        same.push_back(pair);
    EXPECT_EQ(same.size(), 9u);
    EXPECT_EQ(RunPythonCheck(Script(), same), "");
}

// Frame headers claiming a size their streams are far too short to code: a 16 x 16 frame's stream, coded
// by dcmcjpeg (baseline, progressive, lossless) or dcmcjpls, under a header and pixel module of
// 16 000 x 16 000; the baseline one labelled arithmetic-coded, which no decoder here reads; ten such frames
// of 8 000 x 8 000. Each once sized buffers of 250 to 750 MB before the file failed; each is refused now
// before anything is sized, under the address-space limit. Honest frames that code to within a few per
// cent of the least their size needs (an all-zero grey and a constant RGB 2048 x 2048 frame in every
// process, subsampling and interleave dcmtk and GDCM offer: lossless JPEG at one bit a sample, spectral
// selection near one bit a block, JPEG-LS near one bit a line) decode as before: to the pixels dcmtk
// decodes from them.
TEST(ClaimedFrames, StreamsShorterThanTheirFrameNeedsAreRefusedFirst)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_EQ(RunPythonCheck(Script(), {"sizes", temp / "sizes", "16000", "10", "8000"}), "");
    ASSERT_EQ(RunPythonCheck(Script(), {"floors", temp / "floors"}), "");
    std::vector<fs::path> honest;
    for (const auto& entry : fs::directory_iterator(temp / "floors")) honest.push_back(entry.path());
    ASSERT_EQ(honest.size(), 20u);
    long peak = 0;
    std::vector<std::string> judged{"decoded"};
    for (const std::string& pair : Decompressed(temp / "honest", honest, &peak)) judged.push_back(pair);
    EXPECT_EQ(judged.size(), 1 + 2 * honest.size());
    EXPECT_EQ(RunPythonCheck(Script(), judged), "");
    ASSERT_GT(peak, 0);

    const std::vector<std::string> png{"-I", "png"}, decompress{"-u"};
    for (const char* name : {"baseline.dcm", "progressive.dcm", "lossless.dcm", "jpegls.dcm", "arithmetic.dcm",
                             "frames.dcm"})
        for (const auto& command : {decompress, png})
            ExpectRefused(temp / "run", fs::path(temp / "sizes") / name, command, peak + 64 * 1024);
}

// A 17 KB JPEG 2000 file whose size marker and pixel module claim a 26754 x 26754 RGB frame (2 GB) that
// its coded bytes do not hold, and the same stream claiming 8000 x 8000: "-u" refused each at the cost of
// the failed decode (some 200 MB and 30 MB), while the picture paths sized a zero frame and its images
// from the header first (6 GB and 600 MB). A JPEG 2000 header gives no floor on its stream's length, so
// each frame is sized only once it has decoded: every path that decodes refuses the file as "-u" does,
// naming it and writing nothing, at no more than twice what "-u" took ("-j" over two instances against
// "-u" over the same two), and never above a fixed ceiling of about half as much again as the failed
// decode takes ("-u" included, so that a cost every path shares cannot pass unseen). The honest frame
// the stream was made from is still exported.
TEST(ClaimedFrames, Jpeg2000HeadersSizeNothingBeforeTheDecode)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path made = temp / "j2k";
    ASSERT_EQ(RunPythonCheck(Script(), {"j2k_sizes", made.string(), "26754", "8000"}), "");
    const fs::path honest = Alone(temp / "honest", made / "j2k_honest.dcm");
    ExpectCleanRun(RunOn(honest, {"-I", "png"}), "-I png j2k_honest.dcm");
    EXPECT_NE(Written(honest), "") << Listing(temp / "honest");

    const std::vector<std::vector<std::string>> paths{{"-I", "png"}, {"-i", "jpeg"}, {"-z"}, {"-x"}, {"-e"}, {"-E"}};
    // The failed decode takes some 220 MB and 30 MB (660 MB and 125 MB under AddressSanitizer).
    const std::pair<const char*, long> ceilings[] = {{"26754", (kAddressLimitWorks ? 320L : 1024L) * 1024},
                                                     {"8000", (kAddressLimitWorks ? 64L : 200L) * 1024}};
    for (const auto& [side, ceiling] : ceilings) {
        // Under AddressSanitizer a run over the larger file takes half a minute (the library reserves its
        // 8.6 GB tile before reading a packet, and the sanitizer poisons the tile's shadow): there it takes
        // one picture path, and the smaller file every path.
        const bool everyPath = kAddressLimitWorks || std::string(side) == "8000";
        const fs::path source = made / (std::string("j2k_") + side + ".dcm");
        const long decompress = ExpectRefused(temp / "run", source, {"-u"}, ceiling);
        ASSERT_GT(decompress, 0) << side;
        for (const auto& command : paths)
            if (everyPath || command == paths[0])
                ExpectRefused(temp / "run", source, command, std::min(2 * decompress, ceiling));
        if (!everyPath) continue;

        const fs::path series = made / (std::string("series_") + side);
        long pair[2] = {0, 0};
        int k = 0;
        for (const char* command : {"-u", "-j"}) {
            const fs::path folder = temp / "pair";
            fs::remove_all(folder);
            fs::copy(series, folder);
            const PeakRun run = RunKestrovaPeak(folder.string(), {command, "-f", folder.string()}, kAddressLimitKilobytes);
            const std::string what = std::string(command) + " series_" + side;
            ExpectCleanRun(run, what);
            EXPECT_NE(run.text.find("kestrova: "), std::string::npos) << what << "\n" << run.text;
            std::set<std::string> names;
            for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
            EXPECT_EQ(names, (std::set<std::string>{"f1.dcm", "f2.dcm"})) << what;
            for (const std::string& name : names)
                EXPECT_NE(run.text.find((folder / name).string()), std::string::npos) << what << "\n" << run.text;
            pair[k++] = run.peakKilobytes;
        }
        EXPECT_LT(pair[1], 2 * pair[0]) << side << ": -j " << pair[1] << " kB, -u " << pair[0] << " kB";
    }
}

// A 3 KB JPEG 2000 file (pydicom's JPEG2000.dcm) whose size marker claims 60000 x 60000 in tiles of
// 256 x 1024 over a frame of 1024 x 256 was refused only after the library had laid out its 13 900 tiles:
// 143 MB and most of a second of processor time each, one on every core in the side-by-side exports. The
// size marker, read from the bare code stream or from the JP2 file around it, refuses such a file before
// the library sees it: four of each in one folder are named for the size their frames code and left, by
// every command, in a run that peaks under 64 MB and takes under two seconds of processor time.
TEST(ClaimedFrames, FarLargerCodedImagesAreRefusedBeforeTheLibrarySeesThem)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path made = temp / "reach";
    ASSERT_EQ(RunPythonCheck(Script(), {"reach", made.string()}), "");
    const fs::path folder = temp / "run";
    std::vector<std::string> names;
    for (int copy = 0; copy < 4; ++copy)
        for (const char* name : {"j2k_60000", "j2k_60000_jp2"})
            names.push_back(std::string(name) + "_" + std::to_string(copy) + ".dcm");
    const std::vector<std::vector<std::string>> commands{{"-u"}, {"-I", "png"}, {"-E"}, {"-z"}, {"-x"}};
    for (const auto& command : commands) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string& name : names)
            fs::copy_file(made / (name.substr(0, name.rfind('_')) + ".dcm"), folder / name);
        std::vector<std::string> args = command;
        args.insert(args.end(), {"-f", folder.string()});
        const PeakRun run = RunKestrovaPeak(folder.string(), args, kAddressLimitKilobytes);
        const std::string what = command[0];
        ExpectCleanRun(run, what);
        for (const std::string& name : names)
            EXPECT_NE(run.text.find("kestrova: the header of " + (folder / name).string() +
                                    " does not describe its pixel data: its JPEG 2000 frames code 60000 x 60000 "
                                    "pixels (columns x rows), not 256 x 1024"),
                      std::string::npos)
                << what << " " << name << "\n" << run.text;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), long(names.size())) << what;
        // AddressSanitizer's own shadow and quarantine take some 70 MB of any run.
        EXPECT_LT(run.peakKilobytes, (kAddressLimitWorks ? 64 : 160) * 1024) << what;
        EXPECT_LT(run.cpuSeconds, 2.0) << what;
    }
}

// A video is one stream of every frame it claims, which no decoder here reads: no frame of it gets a slot.
// A file of ten frames' stream that claims three million once cost 24 MB more than the same file claiming
// ten (a slot per claimed frame) in every command that decodes; each command names both and writes nothing,
// and the one that claims millions peaks within a few MB of the other (resident memory, which a busy
// machine does not raise).
TEST(ClaimedFrames, AVideoCostsWhatItsFileDoesHoweverManyFramesItClaims)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/header_agreement.py";
    for (const char* frames : {"10", "3000000"})
        ASSERT_EQ(RunPythonCheck(script, {"make-claimed-video", temp / frames, frames}), "");
    const std::vector<std::vector<std::string>> commands{{"-u"}, {"-I", "png"}, {"-E"}, {"-x"}, {"-z"}};
    for (const auto& command : commands) {
        const long few = ExpectRefused(temp / "run", fs::path(temp / "10") / "video.dcm", command, 1L << 30);
        ExpectRefused(temp / "run", fs::path(temp / "3000000") / "video.dcm", command, few + 8 * 1024);
    }
}

// A file claiming 999 999 999 frames once made a view per claimed frame and ended the run. Under a
// 4 GB address-space limit the series beside it is still merged, and the file is named.
TEST(ClaimedFrames, MergeGoesPastABillionClaimedFrames)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    ASSERT_EQ(RunPythonCheck(Script(), {"make", temp.Path()}), "");
    const PeakRun run = RunKestrovaPeak(temp.Path(), {"-j", "-f", temp / "merge"}, 4L * 1024 * 1024);
    ExpectCleanRun(run, "-j");
    EXPECT_NE(run.text.find("kestrova: " + temp / "merge/a/f1.dcm"), std::string::npos) << run.text;
    EXPECT_EQ(RunPythonCheck(Script(), {"merged", temp / "merge"}), "b/f1 (2 Frames).dcm 2\n");
}

}  // namespace
