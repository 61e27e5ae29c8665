#pragma once
// Reading what a run of the program left: its per-file console lines, its closing time line, the hidden
// temporary files in a folder, and dcentvfy's findings on the files it wrote.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ToolOutput.h"

// True when `out` is the closing time line alone: "Finished in N.NN sec".
inline bool IsFinishedLine(const std::string& out)
{
    const std::string head = "Finished in ", tail = " sec\r\n";
    if (out.size() < head.size() + 4 + tail.size() || out.compare(0, head.size(), head) != 0 ||
        out.compare(out.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string number = out.substr(head.size(), out.size() - head.size() - tail.size());
    const std::size_t point = number.find('.');
    return point != std::string::npos && point > 0 && number.size() - point == 3 &&
           number.find_first_not_of("0123456789.") == std::string::npos && number.find('.', point + 1) == std::string::npos;
}

// `out` without its closing time line; `finished` says whether it ended with one.
inline std::string WithoutFinishedLine(const std::string& out, bool& finished)
{
    const std::size_t at = out.rfind("Finished in ");
    finished = at != std::string::npos && IsFinishedLine(out.substr(at));
    return finished ? out.substr(0, at) : out;
}

// The same for a run that must end with the line: a missing one fails the test.
inline std::string WithoutFinishedLine(const std::string& out)
{
    bool finished = false;
    std::string lines = WithoutFinishedLine(out, finished);
    EXPECT_TRUE(finished) << out;
    return lines;
}

// The paths of the "The file PATH <verb> successfully." lines, in order; false when anything but the
// closing time line follows them.
inline bool FileLines(const std::string& out, const std::string& verb, std::vector<std::string>& paths)
{
    paths.clear();
    const std::string head = "The file ";
    const std::string tail = " " + verb + " successfully.\r\n";
    std::size_t at = 0;
    while (out.compare(at, head.size(), head) == 0) {
        const std::size_t end = out.find(tail, at);
        if (end == std::string::npos)
            return false;
        paths.push_back(out.substr(at + head.size(), end - at - head.size()));
        at = end + tail.size();
    }
    return IsFinishedLine(out.substr(at));
}

// Every hidden entry under `folder`: the writer names its temporary files ".<name>.XXXXXX", so one left
// behind shows here.
inline std::vector<std::string> HiddenEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> hidden;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename().string().front() == '.')
            hidden.push_back(entry.path().string());
    return hidden;
}

// dcentvfy's findings on a set of files, with the file names taken out.
inline std::multiset<std::string> EntityFindings(const std::vector<std::string>& files)
{
    std::string command = "dcentvfy";
    for (const std::string& file : files)
        command += " '" + file + "'";
    std::multiset<std::string> findings;
    std::istringstream lines(ToolOutput(command));
    for (std::string line; std::getline(lines, line);)
        findings.insert(line.substr(0, line.find(" for file")) + "\n");
    return findings;
}
