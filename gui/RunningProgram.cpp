#include "gui/RunningProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "gui/SpawnHelpers.h"

extern char** environ;

namespace {

// Bytes read from one stream in one poll while the program runs, so a flood cannot hold the event loop.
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
    CloseStreams();
    int outputEnds[2] = {-1, -1};
    int errorEnds[2] = {-1, -1};
    if (!OpenPipe(outputEnds) || !OpenPipe(errorEnds)) {
        error = std::strerror(errno);
        CloseIfOpen(outputEnds[0]);
        CloseIfOpen(outputEnds[1]);
        return false;
    }
    m_output.fd = outputEnds[0];
    m_error.fd = errorEnds[0];

    MCSpawnActions spawnActions;
    posix_spawn_file_actions_addopen(&spawnActions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawnActions.actions, outputEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawnActions.actions, errorEnds[1], STDERR_FILENO);

    MCSpawnAttributes spawnAttributes;
    MCArgumentVector argv(program, arguments);

    pid_t child = -1;
    const int failure =
        posix_spawn(&child, program.c_str(), &spawnActions.actions, &spawnAttributes.attributes, argv.data(), environ);
    CloseIfOpen(outputEnds[1]);
    CloseIfOpen(errorEnds[1]);
    if (failure != 0) {
        error = std::strerror(failure);
        CloseStreams();
        return false;
    }
    m_child = child;
    m_waitStatus = 0;
    return true;
}

bool MCRunningProgram::Poll(const LineHandler& onLine)
{
    if (m_child <= 0)
        return true;
    // The end is looked at before the streams are read: once the program has ended, everything it wrote
    // is in the pipes and one read to their end hands all of it on.
    int status = 0;
    pid_t ended = waitpid(m_child, &status, WNOHANG);
    while (ended < 0 && errno == EINTR)
        ended = waitpid(m_child, &status, WNOHANG);
    const bool done = ended == m_child || ended < 0;
    Read(m_output, false, done, onLine);
    Read(m_error, true, done, onLine);
    if (!done)
        return false;
    m_waitStatus = ended == m_child ? status : 0;
    m_child = -1;
    for (auto [stream, standardError] : {std::pair{&m_output, false}, std::pair{&m_error, true}}) {
        if (!stream->pending.empty())
            onLine(stream->pending, standardError);
        stream->pending.clear();
    }
    CloseStreams();
    return true;
}

void MCRunningProgram::Read(Stream& stream, bool standardError, bool toTheEnd, const LineHandler& onLine)
{
    char buffer[65536];
    size_t total = 0;
    while (stream.fd >= 0 && (toTheEnd || total < kPollReadLimit)) {
        const ssize_t count = read(stream.fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count == 0)  // the program and all it started closed the stream
                CloseIfOpen(stream.fd);
            break;
        }
        total += static_cast<size_t>(count);
        stream.pending.append(buffer, static_cast<size_t>(count));
        size_t start = 0;
        for (size_t end = stream.pending.find('\n'); end != std::string::npos;
             end = stream.pending.find('\n', start)) {
            onLine(stream.pending.substr(start, end + 1 - start), standardError);
            start = end + 1;
        }
        stream.pending.erase(0, start);
    }
}

void MCRunningProgram::Stop()
{
    if (m_child > 0) {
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
    m_output.pending.clear();
    m_error.pending.clear();
    CloseStreams();
}

void MCRunningProgram::CloseStreams()
{
    CloseIfOpen(m_output.fd);
    CloseIfOpen(m_error.fd);
}
