// Nothing a command passes over goes without a line: run as an ordinary user over a tree with an
// unreadable file, a folder it cannot list, one it cannot enter, a FIFO, a file nested too deep and a
// deflated file, every command either treats an input (judged on disk by pydicom) or names it on
// standard error with the reason; files that are not DICOM stay silent. A FIFO is never waited on, the
// merge names the files it leaves out, and the video import says why its spool failed.
//
// The cases that need a refusal run the program as an unprivileged user: as user 65534 when the tests
// run as root (who may read anything), as the tests' own user otherwise (the modes refuse the owner
// too). The others run it as the tests' own user.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
// Only a program that waits for ever meets it, however slow the machine.
constexpr const char* kTimeout = "240";

std::string Script()
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/passed_over.py";
}

bool IsRoot()
{
    return ::geteuid() == 0;
}

// Gives the owner every right on path and, for a folder, on everything below it, so that a tree with
// folders its owner may not list can be removed.
void OpenToOwner(const fs::path& path)
{
    std::error_code ignored;
    if (!fs::is_directory(fs::symlink_status(path, ignored)))
        return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator entry(path, ignored), end; !ignored && entry != end; entry.increment(ignored))
        OpenToOwner(entry->path());
}

class PassedOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/kestrova-passed-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Reachable by the unprivileged user that runs the program.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        std::ofstream(root_ / "anon.txt") << "0010 0010 PN Anonymous\n0010 0020 LO 000000\n";
        std::ofstream(root_ / "modify.txt") << "m 0010 0010 DOE^JOHN\n";
    }
    void TearDown() override
    {
        if (root_.empty())
            return;
        OpenToOwner(root_);
        fs::remove_all(root_);
    }

    // The tree becomes the unprivileged user's, who runs the program over it: user 65534 under root.
    static void GiveToUnprivileged(const fs::path& tree)
    {
        if (!IsRoot())
            return;
        ASSERT_EQ(::lchown(tree.c_str(), kNobody, kNobody), 0);
        for (const auto& entry : fs::recursive_directory_iterator(tree))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }

    // The program as an unprivileged user, for the cases that need the refusals of the modes; ended by
    // timeout should it ever wait on a FIFO.
    ProgramResult RunUnprivileged(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all{kTimeout};
        if (IsRoot())
            all.insert(all.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        all.push_back(KestrovaPath());
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/timeout", all, root_.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    // The program as the tests' own user, for the cases that need no refusal.
    ProgramResult Run(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all{kTimeout, KestrovaPath()};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram("/usr/bin/timeout", all, root_.string(), {"DISPLAY", "WAYLAND_DISPLAY"});
    }

    static std::string Named(const fs::path& tree, const std::string& entry, const std::string& reason)
    {
        return "kestrova: " + (tree / entry).string() + " was passed over: " + reason + "\n";
    }

    fs::path root_;
};

// A command's run and how its walk may judge what it meets: the tree follows the arguments.
struct WalkCase {
    std::vector<std::string> args;
    const char* judge;    // the judge of passed_over.py for what it treats (EveryInput...)
    bool linkNamed;       // the walk enters folders
    bool leftoversNamed;  // the walk reads DICOM files
};

// The test's name: the command's switch and the walk's, as "A_f".
std::string CaseName(const ::testing::TestParamInfo<WalkCase>& info)
{
    return info.param.args.front().substr(1) + "_" + info.param.args.back().substr(1);
}

void PrintTo(const WalkCase& c, std::ostream* out)
{
    for (std::size_t i = 0; i < c.args.size(); ++i)
        *out << (i == 0 ? "" : " ") << c.args[i];
}

class PassedOverByCommand : public PassedOver, public ::testing::WithParamInterface<WalkCase> {};

// Each command over its own tree: the three inputs it can read are treated, the others named with their
// reason, the text file not at all.
using PassedOverTreated = PassedOverByCommand;

TEST_P(PassedOverTreated, EveryInputIsTreatedOrNamedByEveryCommand)
{
    const WalkCase& c = GetParam();
    const fs::path tree = root_ / c.judge;
    fs::create_directory(tree);
    ASSERT_EQ(RunPythonCheck(Script(), {"fixtures", tree.string()}), "ok\n");
    GiveToUnprivileged(tree);

    std::vector<std::string> args = c.args;
    args.push_back(tree.string());
    const ProgramResult run = RunUnprivileged(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& note :
         {Named(tree, "b.dcm", "Permission denied"), Named(tree, "noread/", "Permission denied"),
          Named(tree, "noenter/", "Permission denied"), Named(tree, "pipe.dcm", "not a regular file"),
          Named(tree, "nested.dcm", "its sequences are nested more than 64 deep")})
        EXPECT_NE(run.err.find(note), std::string::npos) << note << run.err;
    EXPECT_EQ(run.err.find("text.txt"), std::string::npos) << run.err;
    EXPECT_EQ(RunPythonCheck(Script(), {"judge", std::string(c.judge) + "=" + tree.string()}), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(Commands, PassedOverTreated,
                         ::testing::Values(WalkCase{{"-A", "anon.txt", "-f"}, "anon", false, false},
                                           WalkCase{{"-M", "modify.txt", "-f"}, "modify", false, false},
                                           WalkCase{{"-Y", "-f"}, "newuids", false, false}, WalkCase{{"-X", "-f"}, "lossless", false, false},
                                           WalkCase{{"-t", "-f"}, "export", false, false}, WalkCase{{"-d", "-f"}, "dicomdir", false, false}),
                         CaseName);

// Every walk names a link to a folder where it enters folders, and never follows it; a DICOM file named
// as an interrupted run's temporary file (whole, or cut short) is named and left as it is, while one
// that is not DICOM stays silent. Judged by the files on disk: nothing behind the link and no leftover
// is read or written.
using PassedOverWalks = PassedOverByCommand;

TEST_P(PassedOverWalks, ALinkToAFolderAndALeftoverTemporaryFileAreNamed)
{
    const WalkCase& c = GetParam();
    const fs::path outside = root_ / "outside";
    const std::vector<std::string> leftovers{".IM0001.000001", ".a.dcm.Xy12Ab", ".notes.txt.abc123"};
    const auto snapshot = [](const fs::path& folder, const std::vector<std::string>& names) {
        std::vector<std::string> held;
        for (const auto& entry : fs::directory_iterator(folder))
            if (names.empty() || std::find(names.begin(), names.end(), entry.path().filename()) != names.end())
                held.push_back(entry.path().filename().string() + "=" +
                               (entry.is_regular_file() ? ReadBytes(entry.path()) : std::string()));
        std::sort(held.begin(), held.end());
        return held;
    };
    const fs::path tree = root_ / "tree";
    fs::create_directory(tree);
    ASSERT_EQ(RunPythonCheck(Script(), {"leftovers", tree.string(), outside.string()}), "ok\n");
    const std::vector<std::string> outsideBefore = snapshot(outside, {});
    const std::vector<std::string> leftoversBefore = snapshot(tree, leftovers);

    std::vector<std::string> args = c.args;
    args.push_back(tree.string());
    const ProgramResult run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected;
    if (c.linkNamed)
        expected.push_back(Named(tree, "linked", "a link to a folder, not followed"));
    if (c.leftoversNamed)
        for (const char* name : {".IM0001.000001", ".a.dcm.Xy12Ab"})
            expected.push_back(Named(tree, name, "left out as a temporary file of an interrupted run"));
    std::vector<std::string> notes;
    for (std::size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos; start = end + 1)
        notes.push_back(run.err.substr(start, end - start + 1));
    std::sort(expected.begin(), expected.end());
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, expected);
    EXPECT_EQ(snapshot(outside, {}), outsideBefore);
    EXPECT_EQ(snapshot(tree, leftovers), leftoversBefore);
    for (const auto& entry : fs::directory_iterator(tree)) {
        const std::string name = entry.path().filename().string();
        const bool fromLeftover = name.find("IM0001") != std::string::npos ||
                                  name.find("Xy12Ab") != std::string::npos || name.find("abc123") != std::string::npos;
        EXPECT_TRUE(!fromLeftover || std::find(leftovers.begin(), leftovers.end(), name) != leftovers.end()) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, PassedOverWalks,
    ::testing::Values(WalkCase{{"-A", "anon.txt", "-f"}, "", true, true}, WalkCase{{"-a", "anon.txt", "-f"}, "", true, true},
                      WalkCase{{"-M", "modify.txt", "-f"}, "", true, true}, WalkCase{{"-Y", "-f"}, "", true, true},
                      WalkCase{{"-X", "-f"}, "", true, true}, WalkCase{{"-t", "-f"}, "", true, true},
                      WalkCase{{"-s", "-f"}, "", true, true}, WalkCase{{"-d", "-f"}, "", true, true},
                      WalkCase{{"-j", "-f"}, "", true, true}, WalkCase{{"-w", "-f"}, "", true, false},
                      WalkCase{{"-v", "-f"}, "", true, false}, WalkCase{{"-t", "-F"}, "", false, true},
                      WalkCase{{"-d", "-F"}, "", false, true}, WalkCase{{"-j", "-F"}, "", false, true},
                      WalkCase{{"-w", "-F"}, "", false, false}),
    CaseName);

// A FIFO given as the target, or standing among a folder's files, is named and never opened to wait;
// so is a target folder the user cannot enter.
TEST_F(PassedOver, AFifoOrAFolderThatCannotBeEnteredIsNamedAndNeverWaitedOn)
{
    const fs::path tree = root_ / "tree";
    fs::create_directories(tree / "closed");
    const std::string fifo = (tree / "pipe.dcm").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    GiveToUnprivileged(tree);
    fs::permissions(tree / "closed", fs::perms::owner_read | fs::perms::owner_write);
    const std::string closed = (tree / "closed").string();
    const struct {
        std::vector<std::string> args;
        std::string target;
        std::string note;
    } cases[] = {
        {{"-U", "-F"}, fifo, Named(tree, "pipe.dcm", "not a regular file")},
        {{"-a", "anon.txt", "-F"}, fifo, Named(tree, "pipe.dcm", "not a regular file")},
        {{"-t", "-F"}, fifo, Named(tree, "pipe.dcm", "not a regular file")},
        {{"-U", "-f"}, closed, Named(tree, "closed", "Permission denied")},
        {{"-d", "-f"}, closed, Named(tree, "closed", "Permission denied")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(c.target);
        const ProgramResult run = RunUnprivileged(args);
        EXPECT_EQ(run.exitCode, 0) << args.front() << run.err;
        // "-d" ends the run at a folder it cannot enter, before any time is printed.
        const std::string out = args.front() == "-d" ? run.out : WithoutFinishedLine(run.out);
        EXPECT_EQ(out, "Invalid Directory\r\n" + c.target) << args.front();
        EXPECT_EQ(run.err, c.note) << args.front();
    }
    const ProgramResult folder = RunUnprivileged({"-s", "-F", tree.string()});
    EXPECT_EQ(folder.exitCode, 0);
    EXPECT_NE(folder.err.find(Named(tree, "pipe.dcm", "not a regular file")), std::string::npos) << folder.err;
}

// The picture import names each picture folder it cannot list or enter, below the target or as the
// target itself, and still imports the pictures it can read (judged by pydicom).
TEST_F(PassedOver, ThePictureImportNamesEveryFolderItCannotList)
{
    const fs::path tree = root_ / "pictures";
    ASSERT_EQ(RunPythonCheck(Script(), {"pictures", tree.string()}), "ok\n");
    GiveToUnprivileged(tree);
    fs::permissions(tree / "noread", fs::perms::owner_write | fs::perms::owner_exec);
    fs::permissions(tree / "noenter", fs::perms::owner_read | fs::perms::owner_write);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> named;  // below the tree
        bool imports;                    // a.png becomes a.dcm
    } cases[] = {
        {{"-w", "-f", tree.string()}, {"noenter/", "noread/"}, true},
        {{"-W", "-f", tree.string()}, {"noenter/", "noread/"}, true},
        {{"-w", "-F", (tree / "noread").string()}, {"noread/"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        fs::remove(tree / "a.dcm");
        const ProgramResult run = RunUnprivileged(c.args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::string expected;
        for (const std::string& folder : c.named)
            expected += Named(tree, folder, "Permission denied");
        EXPECT_EQ(run.err, expected);
        if (c.imports) {
            EXPECT_EQ(RunPythonCheck(Script(), {"rows", (tree / "a.dcm").string()}), "6\n");
        }
    }
}

// A parameter file the user may not read is named with the system's reason, and nothing is changed.
TEST_F(PassedOver, AParameterFileThatCannotBeReadIsNamedWithTheReason)
{
    std::ofstream(root_ / "private.txt") << "0010 0010 PN Anonymous\nm 0010 0010 DOE^JOHN\n";
    // Not even its owner may read it.
    fs::permissions(root_ / "private.txt", fs::perms::none);
    fs::create_directory(root_ / "empty");
    const struct {
        const char* letter;
        const char* verb;
    } cases[] = {{"-A", "anonymized"}, {"-M", "modified"}};
    for (const auto& c : cases) {
        const ProgramResult run = RunUnprivileged({c.letter, "private.txt", "-F", (root_ / "empty").string()});
        EXPECT_EQ(run.err, std::string("kestrova: the parameter file private.txt could not be read: Permission denied; "
                                       "nothing was ") + c.verb + "\n")
            << c.letter;
    }
}

// A series of four files, one of which claims 999 999 999 frames: the other three are merged, and the
// one left out is named with the reason.
TEST_F(PassedOver, TheMergeNamesTheFileItLeavesOut)
{
    const fs::path series = root_ / "series";
    fs::create_directory(series);
    ASSERT_EQ(RunPythonCheck(Script(), {"series", series.string()}), "ok\n");
    const ProgramResult run = Run({"-j", "-F", series.string()});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "kestrova: " + (series / "im2.dcm").string() +
                           " is left out of the merge: it claims more frames than the file holds\n");
    EXPECT_EQ(RunPythonCheck(Script(), {"frames", (series / "im0 (3 Frames).dcm").string()}), "3\n");
}

}  // namespace
