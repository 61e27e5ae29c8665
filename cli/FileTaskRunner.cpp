#include "cli/FileTaskRunner.h"

#include "cli/Console.h"
#include "cli/FolderTests.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "cli/RunOutputNames.h"
#include "dataset/AddressSpaceRoom.h"

#include <pthread.h>
#include <sys/stat.h>

#include <tbb/info.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace {

// Worker threads: one file per core keeps the cores busy, as the work of a single-frame file is mostly
// serial; two at least, so reading one file overlaps the work of another. Under an address-space limit,
// only as many as take a quarter of the room at most (each has its stack and its allocator arena), so
// that the files' work keeps the rest; one alone is the calling thread.
std::size_t WorkerCount()
{
    const int cores = tbb::info::default_concurrency();
    const auto wanted = static_cast<std::size_t>(std::max(cores, 2));
    pthread_attr_t defaults;
    std::size_t stack = std::size_t(8) << 20;
    if (::pthread_getattr_default_np(&defaults) == 0) {
        ::pthread_attr_getstacksize(&defaults, &stack);
        ::pthread_attr_destroy(&defaults);
    }
    return std::max<std::size_t>(ThreadsWithinRoom(ThreadAddressSpace(stack), wanted, 4), 1);
}

// The work of one task. A task whose memory runs out, or that meets another failure of the system at
// run time (a thread it cannot start, in its own work or in a library's), fails alone, named with the
// reason; a fault of the program ends the run.
FileOutcome TaskOutcome(const std::function<FileOutcome(const FileTask&)>& work, const FileTask& task)
{
    std::string why;
    try {
        return work(task);
    } catch (const std::bad_alloc&) {
        why = "memory ran out";
    } catch (const std::runtime_error& error) {
        why = error.what();
    }
    return {false, "kestrova: " + task.input + " could not be treated: " + why + "; nothing was written for it"};
}

// What a path names: an existing file by its identity, a file yet to be written by its path.
std::string TaskFileKey(const std::string& path)
{
    std::string identity = FileIdentity(path);
    return identity.empty() ? path : identity;
}

// A number read from the start of a file, or 0.
uint64_t NumberIn(const char* path)
{
    std::ifstream file(path);
    uint64_t number = 0;
    return file >> number ? number : 0;
}

// The number after `name` on the line that begins with it in a file of "name: number" lines (as
// /proc/meminfo, in kB), or 0.
uint64_t FieldIn(const char* path, std::string_view name)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        if (line.compare(0, name.size(), name) == 0) return std::strtoull(line.c_str() + name.size(), nullptr, 10);
    return 0;
}

// A file read whole and written again: its bytes as read and as the writer lays them out.
uint64_t ReadAndWrittenSize(const FileTask& task)
{
    struct stat info {};
    return ::stat(task.input.c_str(), &info) == 0 && info.st_size > 0 ? 2 * uint64_t(info.st_size) : 0;
}

// The tasks of one segment: workers take them in list order and start each at once while its cost fits
// in the budget (or nothing else runs); a task that does not fit waits, and the tasks after it wait
// behind it, so a large file is never passed over for ever. The outcomes are reported in list order by
// the worker that finishes the next one, while the calling thread waits for the end. Threads are woken
// only when what they wait for may have come.
class CSegmentRun {
public:
    CSegmentRun(const std::vector<FileTask>& tasks, std::size_t begin, std::size_t end,
                const std::function<FileOutcome(const FileTask&)>& work,
                const std::function<void(const FileTask&, const FileOutcome&)>& report, const FileTaskBudget& budget,
                std::size_t workers)
        : tasks(tasks), begin(begin), end(end), work(work), report(report), budget(budget), outcomes(end - begin),
          done(end - begin, false), lookAhead(64 * workers), claimed(begin), reported(begin)
    {
    }

    void Work()
    {
        for (;;) {
            std::size_t index = 0;
            uint64_t cost = 0;
            {
                // One worker at a time takes the next task and starts it, so tasks start strictly in list
                // order and a task may wait for what an earlier one does (its output names) without
                // holding it up. The workers behind queue on this lock and come in one by one: a start
                // wakes only the next of them.
                std::lock_guard<std::mutex> turn(startTurn);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (claimed == end || failure || stopped) return;
                    index = claimed++;
                }
                // Outside the run's lock, which the reports and the ends of tasks need: an estimate may
                // read the file.
                try {
                    cost = budget.cost ? budget.cost(tasks[index]) : ReadAndWrittenSize(tasks[index]);
                } catch (...) {
                    cost = budget.bytes;  // unknown: the task runs alone
                }
                if (!Admit(cost)) return;
            }
            FileOutcome outcome;
            std::exception_ptr error;
            try {
                outcome = TaskOutcome(work, tasks[index]);
            } catch (...) {
                error = std::current_exception();
            }
            std::unique_lock<std::mutex> lock(mutex);
            --running;
            bytesInFlight -= cost;
            outcomes[index - begin] = std::move(outcome);
            done[index - begin] = true;
            if (error && !failure) Fail(error);
            WakeStarterLocked();
            // The worker whose task is the next to report reports it, and those done after it: no other
            // thread is woken for a report.
            if (!reporting && NextDoneLocked()) ReportLocked(lock);
        }
    }

    // Waits until every outcome is reported or the run failed; the failure, if any.
    std::exception_ptr Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return failure || (reported == end && !reporting); });
        return failure;
    }

    // Workers that have not started a task end without one.
    void Stop()
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
        WakeStarterLocked();
    }

private:
    bool NextDoneLocked() const { return !failure && reported < end && done[reported - begin]; }

    void Fail(std::exception_ptr error)
    {
        failure = error;
        finished.notify_all();
        WakeStarterLocked();
    }

    // Reports the outcomes that are done, in list order, one thread at a time: the lines of those done
    // one after another leave together, and all of them are out before the reports stop, so no line waits
    // for work and none overtakes another.
    void ReportLocked(std::unique_lock<std::mutex>& lock)
    {
        reporting = true;
        while (NextDoneLocked()) {
            {
                const CConsoleBatch batch;
                do {
                    const std::size_t index = reported++;
                    const FileOutcome outcome = std::move(outcomes[index - begin]);
                    WakeStarterLocked();
                    lock.unlock();
                    std::exception_ptr error;
                    try {
                        report(tasks[index], outcome);
                    } catch (...) {
                        error = std::current_exception();
                    }
                    lock.lock();
                    if (error && !failure) Fail(error);
                } while (NextDoneLocked());
                lock.unlock();
            }
            lock.lock();
        }
        reporting = false;
        if (reported == end) finished.notify_all();
    }

    // Waits until the next task, of that cost, may start and counts it in; false when the run ends
    // first. Only the worker whose turn it is to start waits here.
    bool Admit(uint64_t cost)
    {
        std::unique_lock<std::mutex> lock(mutex);
        const std::size_t index = claimed - 1;
        auto mayStart = [&] {
            const bool fits = running == 0 || (cost <= budget.bytes && bytesInFlight <= budget.bytes - cost);
            return index < reported + lookAhead && fits;
        };
        if (!mayStart()) {
            starterWaits = true;
            admission.wait(lock, [&] { return failure || stopped || mayStart(); });
            starterWaits = false;
        }
        if (failure || stopped) return false;
        ++running;
        bytesInFlight += cost;
        return true;
    }

    void WakeStarterLocked()
    {
        if (starterWaits) admission.notify_one();
    }

    const std::vector<FileTask>& tasks;
    const std::size_t begin;
    const std::size_t end;
    const std::function<FileOutcome(const FileTask&)>& work;
    const std::function<void(const FileTask&, const FileOutcome&)>& report;
    const FileTaskBudget& budget;
    std::vector<FileOutcome> outcomes;
    std::vector<bool> done;
    const std::size_t lookAhead;

    std::mutex startTurn;  // held by the worker taking and starting the next task
    std::mutex mutex;
    std::condition_variable admission;   // the worker whose task is next, waiting for room to start it
    std::condition_variable finished;  // the calling thread waiting for the last report or a failure
    bool reporting = false;            // a worker is reporting outcomes
    bool starterWaits = false;
    std::size_t claimed;  // every task below it has started or is being started
    std::size_t reported;
    std::size_t running = 0;
    uint64_t bytesInFlight = 0;
    std::exception_ptr failure;
    bool stopped = false;
};

void RunSegment(const std::vector<FileTask>& tasks, std::size_t begin, std::size_t end,
                const std::function<FileOutcome(const FileTask&)>& work,
                const std::function<void(const FileTask&, const FileOutcome&)>& report, const FileTaskBudget& budget)
{
    const std::size_t workers = end - begin == 1 ? 1 : std::min(WorkerCount(), end - begin);
    if (workers == 1) {
        for (std::size_t i = begin; i < end; ++i)
            report(tasks[i], TaskOutcome(work, tasks[i]));
        return;
    }
    CSegmentRun run(tasks, begin, end, work, report, budget, workers);
    std::vector<std::thread> threads;
    threads.reserve(workers);
    // Joined on every way out.
    struct Joiner {
        CSegmentRun& run;
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            run.Stop();
            for (std::thread& thread : threads)
                thread.join();
        }
    } joiner{run, threads};
    try {
        for (std::size_t i = 0; i < workers; ++i)
            threads.emplace_back([&run] { run.Work(); });
    } catch (const std::system_error&) {
        // A thread that cannot be started (no room for its stack) leaves its share of the work to the
        // threads started, or to this one.
    }
    if (threads.size() < workers)
        run.Work();
    if (std::exception_ptr failure = run.Wait()) {
        // The workers end before the failure leaves: they hold references into this frame.
        run.Stop();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
        std::rethrow_exception(failure);
    }
}

}  // namespace

uint64_t DefaultFileTaskBudget()
{
    uint64_t available = FieldIn("/proc/meminfo", "MemAvailable:") * 1024;
    // A container's own limit binds before the machine's memory does.
    const uint64_t limit = NumberIn("/sys/fs/cgroup/memory.max");
    const uint64_t used = NumberIn("/sys/fs/cgroup/memory.current");
    if (limit != 0 && limit > used && (available == 0 || limit - used < available)) available = limit - used;
    if (available == 0) available = uint64_t(4) << 30;
    // So does the process's own address-space limit (`ulimit -v`): what it leaves beyond what is mapped.
    available = std::min(available, AddressSpaceRoom());
    return std::max<uint64_t>(available / 2, 1);
}

void RunFileTasks(const std::vector<FileTask>& tasks, const std::function<FileOutcome(const FileTask&)>& work,
                  const std::function<void(const FileTask&, const FileOutcome&)>& report,
                  const FileTaskBudget& requested)
{
    FileTaskBudget budget = requested;
    if (budget.bytes == 0) budget.bytes = DefaultFileTaskBudget();
    // Split the list where a file depends on an earlier one (it reads what an earlier file writes, or
    // writes what an earlier file reads or writes); each part runs overlapped, the parts one by one.
    std::unordered_set<std::string> touched;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const std::string input = TaskFileKey(tasks[i].input);
        const std::string output = TaskFileKey(tasks[i].output);
        if (touched.count(input) != 0 || touched.count(output) != 0) {
            RunSegment(tasks, begin, i, work, report, budget);
            touched.clear();
            begin = i;
        }
        touched.insert(input);
        touched.insert(output);
    }
    if (begin < tasks.size())
        RunSegment(tasks, begin, tasks.size(), work, report, budget);
}

void RunOutputTasks(std::vector<FileTask>& tasks, OutputPlace place, const std::function<FileOutcome(const FileTask&)>& work,
                    const std::function<void(const FileTask&, const FileOutcome&)>& report, const FileTaskBudget& budget)
{
    COutputGuard guard(place);
    for (const FileTask& task : tasks)
        guard.AddInput(task.input);
    // A replaced input is its own output and never meets another's; it is checked as its work starts.
    std::vector<std::string> notes(tasks.size());
    std::vector<char> kept(tasks.size(), 0);
    if (place == OutputPlace::Beside) {
        // The names are given out here, in list order, before any work starts: " (k)" goes before the
        // extension. Each task's own name is checked side by side first, as that asks the file system.
        std::vector<std::string> ownChecks(tasks.size());
        tbb::parallel_for(std::size_t(0), tasks.size(),
                          [&](std::size_t i) { ownChecks[i] = guard.Check(tasks[i].input, tasks[i].output); });
        CRunOutputNames names;
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            FileTask& task = tasks[i];
            const std::string own = task.output;
            CRunOutputNames::Taken taken = names.Take(
                task.input, [&](unsigned k) { return std::vector<std::string>{AddNameSuffix(own, NameNumber(k))}; },
                [&](const std::vector<std::string>& output) {
                    return output.front() == own ? ownChecks[i] : guard.Check(task.input, output.front());
                });
            task.output = std::move(taken.names.front());
            notes[i] = std::move(taken.note);
            kept[i] = taken.kept ? 1 : 0;
        }
    }
    RunFileTasks(
        tasks,
        [&](const FileTask& task) {
            const auto i = static_cast<std::size_t>(&task - tasks.data());
            if (kept[i] != 0)
                return FileOutcome{false, notes[i]};
            std::string note = place == OutputPlace::Replacing ? guard.Check(task.input, task.output) : std::string();
            FileOutcome outcome = note.empty() ? work(task) : FileOutcome{false, std::move(note)};
            return WithNoteFirst(std::move(outcome), notes[i]);
        },
        report, budget);
}

FileOutcome WithNoteFirst(FileOutcome outcome, const std::string& note)
{
    if (!note.empty())
        outcome.note = outcome.note.empty() ? note : note + "\n" + outcome.note;
    return outcome;
}

void ReportFileOutcome(const FileTask& task, const FileOutcome& outcome, std::string_view ending)
{
    if (!outcome.note.empty())
        ConsoleError(outcome.note);
    if (outcome.written)
        PrintFileLine(task.input, ending);
}
