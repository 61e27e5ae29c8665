// The video import ("-v") run by the program on clips ffmpeg made: its lines, the files it writes, judged
// by ffprobe, pydicom with GDCM, dcmj2pnm and dciodvfy; hostile files, named with what happened, a missing
// temporary folder, two runs at once and an interrupted run. The part rule and the in-memory mode are run
// in-process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "RunOutput.h"
#include "SampleFiles.h"
#include "ToolOutput.h"
#include "cli/MCBatchConvertVideoToDICOM.h"
#include "media/VideoClips.h"

namespace fs = std::filesystem;
using videoclips::CountFiles;
using videoclips::MakeClip;
using videoclips::ScratchFolder;

namespace {

// The checker is given video and DICOM paths in pairs; the tests read its report line by line, and
// a pair that agrees gives a line starting "ok " and the DICOM file's name, followed by frames=
// and time= fields.
const std::string kCheck = std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/video_check.py";

// Sets an environment variable for the life of the object (the program inherits the test's environment).
class ScopedEnvironment {
public:
    // Saves any current value before overwriting it (setenv's last argument 1 allows the
    // overwrite); name_ keeps the pointer, so the name passed in must outlive the object, as the
    // string literals used here do.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old, hadOld_ = true;
        ::setenv(name, value.c_str(), 1);
    }
    // Puts the variable back as it was, or removes it if it was unset, so later tests and the
    // children they start see the environment unchanged.
    ~ScopedEnvironment()
    {
        if (hadOld_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    // Tells an unset variable apart from one set to an empty string, for which getenv returns a
    // non-null pointer.
    bool hadOld_ = false;
};

// Builds the expected stdout: for each video, in the order given, a "Converting" line and then a
// success or failure line, each ended by CR LF; the order must match the order in which the
// program handles the files.
std::string Lines(const fs::path& folder, const std::vector<std::pair<std::string, bool>>& videos)
{
    std::string text;
    for (const auto& [name, converted] : videos) {
        const std::string path = (folder / name).string();
        text += "Converting the file " + path + "...\r\nThe file " + path +
                (converted ? " converted successfully.\r\n" : " could not be converted.\r\n");
    }
    return text;
}

bool IsEmptyFolder(const fs::path& folder)
{
    // is_directory is tested first because fs::is_empty throws on a missing path, so a vanished
    // spool folder yields false instead of an exception.
    return fs::is_directory(folder) && fs::is_empty(folder);
}

// A clip to make: its file name, whose extension picks the container, the encoder options, the
// frame size and the frame rate as ffmpeg writes it.
struct Clip {
    const char* name;
    const char* encoder;
    const char* size;
    const char* rate;
};

// Every container and codec family the reader is to read, at both rates.
const Clip kClips[] = {
    {"h264.mp4", "-c:v libx264 -pix_fmt yuv420p", "160x120", "25"},
    {"mpeg4.mp4", "-c:v mpeg4", "160x120", "30000/1001"},
    {"odd.mp4", "-c:v libx264 -pix_fmt yuv444p", "63x47", "25"},
    {"ts.mp4", "-c:v mpeg2video -f mpegts", "160x120", "25"},
    {"wmv2.wmv", "-c:v wmv2", "160x120", "30000/1001"},
    {"mpeg1.mpg", "-c:v mpeg1video", "160x120", "25"},
    {"mpeg2.mpeg", "-c:v mpeg2video", "160x120", "30000/1001"},
    {"mjpeg.avi", "-c:v mjpeg", "160x120", "25"},
    {"msmpeg4.avi", "-c:v msmpeg4", "160x120", "30000/1001"},
};

}  // namespace

TEST(VideoImport, EveryFormatBecomesOneFileThatOtherReadersDecodeToTheSameFrames)
{
    const fs::path folder = ScratchFolder("formats");
    std::vector<std::pair<std::string, bool>> expected;
    // Video and DICOM paths alternate, as the checker reads them; the dciodvfy loop below relies
    // on this by taking only the odd indexes.
    std::vector<std::string> pairs;
    for (const Clip& clip : kClips) {
        ASSERT_TRUE(MakeClip(folder / clip.name, clip.encoder, clip.size, clip.rate)) << clip.name;
        expected.emplace_back(clip.name, true);
        pairs.push_back((folder / clip.name).string());
        std::string dicom = (folder / clip.name).string();
        // The expected output is the video path with its last extension replaced, e.g.
        // folder/h264.mp4 becomes folder/h264.dcm.
        pairs.push_back(dicom.substr(0, dicom.rfind('.')) + ".dcm");
    }
    const fs::path spool = ScratchFolder("formats_tmp");
    // A fresh TMPDIR makes the spool visible: after the run it must still exist and hold nothing.
    ScopedEnvironment tmp("TMPDIR", spool.string());
    const ProgramResult run = RunKestrova({"-v", "-F", folder.string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(run.out), Lines(folder, expected));
    EXPECT_TRUE(IsEmptyFolder(spool));

    const std::string report = RunPythonCheck(kCheck, pairs);
    std::istringstream lines(report);
    std::string line;
    int ok = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
        ok += line.rfind("ok ", 0) == 0;
        // Clips made at 30000/1001 frames per second have a frame time of 1000 × 1001 / 30000 ≈
        // 33.37 ms; at 25 frames per second it is 1000 / 25 = 40.00 ms.
        const bool ntsc = line.find("mpeg4.dcm") != std::string::npos || line.find("wmv2.dcm") != std::string::npos ||
                          line.find("mpeg2.dcm") != std::string::npos || line.find("msmpeg4.dcm") != std::string::npos;
        if (line.rfind("ok ", 0) == 0) {
            // Every clip made here without a frame count is expected to come out with 12 frames.
            EXPECT_NE(line.find(ntsc ? "frames=12 time=33.37" : "frames=12 time=40.00"), std::string::npos) << line;
        }
    }
    // Counting "ok" lines also catches a pair for which the checker printed no line at all, which
    // the loop above would not see.
    EXPECT_EQ(ok, int(std::size(kClips))) << report;

    // dciodvfy: what it finds are only the attributes the files leave absent or empty.
    for (size_t i = 1; i < pairs.size(); i += 2) {
        // Only "Error" lines fail the check, and only when they are not about a missing or empty
        // attribute; warnings pass.
        std::istringstream report(ToolOutput("dciodvfy '" + pairs[i] + "'"));
        for (std::string line; std::getline(report, line);)
            EXPECT_FALSE(line.rfind("Error", 0) == 0 && line.find("Missing attribute") == std::string::npos &&
                         line.find("Empty attribute") == std::string::npos)
                << pairs[i] << ": " << line;
    }
    fs::remove_all(folder);
    fs::remove_all(spool);
}

TEST(VideoImport, HostileFilesFailCleanlyAndLeaveNothingBehind)
{
    const fs::path folder = ScratchFolder("hostile");
    {
        // The 5000 bytes come from a fixed formula in i, so the file is the same on every run and
        // a failure repeats.
        std::string noise(5000, '\0');
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 2654435761u) >> 13);
        WriteBytes(folder / "noise.avi", noise);
    }
    WriteBytes(folder / "empty.mpg", "");
    // An audio-only file (half a second of sine in AAC) that must be refused as holding no video
    // stream.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=d=0.5 -c:a aac '" +
                           (folder / "audio.mp4").string() + "'").c_str()), 0);
    ASSERT_TRUE(MakeClip(folder / "whole.mp4", "-c:v libx264"));
    const std::string whole = ReadBytes(folder / "whole.mp4");
    WriteBytes(folder / "cut.mp4", whole.substr(0, 1500));  // ends before the index at the end
    fs::remove(folder / "whole.mp4");
    // A clip made with zero frames must fail with "it holds no frame", not with an open error.
    ASSERT_TRUE(MakeClip(folder / "zero.avi", "-c:v mjpeg", "160x120", "25", 0));
    ASSERT_TRUE(MakeClip(folder / "long.mpg", "-c:v mpeg1video", "160x120", "25", 10));
    const std::string longClip = ReadBytes(folder / "long.mpg");
    // Half of a 10-frame MPEG-1 file must still convert, keeping the frames before the cut, as
    // checked below.
    WriteBytes(folder / "cutmid.mpg", longClip.substr(0, longClip.size() / 2));
    fs::remove(folder / "long.mpg");
    // The FIFO, the folder named like a video, the symlink loop and the link back to the parent
    // folder appear in no expected line: the walk must pass over them without a line and without
    // blocking or looping.
    ASSERT_EQ(::mkfifo((folder / "fifo.mp4").c_str(), 0600), 0);
    fs::create_directory(folder / "folder.mp4");
    fs::create_symlink("loop2.mp4", folder / "loop1.mp4");
    fs::create_symlink("loop1.mp4", folder / "loop2.mp4");
    fs::create_directory(folder / "sub");
    fs::create_directory_symlink("..", folder / "sub" / "up");  // a walk through it would never end

    const fs::path spool = ScratchFolder("hostile_tmp");
    ScopedEnvironment tmp("TMPDIR", spool.string());
    // Here "-f" is used, which in the walk test below descends into subfolders, so the "up" link
    // is actually met during the walk.
    const ProgramResult run = RunKestrova({"-v", "-f", folder.string()}, "/");
    // The expected lines are in name order, and failed files keep their place among the converted
    // ones.
    EXPECT_EQ(WithoutFinishedLine(run.out), Lines(folder, {{"audio.mp4", false},
                                                      {"cut.mp4", false},
                                                      {"cutmid.mpg", true},
                                                      {"empty.mpg", false},
                                                      {"noise.avi", false},
                                                      {"zero.avi", false}}));
    // Failures of single files do not make the exit code nonzero.
    EXPECT_EQ(run.exitCode, 0);
    // Each file that is not converted is named with what happened, in FFmpeg's words where they are its
    // (the cut file's depend on where the cut falls).
    const std::string opened = " could not be converted: it could not be opened as a video: ";
    for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
             {"audio.mp4", opened + "it holds no video stream\n"},
             {"cut.mp4", opened},
             {"empty.mpg", opened + "Invalid data found when processing input\n"},
             {"noise.avi", opened + "Invalid data found when processing input\n"},
             {"zero.avi", " could not be converted: it holds no frame\n"}})
        EXPECT_NE(run.err.find("kestrova: " + (folder / name).string() + why), std::string::npos)
            << name << "\n" << run.err;
    EXPECT_TRUE(IsEmptyFolder(spool));
    // Only cutmid.dcm may be written; no failed file leaves a partial output.
    EXPECT_EQ(CountFiles(folder, ".dcm"), 1);
    // The frames before the cut are kept.
    const std::string report =
        RunPythonCheck(kCheck, {(folder / "cutmid.mpg").string(), (folder / "cutmid.dcm").string()});
    EXPECT_EQ(report.rfind("ok cutmid.dcm", 0), 0u) << report;
    fs::remove_all(folder);
    fs::remove_all(spool);
}

TEST(VideoImport, WithoutATemporaryFolderEachVideoFailsCleanly)
{
    const fs::path folder = ScratchFolder("notmp");
    ASSERT_TRUE(MakeClip(folder / "a.mp4", "-c:v libx264"));
    ASSERT_TRUE(MakeClip(folder / "b.wmv", "-c:v wmv2"));
    // TMPDIR names a folder that does not exist, so every video's spool fails.
    ScopedEnvironment tmp("TMPDIR", (folder / "missing").string());
    const ProgramResult run = RunKestrova({"-v", "-F", folder.string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(run.out), Lines(folder, {{"a.mp4", false}, {"b.wmv", false}}));
    // Each failure says why: the system's reason the spool could not be made.
    std::string why;
    for (const char* name : {"a.mp4", "b.wmv"})
        why += "kestrova: " + (folder / name).string() + " could not be converted: its frames could not be spooled in " +
               (folder / "missing").string() + "/: No such file or directory\n";
    // The whole stderr is compared, so the run must write nothing else there.
    EXPECT_EQ(run.err, why);
    EXPECT_EQ(CountFiles(folder, ".dcm"), 0);
    // The program must not create the missing TMPDIR folder.
    EXPECT_FALSE(fs::exists(folder / "missing"));
    fs::remove_all(folder);
}

// Without TMPDIR the frames go through a private folder of /tmp, which is gone at the end.
TEST(VideoImport, WithoutTmpdirTheFramesAreSpooledUnderTmp)
{
    const fs::path folder = ScratchFolder("default_tmp");
    // 200 frames at 320x240 make the run last long enough for the polling below to catch the
    // spool.
    ASSERT_TRUE(MakeClip(folder / "clip.mpg", "-c:v mpeg1video -q:v 2", "320x240", "25", 200, "testsrc"));
    const auto spools = [] {
        std::set<std::string> found;
        std::error_code error;
        // The error_code overloads end the listing quietly instead of throwing if /tmp cannot be
        // read or an entry vanishes mid-walk, which other processes' folders can do.
        for (auto it = fs::directory_iterator("/tmp", error); !error && it != fs::directory_iterator(); it.increment(error))
            if (it->path().filename().string().rfind("kestrova-video-", 0) == 0)
                found.insert(it->path().string());
        return found;
    };
    // Folders already present before the run are excluded, so leftovers from other runs are not
    // counted.
    const std::set<std::string> before = spools();
    // Atomic because the program thread writes it while this thread's loop reads it.
    std::atomic<bool> done{false};
    ProgramResult run;
    std::thread program([&] {
        // TMPDIR is among the variables named in the third argument, so the child runs without it.
        run = RunKestrova({"-v", "-F", folder.string()}, "/", {"DISPLAY", "WAYLAND_DISPLAY", "TMPDIR"});
        done = true;
    });
    std::set<std::string> seen;  // new folders of /tmp seen holding frames
    while (!done) {
        for (const std::string& spool : spools()) {
            std::error_code error;
            // A folder counts only once it is seen holding something, which shows frames passed
            // through it; the error_code covers a folder removed between listing and checking.
            if (before.count(spool) == 0 && !fs::is_empty(spool, error) && !error)
                seen.insert(spool);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    program.join();
    EXPECT_EQ(WithoutFinishedLine(run.out), Lines(folder, {{"clip.mpg", true}}));
    // At least one spool must have been seen, and every one seen must be gone once the run ends.
    EXPECT_FALSE(seen.empty());
    for (const std::string& spool : seen)
        EXPECT_FALSE(fs::exists(spool)) << spool;
    fs::remove_all(folder);
}

TEST(VideoImport, TwoRunsAtOnceKeepTheirFramesApart)
{
    const fs::path first = ScratchFolder("run1"), second = ScratchFolder("run2");
    // Same size and length, different pictures: a frame of one run in the other's file would show.
    ASSERT_TRUE(MakeClip(first / "clip.mp4", "-c:v libx264", "160x120", "25", 48, "gradients=seed=1"));
    ASSERT_TRUE(MakeClip(second / "clip.mp4", "-c:v libx264", "160x120", "25", 48, "gradients=seed=2"));
    const fs::path spool = ScratchFolder("runs_tmp");
    ScopedEnvironment tmp("TMPDIR", spool.string());
    ProgramResult a, b;
    // Each result is written by one thread only and read only after both joins.
    std::thread one([&] { a = RunKestrova({"-v", "-F", first.string()}, "/"); });
    std::thread two([&] { b = RunKestrova({"-v", "-F", second.string()}, "/"); });
    one.join();
    two.join();
    EXPECT_EQ(WithoutFinishedLine(a.out), Lines(first, {{"clip.mp4", true}}));
    EXPECT_EQ(WithoutFinishedLine(b.out), Lines(second, {{"clip.mp4", true}}));
    const std::string report = RunPythonCheck(kCheck, {(first / "clip.mp4").string(), (first / "clip.dcm").string(),
                                                       (second / "clip.mp4").string(), (second / "clip.dcm").string()});
    // No FAULT line may appear, and both pairs must report 48 frames at 40.00 ms: one at the start
    // of the report and one after a newline.
    EXPECT_EQ(report.find("FAULT"), std::string::npos) << report;
    EXPECT_EQ(report.rfind("ok clip.dcm frames=48 time=40.00", 0), 0u) << report;
    EXPECT_NE(report.find("\nok clip.dcm frames=48 time=40.00"), std::string::npos) << report;
    EXPECT_TRUE(IsEmptyFolder(spool));
    fs::remove_all(first);
    fs::remove_all(second);
    fs::remove_all(spool);
}

TEST(VideoImport, AnInterruptedRunRemovesItsFrames)
{
    const fs::path folder = ScratchFolder("interrupt");
    // 1500 frames at 640x480 make the run long enough for the signal to land while it is still
    // converting.
    ASSERT_TRUE(MakeClip(folder / "long.mpg", "-c:v mpeg1video -q:v 2", "640x480", "25", 1500, "testsrc"));
    const fs::path spool = ScratchFolder("interrupt_tmp");
    for (int signalNumber : {SIGINT, SIGTERM}) {
        // TMPDIR is set inside the loop, before the child's environment is gathered below, and
        // both rounds reuse the same spool folder, so the second round also shows that the first
        // left nothing.
        ScopedEnvironment tmp("TMPDIR", spool.string());
        const std::string program = KestrovaPath();
        std::vector<std::string> args{program, "-v", "-F", folder.string()};
        std::vector<char*> argv;
        // The char pointers point into args, which must stay alive until posix_spawn has used
        // them.
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = ChildEnvironment();
        std::vector<char*> envp = EnvironmentPointers(environment);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's stdout goes to /dev/null, so its lines need no reader.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // posix_spawn returns 0 on success and an error number otherwise.
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Wait until frames are spooled, then interrupt; however slow the machine, the run spools them
        // before it ends.
        bool spooling = false;
        int status = 0;
        bool ended = false;
        // Polls every 25 ms until a spooled entry whose name contains "frame_5" appears or the
        // child has ended; the match is a substring, so names such as "frame_50" also count.
        while (!spooling && !ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            for (const auto& entry : fs::recursive_directory_iterator(spool))
                spooling = spooling || entry.path().filename().string().find("frame_5") != std::string::npos;
            // With WNOHANG, waitpid returns the pid only when the child has already exited, which
            // ends the wait without spooling having been seen.
            ended = !spooling && ::waitpid(pid, &status, WNOHANG) == pid;
        }
        ASSERT_TRUE(spooling) << "the run ended without spooling its frames";
        ::kill(pid, signalNumber);
        ::waitpid(pid, &status, 0);
        // The run must still end by the signal sent, not by a normal exit, and yet leave the spool
        // empty and no DICOM file behind.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);
        EXPECT_TRUE(IsEmptyFolder(spool)) << "signal " << signalNumber;
        EXPECT_EQ(CountFiles(folder, ".dcm"), 0);
    }
    fs::remove_all(folder);
    fs::remove_all(spool);
}

TEST(VideoImport, VideosAreFoundByExtensionInPatternOrderFromAnyTarget)
{
    const fs::path folder = ScratchFolder("walk");
    fs::create_directories(folder / "sub");
    // The upper- and mixed-case extensions must still be found; each clip's frame count differs
    // (3, 5, 2, 1), so the checker can tell which video a file came from.
    ASSERT_TRUE(MakeClip(folder / "clip.MP4", "-c:v libx264", "160x120", "25", 3));
    ASSERT_TRUE(MakeClip(folder / "clip.avi", "-c:v mjpeg", "160x120", "25", 5));
    ASSERT_TRUE(MakeClip(folder / "b.Mpg", "-c:v mpeg1video", "160x120", "25", 2));
    ASSERT_TRUE(MakeClip(folder / "sub" / "a.wmv", "-c:v wmv2", "160x120", "25", 1));
    WriteBytes(folder / "notes.txt", "not a video");
    // The output of the first video is there already and read-only: it is replaced.
    WriteBytes(folder / "clip.dcm", "old");
    // A read-only output left from before must be replaced by the "-F" run, as the frame check
    // below shows.
    fs::permissions(folder / "clip.dcm", fs::perms::owner_read);

    const ProgramResult flat = RunKestrova({"-v", "-F", "."}, folder.string());
    // The printed paths are compared against fs::canonical(folder), so the program reports
    // resolved absolute paths and not the "." it was given.
    const fs::path real = fs::canonical(folder);
    // The order is neither by name nor by extension, so it follows the order of the extension
    // patterns the program tries; notes.txt gives no line.
    EXPECT_EQ(WithoutFinishedLine(flat.out), Lines(real, {{"clip.MP4", true}, {"b.Mpg", true}, {"clip.avi", true}}));
    // "-F" does not go into sub.
    EXPECT_FALSE(fs::exists(folder / "sub" / "a.dcm"));
    // clip.avi came last: clip.MP4 took "clip.dcm" in this run, so clip.avi goes to "clip (2).dcm", said so.
    const std::string report = RunPythonCheck(kCheck, {(folder / "clip.MP4").string(), (folder / "clip.dcm").string()});
    EXPECT_EQ(report.rfind("ok clip.dcm frames=3", 0), 0u) << report;
    const std::string second = RunPythonCheck(kCheck, {(folder / "clip.avi").string(), (folder / "clip (2).dcm").string()});
    EXPECT_EQ(second.rfind("ok clip (2).dcm frames=5", 0), 0u) << second;
    // The whole stderr is this one notice about the name clash.
    EXPECT_EQ(flat.err, "kestrova: " + (real / "clip.dcm").string() + " is given to " + (real / "clip.MP4").string() +
                            " in this run, so " + (real / "clip.avi").string() + " is written to " +
                            (real / "clip (2).dcm").string() + "\n");

    // A second run keeps every file the first one wrote, and converts what is new.
    const ProgramResult deep = RunKestrova({"-v", "-f", ".."}, (folder / "sub").string());
    EXPECT_EQ(WithoutFinishedLine(deep.out), Lines(real, {{"clip.MP4", false}, {"b.Mpg", false}, {"clip.avi", false},
                                                     {"sub/a.wmv", true}}));
    const std::string single = RunPythonCheck(kCheck, {(folder / "sub/a.wmv").string(), (folder / "sub/a.dcm").string()});
    EXPECT_EQ(single.rfind("ok a.dcm frames=1", 0), 0u) << single;

    const ProgramResult missing = RunKestrova({"-v", "-f", "nowhere"}, folder.string());
    // For a missing target, stdout starts with "Invalid Directory", CR LF, then the target name
    // followed at once by "Finished in ", with no line end between them.
    EXPECT_EQ(missing.out.rfind("Invalid Directory\r\nnowhereFinished in ", 0), 0u) << missing.out;
    fs::remove_all(folder);
}

// The part rule, with the memory query and the size limit set as the program never sets them.
class VideoParts : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = ScratchFolder("parts");
        // Each test starts from a fresh 3-frame MJPEG clip.
        ASSERT_TRUE(MakeClip(folder_ / "clip.avi", "-c:v mjpeg", "160x120", "25", 3));
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<std::string> Written()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().extension() == ".dcm")
                names.push_back(entry.path().filename().string());
        // Sorted, so comparisons do not depend on the order in which the directory lists its
        // entries.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string FramesOf(const std::string& name)
    {
        // The report is the frame count and a class UID; in these expectations single-frame parts
        // and multi-frame files carry different UIDs.
        return RunPythonCheck(std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/video_frames.py",
                              {(folder_ / name).string()});
    }

    fs::path folder_;
};

TEST_F(VideoParts, ShortMemoryWritesOnePartPerFrameInBothModes)
{
    for (int inMemory : {0, 1}) {
        MCBatchConvertVideoToDICOM batch(folder_.string(), 0, 90);
        batch.inMemoryMode = inMemory;
        // The memory query is replaced by one reporting 60 MiB (60 << 20 = 62,914,560 bytes),
        // which makes each frame go into a part of its own, numbered with four digits from 0001.
        batch.freeMemory = [] { return std::optional<uint64_t>(60ull << 20); };
        // Run prints in-process, so stdout is captured to be compared.
        testing::internal::CaptureStdout();
        batch.Run();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, Lines(folder_, {{"clip.avi", true}}));
        EXPECT_EQ(Written(), (std::vector<std::string>{"clip_part_0001.dcm", "clip_part_0002.dcm",
                                                       "clip_part_0003.dcm"}))
            << "in memory " << inMemory;
        for (const std::string& name : Written()) {
            EXPECT_EQ(FramesOf(name), "1 1.2.840.10008.5.1.4.1.1.7\n") << name;
            // Each part is removed so the next mode starts with an empty set of outputs.
            fs::remove(folder_ / name);
        }
    }
}

TEST_F(VideoParts, AFailedMemoryQueryAlsoSplitsAndAmpleMemoryWritesOneFile)
{
    for (int inMemory : {0, 1}) {
        // freeMemory is left as the program sets it; with it, the expectation is a single
        // three-frame file.
        MCBatchConvertVideoToDICOM ample(folder_.string(), 0, 90);
        ample.inMemoryMode = inMemory;
        testing::internal::CaptureStdout();
        ample.Run();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Written(), std::vector<std::string>{"clip.dcm"});
        EXPECT_EQ(FramesOf("clip.dcm"), "3 1.2.840.10008.5.1.4.1.1.7.4\n");
        const std::string report = RunPythonCheck(
            kCheck, {(folder_ / "clip.avi").string(), (folder_ / "clip.dcm").string()});
        EXPECT_EQ(report.rfind("ok clip.dcm frames=3 time=40.00", 0), 0u) << report;
        fs::remove(folder_ / "clip.dcm");

        MCBatchConvertVideoToDICOM unknown(folder_.string(), 0, 90);
        unknown.inMemoryMode = inMemory;
        // An empty optional is a failed query, which must split into three parts just like short
        // memory.
        unknown.freeMemory = [] { return std::optional<uint64_t>(); };
        testing::internal::CaptureStdout();
        unknown.Run();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Written().size(), 3u);
        for (const std::string& name : Written())
            fs::remove(folder_ / name);
    }
}

TEST_F(VideoParts, ASizeLimitClosesAfterTheFrameSpooledAndBeforeItInMemory)
{
    // Noise frames of about 0.63 MiB each: two take a part above the limit of 1 MiB.
    fs::remove(folder_ / "clip.avi");
    ASSERT_TRUE(MakeClip(folder_ / "clip.avi", "-vf noise=alls=100:allf=t -c:v mjpeg -q:v 1", "640x480", "25", 4,
                         "testsrc"));
    const std::vector<std::vector<std::string>> expected = {
        // spooled: the second frame closes the part it is in
        {"2 1.2.840.10008.5.1.4.1.1.7.4\n", "2 1.2.840.10008.5.1.4.1.1.7.4\n"},
        // in memory: the frame over the limit opens the next part
        {"1 1.2.840.10008.5.1.4.1.1.7\n", "1 1.2.840.10008.5.1.4.1.1.7\n", "2 1.2.840.10008.5.1.4.1.1.7.4\n"},
    };
    for (int inMemory : {0, 1}) {
        MCBatchConvertVideoToDICOM batch(folder_.string(), 0, 99);
        batch.inMemoryMode = inMemory;
        // The limit is turned on and set to 1, the 1 MiB of the comment above.
        batch.sizeLimitFlag = 1;
        batch.sizeLimit = 1;
        testing::internal::CaptureStdout();
        batch.Run();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), Lines(folder_, {{"clip.avi", true}}));
        std::vector<std::string> frames;
        for (const std::string& name : Written()) {
            frames.push_back(FramesOf(name));
            fs::remove(folder_ / name);
        }
        // The spooled mode gives 2 parts of 2 frames each, since 0.63 + 0.63 ≈ 1.26 MiB passes the
        // limit with the second frame; the in-memory mode gives the three parts listed above.
        EXPECT_EQ(frames, expected[inMemory]) << "in memory " << inMemory;
    }
}

TEST(VideoImport, TheQualitySettingCodesTheFrames)
{
    const fs::path folder = ScratchFolder("quality");
    ASSERT_TRUE(MakeClip(folder / "clip.avi", "-c:v mjpeg", "160x120", "25", 3, "testsrc"));
    const ProgramResult fine = RunKestrova({"-v", "-F", folder.string()}, "/");
    const auto fineSize = fs::file_size(folder / "clip.dcm");
    fs::remove(folder / "clip.dcm");
    // "-q 20" must code the same three frames into a file less than half the size the default
    // setting gives.
    const ProgramResult coarse = RunKestrova({"-v", "-q", "20", "-F", folder.string()}, "/");
    EXPECT_EQ(WithoutFinishedLine(coarse.out), Lines(folder, {{"clip.avi", true}}));
    EXPECT_LT(fs::file_size(folder / "clip.dcm") * 2, fineSize);
    fs::remove_all(folder);
}
