#include "cli/Console.h"

#include <cstdio>
#include <system_error>

void ConsoleWrite(std::string_view text)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stdout);
}

void ConsoleError(std::string_view line)
{
    // Keep the order of both streams when they go to the same terminal or file.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string SystemErrorText(int error)
{
    return error != 0 ? std::generic_category().message(error) : "write error";
}
