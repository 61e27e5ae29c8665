#include "gui/StreamReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Bytes read ahead of the dialog: a program that floods its console faster than the dialog shows it
// waits on a full pipe instead of filling memory.
constexpr size_t kQueueLimit = size_t{1} << 20;

// Without a wake-up descriptor the thread looks for the end this often.
constexpr int kFallbackWaitMilliseconds = 20;

}  // namespace

MCStreamReader::MCStreamReader(int fd) : m_fd(fd)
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
    for (int* fd : {&m_fd, &m_wakeFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void MCStreamReader::Run()
{
    while (m_fd >= 0) {
        {
            std::unique_lock lock(m_mutex);
            m_roomLeft.wait(lock, [this] { return m_stopping || m_bytes.size() < kQueueLimit; });
            if (m_stopping)
                return;
        }
        pollfd watched[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(watched, 2, m_wakeFd >= 0 ? -1 : kFallbackWaitMilliseconds);
        if (ready < 0 && errno != EINTR)
            return;  // Finish still reads what the pipe holds
        if (ready <= 0 || watched[1].revents != 0)
            continue;  // the wait above sees the stop
        if (watched[0].revents != 0)
            ReadOnce();
    }
}

bool MCStreamReader::ReadOnce()
{
    char buffer[65536];
    ssize_t count = read(m_fd, buffer, sizeof buffer);
    while (count < 0 && errno == EINTR)
        count = read(m_fd, buffer, sizeof buffer);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (count <= 0) {  // the program and all it started closed the pipe, or it failed
        close(m_fd);
        m_fd = -1;
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_bytes.append(buffer, static_cast<size_t>(count));
    return true;
}

std::string MCStreamReader::Take(size_t limit)
{
    std::string taken;
    {
        std::lock_guard lock(m_mutex);
        if (m_bytes.size() <= limit) {
            taken.swap(m_bytes);
        } else {
            taken.assign(m_bytes, 0, limit);
            m_bytes.erase(0, limit);
        }
    }
    m_roomLeft.notify_one();
    return taken;
}

void MCStreamReader::Finish()
{
    StopThread();
    while (m_fd >= 0 && ReadOnce()) {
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
