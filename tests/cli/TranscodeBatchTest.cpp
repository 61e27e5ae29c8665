// The seven transcoding commands run by the program on copies of pydicom's samples: the lines (exact
// bytes, in walk order), the files written and left alone, and, judged by pydicom with GDCM and by
// dcmtk, the transfer syntax and pixels of every output.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

// A Part 10 file without its preamble and file meta group: a bare (NEMA2) data set.
std::string WithoutPart10Header(const std::string& file)
{
    // (0002,0000) UL right after "DICM" holds the length of the rest of the meta group.
    const std::size_t start = 132 + 12;
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | static_cast<uint8_t>(file[140 + i]);
    return file.substr(start + length);
}

// The samples of every run, in the walker's order (byte order of names, "sub" in its place).
const std::vector<std::string> kNames = {"DICOMDIR", "bad.dcm",  "ct.dcm",    "j2k.dcm",        "jls.dcm",
                                         "jpl.dcm",  "mrbe.dcm", "mrimpl.dcm", "nema",          "notes.txt",
                                         "rle2.dcm", "sub/rtdose.dcm", "ybr.jpg.dcm"};

void MakeSamples(const fs::path& folder)
{
    fs::create_directories(folder / "sub");
    const std::map<std::string, std::string> copies = {
        {"DICOMDIR", "dicomdirtests/DICOMDIR"},    {"ct.dcm", "CT_small.dcm"},
        {"j2k.dcm", "MR_small_jp2klossless.dcm"},  {"jls.dcm", "MR_small_jpeg_ls_lossless.dcm"},
        {"jpl.dcm", "SC_rgb_jpeg_gdcm.dcm"},       {"mrbe.dcm", "MR_small_bigendian.dcm"},
        {"mrimpl.dcm", "MR_small_implicit.dcm"},   {"rle2.dcm", "SC_rgb_rle_2frame.dcm"},
        {"sub/rtdose.dcm", "rtdose.dcm"},          {"ybr.jpg.dcm", "SC_rgb_jpeg_dcmtk.dcm"},
    };
    for (const auto& [name, source] : copies)
        fs::copy_file(kPydicomTestFiles / source, folder / name);
    WriteBytes(folder / "nema", WithoutPart10Header(ReadBytes(kPydicomTestFiles / "MR_small_implicit.dcm")));
    WriteBytes(folder / "notes.txt", "not a DICOM file\r\n");
    WriteBytes(folder / "bad.dcm", UndecodableFile());
}

std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

std::set<std::string> FilesUnder(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
constexpr const char* kJpegLossless = "1.2.840.10008.1.2.4.70";
constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";
constexpr const char* kNema2 = "nema2";

struct Written {
    const char* name;
    const char* syntax;
    const char* compare;  // exact, near (lossy source), dcmdjpeg
};

struct SwitchCase {
    char letter;
    const char* suffix;
    const char* word;
    std::vector<Written> written;  // in walk order; every other sample is passed over
};

const std::vector<SwitchCase> kCases = {
    {'z', "_jp", "compressed",
     {{"ct.dcm", kJpegLossless, "exact"},  // more than 12 bits stored: coded without loss
      {"j2k.dcm", kJpegLossless, "exact"},
      {"jls.dcm", kJpegLossless, "exact"},
      {"jpl.dcm", kJpegBaseline, "dcmdjpeg"},
      {"mrbe.dcm", kJpegLossless, "exact"},
      {"mrimpl.dcm", kJpegLossless, "exact"},
      {"nema", kJpegLossless, "exact"},
      {"rle2.dcm", kJpegBaseline, "dcmdjpeg"}}},
    {'x', "_jpl", "compressed",
     {{"ct.dcm", kJpegLossless, "exact"},
      {"j2k.dcm", kJpegLossless, "exact"},
      {"jls.dcm", kJpegLossless, "exact"},
      {"mrbe.dcm", kJpegLossless, "exact"},
      {"mrimpl.dcm", kJpegLossless, "exact"},
      {"nema", kJpegLossless, "exact"},
      {"rle2.dcm", kJpegLossless, "exact"},
      {"ybr.jpg.dcm", kJpegLossless, "near"}}},
    {'u', "_uc", "uncompressed",
     {{"j2k.dcm", kExplicitLittle, "exact"},
      {"jls.dcm", kExplicitLittle, "exact"},
      {"jpl.dcm", kExplicitLittle, "exact"},
      {"rle2.dcm", kExplicitLittle, "exact"},
      {"ybr.jpg.dcm", kExplicitLittle, "near"}}},
    {'b', "_be", "big endian",
     {{"ct.dcm", kExplicitBig, "exact"},
      {"j2k.dcm", kExplicitBig, "exact"},
      {"jls.dcm", kExplicitBig, "exact"},
      {"jpl.dcm", kExplicitBig, "exact"},
      {"mrimpl.dcm", kExplicitBig, "exact"},
      {"nema", kExplicitBig, "exact"},
      {"rle2.dcm", kExplicitBig, "exact"},
      {"sub/rtdose.dcm", kExplicitBig, "exact"},
      {"ybr.jpg.dcm", kExplicitBig, "near"}}},
    {'l', "_le", "little endian", {{"mrbe.dcm", kExplicitLittle, "exact"}}},
    {'n', "_n2", "NEMA 2",
     {{"bad.dcm", kNema2, "none"},  // native little endian: rewritten without being decoded
      {"ct.dcm", kNema2, "exact"},
      {"j2k.dcm", kNema2, "exact"},
      {"jls.dcm", kNema2, "exact"},
      {"jpl.dcm", kNema2, "exact"},
      {"mrbe.dcm", kNema2, "exact"},
      {"mrimpl.dcm", kNema2, "exact"},
      {"nema", kNema2, "exact"},
      {"rle2.dcm", kNema2, "exact"},
      {"sub/rtdose.dcm", kNema2, "exact"},
      {"ybr.jpg.dcm", kNema2, "near"}}},
    {'p', "_p10", "DICOM 3 Part 10", {{"nema", kImplicitLittle, "exact"}}},
};

std::string Suffixed(const std::string& name, const std::string& suffix)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (dot == std::string::npos || dot <= nameStart)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

class TranscodeBatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrova-transcode-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = fs::canonical(pattern);
        MakeSamples(root_ / "reference");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(TranscodeBatch, EverySwitchInBothCasesWritesWhatTheSecondReaderAccepts)
{
    std::ofstream manifest(root_ / "manifest.txt");
    const fs::path reference = root_ / "reference";
    for (const SwitchCase& c : kCases) {
        for (const bool replace : {false, true}) {
            const std::string switchText = std::string("-") + static_cast<char>(replace ? std::toupper(c.letter) : c.letter);
            SCOPED_TRACE(switchText);
            const fs::path folder = root_ / (std::string(1, c.letter) + (replace ? "-upper" : "-lower"));
            fs::copy(reference, folder, fs::copy_options::recursive);

            const ProgramResult result = RunKestrova({switchText, "-f", folder.string()}, root_.string());
            EXPECT_EQ(result.exitCode, 0);
            // 32-bit samples have no JPEG coding: that file is not written, and standard error says so.
            const bool jpeg = c.letter == 'z' || c.letter == 'x';
            EXPECT_EQ(result.err.find((folder / "sub/rtdose.dcm").string()) != std::string::npos, jpeg) << result.err;

            std::string expectedLines;
            std::set<std::string> expectedFiles(kNames.begin(), kNames.end());
            for (const Written& w : c.written) {
                expectedLines += "The file " + (folder / w.name).string() + (replace ? " converted to " : " copied to ") +
                                 c.word + " file successfully.\r\n";
                const std::string output = replace ? w.name : Suffixed(w.name, c.suffix);
                expectedFiles.insert(output);
                manifest << (folder / output).string() << '\t' << (reference / w.name).string() << '\t' << w.syntax
                         << '\t' << w.compare << '\n';
            }
            bool finished = false;
            EXPECT_EQ(WithoutFinishedLine(result.out, finished), expectedLines);
            EXPECT_TRUE(finished) << result.out;
            EXPECT_EQ(FilesUnder(folder), expectedFiles);

            // Whatever got no line is exactly as it was.
            for (const std::string& name : kNames) {
                bool written = false;
                for (const Written& w : c.written)
                    written = written || name == w.name;
                if (!written) {
                    EXPECT_EQ(ReadBytes(folder / name), ReadBytes(reference / name)) << name;
                }
            }
        }
    }
    manifest.close();
    EXPECT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/transcode_check.py", {(root_ / "manifest.txt").string()}),
              "");
}

TEST_F(TranscodeBatch, AnOutputThatCannotBeWrittenGetsNoLineAndTheRunGoesOn)
{
    const fs::path folder = root_ / "reference";
    // A folder where the copy of ct.dcm would go: the save fails whoever runs the test.
    fs::create_directory(folder / "ct_be.dcm");
    const ProgramResult lower = RunKestrova({"-b", "-F", folder.string()}, root_.string());
    bool finished = false;
    const std::string lines = WithoutFinishedLine(lower.out, finished);
    EXPECT_EQ(lines.find("ct.dcm"), std::string::npos) << lines;
    EXPECT_NE(lines.find("The file " + (folder / "j2k.dcm").string() + " copied to big endian file successfully.\r\n"),
              std::string::npos)
        << lines;
    EXPECT_TRUE(fs::is_directory(folder / "ct_be.dcm"));
    EXPECT_TRUE(fs::is_empty(folder / "ct_be.dcm"));
    // Standard error names the file that is kept, so the user can tell it from a file passed over.
    EXPECT_NE(lower.err.find((folder / "ct_be.dcm").string() + " is kept (a folder); nothing was written for " +
                             (folder / "ct.dcm").string()),
              std::string::npos)
        << lower.err;

    // A file-size limit with the signal at its default: each write fails with the file named, the run
    // goes on to its end and no temporary file is left.
    const ProgramResult limited = RunProgram("/bin/sh", {"-c", "ulimit -f 2; exec \"$0\" \"$@\"", KestrovaPath(), "-u",
                                                         "-F", folder.string()},
                                             root_.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(limited.exitCode, 0) << limited.err;
    EXPECT_NE(limited.out.find("Finished in "), std::string::npos) << limited.out;
    EXPECT_EQ(limited.out.find("jls.dcm"), std::string::npos) << limited.out;
    EXPECT_NE(limited.err.find("could not save " + (folder / "jls.dcm").string() + " to " +
                               (folder / "jls_uc.dcm").string() + ": File too large"),
              std::string::npos)
        << limited.err;
    EXPECT_EQ(limited.err.find("ct.dcm"), std::string::npos) << limited.err;  // already native: passed over
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        EXPECT_EQ(entry.path().string().find("_uc"), std::string::npos) << entry.path();
    }
}

TEST_F(TranscodeBatch, AFileWithoutPixelDataIsNotReportedUndecodable)
{
    // The image attributes are there, the pixel data is not: there is nothing to decode.
    const fs::path folder = root_ / "nopixels";
    fs::create_directory(folder);
    const std::string bytes = WithoutPixelData(ReadBytes(kPydicomTestFiles / "MR_small.dcm"));
    ASSERT_FALSE(bytes.empty());
    WriteBytes(folder / "mr.dcm", bytes);
    for (const char* command : {"-x", "-z", "-u", "-b", "-l", "-n"}) {
        const ProgramResult result = RunKestrova({command, "-F", folder.string()}, root_.string());
        EXPECT_EQ(result.err, "") << command;
    }
    const ProgramResult big = RunKestrova({"-B", "-F", folder.string()}, root_.string());
    EXPECT_NE(big.out.find("converted to big endian file successfully"), std::string::npos) << big.out;
    EXPECT_EQ(RunPythonCheck("-c", {"import pydicom, sys; d = pydicom.dcmread(sys.argv[1]); "
                                    "print(d.file_meta.TransferSyntaxUID, d.Rows, 'PixelData' in d)",
                                    (folder / "mr.dcm").string()}),
              "1.2.840.10008.1.2.2 64 False\n");
}

TEST_F(TranscodeBatch, ADicomdirNamedAsTheTargetKeepsItsRecordOffsets)
{
    // Named as the target, a DICOMDIR is converted like any file; its offsets follow the new layout, and
    // a new meta group keeps the directory's SOP class and instance.
    std::ofstream manifest(root_ / "manifest.txt");
    for (const std::string source : {"DICOMDIR-implicit", "DICOMDIR"}) {
        const fs::path folder = root_ / (source + "-copy");
        fs::create_directory(folder);
        fs::copy_file(kPydicomTestFiles / "dicomdirtests" / source, folder / "DICOMDIR");
        const ProgramResult result = RunKestrova({"-x", "-b", "-n", "-F", "DICOMDIR"}, folder.string());
        EXPECT_EQ(CountOf(result.out, "The file DICOMDIR "), 3u) << result.out;
        const std::string reference = (folder / "DICOMDIR").string();
        manifest << (folder / "DICOMDIR_jpl").string() << '\t' << reference << '\t' << kJpegLossless << "\trecords\n"
                 << (folder / "DICOMDIR_be").string() << '\t' << reference << '\t' << kExplicitBig << "\trecords\n"
                 << (folder / "DICOMDIR_n2").string() << '\t' << reference << '\t' << kNema2 << "\trecords\n";
    }
    manifest.close();
    EXPECT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/transcode_check.py", {(root_ / "manifest.txt").string()}),
              "");
}

// A frame that does not decode would be written back as a black frame: such a file is not converted,
// the input stays as it was, and only standard error names it. Whole files around it still convert.
TEST_F(TranscodeBatch, AFileWithADamagedFragmentIsLeftAloneWithoutALine)
{
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"j2k", "MR_small_jp2klossless.dcm"},
        {"jls", "MR_small_jpeg_ls_lossless.dcm"},
        {"jpl", "SC_rgb_jpeg_gdcm.dcm"},
        {"rle", "SC_rgb_rle_2frame.dcm"},  // its first frame: a second one comes after it
    };
    const std::vector<std::pair<std::string, FragmentDamage>> damages = {
        {"cut", FragmentDamage::Truncate}, {"dropped", FragmentDamage::Drop}, {"garbled", FragmentDamage::Garble}};
    const fs::path reference = root_ / "damaged";
    fs::create_directory(reference);
    std::vector<std::string> damaged;
    for (const auto& [name, source] : sources) {
        const std::string bytes = ReadBytes(kPydicomTestFiles / source);
        WriteBytes(reference / (name + ".dcm"), bytes);
        for (const auto& [word, damage] : damages) {
            const std::string copy = WithDamagedFragment(bytes, 0, damage);
            ASSERT_FALSE(copy.empty()) << source;
            WriteBytes(reference / (name + "_" + word + ".dcm"), copy);
            damaged.push_back(name + "_" + word + ".dcm");
        }
    }

    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"-U", {"j2k.dcm", "jls.dcm", "jpl.dcm", "rle.dcm"}},
        {"-X", {"j2k.dcm", "jls.dcm", "rle.dcm"}},  // jpl.dcm is JPEG lossless already
    };
    for (const auto& [switchText, converted] : runs) {
        SCOPED_TRACE(switchText);
        const fs::path folder = root_ / switchText.substr(1);
        fs::copy(reference, folder);
        const ProgramResult result = RunKestrova({switchText, "-F", folder.string()}, root_.string());
        EXPECT_EQ(result.exitCode, 0);
        std::string expectedLines;
        for (const std::string& name : converted) {
            const std::string word = switchText == "-U" ? "uncompressed" : "compressed";
            expectedLines += "The file " + (folder / name).string() + " converted to " + word + " file successfully.\r\n";
            EXPECT_TRUE(ReadBytes(folder / name) != ReadBytes(reference / name)) << name;
        }
        bool finished = false;
        EXPECT_EQ(WithoutFinishedLine(result.out, finished), expectedLines);
        for (const std::string& name : damaged) {
            EXPECT_TRUE(ReadBytes(folder / name) == ReadBytes(reference / name)) << name;
            // A file already in the target form is passed over before any frame is decoded.
            const bool decoded = switchText == "-U" || name.rfind("jpl", 0) != 0;
            // The two-frame file whose first fragment is gone is named for the frame its header claims, and a
            // frame whose own header is zeroed for that header, as every command names it.
            const std::string coding = name.rfind("j2k", 0) == 0   ? "JPEG 2000"
                                       : name.rfind("jls", 0) == 0 ? "JPEG-LS"
                                                                   : "JPEG";
            std::string why = " could not be decoded";
            if (name == "rle_dropped.dcm")
                why = " does not describe its pixel data: it claims 2 frames but holds 1";
            else if (name == "rle_garbled.dcm")
                why = " does not describe its pixel data: its RLE frame 1 gives a segment count of 0";
            else if (name.find("_garbled") != std::string::npos)
                why = " does not describe its pixel data: its " + coding + " frames hold no frame header that can be read";
            EXPECT_EQ(result.err.find((folder / name).string() + why) != std::string::npos, decoded)
                << name << '\n' << result.err;
        }
        EXPECT_EQ(FilesUnder(folder), FilesUnder(reference));
    }
}

// Run as an ordinary user (the superuser writes anywhere): nothing is written, and each file is named.
TEST_F(TranscodeBatch, AReadOnlyFolderKeepsItsFiles)
{
    const fs::path folder = root_ / "reference";
    bool finished = false;
    const fs::path locked = root_ / "locked";
    fs::create_directory(locked);
    fs::copy_file(folder / "ct.dcm", locked / "ct.dcm");
    const std::string before = ReadBytes(locked / "ct.dcm");
    const bool root = geteuid() == 0;
    if (root) {
        fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
        ASSERT_EQ(chown(locked.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown((locked / "ct.dcm").c_str(), 65534, 65534), 0);
    }
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const auto run = [&](const char* letter) {
        if (!root)
            return RunKestrova({letter, "-F", locked.string()}, root_.string());
        return RunProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", KestrovaPath(),
                                               letter, "-F", locked.string()},
                          root_.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
    };
    const ProgramResult upper = run("-X");
    const ProgramResult copy = run("-x");
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(WithoutFinishedLine(upper.out, finished), "");
    EXPECT_EQ(WithoutFinishedLine(copy.out, finished), "");
    const std::string input = (locked / "ct.dcm").string();
    EXPECT_EQ(upper.err, "kestrova: could not save " + input + ": Permission denied\n");
    EXPECT_EQ(copy.err, "kestrova: could not save " + input + " to " + (locked / "ct_jpl.dcm").string() +
                            ": Permission denied\n");
    EXPECT_EQ(ReadBytes(locked / "ct.dcm"), before);
    EXPECT_EQ(FilesUnder(locked), std::set<std::string>{"ct.dcm"});
}

// Files made for one behaviour each (make_transcode_fixtures.py names them), run through one switch
// per run on a fresh copy: the outputs named are written and judged, the inputs named as refused
// keep their bytes, get no output and are named on standard error; the others are not named there.
struct Judged {
    const char* name;
    const char* syntax;
    const char* compare;
    const char* methods = nullptr;  // (0028,2114) of a lossy output
};

struct FixtureRun {
    const char* switchText;
    std::vector<Judged> written;
    std::vector<const char*> refused;
};

const char* SuffixOf(char letter)
{
    switch (letter) {
    case 'z': return "_jp";
    case 'x': return "_jpl";
    case 'u': return "_uc";
    case 'b': return "_be";
    case 'l': return "_le";
    case 'n': return "_n2";
    default: return "_p10";
    }
}

class TranscodeFixtures : public TranscodeBatch {
protected:
    void SetUp() override
    {
        TranscodeBatch::SetUp();
        fixtures_ = root_ / "fixtures";
        fs::create_directory(fixtures_);
        ASSERT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/make_transcode_fixtures.py", {fixtures_.string()}), "");
    }

    void RunAndJudge(const std::vector<FixtureRun>& runs)
    {
        std::ofstream manifest(root_ / "manifest.txt");
        for (const FixtureRun& run : runs) {
            SCOPED_TRACE(run.switchText);
            const fs::path folder = root_ / (std::string("run") + run.switchText);
            fs::copy(fixtures_, folder);
            const ProgramResult result = RunKestrova({run.switchText, "-f", folder.string()}, root_.string());
            EXPECT_EQ(result.exitCode, 0);
            const char* suffix = SuffixOf(run.switchText[1]);
            for (const Judged& j : run.written) {
                const fs::path output = folder / Suffixed(j.name, suffix);
                EXPECT_TRUE(fs::exists(output)) << output << '\n' << result.err;
                EXPECT_EQ(result.err.find((folder / j.name).string() + " could not"), std::string::npos) << result.err;
                manifest << output.string() << '\t' << (fixtures_ / j.name).string() << '\t' << j.syntax << '\t'
                         << j.compare;
                if (j.methods)
                    manifest << '\t' << j.methods;
                manifest << '\n';
            }
            for (const char* name : run.refused) {
                EXPECT_FALSE(fs::exists(folder / Suffixed(name, suffix))) << name;
                EXPECT_EQ(ReadBytes(folder / name), ReadBytes(fixtures_ / name)) << name;
                EXPECT_NE(result.err.find((folder / name).string() + " could not be encoded"), std::string::npos)
                    << name << '\n' << result.err;
            }
        }
        manifest.close();
        EXPECT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/transcode_check.py", {(root_ / "manifest.txt").string()}),
                  "");
    }

    fs::path fixtures_;
};

// 16- and 32-bit RGB, RLE, JPEG lossless, JPEG-LS, JPEG 2000 and native (interleaved and planar, little
// and big endian), and 1-bit grey whose frames are not byte-aligned: every lossless road gives the
// stored samples back. JPEG lossless codes 16-bit colour with three 16-bit components; 32-bit colour
// has no JPEG coding and is refused. Lossy JPEG takes the top 8 stored bits of deep colour.
TEST_F(TranscodeFixtures, DeepColourAndOneBitSamplesComeThroughEveryLosslessRoadExactly)
{
    RunAndJudge({
        {"-u",
         {{"j2k16.dcm", kExplicitLittle, "exact"},
          {"jls16.dcm", kExplicitLittle, "exact"},
          {"jpl16.dcm", kExplicitLittle, "exact"},
          {"rle16.dcm", kExplicitLittle, "exact"},
          {"rle16_2f.dcm", kExplicitLittle, "exact"},
          {"rle32.dcm", kExplicitLittle, "exact"}},
         {}},
        {"-x",
         {{"j2k16.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"jls16.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"nat16.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"nat16be.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"nat16p.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"rle16.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"rle16_2f.dcm", kJpegLossless, "dcmdjpeg-exact"}},
         {"nat32_2f.dcm", "rle32.dcm"}},
        {"-b",
         {{"bit1.dcm", kExplicitBig, "exact"},
          {"nat16.dcm", kExplicitBig, "exact"},
          {"nat16p.dcm", kExplicitBig, "exact"},
          {"nat32_2f.dcm", kExplicitBig, "exact"},
          {"rle16_2f.dcm", kExplicitBig, "exact"},
          {"rle32.dcm", kExplicitBig, "exact"}},
         {}},
        {"-l", {{"bit1be.dcm", kExplicitLittle, "exact"}, {"nat16be.dcm", kExplicitLittle, "exact"}}, {}},
        {"-n",
         {{"bit1be.dcm", kNema2, "exact"}, {"nat16be.dcm", kNema2, "exact"}, {"rle16.dcm", kNema2, "exact"}},
         {}},
        // A lossy coding asked for: the top 8 stored bits of each sample, in colour.
        {"-z",
         {{"nat16.dcm", kJpegBaseline, "dcmdjpeg8", "ISO_10918_1"},
          {"nat16p.dcm", kJpegBaseline, "dcmdjpeg8", "ISO_10918_1"},
          {"nat32_2f.dcm", kJpegBaseline, "dcmdjpeg8", "ISO_10918_1"},
          {"rle16_2f.dcm", kJpegBaseline, "dcmdjpeg8", "ISO_10918_1"},
          {"rle32.dcm", kJpegBaseline, "dcmdjpeg8", "ISO_10918_1"}},
         {}},
    });
}

// Pixel Aspect Ratio 2\1 and 4\3 describes how to show the pixels, not the pixels: every transcoding
// keeps the stored grid. Grey words using bits above Bits Stored (the sign extension of a signed 12-bit
// file) are coded whole. A lossy 12-bit stream is the extended process and says it was coded lossy.
TEST_F(TranscodeFixtures, StoredGridAndStoredBitsSurviveAndLossyOutputSaysSo)
{
    RunAndJudge({
        {"-x",
         {{"ct21.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"ct21be.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"ct43.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"s12high.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"s12neg.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"u12.dcm", kJpegLossless, "dcmdjpeg-exact"}},
         {}},
        {"-u", {{"ct21jpl.dcm", kExplicitLittle, "exact"}}, {}},
        {"-b",
         {{"ct21.dcm", kExplicitBig, "exact"},
          {"ct43.dcm", kExplicitBig, "exact"},
          {"ct21jpl.dcm", kExplicitBig, "exact"},
          {"nopixels.dcm", kExplicitBig, "none"}},  // nothing to decode: the data set converts
         {}},
        {"-l", {{"ct21be.dcm", kExplicitLittle, "exact"}}, {}},

        {"-z",
         {{"ct21.dcm", kJpegLossless, "dcmdjpeg-exact"},  // 16 bits stored: coded without loss
          {"u12.dcm", "1.2.840.10008.1.2.4.51", "dcmdjpeg", "ISO_10918_1"},
          {"u12lossy.dcm", "1.2.840.10008.1.2.4.51", "dcmdjpeg", "ISO_15444_1\\ISO_10918_1"}},
         {}},
    });
}

// YBR_FULL samples, native in either byte order, RLE, and JPEG 2000 coded without a component
// transform, are carried as they are stored or decoded and keep their label on every lossless road,
// NEMA2 included.
TEST_F(TranscodeFixtures, YbrSamplesKeepTheirLabel)
{
    RunAndJudge({
        {"-u", {{"ybrj2k.dcm", kExplicitLittle, "exact"}, {"ybrrle.dcm", kExplicitLittle, "exact"}}, {}},
        {"-x",
         {{"ybr.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"ybrj2k.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"ybrbe.dcm", kJpegLossless, "dcmdjpeg-exact"},
          {"ybrrle.dcm", kJpegLossless, "dcmdjpeg-exact"}},
         {}},
        {"-b", {{"ybr.dcm", kExplicitBig, "exact"}, {"ybrrle.dcm", kExplicitBig, "exact"}}, {}},
        {"-l", {{"ybrbe.dcm", kExplicitLittle, "exact"}}, {}},
        {"-n", {{"ybrbe.dcm", kNema2, "exact"}, {"ybrrle.dcm", kNema2, "exact"}}, {}},
    });
}

// Four-sample colour has no lossless JPEG coding of its own: "-x" codes it as RGB, which dcmtk decodes to
// ARGB without its alpha and CMYK through R = 255 - min(255, C + K) and so on, interleaved or planar.
TEST_F(TranscodeFixtures, FourSampleColourIsCodedAsRgb)
{
    RunAndJudge({{"-x",
                  {{"argb.dcm", kJpegLossless, "dcmdjpeg-exact"},
                   {"cmyk.dcm", kJpegLossless, "dcmdjpeg-exact"},
                   {"cmykp.dcm", kJpegLossless, "dcmdjpeg-exact"}},
                  {}}});
}

TEST_F(TranscodeBatch, OneFileAsTheTargetAndAnInvalidTarget)
{
    const fs::path folder = root_ / "reference";
    // Three actions on one file: only "-l" has something to do.
    const ProgramResult one = RunKestrova({"-l", "-f", "reference/mrbe.dcm", "-p", "-b"}, root_.string());
    const std::string line = "The file reference/mrbe.dcm copied to little endian file successfully.\r\n";
    EXPECT_EQ(one.out.rfind(line + "Finished in ", 0), 0u) << one.out;
    EXPECT_EQ(CountOf(one.out, "The file "), 1u) << one.out;
    EXPECT_EQ(CountOf(one.out, "Finished in "), 3u) << one.out;
    EXPECT_TRUE(fs::exists(folder / "mrbe_le.dcm"));
    EXPECT_FALSE(fs::exists(folder / "mrbe_p10.dcm"));  // it has its Part 10 header
    EXPECT_FALSE(fs::exists(folder / "mrbe_be.dcm"));   // already big endian

    // The quality of "-q" reaches the JPEG encoder; without it the encoder gets 96.
    ASSERT_EQ(RunKestrova({"-z", "-q", "50", "-F", "reference/rle2.dcm"}, root_.string()).exitCode, 0);
    fs::rename(folder / "rle2_jp.dcm", root_ / "quality50.dcm");
    ASSERT_EQ(RunKestrova({"-z", "-F", "reference/rle2.dcm"}, root_.string()).exitCode, 0);
    EXPECT_LT(fs::file_size(root_ / "quality50.dcm") + 1000, fs::file_size(folder / "rle2_jp.dcm"));

    // An invalid target ends only its action: the next one runs and says the same.
    const ProgramResult invalid = RunKestrova({"-x", "-u", "-F", "missing"}, root_.string());
    EXPECT_EQ(invalid.out.rfind("Invalid Directory\r\nmissingFinished in ", 0), 0u) << invalid.out;
    EXPECT_EQ(CountOf(invalid.out, "Invalid Directory\r\nmissingFinished in "), 2u) << invalid.out;
}

// Pixel data inside a sequence (an Icon Image Sequence holding JPEG-LS, native colour stored plane by
// plane, or JPEG 2000 colour through its colour transform) follows the file into the coding of every
// switch, judged by dcmdjpeg, GDCM and pydicom, its Planar Configuration saying how its samples now lie
// and its photometric interpretation how they are held; an icon that does not decode (or claims more
// than its stream could hold) is left out of its file, which is still written, and the file is named
// on standard error. So is, under "-z", a signed icon that lossy JPEG would bring back at the other end of
// its range: its file's lossy label holds no other coding of it.
struct IconCoding {
    std::string letter, suffix;
};

// One test per switch, so that each stays short on a busy machine.
class NestedPixelData : public ::testing::TestWithParam<IconCoding> {};

void PrintTo(const IconCoding& coding, std::ostream* out)
{
    *out << "-" << coding.letter;
}

TEST_P(NestedPixelData, IconsFollowTheFileIntoEveryCoding)
{
    const auto& [letter, suffix] = GetParam();
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root(temp.Path()), inputs = root / "inputs", expected = root / "expected";
    fs::create_directories(inputs);
    fs::create_directories(expected);
    const std::string script = KESTROVA_SOURCE_DIR "/tests/cli/nested_pixel_data.py";
    ASSERT_EQ(RunPythonCheck(script, {"make", inputs.string(), expected.string()}), "");
    const fs::path folder = root / ("run-" + letter);
    fs::copy(inputs, folder);
    const ProgramResult run = RunKestrova({"-" + letter, "-F", folder.string()}, root.string());
    // "-u" leaves the native file with the planar icon alone.
    const bool writesPlanar = letter != "u";
    EXPECT_EQ(CountOf(run.out, " successfully."), writesPlanar ? 7u : 6u) << run.out;
    for (const char* name : {"grey", "rgb", "planar", "j2k"}) {
        if (writesPlanar || std::string(name) != "planar") {
            EXPECT_EQ(RunPythonCheck(script, {"check", (folder / (name + suffix + ".dcm")).string(),
                                              (expected / (std::string(name) + ".npy")).string()}),
                      "");
        }
    }
    // A cut icon stream, an icon whose header claims far more than its stream holds, and under "-z" the
    // signed icon.
    std::vector<std::string> leftOut = {"cut", "huge"};
    if (letter == "z") leftOut.push_back("signed");
    for (const std::string& name : leftOut) {
        EXPECT_EQ(RunPythonCheck(script, {"leftout", (folder / (name + suffix + ".dcm")).string()}), "");
        EXPECT_NE(run.err.find((folder / (name + ".dcm")).string()), std::string::npos) << run.err;
    }
    EXPECT_EQ(CountOf(run.err, "kestrova: "), leftOut.size()) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Switches, NestedPixelData,
                         ::testing::Values(IconCoding{"x", "_jpl"}, IconCoding{"X", ""}, IconCoding{"u", "_uc"},
                                           IconCoding{"b", "_be"}, IconCoding{"z", "_jp"}),
                         [](const ::testing::TestParamInfo<IconCoding>& info) { return info.param.letter; });

}  // namespace
