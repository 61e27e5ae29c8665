#pragma once
// Reads a running program's standard output and standard error on a thread of its own, each piece as soon
// as it arrives, so that what the program wrote on the two streams keeps the order it was written in even
// though the dialog looks only now and then.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MCStreamReader {
public:
    // Bytes of one stream in the order they were read; pieces of one stream read in a row are joined.
    struct Piece {
        std::string bytes;
        bool standardError = false;
    };

    // Takes the read ends of the two pipes (non-blocking) and starts reading them. Throws
    // std::system_error when no thread can be started; the pipes are closed then.
    MCStreamReader(int outputFd, int errorFd);
    ~MCStreamReader();  // stops reading, drops what was not taken and closes the pipes
    MCStreamReader(const MCStreamReader&) = delete;
    MCStreamReader& operator=(const MCStreamReader&) = delete;

    // The pieces read so far, oldest first: whole pieces until at least `limit` bytes are taken.
    std::vector<Piece> Take(size_t limit);

    // Once the program has ended everything it wrote is in the pipes: stops the thread and reads what they
    // hold now, to its end. The next Take hands on the rest. What a program it started writes later is
    // not read.
    void Finish();

private:
    enum class ReadResult { Data, Empty, Ended };

    void Run();
    void StopThread();
    // One read of stream `index` (0 output, 1 error); the stream is closed once it has ended or failed.
    ReadResult ReadOnce(size_t index);
    void CloseAll();

    int m_fds[2];
    int m_wakeFd = -1;  // made readable to end the thread's wait
    std::mutex m_mutex;
    std::condition_variable m_roomLeft;
    std::deque<Piece> m_pieces;
    size_t m_queuedBytes = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
