#pragma once
// Console output of the program: texts are written byte for byte to standard output, so "\r\n" leaves as
// CR LF and arguments are shown exactly as given, never used as a format. Each text leaves the process as
// it is written, with one write where the stream takes it whole.

#include <string>
#include <string_view>

void ConsoleWrite(std::string_view text);

// While it lives, what this thread writes to standard output is gathered and leaves with one write when it
// ends, before a line on standard error (so that the two keep their order) or when a pipe could not take
// more in one piece: for a run of lines whose files are all done, a reader then wakes once for them
// instead of once a line. Hold one only while nothing is waited for, so that no line waits on work. A
// batch inside another adds to the outer one.
class CConsoleBatch {
public:
    CConsoleBatch();
    ~CConsoleBatch();
    CConsoleBatch(const CConsoleBatch&) = delete;
    CConsoleBatch& operator=(const CConsoleBatch&) = delete;

private:
    std::string text_;
    bool owner_;
};

// One line on standard error, for notes that are no part of the program's regular output.
void ConsoleError(std::string_view line);

// The reason an errno value gives, for a note on standard error ("write error" for 0, when the failing
// call left none).
std::string SystemErrorText(int error);
