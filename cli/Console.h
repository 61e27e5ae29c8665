#pragma once
// Console output of the program: texts are written byte for byte to standard output, so "\r\n" leaves as
// CR LF and arguments are shown exactly as given, never used as a format. Each text leaves the process as
// it is written, with one write where the stream takes it whole.

#include <string>
#include <string_view>

void ConsoleWrite(std::string_view text);

// One line on standard error, for notes that are no part of the program's regular output.
void ConsoleError(std::string_view line);

// The reason an errno value gives, for a note on standard error ("write error" for 0, when the failing
// call left none).
std::string SystemErrorText(int error);
