#include "cli/Console.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "dataset/InputFile.h"

namespace {

// The whole text in one write where the stream takes it so (a line to a pipe, a terminal or a file),
// so that a reader never sees part of a line. A stream that fails or was closed is given up: the run
// goes on without its console.
void WriteWhole(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Holds standard output, and its stdio buffer emptied, while a text is written past it: what other
// parts of the program wrote through stdio stays before the text.
class StdoutTurn {
public:
    StdoutTurn()
    {
        ::flockfile(stdout);
        std::fflush(stdout);
    }
    ~StdoutTurn() { ::funlockfile(stdout); }
    StdoutTurn(const StdoutTurn&) = delete;
    StdoutTurn& operator=(const StdoutTurn&) = delete;
};

// The batch this thread gathers its standard output in, if any.
thread_local std::string* gathered = nullptr;

// Writes what the thread's batch gathered; standard output must be held.
void WriteGathered()
{
    if (gathered != nullptr && !gathered->empty()) {
        WriteWhole(STDOUT_FILENO, *gathered);
        gathered->clear();
    }
}

}  // namespace

CConsoleBatch::CConsoleBatch() : owner_(gathered == nullptr)
{
    if (owner_)
        gathered = &text_;
}

CConsoleBatch::~CConsoleBatch()
{
    if (!owner_)
        return;
    {
        const StdoutTurn turn;
        WriteGathered();
    }
    gathered = nullptr;
}

void ConsoleWrite(std::string_view text)
{
    if (text.empty())
        return;
    if (gathered != nullptr) {
        // A pipe takes at most PIPE_BUF bytes in one piece: a batch never grows past them, so a reader
        // never sees part of a line of it.
        if (gathered->size() + text.size() > PIPE_BUF) {
            const StdoutTurn turn;
            WriteGathered();
        }
        if (text.size() <= PIPE_BUF) {
            gathered->append(text);
            return;
        }
    }
    // Out at once: a pipe, a tee or the dialog sees each line as it is printed, and a run that ends
    // abruptly has lost none of the lines before.
    const StdoutTurn turn;
    WriteWhole(STDOUT_FILENO, text);
}

void ConsoleError(std::string_view line)
{
    // Holding standard output keeps the order of both streams when they go to the same terminal or file.
    const StdoutTurn turn;
    WriteGathered();
    std::string text(line);
    text.push_back('\n');
    std::fflush(stderr);
    WriteWhole(STDERR_FILENO, text);
}

std::string SystemErrorText(int error)
{
    return error != 0 ? SystemReason(error) : "write error";
}
