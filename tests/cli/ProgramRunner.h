#pragma once
// Runs the built kestrova program with an argument vector (no shell) and captures what it wrote.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ChildEnvironment.h"

struct ProgramResult {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1: did not exit normally (or had to be stopped)
};

inline std::string KestrovaPath()
{
    return std::string(KESTROVA_BINARY_DIR) + "/cli/kestrova";
}

// Runs the program in `folder` with `args`, its standard input at /dev/null. Environment variables named
// in `unset` are removed. A run that does not end within a generous limit is stopped and reported as
// not exiting, so a window that waits cannot hang the suite.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& folder, const std::vector<std::string>& unset,
                                bool leakCheck = false);

inline ProgramResult RunKestrova(const std::vector<std::string>& args, const std::string& folder,
                                 const std::vector<std::string>& unset = {"DISPLAY", "WAYLAND_DISPLAY"})
{
    return RunProgram(KestrovaPath(), args, folder, unset);
}

// The same with LeakSanitizer on in a sanitizer build (ChildEnvironment.h): for the test that looks for leaks.
inline ProgramResult RunKestrovaLeakChecked(const std::vector<std::string>& args, const std::string& folder)
{
    return RunProgram(KestrovaPath(), args, folder, {"DISPLAY", "WAYLAND_DISPLAY"}, true);
}

// The same for another program (a shell that sets limits before it runs kestrova in its place).
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& folder, const std::vector<std::string>& unset, bool leakCheck)
{
    ProgramResult result;
    std::vector<std::string> environment = ChildEnvironment(unset, leakCheck);
    std::vector<char*> envp = EnvironmentPointers(environment);

    std::vector<std::string> argvStorage{program};
    argvStorage.insert(argvStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argvStorage)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // The child starts with SIGXFSZ at its default, as from a login shell, whatever this process does
    // with it: a file-size limit then ends a program that does not ignore the signal itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    // Only a program that waits for ever meets the limit, however slow or busy the machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool stopped = false;
    while (open > 0) {
        if (poll(fds, 2, 1000) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count < 0 && errno == EINTR) {
                continue;
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
        if (open > 0 && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            stopped = true;
            break;
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    // A program may close its output and go on: the limit holds until it ends.
    int status = 0;
    while (!stopped && waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            stopped = true;
            break;
        }
        usleep(10000);
    }
    if (stopped)
        waitpid(pid, &status, 0);
    if (!stopped && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}
