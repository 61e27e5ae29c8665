#pragma once
// Runs a batch command's work on the files of its list as if one after the other: every outcome is
// reported one at a time in list order, while the work of a few neighbouring files may overlap
// on the worker threads. Files whose input or output is the input or output of an earlier file (under
// any name: links count) are not started before that earlier file is done, so each file sees what a
// one-by-one run would show it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct FileTask {
    std::string input;   // the path as collected
    std::string output;  // where the result goes (the input itself when it is replaced)
};

struct FileOutcome {
    bool written = false;  // the output was written: the file gets its line
    std::string note;      // a diagnostic for standard error, empty when there is none
};

// work runs on worker threads, one call per task, and must touch nothing shared; report runs once per
// task, in task order, never two at a time, with that task's outcome.
void RunFileTasks(const std::vector<FileTask>& tasks, const std::function<FileOutcome(const FileTask&)>& work,
                  const std::function<void(const FileTask&, const FileOutcome&)>& report);

// The report of the batch commands: the diagnostic, if any, on standard error, and the per-file line
// ("The file " + input + ending) when the output was written.
void ReportFileOutcome(const FileTask& task, const FileOutcome& outcome, std::string_view ending);
