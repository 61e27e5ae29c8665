/*
 * Builds the names of files the batch commands write beside their inputs, and the line printed for
 * each. AddNameSuffix puts a suffix before the last extension, NameNumber marks later tries at a
 * name, and DotlessOutputBase flattens dots into an export base. PrintFileLine sends the report
 * line to the console.
 */
#include "cli/OutputNames.h"

#include <algorithm>

#include "cli/Console.h"
#include "cli/MCFileName.h"

std::string AddNameSuffix(std::string_view path, std::string_view suffix)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    // The last dot of the file-name part, not its first character (".dcm" is a name, not an extension).
    const std::size_t dot = path.rfind('.');
    std::string result;
    result.reserve(path.size() + suffix.size());
    // The test "dot > nameStart" refuses a dot that opens the name and a dot in a folder part: for
    // "/d.x/IM1", dot is 3 and nameStart is 5, so the suffix goes at the end.
    if (dot != std::string_view::npos && dot > nameStart) {
        result.append(path.substr(0, dot));
        result.append(suffix);
        result.append(path.substr(dot));
    } else {
        result.append(path);
        result.append(suffix);
    }
    return result;
}

std::string NameNumber(unsigned k)
{
    return k <= 1 ? std::string() : " (" + std::to_string(k) + ")";
}

void PrintFileLine(std::string_view inputPath, std::string_view ending)
{
    std::string line;
    line.reserve(9 + inputPath.size() + ending.size());
    line.append("The file ");
    line.append(inputPath);
    line.append(ending);
    ConsoleWrite(line);
}

std::string DotlessOutputBase(const std::string& path)
{
    MCFileName parts(path);
    std::string name = parts.GetFileName();
    std::replace(name.begin(), name.end(), '.', '_');
    return parts.GetFolder() + name;
}
