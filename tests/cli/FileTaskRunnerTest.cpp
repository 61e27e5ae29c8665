// The per-file runner of the batch commands: reports in list order whatever order the work finishes
// in, and a file that depends on an earlier one's input or output starts only after it.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/info.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "PeakMemoryRun.h"
#include "cli/FileTaskRunner.h"

namespace {

std::vector<FileTask> Tasks(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    std::vector<FileTask> tasks;
    for (const auto& [input, output] : pairs)
        tasks.push_back({input, output});
    return tasks;
}

// count tasks, from "/in/0" to "/out/0" on.
std::vector<FileTask> NumberedTasks(int count)
{
    std::vector<FileTask> tasks;
    for (int i = 0; i < count; ++i)
        tasks.push_back({"/in/" + std::to_string(i), "/out/" + std::to_string(i)});
    return tasks;
}

TEST(RunFileTasks, ReportsEveryTaskOnceInListOrder)
{
    const std::vector<FileTask> tasks = NumberedTasks(40);
    std::vector<std::string> reported;
    std::atomic<int> reporting{0};
    bool overlapped = false;
    RunFileTasks(
        tasks,
        [](const FileTask& task) {
            // Early files take longest, so later ones finish first when they overlap.
            const int index = std::stoi(task.input.substr(4));
            std::this_thread::sleep_for(std::chrono::microseconds((40 - index) * 50));
            return FileOutcome{index % 3 != 0, index % 7 == 0 ? "note " + task.input : ""};
        },
        [&](const FileTask& task, const FileOutcome& outcome) {
            overlapped = overlapped || reporting.fetch_add(1) != 0;
            reported.push_back(task.input + (outcome.written ? "+" : "-") + outcome.note);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            reporting.fetch_sub(1);
        });
    ASSERT_EQ(reported.size(), tasks.size());
    for (int i = 0; i < 40; ++i) {
        const std::string input = "/in/" + std::to_string(i);
        EXPECT_EQ(reported[i], input + (i % 3 != 0 ? "+" : "-") + (i % 7 == 0 ? "note " + input : ""));
    }
    EXPECT_FALSE(overlapped);
}

TEST(RunFileTasks, AFileTouchingAnEarlierFilesPathsWaitsForIt)
{
    // b reads what a writes; d writes what c reads; f writes over e's output. Each must see its
    // predecessor finished.
    const std::vector<FileTask> tasks = Tasks({{"/a", "/a_x"},
                                               {"/a_x", "/a_x_x"},
                                               {"/c_x", "/c_x_x"},
                                               {"/c", "/c_x"},
                                               {"/e", "/o"},
                                               {"/f", "/o"},
                                               {"/g", "/g"}});
    std::mutex mutex;
    std::vector<std::string> finished;
    std::vector<std::string> violations;
    RunFileTasks(
        tasks,
        [&](const FileTask& task) {
            std::this_thread::sleep_for(std::chrono::milliseconds(task.input == "/a" || task.input == "/c_x" ||
                                                                          task.input == "/e"
                                                                      ? 30
                                                                      : 1));
            std::lock_guard<std::mutex> lock(mutex);
            auto done = [&](const char* path) {
                for (const std::string& f : finished)
                    if (f == path)
                        return true;
                return false;
            };
            if ((task.input == "/a_x" && !done("/a")) || (task.input == "/c" && !done("/c_x")) ||
                (task.input == "/f" && !done("/e")))
                violations.push_back(task.input);
            finished.push_back(task.input);
            return FileOutcome{true, {}};
        },
        [](const FileTask&, const FileOutcome&) {});
    EXPECT_TRUE(violations.empty()) << violations.front();
    EXPECT_EQ(finished.size(), tasks.size());
}

TEST(RunFileTasks, LinksToOneFileAreOneFile)
{
    char pattern[] = "/tmp/kestrova-tasks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    std::ofstream(folder / "file") << "x";
    std::filesystem::create_symlink("file", folder / "soft");
    std::filesystem::create_hard_link(folder / "file", folder / "hard");
    const std::vector<FileTask> tasks = {{(folder / "file").string(), (folder / "file").string()},
                                         {(folder / "soft").string(), (folder / "soft").string()},
                                         {(folder / "hard").string(), (folder / "hard").string()}};
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    RunFileTasks(
        tasks,
        [&](const FileTask&) {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            running.fetch_sub(1);
            return FileOutcome{};
        },
        [](const FileTask&, const FileOutcome&) {});
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(overlapped);
}

TEST(RunFileTasks, WorkingMemoryBoundsTheFilesInFlight)
{
    // Budget 25: two tasks of 10 may overlap, never three; the task of 100 runs alone all the same.
    std::vector<FileTask> tasks;
    for (int i = 0; i < 24; ++i)
        tasks.push_back({"/in/" + std::to_string(i), "/out/" + std::to_string(i)});
    const auto cost = [](const FileTask& task) { return task.input == "/in/9" ? uint64_t(100) : uint64_t(10); };
    std::mutex mutex;
    int running = 0, most = 0;
    bool bigOverlapped = false, bigRunning = false;
    std::vector<std::string> reported;
    RunFileTasks(
        tasks,
        [&](const FileTask& task) {
            const bool big = task.input == "/in/9";
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++running;
                most = std::max(most, running);
                bigOverlapped = bigOverlapped || bigRunning || (big && running > 1);
                bigRunning = bigRunning || big;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            bigRunning = bigRunning && !big;
            return FileOutcome{true, {}};
        },
        [&](const FileTask& task, const FileOutcome&) { reported.push_back(task.input); },
        FileTaskBudget{cost, 25});
    ASSERT_EQ(reported.size(), tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        EXPECT_EQ(reported[i], tasks[i].input);
    EXPECT_LE(most, 2);
    EXPECT_FALSE(bigOverlapped);

    // A budget smaller than every task runs them one at a time, and still runs them all.
    running = most = 0;
    int calls = 0;
    RunFileTasks(
        tasks,
        [&](const FileTask&) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                most = std::max(most, ++running);
                ++calls;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            return FileOutcome{};
        },
        [](const FileTask&, const FileOutcome&) {}, FileTaskBudget{cost, 5});
    EXPECT_EQ(calls, 24);
    EXPECT_EQ(most, 1);
    EXPECT_GT(DefaultFileTaskBudget(), 0u);
}

// Without a count of its own a file's work is the file read whole and written again: twice its size.
// Judged in a child process under an address-space limit: eight files of 40 MB whose work holds 80 MB
// (the file as read and as written) under a budget of 200 MB, with room for two such works and some to
// spare. Counted twice, two run at a time and every work gets its memory; counted once, five would, and
// the fifth finds no room while the four before it hold theirs (each holds its memory until the work
// four files on has tried to get its own, or for a second when that work cannot have started).
TEST(RunFileTasks, TheDefaultCountIsAFileReadAndWritten)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kestrova-default-count-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    constexpr uint64_t kFile = uint64_t(40) << 20;
    std::vector<FileTask> tasks;
    for (int i = 0; i < 8; ++i) {
        const std::string path = (folder / std::to_string(i)).string();
        // Sparse: the runner reads only the size.
        std::ofstream(path).close();
        std::filesystem::resize_file(path, kFile);
        tasks.push_back({path, path + ".out"});
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // One allocator arena, so that the limit counts the works' memory and the threads' stacks alone.
        ::mallopt(M_ARENA_MAX, 1);
        rlimit space{};
        std::ifstream status("/proc/self/status");
        std::string line;
        uint64_t mapped = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) mapped = std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
        space.rlim_cur = space.rlim_max = mapped + (uint64_t(320) << 20);
        if (mapped == 0 || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(2);
        std::mutex mutex;
        std::condition_variable tried;
        std::vector<bool> done(tasks.size(), false);
        bool failed = false;
        RunFileTasks(
            tasks,
            [&](const FileTask& task) {
                const auto i = static_cast<std::size_t>(&task - tasks.data());
                void* memory = std::malloc(2 * kFile);
                std::unique_lock<std::mutex> lock(mutex);
                failed = failed || memory == nullptr;
                done[i] = true;
                tried.notify_all();
                tried.wait_for(lock, std::chrono::seconds(1), [&] { return i + 4 >= done.size() || done[i + 4]; });
                std::free(memory);
                return FileOutcome{};
            },
            [](const FileTask&, const FileOutcome&) {}, FileTaskBudget{{}, uint64_t(200) << 20});
        ::_exit(failed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// A file never starts before an earlier one, even when the earlier one's estimate takes longer: a
// file's work may wait for a step of an earlier file's (its output names), which must then be under
// way. Here the second file waits for the first to start; started out of order, the first would not
// fit the budget beside it and the wait would only end at its limit.
TEST(RunFileTasks, FilesStartInListOrder)
{
    const std::vector<FileTask> tasks = Tasks({{"/in/0", "/out/0"}, {"/in/1", "/out/1"}});
    std::mutex mutex;
    std::condition_variable started;
    bool firstStarted = false, secondSawIt = false;
    RunFileTasks(
        tasks,
        [&](const FileTask& task) {
            std::unique_lock<std::mutex> lock(mutex);
            if (&task == &tasks[0]) {
                firstStarted = true;
                started.notify_all();
            } else {
                secondSawIt = started.wait_for(lock, std::chrono::seconds(2), [&] { return firstStarted; });
            }
            return FileOutcome{};
        },
        [](const FileTask&, const FileOutcome&) {},
        FileTaskBudget{[&](const FileTask& task) {
                           if (&task == &tasks[0]) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(50));
                               return uint64_t(10);
                           }
                           return uint64_t(5);
                       },
                       10});
    EXPECT_TRUE(secondSawIt);
}

TEST(RunFileTasks, AFailingTaskEndsTheRunWithItsException)
{
    std::vector<FileTask> tasks;
    for (int i = 0; i < 20; ++i)
        tasks.push_back({"/in/" + std::to_string(i), "/out/" + std::to_string(i)});
    std::vector<std::string> reported;
    EXPECT_THROW(RunFileTasks(
                     tasks,
                     [](const FileTask& task) {
                         if (task.input == "/in/5") throw std::logic_error("a fault");
                         return FileOutcome{};
                     },
                     [&](const FileTask& task, const FileOutcome&) { reported.push_back(task.input); }),
                 std::logic_error);
    // Nothing from the failing task on is reported.
    EXPECT_LE(reported.size(), 5u);

    // A report that throws ends the run too, on whichever thread it ran, and no later task is reported.
    reported.clear();
    EXPECT_THROW(RunFileTasks(
                     tasks, [](const FileTask&) { return FileOutcome{}; },
                     [&](const FileTask& task, const FileOutcome&) {
                         reported.push_back(task.input);
                         if (task.input == "/in/7") throw std::runtime_error("report failed");
                     }),
                 std::runtime_error);
    EXPECT_EQ(reported.size(), 8u);
}

// Memory that runs out in a file's work, or a thread it cannot start (as TBB reports it), fails that file
// alone: it is reported as not written, with a note that names it and why, and every other file is
// worked and reported in its turn, whether one file runs on the calling thread or many side by side.
TEST(RunFileTasks, AFileWhoseMemoryRunsOutFailsAlone)
{
    for (const int count : {1, 6}) {
        SCOPED_TRACE(count);
        std::vector<FileTask> tasks;
        for (int i = 0; i < count; ++i)
            tasks.push_back({"/in/" + std::to_string(i), "/out/" + std::to_string(i)});
        std::vector<std::string> reported;
        RunFileTasks(
            tasks,
            [](const FileTask& task) {
                if (task.input == "/in/0") throw std::bad_alloc();
                if (task.input == "/in/3") throw std::runtime_error("pthread_create has failed");
                return FileOutcome{true, ""};
            },
            [&](const FileTask& task, const FileOutcome& outcome) {
                reported.push_back(task.input + (outcome.written ? "+" : "-") + outcome.note);
            });
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            const std::string input = "/in/" + std::to_string(i);
            const char* why = i == 0 ? "memory ran out" : i == 3 ? "pthread_create has failed" : nullptr;
            expected.push_back(why ? input + "-kestrova: " + input + " could not be treated: " + why +
                                         "; nothing was written for it"
                                   : input + "+");
        }
        EXPECT_EQ(reported, expected);
    }
}

// A worker thread that cannot be started (here the user may start no further process or thread) leaves
// the work to the calling thread: every file is worked there and reported in order. Judged in a child
// process, whose limit the test's own threads do not meet.
TEST(RunFileTasks, WorkGoesOnWhenNoThreadCanBeStarted)
{
    const std::vector<FileTask> tasks = NumberedTasks(12);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The limit binds only a user without the right to pass it: root becomes nobody first.
        const rlimit none{1, 1};
        if ((::geteuid() == 0 && ::setuid(65534) != 0) || ::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(2);
        try {
            std::thread([] {}).join();
            ::_exit(3);  // a thread could still be started: nothing to judge
        } catch (const std::system_error&) {
        }
        const std::thread::id caller = std::this_thread::get_id();
        bool elsewhere = false;
        std::size_t reported = 0;
        bool inOrder = true;
        try {
            RunFileTasks(
                tasks,
                [&](const FileTask&) {
                    elsewhere = elsewhere || std::this_thread::get_id() != caller;
                    return FileOutcome{true, ""};
                },
                [&](const FileTask& task, const FileOutcome& outcome) {
                    inOrder = inOrder && outcome.written && &task == &tasks[reported];
                    ++reported;
                });
        } catch (...) {
            ::_exit(4);  // the run ended with the thread's failure
        }
        ::_exit(!elsewhere && inOrder && reported == tasks.size() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "threads could be started under the limit";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Under an address-space limit the files get only the worker threads whose stacks and allocator arenas
// fit in a quarter of the room: with 400 MB beyond what is mapped, none does, and every file is worked
// on the calling thread, whatever the number of cores. Judged in a child process, as the limit would
// bind the test's own threads.
TEST(RunFileTasks, NoWorkerIsStartedWhereTheLimitLeavesNoRoomForOne)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    const std::vector<FileTask> tasks = NumberedTasks(12);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ifstream status("/proc/self/status");
        uint64_t mapped = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) mapped = std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
        rlimit space{};
        space.rlim_cur = space.rlim_max = mapped + (uint64_t(400) << 20);
        if (mapped == 0 || ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(2);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<std::size_t> elsewhere{0};
        RunFileTasks(
            tasks,
            [&](const FileTask&) {
                elsewhere += std::this_thread::get_id() != caller ? 1 : 0;
                return FileOutcome{true, ""};
            },
            [](const FileTask&, const FileOutcome&) {});
        ::_exit(elsewhere == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_NE(WEXITSTATUS(status), 2) << "the limit could not be set";
    EXPECT_NE(WEXITSTATUS(status), 1) << "files were worked on threads the limit leaves no room for";
}

// Ends the process with a message when the scope is not left within the limit: a run that hangs fails
// instead of holding the suite. The limit only catches a hang, so a slow machine never meets it.
class HangWatch {
public:
    explicit HangWatch(const char* what) : watcher([this, what] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cleared.wait_for(lock, std::chrono::seconds(300), [this] { return left; })) {
            std::fprintf(stderr, "%s: still running after 300 s, it hangs\n", what);
            std::abort();
        }
    })
    {
    }
    ~HangWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            left = true;
        }
        cleared.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable cleared;
    bool left = false;
    std::thread watcher;
};

// The state of a thread of this process as /proc tells it: 'S' while it sleeps (waits), 'R' while it
// runs.
char ThreadState(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() ? text[name + 2] : '?';
}

// Files run ahead of the one due to be reported only so far (64 a worker): the worker that is to start
// the next one then waits for room, and the reports that make room must wake it. Here the first file
// ends last, once every other file that may run ahead of it has ended; its report goes on only once the
// worker that is to start the file after next waits for room (or has started it), and the first file
// of the next window waits for the rest of its window. So no file ends once that worker waits, and the
// run goes on only if the reports wake it.
TEST(RunFileTasks, AFirstFileEndingLastHoldsNoFileBackForEver)
{
    const std::size_t workers = std::size_t(std::max(tbb::info::default_concurrency(), 2));
    const std::size_t ahead = 64 * workers;
    std::vector<FileTask> tasks;
    for (std::size_t i = 0; i < 2 * ahead + 7; ++i)
        tasks.push_back({"/in/" + std::to_string(i), "/out/" + std::to_string(i)});
    const auto indexOf = [&](const FileTask& task) { return static_cast<std::size_t>(&task - tasks.data()); };
    const std::size_t watched = ahead + 1;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> started(tasks.size(), 0), ended(tasks.size(), 0);
    std::atomic<pid_t> watchedStarter{0};  // the worker that asked the cost of the watched file
    std::vector<std::size_t> reported;
    const HangWatch watch("RunFileTasks.AFirstFileEndingLastHoldsNoFileBackForEver");
    RunFileTasks(
        tasks,
        [&](const FileTask& task) {
            const std::size_t i = indexOf(task);
            std::unique_lock<std::mutex> lock(mutex);
            started[i] = 1;
            // With two workers the first file of the next window may not wait too: the other worker is
            // in the first file's report, and nothing would be left to end that window.
            if (i % ahead == 0 && (i == 0 || workers > 2)) {
                // The first of its window: wait until every later file of the window has ended.
                const std::size_t last = std::min(i + ahead, tasks.size());
                changed.wait(lock, [&] {
                    for (std::size_t k = i + 1; k < last; ++k)
                        if (ended[k] == 0)
                            return false;
                    return true;
                });
            }
            ended[i] = 1;
            changed.notify_all();
            return FileOutcome{true, {}};
        },
        [&](const FileTask& task, const FileOutcome&) {
            if (indexOf(task) == 0) {
                for (;;) {
                    const pid_t starter = watchedStarter.load();
                    if (starter != 0 && ThreadState(starter) == 'S')
                        break;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        if (started[watched] != 0)
                            break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            reported.push_back(indexOf(task));
        },
        FileTaskBudget{[&](const FileTask& task) {
                           if (indexOf(task) == watched)
                               watchedStarter = ::gettid();
                           return uint64_t(0);
                       },
                       0});
    ASSERT_EQ(reported.size(), tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i)
        EXPECT_EQ(reported[i], i);
}

TEST(RunFileTasks, NothingToDo)
{
    int calls = 0;
    RunFileTasks(
        {}, [&](const FileTask&) { ++calls; return FileOutcome{}; },
        [&](const FileTask&, const FileOutcome&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

}  // namespace
