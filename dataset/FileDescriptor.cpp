/*
 * Compares a fresh fstat of the descriptor and a stat of its recorded path with the state kept at
 * opening, so a changed or replaced file reports false.
 */
#include "dataset/FileDescriptor.h"

namespace {

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool CFileDescriptor::Unchanged() const
{
    if (!keepsState_) return true;
    const struct stat& then = opened_.state;
    struct stat now {};
    struct stat named {};
    // If either call fails, the file counts as changed.
    return ::fstat(descriptor_, &now) == 0 && now.st_dev == then.st_dev && now.st_ino == then.st_ino &&
           now.st_size == then.st_size && SameTime(now.st_mtim, then.st_mtim) && SameTime(now.st_ctim, then.st_ctim) &&
           ::stat(opened_.path.c_str(), &named) == 0 && named.st_dev == then.st_dev && named.st_ino == then.st_ino;
}
