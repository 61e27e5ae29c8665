#pragma once
// Runs a batch command's work on the files of its list as if one after the other: every outcome is
// reported one at a time in list order, while the work of neighbouring files may overlap on the
// worker threads, as many at once as their working memory fits in a budget. Files start in list
// order, so a file's work may wait for a step of an earlier file's work (CRunOutputNames::TakeInTurn).
// Files whose input or output is the input or output of an earlier file (under any name: links count)
// are not started before that earlier file is done, so each file sees what a one-by-one run would show
// it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/OutputGuard.h"

struct FileTask {
    std::string input;   // the path as collected
    std::string output;  // where the result goes (the input itself when it is replaced)
};

struct FileOutcome {
    bool written = false;  // the output was written: the file gets its line
    std::string note;      // a diagnostic for standard error, empty when there is none
};

// How many files may be in flight: the sum of their estimated working memory stays within bytes, and
// a file is always started when nothing else runs, however large it is.
struct FileTaskBudget {
    // The bytes a task's work takes; empty: twice its input's size (the file read whole and written again).
    std::function<uint64_t(const FileTask&)> cost;
    uint64_t bytes = 0;                              // 0: DefaultFileTaskBudget()
};

// Half the memory the system (or the container it runs in) has available now, 2 GiB where that cannot
// be read; under an address-space limit (`ulimit -v`), at most half of what the limit leaves beyond the
// address space already mapped.
uint64_t DefaultFileTaskBudget();

// work runs on worker threads, one call per task, and must touch nothing shared; report runs once per
// task, in task order, never two at a time (each call sees what the ones before it did), with that task's
// outcome, on whichever thread finished the task due next. cost runs on worker threads too.
// The tasks handed to work and report are the elements of tasks themselves. A worker thread that cannot
// be started leaves its share to the others, or to the calling thread. A work that throws std::bad_alloc
// or std::runtime_error (a thread it could not start) fails its task alone, with a note that names the
// input and the reason; any other exception from work or report ends the run, rethrown here.
void RunFileTasks(const std::vector<FileTask>& tasks, const std::function<FileOutcome(const FileTask&)>& work,
                  const std::function<void(const FileTask&, const FileOutcome&)>& report,
                  const FileTaskBudget& budget = {});

// RunFileTasks for the commands that write one output per input: each output is checked against every
// task's input (an input is never written over but by the replacing forms, at its own path; a link is
// never written through), and a refused task gets the check's note and no work. Outputs beside their
// inputs are first made the task's own for the run: where an earlier task was given the name, " (2)",
// " (3)", ... goes before its extension (the tasks' outputs are changed, and the task's note says so).
void RunOutputTasks(std::vector<FileTask>& tasks, OutputPlace place, const std::function<FileOutcome(const FileTask&)>& work,
                    const std::function<void(const FileTask&, const FileOutcome&)>& report,
                    const FileTaskBudget& budget = {});

// The outcome with note put before its own notes, one a line.
FileOutcome WithNoteFirst(FileOutcome outcome, const std::string& note);

// The report of the batch commands: the diagnostic, if any, on standard error, and the per-file line
// ("The file " + input + ending) when the output was written.
void ReportFileOutcome(const FileTask& task, const FileOutcome& outcome, std::string_view ending);
