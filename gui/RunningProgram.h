#pragma once
// A program run for the dialog while its event loop goes on: started with an argument vector (no shell),
// its standard output and standard error read as they arrive and handed on line by line, in the order the
// program wrote them. Both streams go into one pipe: two pipes lose the order between them, which no
// reader can win back once both hold lines.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class MCStreamReader;

class MCRunningProgram {
public:
    // Called with each line as it arrives, its newline kept (the last line may have none).
    using LineHandler = std::function<void(const std::string& line)>;

    MCRunningProgram();
    ~MCRunningProgram();  // a program still running is stopped
    MCRunningProgram(const MCRunningProgram&) = delete;
    MCRunningProgram& operator=(const MCRunningProgram&) = delete;

    // Starts `program` with empty standard input. False, with the reason in `error`, when it cannot start
    // or another one is still running.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string& error);

    bool IsRunning() const { return m_child > 0; }

    // Hands on the lines read so far, in the order they were written. True once the program
    // has ended and all it wrote was handed on; its wait status is then in WaitStatus(). Never waits for
    // the program.
    bool Poll(const LineHandler& onLine);

    int WaitStatus() const { return m_waitStatus; }

    // Ends a running program (SIGTERM, then SIGKILL when it has not ended within two seconds) and waits
    // for it; what it had still to print is dropped.
    void Stop();

private:
    void HandOnLines(const std::string& bytes, const LineHandler& onLine);

    pid_t m_child = -1;
    int m_waitStatus = 0;
    std::unique_ptr<MCStreamReader> m_reader;
    std::string m_pending;  // bytes after the last newline read
};
