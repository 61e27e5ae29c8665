#pragma once
// The check every command makes before it writes an output: a run never writes over a file it collected
// as an input (the in-place forms replace only the input they read), nor over any other DICOM file,
// never through a symbolic link, and never into a folder, a pipe or a device. A refused output is not
// written; the note names the file that is kept, and the command goes on with its next file.

#include <string>
#include <unordered_set>
#include <vector>

// Where a command writes: only the forms that replace the file they read write at their input's own
// path; every other command keeps every input, its own included.
enum class OutputPlace { Beside, Replacing };

// The place of a command with the replacing switch (its upper-case form): 1 replaces.
inline OutputPlace OutputPlaceOf(int replace)
{
    return replace == 1 ? OutputPlace::Replacing : OutputPlace::Beside;
}

class COutputGuard {
public:
    explicit COutputGuard(OutputPlace place) : place_(place) {}
    // The run's inputs, by the file each path names (links and other spellings of one file meet).
    COutputGuard(const std::vector<std::string>& inputs, OutputPlace place);

    void AddInput(const std::string& path);

    // Empty when the output of input may be written; otherwise the note for standard error. An output
    // at an input's path is refused, but for the replacing forms' output at their own input (refused
    // only when that input is a link); so is a DICOM file at the output's name, whether or not the run
    // collected it (a file target leaves its neighbours out), named as an input or as a DICOM file, and a
    // file that cannot be read, which cannot be told from one.
    std::string Check(const std::string& input, const std::string& output) const;

    // Check for all outputs of one input, before the first is written: the notes of every refused
    // name, one a line; empty when all may be written. One refused name leaves the input without any.
    std::string CheckAll(const std::string& input, const std::vector<std::string>& outputs) const;

    // The import commands' rule: their inputs are pictures and videos, and an existing DICOM file at an
    // output name is kept as well; any other regular file is replaced.
    std::string CheckImport(const std::string& source, const std::string& output) const;

    // True when the path names one of the run's inputs.
    bool IsInput(const std::string& path) const;

private:
    // What a regular file at an output name is: a DICOM file, one this user cannot read, or another.
    enum class DicomProbe { Other, Dicom, Unreadable };
    static DicomProbe ProbeDicomFile(const std::string& path);

    OutputPlace place_;
    std::unordered_set<std::string> inputs_;
};

// The one note of a kept file: output was not written for input, and why.
std::string KeptOutputNote(const std::string& input, const std::string& output, const std::string& why);
