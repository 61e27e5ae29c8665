#pragma once
// An open file descriptor owned by one object: closed when that object goes. A descriptor of a file that
// is read long after it was opened (frames read one by one as they are decoded) may keep what that file
// was when it was opened, to tell whether it is still that file, unchanged.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

// A file as it was opened: the path it was opened by and its state then (fstat).
struct OpenedFileState {
    std::string path;
    struct stat state {};
};

class CFileDescriptor {
public:
    explicit CFileDescriptor(int descriptor) : descriptor_(descriptor) {}
    CFileDescriptor(int descriptor, OpenedFileState opened)
        : descriptor_(descriptor), opened_(std::move(opened)), keepsState_(true)
    {
    }
    ~CFileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return descriptor_; }

    // True when the descriptor's file is the one its path named when it was opened, unchanged since:
    // the path names it still (its device and inode), and its size and its modification and change
    // times (to the nanosecond) are those it had. A write into it, a copy over it, a rename or a new file
    // at its path, even a touch, make it another. True for a descriptor that keeps no state.
    bool Unchanged() const;

private:
    int descriptor_;
    OpenedFileState opened_;
    bool keepsState_ = false;
};
