#pragma once
// What a path names, asked of the file system before a command opens or walks it.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

// A regular file, or a link to one: the only kind of target a command opens as a file (a pipe or a
// device could block it).
inline bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file a path names, by device and inode, so that links and other spellings of one file meet;
// empty when nothing is there.
inline std::string FileIdentity(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// A folder the process could make its current folder.
inline bool CanEnterFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}
