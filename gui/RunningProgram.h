#pragma once
// A program run for the dialog while its event loop goes on: started with an argument vector (no shell),
// its standard output and standard error read without blocking and handed on line by line.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class MCRunningProgram {
public:
    // Called with each line as it arrives, its newline kept (the last line of a stream may have none), and
    // whether it came from standard error.
    using LineHandler = std::function<void(const std::string& line, bool standardError)>;

    MCRunningProgram() = default;
    ~MCRunningProgram();  // a program still running is stopped
    MCRunningProgram(const MCRunningProgram&) = delete;
    MCRunningProgram& operator=(const MCRunningProgram&) = delete;

    // Starts `program` with empty standard input. False, with the reason in `error`, when it cannot start
    // or another one is still running.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string& error);

    bool IsRunning() const { return m_child > 0; }

    // Hands on the lines both streams hold now. True once the program has ended and all it wrote was
    // handed on; its wait status is then in WaitStatus(). Never waits for the program.
    bool Poll(const LineHandler& onLine);

    int WaitStatus() const { return m_waitStatus; }

    // Ends a running program (SIGTERM, then SIGKILL when it has not ended within two seconds) and waits
    // for it; what it had still to print is dropped.
    void Stop();

private:
    struct Stream {
        int fd = -1;
        std::string pending;  // bytes after the last newline read
    };
    void Read(Stream& stream, bool standardError, bool toTheEnd, const LineHandler& onLine);
    void CloseStreams();

    pid_t m_child = -1;
    int m_waitStatus = 0;
    Stream m_output;
    Stream m_error;
};
