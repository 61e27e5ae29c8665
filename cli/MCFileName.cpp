#include "cli/MCFileName.h"

#include <utility>

MCFileName::MCFileName(std::string path) : path_(std::move(path)) {}

void MCFileName::Split()
{
    // No length limit on any part: a long folder must never come back empty, which would put outputs
    // into the current folder.
    const std::size_t slash = path_.rfind('/');
    const std::size_t restStart = slash == std::string::npos ? 0 : slash + 1;
    folder_ = path_.substr(0, restStart);
    const std::size_t dot = path_.rfind('.');
    if (dot != std::string::npos && dot >= restStart) {
        name_ = path_.substr(restStart, dot - restStart);
        extension_ = path_.substr(dot);
    } else {
        name_ = path_.substr(restStart);
        extension_.clear();
    }
}

std::string MCFileName::GetFileName()
{
    Split();
    return name_ + extension_;
}

std::string MCFileName::GetFolder()
{
    Split();
    return folder_;
}
