#pragma once
// A program run for the dialog while its event loop goes on: started with an argument vector (no shell),
// its standard output and standard error read as they arrive and handed on line by line, in the order the
// program wrote them.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MCStreamReader;

class MCRunningProgram {
public:
    // Called with each line as it arrives, its newline kept (the last line of a stream may have none), and
    // whether it came from standard error.
    using LineHandler = std::function<void(const std::string& line, bool standardError)>;

    MCRunningProgram();
    ~MCRunningProgram();  // a program still running is stopped
    MCRunningProgram(const MCRunningProgram&) = delete;
    MCRunningProgram& operator=(const MCRunningProgram&) = delete;

    // Starts `program` with empty standard input. False, with the reason in `error`, when it cannot start
    // or another one is still running.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string& error);

    bool IsRunning() const { return m_child > 0; }

    // Hands on the lines read from both streams so far, in the order they arrived. True once the program
    // has ended and all it wrote was handed on; its wait status is then in WaitStatus(). Never waits for
    // the program.
    bool Poll(const LineHandler& onLine);

    int WaitStatus() const { return m_waitStatus; }

    // Ends a running program (SIGTERM, then SIGKILL when it has not ended within two seconds) and waits
    // for it; what it had still to print is dropped.
    void Stop();

private:
    struct Pending {
        std::string bytes;   // bytes after the last newline read
        uint64_t since = 0;  // the piece they began in, so that unended last lines are handed on in order
    };
    void HandOnLines(const std::string& bytes, bool standardError, const LineHandler& onLine);

    pid_t m_child = -1;
    int m_waitStatus = 0;
    std::unique_ptr<MCStreamReader> m_reader;
    Pending m_pending[2];  // standard output, standard error
    uint64_t m_pieces = 0;  // pieces handed on so far
};
