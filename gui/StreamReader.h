#pragma once
// Reads a running program's console (standard output and standard error share one pipe) on a thread of
// its own, so the program is not held on a full pipe while the dialog looks only now and then.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

class MCStreamReader {
public:
    // Takes the read end of the pipe (non-blocking) and starts reading it. Throws std::system_error when
    // no thread can be started; the pipe is closed then.
    explicit MCStreamReader(int fd);
    ~MCStreamReader();  // stops reading, drops what was not taken and closes the pipe
    MCStreamReader(const MCStreamReader&) = delete;
    MCStreamReader& operator=(const MCStreamReader&) = delete;

    // The bytes read so far, oldest first, at most `limit` of them.
    std::string Take(size_t limit);

    // Once the program has ended everything it wrote is in the pipe: stops the thread and reads what it
    // holds now, to its end. The next Take hands on the rest. What a program it started writes later is
    // not read.
    void Finish();

private:
    void Run();
    void StopThread();
    // One read; the pipe is closed once it has ended or failed. False when nothing was read.
    bool ReadOnce();
    void CloseAll();

    int m_fd;
    int m_wakeFd = -1;  // made readable to end the thread's wait
    std::mutex m_mutex;
    std::condition_variable m_roomLeft;
    std::string m_bytes;
    bool m_stopping = false;
    std::thread m_thread;
};
