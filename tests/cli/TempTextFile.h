/*
 * Writes the given bytes to a uniquely named /tmp file, reports failures as non-fatal test
 * failures, and deletes the file on destruction.
 */
#pragma once
// A file of given bytes in /tmp, removed again when the object goes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class TempTextFile {
public:
    explicit TempTextFile(const std::string& bytes)
    {
        char pattern[] = "/tmp/kestrova-text-XXXXXX";
        const int fd = mkstemp(pattern);
        // mkstemp rewrites the XXXXXX in place, so path_ takes the created file's actual name.
        path_ = pattern;
        if (fd < 0) {
            ADD_FAILURE() << "cannot create " << path_;
            return;
        }
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "cannot write " << path_;
        close(fd);
    }
    ~TempTextFile() { std::remove(path_.c_str()); }
    // Not copyable: each copy's destructor would remove the same file.
    TempTextFile(const TempTextFile&) = delete;
    TempTextFile& operator=(const TempTextFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
