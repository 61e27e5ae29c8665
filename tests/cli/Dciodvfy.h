#pragma once
// dciodvfy's findings on a file, for the checks that take it as their judge. A validator that is missing
// or does not answer fails the check: silence from a program that never ran is no verdict.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProgramRunner.h"

// Every line dciodvfy prints for the file (its errors and warnings, and the name of the object it
// checked against). Stopped after a minute like any program run.
inline std::vector<std::string> DciodvfyLines(const std::filesystem::path& file)
{
    const ProgramResult run = RunProgram("/usr/bin/dciodvfy", {file.string()}, ".", {});
    std::vector<std::string> lines;
    const std::string text = run.out + run.err;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    // It ends 0, or 1 when it found errors, and always has something to say.
    if ((run.exitCode != 0 && run.exitCode != 1) || lines.empty())
        ADD_FAILURE() << "dciodvfy did not check " << file.string() << " (is the dicom3tools package installed?)";
    return lines;
}

// The lines of its errors.
inline std::vector<std::string> DciodvfyErrors(const std::filesystem::path& file)
{
    std::vector<std::string> errors;
    for (std::string& line : DciodvfyLines(file))
        if (line.rfind("Error", 0) == 0)
            errors.push_back(std::move(line));
    return errors;
}
