// What every command does with an output name that is taken: an input of the run, a link, a folder;
// what a file-size limit or a signal leaves behind; and that every file not treated is named.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = KESTROVA_SOURCE_DIR "/tests/cli/output_safety.py";

class OutputSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        root_ = fs::canonical(temp_.Path());
    }

    fs::path Folder(const std::string& name)
    {
        fs::create_directories(root_ / name);
        return root_ / name;
    }

    static void Copy(const std::string& sample, const fs::path& to) { fs::copy_file(kPydicomTestFiles / sample, to); }

    static std::string KeptNote(const fs::path& output, const std::string& why, const fs::path& input)
    {
        return output.string() + " is kept (" + why + "); nothing was written for " + input.string();
    }

    // The program under a file-size limit set by a shell that leaves SIGXFSZ at its default.
    ProgramResult RunLimited(const std::vector<std::string>& args, const std::string& blocks = "2")
    {
        std::vector<std::string> shell = {"-c", "ulimit -f " + blocks + "; exec \"$0\" \"$@\"", KestrovaPath()};
        shell.insert(shell.end(), args.begin(), args.end());
        return RunProgram("/bin/sh", shell, root_.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    // The program with args, then "-F" and a disk of its own at `disk` that holds `pages` pages and a copy of
    // input named `name`, in a mount namespace that ends with the shell; what the disk held is copied to
    // `after` before it goes. Needs root.
    ProgramResult RunOnSmallDisk(std::uintmax_t pages, const fs::path& input, const std::string& name,
                                 const fs::path& disk, const fs::path& after, const std::vector<std::string>& args)
    {
        const std::string script = "pages=$1 disk=$2 input=$3 name=$4 after=$5\n"
                                   "shift 5\n"
                                   "mount -t tmpfs -o size=$((pages * 4096)) tmpfs \"$disk\" || exit 3\n"
                                   "cp \"$input\" \"$disk/$name\" || exit 4\n"
                                   "timeout 240 \"$@\" -F \"$disk\"\n"
                                   "status=$?\n"
                                   "cp -a \"$disk/.\" \"$after/\" && exit $status\n";
        std::vector<std::string> shell{"--mount", "/bin/sh", "-c", script, "sh", std::to_string(pages), disk.string(),
                                       input.string(), name, after.string(), KestrovaPath()};
        shell.insert(shell.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/unshare", shell, root_.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    // The program with args as the unprivileged user nobody.
    ProgramResult RunAsNobody(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{"240", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KestrovaPath()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/timeout", all, root_.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    pyfixture::TempFolder temp_;
    fs::path root_;
};

// An unrelated patient's file stands at each command's output name: it is an input of the run, so it is
// kept, named, and nothing is written for the file whose output it would have been. With the one file as
// target the run does not collect its neighbour, and keeps and names it all the same.
TEST_F(OutputSafety, AnInputOfTheRunIsNeverAnOutput)
{
    struct Case {
        std::vector<std::string> args;  // before "-F folder"
        std::string input;              // sample copied to a.dcm
        std::string output;             // the output name of a.dcm
    };
    const fs::path parameters = root_ / "rows.txt";
    std::ofstream(parameters) << "0010 0010 PN Anonymous\n";
    const fs::path modify = root_ / "modify.txt";
    std::ofstream(modify) << "m 0010 0010 DOE^JOHN\n";
    const std::vector<Case> cases = {
        {{"-x"}, "CT_small.dcm", "a_jpl.dcm"},
        {{"-z"}, "CT_small.dcm", "a_jp.dcm"},
        {{"-u"}, "SC_rgb_rle.dcm", "a_uc.dcm"},
        {{"-b"}, "CT_small.dcm", "a_be.dcm"},
        {{"-l"}, "MR_small_bigendian.dcm", "a_le.dcm"},
        {{"-n"}, "CT_small.dcm", "a_n2.dcm"},
        {{"-y"}, "CT_small.dcm", "a_uid.dcm"},
        {{"-a", parameters.string()}, "CT_small.dcm", "a_anon.dcm"},
        {{"-m", modify.string()}, "CT_small.dcm", "a_mod.dcm"},
        {{"-t"}, "CT_small.dcm", "a_dcm.txt"},
        {{"-I", "png"}, "CT_small.dcm", "a_dcm.png"},
    };
    for (const bool fileTarget : {false, true})
        for (const Case& c : cases) {
            const std::string label = c.args[0] + (fileTarget ? " file" : " folder");
            const fs::path folder = Folder("in" + c.args[0] + (fileTarget ? "-file" : ""));
            Copy(c.input, folder / "a.dcm");
            Copy("MR_small.dcm", folder / c.output);  // another patient
            const std::string kept = ReadBytes(folder / c.output);

            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-F", (fileTarget ? folder / "a.dcm" : folder).string()});
            const ProgramResult run = RunKestrova(args, root_.string());
            EXPECT_EQ(ReadBytes(folder / c.output), kept) << label;
            // With one file as the target, the file at its output name is no input of the run.
            const char* why = fileTarget ? "a DICOM file" : "an input of this run";
            EXPECT_NE(run.err.find(KeptNote(folder / c.output, why, folder / "a.dcm")),
                      std::string::npos)
                << label << "\n" << run.err;
            EXPECT_EQ(run.out.find("The file " + (folder / "a.dcm").string()), std::string::npos) << label << run.out;
            EXPECT_NE(run.out.find("Finished in "), std::string::npos) << label << run.out;
        }

    // Split: a frame file's name.
    for (const bool fileTarget : {false, true}) {
        const fs::path split = Folder(fileTarget ? "split-file" : "split");
        Copy("SC_rgb_rle_2frame.dcm", split / "MF.dcm");
        Copy("MR_small.dcm", split / "MF-frame002.dcm");
        const std::string kept = ReadBytes(split / "MF-frame002.dcm");
        const ProgramResult run =
            RunKestrova({"-s", "-F", (fileTarget ? split / "MF.dcm" : split).string()}, root_.string());
        EXPECT_EQ(ReadBytes(split / "MF-frame002.dcm"), kept) << fileTarget;
        EXPECT_NE(run.err.find(KeptNote(split / "MF-frame002.dcm", fileTarget ? "a DICOM file" : "an input of this run",
                                        split / "MF.dcm")),
                  std::string::npos)
            << run.err;
        // Its frame files are checked together: none is written.
        EXPECT_FALSE(fs::exists(split / "MF-frame001.dcm")) << fileTarget;
        EXPECT_EQ(run.out.find("The file " + (split / "MF.dcm").string()), std::string::npos) << run.out;
    }
}

// A command that does not replace its input keeps an input at its own output name: a DICOM file named
// scan.wmv is no video to write over, alone or where scan.dcm asks for the same name first, folder or
// file target (scan.wmv itself, or scan.dcm alone, which leaves scan.wmv out of the run). Every input of
// the run is named with the kept file, nothing is written, and no note says the name went to another
// input.
TEST_F(OutputSafety, AnInputIsKeptAtItsOwnOutputName)
{
    struct Case {
        std::string action;
        bool pair;           // scan.dcm beside scan.wmv
        std::string target;  // "-F" this file, rather than the folder
        const char* walk;    // "-f" or "-F"
    };
    int index = 0;
    for (const Case& c : std::vector<Case>{{"-E", false, "", "-F"},
                                           {"-e", false, "", "-F"},
                                           {"-E", false, "scan.wmv", "-f"},
                                           {"-e", false, "scan.wmv", "-f"},
                                           {"-E", true, "", "-F"},
                                           {"-e", true, "", "-F"},
                                           {"-E", true, "scan.dcm", "-F"},
                                           {"-e", true, "scan.dcm", "-f"}}) {
        const std::string label = c.action + (c.pair ? " pair " : " ") + c.walk + " " + c.target;
        const fs::path folder = Folder("own" + std::to_string(++index));
        Copy(c.pair ? "MR_small.dcm" : "SC_rgb_rle_2frame.dcm", folder / "scan.wmv");
        if (c.pair)
            Copy("SC_rgb_rle_2frame.dcm", folder / "scan.dcm");
        std::map<std::string, std::string> inputs;  // in list order: by name
        for (const auto& entry : fs::directory_iterator(folder))
            inputs[entry.path().filename().string()] = ReadBytes(entry.path());

        const fs::path target = c.target.empty() ? folder : folder / c.target;
        const ProgramResult run = RunKestrova({c.action, c.walk, target.string()}, root_.string());
        std::string notes;
        for (const auto& [name, bytes] : inputs)
            if (c.target.empty() || name == c.target)
                notes += "kestrova: " +
                         KeptNote(folder / "scan.wmv",
                                  c.target == "scan.dcm" ? "a DICOM file" : "an input of this run", folder / name) +
                         "\n";
        EXPECT_EQ(run.err, notes) << label;
        std::map<std::string, std::string> after;
        for (const auto& entry : fs::directory_iterator(folder))
            after[entry.path().filename().string()] = ReadBytes(entry.path());
        EXPECT_TRUE(after == inputs) << label << ": the folder holds other files or other bytes";
        EXPECT_EQ(run.out.find("The file "), std::string::npos) << label << run.out;
    }
}

// A file at an output name that the user cannot read cannot be told from a DICOM file: it is kept and
// named, folder or file target, never replaced by the output.
TEST_F(OutputSafety, AFileTheUserCannotReadIsKeptAtAnOutputName)
{
    fs::permissions(root_, fs::perms::others_exec, fs::perm_options::add);
    for (const bool fileTarget : {false, true}) {
        const fs::path folder = Folder(fileTarget ? "unread-file" : "unread");
        Copy("CT_small.dcm", folder / "a.dcm");
        Copy("MR_small.dcm", folder / "a_jpl.dcm");
        const std::string kept = ReadBytes(folder / "a_jpl.dcm");
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((folder / "a.dcm").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((folder / "a_jpl.dcm").c_str(), 65534, 65534), 0);
        fs::permissions(folder / "a_jpl.dcm", fs::perms::none);
        const ProgramResult run = RunAsNobody({"-x", "-F", (fileTarget ? folder / "a.dcm" : folder).string()});
        EXPECT_EQ(ReadBytes(folder / "a_jpl.dcm"), kept) << fileTarget;
        EXPECT_NE(run.err.find(KeptNote(folder / "a_jpl.dcm", "a file that cannot be read", folder / "a.dcm")),
                  std::string::npos)
            << fileTarget << "\n" << run.err;
        EXPECT_EQ(run.out.find("The file " + (folder / "a.dcm").string()), std::string::npos) << run.out;
    }
}

// Names of three or four characters give every series the same base: each series gets its own file,
// and a second run neither writes over the first run's files nor mixes series.
TEST_F(OutputSafety, EveryMergedSeriesGetsItsOwnFileRunAfterRun)
{
    const fs::path folder = Folder("merge");
    ASSERT_EQ(RunPythonCheck(kScript, {"series", folder.string()}), "");
    RunKestrova({"-j", "-F", folder.string()}, root_.string());
    const auto merged = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find("Frames") != std::string::npos)
                names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> first = merged();
    ASSERT_EQ(first.size(), 2u);
    std::map<std::string, std::string> firstBytes;
    for (const std::string& name : first)
        firstBytes[name] = ReadBytes(name);

    RunKestrova({"-j", "-F", folder.string()}, root_.string());
    const std::vector<std::string> second = merged();
    EXPECT_EQ(second.size(), 4u);
    for (const std::string& name : first)
        EXPECT_EQ(ReadBytes(name), firstBytes[name]) << name;

    // Each merged file holds one series at its own size: CT frames are 128 rows, MR frames 64.
    std::istringstream rows(RunPythonCheck(kScript, [&] {
        std::vector<std::string> args = {"describe"};
        args.insert(args.end(), second.begin(), second.end());
        return args;
    }()));
    int described = 0;
    for (std::string line; std::getline(rows, line); ++described) {
        std::istringstream fields(line);
        std::string name, frames, series, height;
        std::getline(fields, name, '\t');
        std::getline(fields, frames, '\t');
        std::getline(fields, series, '\t');
        std::getline(fields, height, '\t');
        EXPECT_EQ(height, series == "1.2.3.4.1" ? "128" : "64") << line;
        EXPECT_TRUE(series == "1.2.3.4.1" || series == "1.2.3.4.2") << line;
    }
    EXPECT_EQ(described, 4);
}

// A link at an output name is never written through, whatever it names; the in-place forms keep a
// linked input.
TEST_F(OutputSafety, LinksAreNeverFollowedAtAnOutput)
{
    const fs::path elsewhere = Folder("elsewhere");
    std::ofstream(elsewhere / "target") << "not yours";
    struct Case {
        std::vector<std::string> args;
        std::string output;
    };
    for (const Case& c : std::vector<Case>{{{"-x"}, "a_jpl.dcm"},
                                           {{"-t"}, "a_dcm.txt"},
                                           {{"-I", "png"}, "a_dcm.png"},
                                           {{"-y"}, "a_uid.dcm"},
                                           {{"-d"}, "DICOMDIR"}}) {
        const fs::path folder = Folder("link" + c.args[0]);
        Copy("CT_small.dcm", folder / "a.dcm");
        fs::create_symlink(elsewhere / "target", folder / c.output);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult run = RunKestrova(args, root_.string());
        EXPECT_EQ(ReadBytes(elsewhere / "target"), "not yours") << c.args[0];
        EXPECT_TRUE(fs::is_symlink(folder / c.output)) << c.args[0];
        EXPECT_NE(run.err.find((folder / c.output).string() + " is kept (a symbolic link)"), std::string::npos)
            << c.args[0] << "\n" << run.err;
        EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>{});
    }

    // "-X" on a linked input: the link and the file it names are kept.
    const fs::path folder = Folder("inplace");
    Copy("CT_small.dcm", elsewhere / "real.dcm");
    const std::string real = ReadBytes(elsewhere / "real.dcm");
    fs::create_symlink(elsewhere / "real.dcm", folder / "b.dcm");
    const ProgramResult run = RunKestrova({"-X", "-F", folder.string()}, root_.string());
    EXPECT_EQ(ReadBytes(elsewhere / "real.dcm"), real);
    EXPECT_TRUE(fs::is_symlink(folder / "b.dcm"));
    EXPECT_NE(run.err.find(KeptNote(folder / "b.dcm", "a symbolic link", folder / "b.dcm")), std::string::npos)
        << run.err;
}

// Under `ulimit -f` with the signal at its default, each write fails with its file named and the run
// goes on to its end; no temporary file is left.
TEST_F(OutputSafety, AFileSizeLimitFailsTheFileNotTheRun)
{
    struct Case {
        std::vector<std::string> args;
        std::string sample;  // copied to a.dcm, or a picture made for "-w"
    };
    for (const Case& c : std::vector<Case>{{{"-y"}, "CT_small.dcm"},
                                           {{"-I", "png"}, "CT_small.dcm"},
                                           {{"-E"}, "SC_rgb_rle_2frame.dcm"},
                                           {{"-w"}, ""}}) {
        const fs::path folder = Folder("limit" + c.args[0]);
        if (c.sample.empty())
            ASSERT_EQ(std::system(("convert -size 300x200 plasma:fractal " + (folder / "a.png").string()).c_str()), 0);
        else
            Copy(c.sample, folder / "a.dcm");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult run = RunLimited(args);
        EXPECT_EQ(run.exitCode, 0) << c.args[0] << run.err;
        EXPECT_NE(run.out.find("Finished in "), std::string::npos) << c.args[0] << run.out;
        EXPECT_EQ(run.out.find("The file "), std::string::npos) << c.args[0] << run.out;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << c.args[0] << "\n" << run.err;
        EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>{});
    }
}

// Every file a command means to treat and does not is named: pictures not written for a name that is
// kept among their names, an image too small for a video, a multi-frame file whose frames do not decode.
TEST_F(OutputSafety, EveryFileNotTreatedIsNamed)
{
    const fs::path pictures = Folder("pictures");
    Copy("SC_rgb_rle_2frame.dcm", pictures / "mf.dcm");
    fs::create_directory(pictures / "mf_dcm_0002.png");
    const ProgramResult exported = RunKestrova({"-I", "png", "-F", pictures.string()}, root_.string());
    EXPECT_FALSE(fs::exists(pictures / "mf_dcm_0001.png"));
    EXPECT_EQ(exported.out.find("The file "), std::string::npos) << exported.out;
    EXPECT_NE(exported.err.find(KeptNote(pictures / "mf_dcm_0002.png", "a folder", pictures / "mf.dcm")),
              std::string::npos)
        << exported.err;

    const fs::path thin = Folder("thin");
    ASSERT_EQ(RunPythonCheck(kScript, {"thin", (thin / "thin.dcm").string()}), "");
    const ProgramResult video = RunKestrova({"-E", "-F", thin.string()}, root_.string());
    EXPECT_NE(video.err.find((thin / "thin.dcm").string() + " is too small for a video frame"), std::string::npos)
        << video.err;
    EXPECT_EQ(video.out.find("The file "), std::string::npos) << video.out;

    // A multi-frame file whose pixel data stops short of its frames.
    const fs::path split = Folder("split");
    std::string damaged = ReadBytes(kPydicomTestFiles / "rtdose.dcm");
    damaged.resize(damaged.size() - 700);
    WriteBytes(split / "dose.dcm", damaged);
    const ProgramResult splitRun = RunKestrova({"-s", "-F", split.string()}, root_.string());
    EXPECT_NE(splitRun.err.find((split / "dose.dcm").string() + " was not split"), std::string::npos)
        << splitRun.out << splitRun.err;
}

// A split that cannot write a frame file names its input (three inputs share one base), the system's
// reason and the frame files of it that were written: in a folder the user may not write to, under a
// name too long for the file system, and on a disk that fills after a few frames, whose files stay whole.
TEST_F(OutputSafety, AFailedSplitNamesItsInputWhyAndTheFramesWritten)
{
    ASSERT_EQ(::geteuid(), 0u) << "the program runs as another user and on a small disk of its own: run as root";
    const fs::path ten = root_ / "ten.dcm";
    ASSERT_EQ(RunPythonCheck(kScript, {"frames", ten.string(), "10"}), "");
    const std::string tenBytes = ReadBytes(ten);
    // The frame files of `input` (split as prefix-frameNNN.dcm) found in `folder` against the line that
    // names it, with the paths the program saw under `seen`; how many were written.
    const auto judge = [&](const ProgramResult& run, const fs::path& folder, const fs::path& seen,
                           const std::string& input, const std::string& prefix, const std::string& reason) {
        const auto frame = [&](const fs::path& at, int number) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%03d", number);
            return (at / (prefix + "-frame" + digits + ".dcm")).string();
        };
        // A name too long for the file system is no file: the query's error says so.
        const auto present = [](const std::string& path) {
            std::error_code error;
            return fs::exists(path, error);
        };
        int written = 0;
        while (written < 10 && present(frame(folder, written + 1)))
            ++written;
        std::vector<std::string> check{"split", (folder / input).string()};
        for (int number = 1; number <= 10; ++number) {
            if (number <= written)
                check.push_back(frame(folder, number));
            else
                EXPECT_FALSE(present(frame(folder, number))) << frame(folder, number);
        }
        EXPECT_EQ(RunPythonCheck(kScript, check), "");
        std::string line = "kestrova: " + (seen / input).string() +
                           (written == 0 ? " was not split: " : " was split in part: ") + "could not save " +
                           frame(seen, written + 1) + ": " + reason + "; ";
        line += written == 0 ? "none of its 10 frame files was written"
                             : "of its 10 frame files only " + frame(seen, 1) +
                                   (written > 1 ? " to " + frame(seen, written) : "") + " were written";
        EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << line << "\n" << run.err;
        EXPECT_EQ(ReadBytes(folder / input), tenBytes) << input;
        EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>{});
        EXPECT_EQ(run.out.find("The file "), std::string::npos) << run.out;
        return written;
    };

    // A folder the unprivileged user may read but not write.
    fs::permissions(root_, fs::perms::others_exec, fs::perm_options::add);
    const fs::path locked = Folder("locked");
    for (const char* name : {"scan", "scan.DCM", "scan.dcm"})
        fs::copy_file(ten, locked / name);
    const ProgramResult lockedRun = RunAsNobody({"-s", "-F", locked.string()});
    EXPECT_EQ(judge(lockedRun, locked, locked, "scan", "scan", "Permission denied"), 0);
    EXPECT_EQ(judge(lockedRun, locked, locked, "scan.DCM", "scan (2)", "Permission denied"), 0);
    EXPECT_EQ(judge(lockedRun, locked, locked, "scan.dcm", "scan (3)", "Permission denied"), 0);

    // The input's name fits; its frame files' names do not.
    const fs::path lengthy = Folder("long");
    const std::string stem(245, 'a');
    fs::copy_file(ten, lengthy / (stem + ".dcm"));
    const ProgramResult longRun = RunKestrova({"-s", "-F", lengthy.string()}, root_.string());
    EXPECT_EQ(judge(longRun, lengthy, lengthy, stem + ".dcm", stem, "File name too long"), 0);

    // A disk of its own, in a mount namespace that ends with the shell, with room for the input and four
    // frame files of five pages; what it held is copied out before it goes.
    const fs::path disk = Folder("disk");
    const fs::path after = Folder("after");
    const std::uintmax_t pages = (fs::file_size(ten) + 4095) / 4096 + 4 * 5 + 2;
    const ProgramResult full = RunOnSmallDisk(pages, ten, "scan.dcm", disk, after, {"-s"});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    const int written = judge(full, after, disk, "scan.dcm", "scan", "No space left on device");
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 10);
}

// A picture export that cannot save a picture stops there, however many frames follow: under a file-size
// limit (every switch and type word), in a folder the user may not write to and on a disk that fills
// after a few pictures, one line names the file, the frame, the system's reason and the pictures saved
// before it, which stay, each whole; none after it is written and no temporary file is left.
TEST_F(OutputSafety, APictureExportThatCannotSaveStopsAtThatPicture)
{
    ASSERT_EQ(::geteuid(), 0u) << "the program runs as another user and on a small disk of its own: run as root";
    const std::string cineScript = KESTROVA_SOURCE_DIR "/tests/cli/long_cine.py";
    const fs::path cine = root_ / "cine.dcm";
    ASSERT_EQ(RunPythonCheck(cineScript, {"cine", cine.string(), "400", "128", "96"}), "");
    const auto picture = [](const fs::path& folder, unsigned frame, const std::string& extension) {
        char number[16];
        std::snprintf(number, sizeof number, "_%04u.", frame);
        return (folder / ("cine_dcm" + std::string(number) + extension)).string();
    };
    // The pictures of cine.dcm in folder, frames 1 to `written` of them there and none after, each the frame
    // it names (plain pictures only), against the one line of the run, which saw the folder as `seen`.
    const auto judge = [&](const ProgramResult& run, const fs::path& folder, const fs::path& seen,
                           const std::string& extension, unsigned written, const std::string& reason, bool plain) {
        const std::string what = folder.filename().string();
        for (unsigned frame = 1; frame <= 400; ++frame) {
            if (frame > written) {
                EXPECT_FALSE(fs::exists(picture(folder, frame, extension))) << picture(folder, frame, extension);
            } else if (plain) {
                EXPECT_EQ(RunPythonCheck(cineScript, {"frame", cine.string(), std::to_string(frame - 1),
                                                      picture(folder, frame, extension)}),
                          "same\n")
                    << what << " " << frame;
            }
        }
        std::string line = "kestrova: the pictures of " + (seen / "cine.dcm").string() + " could not be written: frame " +
                           std::to_string(written + 1) + " could not be saved to " +
                           picture(seen, written + 1, extension) + ": " + reason + "; ";
        line += written == 0 ? "none of its pictures was written"
                             : "of its 400 pictures only " + picture(seen, 1, extension) +
                                   (written > 1 ? " to " + picture(seen, written, extension) : "") + " were written";
        EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.err;
        EXPECT_EQ(run.err, line + "\n") << what;
        EXPECT_EQ(WithoutFinishedLine(run.out), "") << what;
        EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>{}) << what;
    };

    const std::pair<const char*, const char*> words[] = {
        {"tiff", "tif"}, {"jpeg", "jpg"}, {"jpeg2000", "jp2"}, {"bmp", "bmp"}, {"png", "png"}};
    for (const char* action : {"-i", "-I"})
        for (const auto& [word, extension] : words) {
            const fs::path folder = Folder(std::string("limit") + action + word);
            fs::copy_file(cine, folder / "cine.dcm");
            const ProgramResult run = RunLimited({action, word, "-F", folder.string()}, "0");
            judge(run, folder, folder, extension, 0, "File too large", false);
        }

    // A folder the unprivileged user may read but not write.
    fs::permissions(root_, fs::perms::others_exec, fs::perm_options::add);
    const fs::path locked = Folder("locked");
    fs::copy_file(cine, locked / "cine.dcm");
    judge(RunAsNobody({"-I", "png", "-F", locked.string()}), locked, locked, "png", 0, "Permission denied", true);

    // Room for the input and four pictures of ten pages (128 x 96 x 3 bytes and the header).
    const fs::path disk = Folder("disk");
    const fs::path after = Folder("after");
    const std::uintmax_t pages = (fs::file_size(cine) + 4095) / 4096 + 4 * 10 + 5;
    const ProgramResult full = RunOnSmallDisk(pages, cine, "cine.dcm", disk, after, {"-I", "bmp"});
    judge(full, after, disk, "bmp", 4, "No space left on device", true);
}

// The program's temporary names are never inputs: a leftover of an interrupted run is neither
// converted nor listed in a DICOMDIR.
TEST_F(OutputSafety, TemporaryLeftoversAreNeverInputs)
{
    const fs::path folder = Folder("leftover");
    Copy("CT_small.dcm", folder / "a.dcm");
    Copy("MR_small.dcm", folder / ".a_jpl.dcm.Xy12Ab");
    const ProgramResult run = RunKestrova({"-x", "-F", folder.string()}, root_.string());
    EXPECT_NE(run.out.find("The file " + (folder / "a.dcm").string()), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Xy12Ab"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(folder / ".a_jpl.dcm_jpl.Xy12Ab"));
    RunKestrova({"-d", "-F", folder.string()}, root_.string());
    ASSERT_TRUE(fs::exists(folder / "DICOMDIR"));
    EXPECT_EQ(ReadBytes(folder / "DICOMDIR").find("XY12AB"), std::string::npos);
    EXPECT_EQ(ReadBytes(folder / "DICOMDIR").find("Xy12Ab"), std::string::npos);
}

// True when the flat folder holds a hidden entry (a temporary file being written); readdir alone, since
// entries come and go while it looks.
bool HoldsHiddenEntry(const fs::path& folder)
{
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] == '.' && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            found = true;
    ::closedir(listing);
    return found;
}

// A folder of 200 files for a run to be interrupted in.
void FillFolder(const fs::path& folder)
{
    for (int i = 0; i < 200; ++i)
        fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / (std::to_string(i) + ".dcm"));
}

// Starts the program with the action on the folder, its standard output to `output` (/dev/null for -1)
// and `signalNumber` at its default: a shell that started the suite in the background may have left
// SIGINT ignored, and the program keeps a signal its caller ignores.
pid_t StartOnFolder(const char* action, const fs::path& folder, int output, int signalNumber)
{
    // Made before the fork: the child of a threaded process should allocate nothing.
    const std::string program = KestrovaPath();
    const std::string target = folder.string();
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp = EnvironmentPointers(environment);
    const pid_t child = fork();
    if (child != 0)
        return child;
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(output >= 0 ? output : devnull, 1);
    ::dup2(devnull, 2);
    ::signal(signalNumber, SIG_DFL);
    ::execle(program.c_str(), program.c_str(), action, "-F", target.c_str(), static_cast<char*>(nullptr), envp.data());
    _exit(127);
}

// True when the inotify events in `events` (`size` bytes) name a hidden entry made or moved in.
bool NamesHiddenEntry(const char* events, ssize_t size)
{
    bool hidden = false;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        hidden = hidden || (event->len > 0 && event->name[0] == '.');
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return hidden;
}

// Stops the running program while a temporary file is seen and calls `strike` then, which must end it
// by `signalNumber` once it goes on. False when the program ended before a temporary file was caught.
// It sleeps until a hidden entry appears in the folder (inotify) or the program ends (its pidfd): a loop
// that lists the folder over and over would take a core from the program it waits for.
template <class Strike>
bool StrikeWhileWriting(pid_t child, const fs::path& folder, int signalNumber, Strike strike)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    const bool watching = watch >= 0 && ended >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    EXPECT_TRUE(watching) << "inotify and pidfd_open are needed: " << std::strerror(errno);
    int status = 0;
    bool caught = false;
    bool reaped = false;
    while (watching && !caught && !reaped) {
        pollfd events[2] = {{watch, POLLIN, 0}, {ended, POLLIN, 0}};
        if (::poll(events, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "poll: " << std::strerror(errno);
            break;
        }
        if (events[1].revents != 0)
            break;  // the program ended
        alignas(inotify_event) char buffer[8192];
        const ssize_t size = ::read(watch, buffer, sizeof buffer);
        if (!NamesHiddenEntry(buffer, size))
            continue;
        ::kill(child, SIGSTOP);
        EXPECT_EQ(::waitpid(child, &status, WUNTRACED), child);
        if (!WIFSTOPPED(status)) {
            reaped = true;
            break;
        }
        caught = HoldsHiddenEntry(folder);
        if (caught)
            strike();
        ::kill(child, SIGCONT);
    }
    if (!watching)
        ::kill(child, SIGKILL);
    if (!reaped) {
        EXPECT_EQ(::waitpid(child, &status, 0), child);
    }
    if (caught) {
        EXPECT_TRUE(WIFSIGNALED(status)) << signalNumber << " status " << status;
        EXPECT_EQ(WTERMSIG(status), signalNumber);
    }
    for (const int fd : {watch, ended})
        if (fd >= 0)
            ::close(fd);
    return caught;
}

// A signal that ends the program while it writes removes the file being written. The program is stopped
// while a temporary file is seen and the signal is sent then, so it always finds one to remove; a few
// runs per signal, as the other threads may still finish their files while the handler runs.
TEST_F(OutputSafety, ASignalRemovesTheFileBeingWritten)
{
    int folders = 0;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        int caughtRuns = 0;
        for (int attempt = 0; attempt < 40 && caughtRuns < 3; ++attempt) {
            const fs::path folder = Folder("signal" + std::to_string(++folders));
            FillFolder(folder);
            const pid_t child = StartOnFolder("-Y", folder, -1, signalNumber);
            ASSERT_GE(child, 0);
            const bool caught =
                StrikeWhileWriting(child, folder, signalNumber, [&] { ::kill(child, signalNumber); });
            EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>{}) << signalNumber;
            caughtRuns += caught ? 1 : 0;
        }
        EXPECT_EQ(caughtRuns, 3) << "too few temporary files were seen to signal " << signalNumber;
    }
}

// A reader of the console that goes away, as in `kestrova -X -F folder | head -1`, ends the run by
// SIGPIPE, and the files being written go with it. The first line is read; then the program is stopped
// while a temporary file is seen and the reading end is closed, so the next line it prints meets a
// closed pipe while that file exists.
TEST_F(OutputSafety, AReaderThatGoesAwayEndsTheRunBySigpipeWithNoFileLeft)
{
    int caughtRuns = 0;
    for (int attempt = 0; attempt < 20 && caughtRuns < 3; ++attempt) {
        const fs::path folder = Folder("pipe" + std::to_string(attempt));
        FillFolder(folder);
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        const pid_t child = StartOnFolder("-X", folder, ends[1], SIGPIPE);
        ASSERT_GE(child, 0);
        ::close(ends[1]);
        std::string first;
        char c = 0;
        while (first.find('\n') == std::string::npos && ::read(ends[0], &c, 1) == 1)
            first.push_back(c);
        EXPECT_EQ(first.rfind("The file " + folder.string() + "/", 0), 0u) << first;
        bool open = true;
        const bool caught = StrikeWhileWriting(child, folder, SIGPIPE, [&] {
            ::close(ends[0]);
            open = false;
        });
        if (open)
            ::close(ends[0]);
        EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>{});
        caughtRuns += caught ? 1 : 0;
    }
    EXPECT_EQ(caughtRuns, 3) << "too few temporary files were seen to close the pipe on";
}

// The toolkit of the message box ignores SIGPIPE once it is loaded: the run that goes on after the box
// is closed still ends by the signal when its reader goes away.
TEST_F(OutputSafety, AReaderThatGoesAwayAfterAMessageBoxStillEndsTheRun)
{
    ASSERT_TRUE(fs::exists("/usr/bin/xvfb-run") && fs::exists("/usr/bin/xdotool")) << "xvfb-run and xdotool are needed";
    const fs::path folder = Folder("box");
    FillFolder(folder);
    const std::string script =
        "( timeout 200 xdotool search --sync --onlyvisible --name '^kestrova$' windowfocus --sync key Return ) &\n"
        "\"$0\" -C -X -F \"$1\" | head -1 >/dev/null\n"
        "echo \"status ${PIPESTATUS[0]}\"\n"
        "wait\n";
    const ProgramResult run = RunProgram("/usr/bin/xvfb-run", {"-a", "/bin/bash", "-c", script, KestrovaPath(), folder.string()},
                                         root_.string(), {"WAYLAND_DISPLAY"});
    EXPECT_EQ(run.out, "status " + std::to_string(128 + SIGPIPE) + "\n") << run.err;
    EXPECT_EQ(HiddenEntries(folder), std::vector<std::string>{});
}

}  // namespace
