#pragma once
// Runs one of the tests' Python checks with Debian's interpreter and returns what it printed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildEnvironment.h"

// Runs /usr/bin/python3 with the script and arguments; standard output and error are captured together.
// A failure to start, or an exit other than 0, is added to the text so the test shows it.
inline std::string RunPythonCheck(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> storage{"/usr/bin/python3", script};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : storage)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return "cannot make a pipe";
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp = EnvironmentPointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    if (spawned != 0)
        return "cannot start /usr/bin/python3";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "\n(python check ended abnormally)";
    return text;
}
