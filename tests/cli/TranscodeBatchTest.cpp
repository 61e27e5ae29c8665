// The seven transcoding commands run by the program on copies of pydicom's samples: the lines (exact
// bytes, in walk order), the files written and left alone, and, judged by pydicom with GDCM and by
// dcmtk, the transfer syntax and pixels of every output.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"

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

std::string WithoutFinishedLine(const std::string& out, bool& finished)
{
    const std::size_t at = out.rfind("Finished in ");
    finished = at != std::string::npos && out.size() >= 6 && out.compare(out.size() - 6, 6, " sec\r\n") == 0;
    return finished ? out.substr(0, at) : out;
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
    // Standard error names the file and the reason, so the user can tell it from a file passed over.
    EXPECT_NE(lower.err.find("could not save " + (folder / "ct.dcm").string() + " to " +
                             (folder / "ct_be.dcm").string() + ": Is a directory"),
              std::string::npos)
        << lower.err;

    // A full disk: the copy's name leads to a device that takes no byte.
    fs::create_symlink("/dev/full", folder / "ct_uc.dcm");
    fs::create_symlink("/dev/full", folder / "jls_uc.dcm");
    const ProgramResult full = RunKestrova({"-u", "-F", folder.string()}, root_.string());
    EXPECT_EQ(full.out.find("jls.dcm"), std::string::npos) << full.out;
    EXPECT_NE(full.err.find("could not save " + (folder / "jls.dcm").string() + " to " +
                            (folder / "jls_uc.dcm").string() + ": No space left on device"),
              std::string::npos)
        << full.err;
    EXPECT_EQ(full.err.find("ct.dcm"), std::string::npos) << full.err;  // already native: passed over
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
            EXPECT_NE(result.err.find((folder / name).string() + " could not be decoded"), std::string::npos)
                << name << '\n' << result.err;
        }
        EXPECT_EQ(FilesUnder(folder), FilesUnder(reference));
    }
}

TEST_F(TranscodeBatch, AReadOnlyFolderKeepsItsFiles)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "a read-only folder does not stop the superuser";
    const fs::path folder = root_ / "reference";
    bool finished = false;
    const fs::path locked = root_ / "locked";
    fs::create_directory(locked);
    fs::copy_file(folder / "ct.dcm", locked / "ct.dcm");
    const std::string before = ReadBytes(locked / "ct.dcm");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramResult upper = RunKestrova({"-X", "-F", locked.string()}, root_.string());
    const ProgramResult copy = RunKestrova({"-x", "-F", locked.string()}, root_.string());
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(WithoutFinishedLine(upper.out, finished), "");
    EXPECT_EQ(WithoutFinishedLine(copy.out, finished), "");
    EXPECT_EQ(ReadBytes(locked / "ct.dcm"), before);
    EXPECT_EQ(FilesUnder(locked), std::set<std::string>{"ct.dcm"});
}

TEST_F(TranscodeBatch, ColourDeeperThanEightBitsIsNotWrittenWithoutLoss)
{
    // Frame images hold colour as 8-bit samples: 16- and 32-bit RGB cannot be written natively or
    // losslessly without cutting it, so those files are passed over and kept; 8-bit RGB still goes.
    const std::vector<std::string> deep = {"SC_rgb_rle_16bit.dcm", "SC_rgb_rle_32bit.dcm"};
    const struct {
        const char* switchText;
        const char* done;
        const char* output;
        const char* syntax;
    } cases[] = {
        {"-u", " copied to uncompressed", "SC_rgb_rle_uc.dcm", kExplicitLittle},
        {"-U", " converted to uncompressed", "SC_rgb_rle.dcm", kExplicitLittle},
        {"-x", " copied to compressed", "SC_rgb_rle_jpl.dcm", kJpegLossless},
        {"-X", " converted to compressed", "SC_rgb_rle.dcm", kJpegLossless},
    };
    std::ofstream manifest(root_ / "manifest.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switchText);
        const fs::path folder = root_ / (std::string("run") + c.switchText);
        fs::create_directory(folder);
        for (const std::string& name : deep)
            fs::copy_file(kPydicomTestFiles / name, folder / name);
        fs::copy_file(kPydicomTestFiles / "SC_rgb_rle.dcm", folder / "SC_rgb_rle.dcm");

        const ProgramResult result = RunKestrova({c.switchText, "-f", folder.string()}, root_.string());
        EXPECT_EQ(result.exitCode, 0);
        bool finished = false;
        EXPECT_EQ(WithoutFinishedLine(result.out, finished),
                  "The file " + (folder / "SC_rgb_rle.dcm").string() + c.done + " file successfully.\r\n");
        EXPECT_TRUE(finished) << result.out;
        std::set<std::string> expected(deep.begin(), deep.end());
        expected.insert({"SC_rgb_rle.dcm", c.output});
        EXPECT_EQ(FilesUnder(folder), expected);
        for (const std::string& name : deep) {
            EXPECT_EQ(ReadBytes(folder / name), ReadBytes(kPydicomTestFiles / name)) << name;
            EXPECT_NE(result.err.find((folder / name).string()), std::string::npos) << result.err;
        }
        manifest << (folder / c.output).string() << '\t' << (kPydicomTestFiles / "SC_rgb_rle.dcm").string() << '\t'
                 << c.syntax << "\texact\n";
    }
    manifest.close();
    EXPECT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/transcode_check.py", {(root_ / "manifest.txt").string()}),
              "");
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

}  // namespace
