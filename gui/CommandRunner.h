#pragma once
// Finds and runs the kestrova program for the dialog and turns what it printed into the output box's text.

#include <string>
#include <vector>

// The program to run: "kestrova" in `programFolder` (the dialog's own folder) when it is there, else the
// first one in an absolute folder of `pathVariable`. Never the current folder, nor a relative or empty
// entry of the path, which would run whatever lies where the dialog was started. Empty when none exists.
std::string FindKestrovaProgram(const std::string& programFolder, const char* pathVariable);

// The folders FindKestrovaProgram looks in, in its order.
std::vector<std::string> KestrovaSearchFolders(const std::string& programFolder, const char* pathVariable);

// What the output box says when FindKestrovaProgram found nothing: the folders it looked in.
std::string MissingKestrovaMessage(const std::string& programFolder, const char* pathVariable);

// What the output box says after the program's output for a wait status: empty for an exit with status 0,
// else the exit status or the signal that ended it.
std::string ProgramEndMessage(int waitStatus);

// Runs `program` with `arguments` (no shell: each one reaches it unchanged) and returns its standard output
// read to the end; its exit status is not looked at. Standard input is empty, standard error is inherited.
// False when the program cannot be started.
bool RunProgramForOutput(const std::string& program, const std::vector<std::string>& arguments,
                         std::string& output);

// Whether a line of the program's console is one it wrote on standard error. Both streams reach the dialog
// through one pipe, which keeps their order; kestrova begins every line it writes on standard error with
// "kestrova: " and no line of its standard output so.
bool IsStandardErrorLine(const std::string& line);

// The program's output as box text: CR LF becomes LF, and bytes that are no UTF-8 are read as Latin-1,
// so a stray byte shows as one character instead of blanking the box. The result is UTF-8.
std::string OutputToDisplayText(const std::string& bytes);

// The help file: beside the executable, else in the current folder. Empty when it is in neither.
std::string FindHelpFile(const std::string& programFolder, const std::string& currentFolder);

inline constexpr char kHelpFileName[] = "kestrova_gui.pdf";

// What the dialog says when FindHelpFile found no help file: where it looked.
std::string MissingHelpFileMessage(const std::string& programFolder, const std::string& currentFolder);

// What the dialog says when the help file at `path` could not be opened, and why.
std::string UnopenedHelpFileMessage(const std::string& path, const std::string& reason);

// The program `name` in the first absolute folder of `pathVariable` that holds it, as FindKestrovaProgram
// looks there. Empty when none does.
std::string FindProgramOnPath(const std::string& name, const char* pathVariable);

// The desktop's program that opens a file with the application the user chose for its kind.
inline constexpr char kFileOpenerName[] = "xdg-open";
