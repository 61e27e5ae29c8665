#include "cli/FileTaskRunner.h"

#include "cli/Console.h"
#include "cli/OutputNames.h"

#include <sys/stat.h>

#include <tbb/info.h>
#include <tbb/parallel_pipeline.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

namespace {

// Files in flight at once: enough to keep the cores busy while some files are read or written, few
// enough that memory stays a small multiple of the largest file.
std::size_t FilesInFlight()
{
    const int cores = tbb::info::default_concurrency();
    return static_cast<std::size_t>(std::clamp(cores, 2, 6));
}

// What a path names: an existing file by its device and inode, so that links and other spellings of
// one file meet; a file yet to be written by its path.
std::string FileIdentity(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    return path;
}

struct Slot {
    std::size_t index = 0;
    FileOutcome outcome;
};

void RunSegment(const std::vector<FileTask>& tasks, std::size_t begin, std::size_t end,
                const std::function<FileOutcome(const FileTask&)>& work,
                const std::function<void(const FileTask&, const FileOutcome&)>& report)
{
    if (end - begin == 1) {
        report(tasks[begin], work(tasks[begin]));
        return;
    }
    std::size_t next = begin;
    tbb::parallel_pipeline(
        FilesInFlight(),
        tbb::make_filter<void, Slot*>(tbb::filter_mode::serial_in_order,
                                      [&](tbb::flow_control& control) -> Slot* {
                                          if (next == end) {
                                              control.stop();
                                              return nullptr;
                                          }
                                          return new Slot{next++, {}};
                                      }) &
            tbb::make_filter<Slot*, Slot*>(tbb::filter_mode::parallel,
                                           [&](Slot* slot) {
                                               slot->outcome = work(tasks[slot->index]);
                                               return slot;
                                           }) &
            tbb::make_filter<Slot*, void>(tbb::filter_mode::serial_in_order, [&](Slot* slot) {
                std::unique_ptr<Slot> owned(slot);
                report(tasks[owned->index], owned->outcome);
            }));
}

}  // namespace

void RunFileTasks(const std::vector<FileTask>& tasks, const std::function<FileOutcome(const FileTask&)>& work,
                  const std::function<void(const FileTask&, const FileOutcome&)>& report)
{
    // Split the list where a file depends on an earlier one (it reads what an earlier file writes, or
    // writes what an earlier file reads or writes); each part runs overlapped, the parts one by one.
    std::unordered_set<std::string> touched;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const std::string input = FileIdentity(tasks[i].input);
        const std::string output = FileIdentity(tasks[i].output);
        if (touched.count(input) != 0 || touched.count(output) != 0) {
            RunSegment(tasks, begin, i, work, report);
            touched.clear();
            begin = i;
        }
        touched.insert(input);
        touched.insert(output);
    }
    if (begin < tasks.size())
        RunSegment(tasks, begin, tasks.size(), work, report);
}

void ReportFileOutcome(const FileTask& task, const FileOutcome& outcome, std::string_view ending)
{
    if (!outcome.note.empty())
        ConsoleError(outcome.note);
    if (outcome.written)
        PrintFileLine(task.input, ending);
}
