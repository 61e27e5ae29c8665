#include "gui/StreamReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Bytes read ahead of the dialog: a program that floods its streams faster than the dialog shows them
// waits on a full pipe instead of filling memory.
constexpr size_t kQueueLimit = size_t{1} << 20;

// Without a wake-up descriptor the thread looks for the end this often.
constexpr int kFallbackWaitMilliseconds = 20;

}  // namespace

MCStreamReader::MCStreamReader(int outputFd, int errorFd) : m_fds{outputFd, errorFd}
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        CloseAll();
        throw;
    }
}

MCStreamReader::~MCStreamReader()
{
    StopThread();
    CloseAll();
}

void MCStreamReader::CloseAll()
{
    for (int* fd : {&m_fds[0], &m_fds[1], &m_wakeFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void MCStreamReader::Run()
{
    while (m_fds[0] >= 0 || m_fds[1] >= 0) {
        {
            std::unique_lock lock(m_mutex);
            m_roomLeft.wait(lock, [this] { return m_stopping || m_queuedBytes < kQueueLimit; });
            if (m_stopping)
                return;
        }
        pollfd watched[3] = {{m_fds[0], POLLIN, 0}, {m_fds[1], POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(watched, 3, m_wakeFd >= 0 ? -1 : kFallbackWaitMilliseconds);
        if (ready < 0 && errno != EINTR)
            return;  // Finish still reads what the pipes hold
        if (ready <= 0 || watched[2].revents != 0)
            continue;  // the wait above sees the stop
        for (size_t index = 0; index < 2; ++index)
            if (watched[index].revents != 0)
                ReadOnce(index);
    }
}

MCStreamReader::ReadResult MCStreamReader::ReadOnce(size_t index)
{
    char buffer[65536];
    ssize_t count = read(m_fds[index], buffer, sizeof buffer);
    while (count < 0 && errno == EINTR)
        count = read(m_fds[index], buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return ReadResult::Empty;
    if (count <= 0) {  // the program and all it started closed the stream, or it failed
        close(m_fds[index]);
        m_fds[index] = -1;
        return ReadResult::Ended;
    }
    const bool standardError = index == 1;
    std::lock_guard lock(m_mutex);
    if (m_pieces.empty() || m_pieces.back().standardError != standardError)
        m_pieces.push_back({std::string(), standardError});
    m_pieces.back().bytes.append(buffer, static_cast<size_t>(count));
    m_queuedBytes += static_cast<size_t>(count);
    return ReadResult::Data;
}

std::vector<MCStreamReader::Piece> MCStreamReader::Take(size_t limit)
{
    std::vector<Piece> taken;
    {
        std::lock_guard lock(m_mutex);
        size_t bytes = 0;
        while (!m_pieces.empty() && bytes < limit) {
            bytes += m_pieces.front().bytes.size();
            taken.push_back(std::move(m_pieces.front()));
            m_pieces.pop_front();
        }
        m_queuedBytes -= bytes;
    }
    m_roomLeft.notify_one();
    return taken;
}

void MCStreamReader::Finish()
{
    StopThread();
    for (size_t index = 0; index < 2; ++index)
        while (m_fds[index] >= 0 && ReadOnce(index) == ReadResult::Data) {
        }
}

void MCStreamReader::StopThread()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_roomLeft.notify_one();
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
    }
    m_thread.join();
}
