#pragma once
// Runs a checking tool (dciodvfy, dcentvfy, dcmtk's tools, ffprobe...) and returns what it printed. A judge
// whose tool is missing must not pass by saying nothing, and one that never ends must not hold the suite:
// either fails the test.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

// Standard output and error of `command` (the tool's name, then its arguments, quoted for the shell),
// ended after `seconds`.
inline std::string ToolOutput(const std::string& command, int seconds = 300)
{
    const std::string tool = command.substr(0, command.find(' '));
    std::string text;
    FILE* pipe = ::popen(("timeout -k 5 " + std::to_string(seconds) + " " + command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << tool;
        return text;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 126 || code == 127)
        ADD_FAILURE() << tool << " is needed to judge this and could not be run: " << text;
    else if (code == 124 || code == 128 + 9 || code == -1)
        ADD_FAILURE() << tool << " did not end within " << seconds << " s";
    return text;
}
