#pragma once
// An open file descriptor owned by one object: closed when that object goes.

#include <unistd.h>

class CFileDescriptor {
public:
    explicit CFileDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~CFileDescriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return descriptor_; }

private:
    int descriptor_;
};
