#include "gui/RunningProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "gui/SpawnHelpers.h"
#include "gui/StreamReader.h"

extern char** environ;

namespace {

// Bytes handed on in one poll while the program runs, so a flood cannot hold the event loop.
constexpr size_t kPollReadLimit = size_t{1} << 20;

void CloseIfOpen(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A pipe whose read end does not block; the write end, the child's, stays blocking.
bool OpenPipe(int ends[2])
{
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
        CloseIfOpen(ends[0]);
        CloseIfOpen(ends[1]);
        return false;
    }
    return true;
}

}  // namespace

MCRunningProgram::MCRunningProgram() = default;

MCRunningProgram::~MCRunningProgram()
{
    Stop();
}

bool MCRunningProgram::Start(const std::string& program, const std::vector<std::string>& arguments,
                             std::string& error)
{
    if (IsRunning()) {
        error = "a program is still running";
        return false;
    }
    m_reader.reset();
    int ends[2] = {-1, -1};
    if (!OpenPipe(ends)) {
        error = std::strerror(errno);
        return false;
    }
    // The reader owns the read end from here on.
    try {
        m_reader = std::make_unique<MCStreamReader>(ends[0]);
    } catch (const std::exception& failure) {
        error = failure.what();
        CloseIfOpen(ends[1]);
        return false;
    }

    MCSpawnActions spawnActions;
    posix_spawn_file_actions_addopen(&spawnActions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawnActions.actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawnActions.actions, ends[1], STDERR_FILENO);

    MCSpawnAttributes spawnAttributes;
    MCArgumentVector argv(program, arguments);

    pid_t child = -1;
    const int failure =
        posix_spawn(&child, program.c_str(), &spawnActions.actions, &spawnAttributes.attributes, argv.data(), environ);
    CloseIfOpen(ends[1]);
    if (failure != 0) {
        error = std::strerror(failure);
        m_reader.reset();
        return false;
    }
    m_child = child;
    m_waitStatus = 0;
    m_pending.clear();
    return true;
}

bool MCRunningProgram::Poll(const LineHandler& onLine)
{
    if (m_child <= 0)
        return true;
    // The end is looked at before the pipe is read: once the program has ended, everything it wrote is in
    // the pipe and the reader takes all of it.
    int status = 0;
    pid_t ended = waitpid(m_child, &status, WNOHANG);
    while (ended < 0 && errno == EINTR)
        ended = waitpid(m_child, &status, WNOHANG);
    const bool done = ended == m_child || ended < 0;
    if (done)
        m_reader->Finish();
    HandOnLines(m_reader->Take(done ? SIZE_MAX : kPollReadLimit), onLine);
    if (!done)
        return false;
    m_waitStatus = ended == m_child ? status : 0;
    m_child = -1;
    // A last line without a newline.
    if (!m_pending.empty())
        onLine(m_pending);
    m_pending.clear();
    m_reader.reset();
    return true;
}

void MCRunningProgram::HandOnLines(const std::string& bytes, const LineHandler& onLine)
{
    m_pending += bytes;
    size_t start = 0;
    for (size_t end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n', start)) {
        onLine(m_pending.substr(start, end + 1 - start));
        start = end + 1;
    }
    m_pending.erase(0, start);
}

void MCRunningProgram::Stop()
{
    if (m_child > 0) {
        // The reader goes on taking what the program writes meanwhile, so a full pipe cannot hold its end.
        kill(m_child, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < 200 && !ended; ++waited) {
            const pid_t result = waitpid(m_child, &status, WNOHANG);
            ended = result == m_child || (result < 0 && errno != EINTR);
            if (!ended)
                usleep(10000);
        }
        if (!ended) {
            kill(m_child, SIGKILL);
            while (waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        m_waitStatus = status;
        m_child = -1;
    }
    m_pending.clear();
    m_reader.reset();
}
