#include "dataset/SafeFileWrite.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the writer on an open stream and reports whether all of it reached the file.
bool WriteAndClose(FILE* stream, const std::function<bool(FILE*)>& write)
{
    bool ok = write(stream);
    ok = std::fflush(stream) == 0 && ok && !std::ferror(stream);
    return std::fclose(stream) == 0 && ok;
}

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t CurrentUmask()
{
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return mask;
}

}  // namespace

bool WriteFileReplacing(const std::string& path, const std::function<bool(FILE*)>& write)
{
    if (path.empty() || !write)
        return false;
    // Replace the file a symbolic link names, not the link.
    std::string target = path;
    if (char* real = realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        FILE* stream = std::fopen(target.c_str(), "wb");
        return stream && WriteAndClose(stream, write);
    }

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return false;
    FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        ::close(fd);
        ::unlink(temporary.data());
        return false;
    }
    mode_t mode;
    if (exists) {
        mode = (existing.st_mode & 07777) | S_IRUSR | S_IWUSR;
    } else {
        mode = (0666 & ~CurrentUmask()) | S_IRUSR | S_IWUSR;
    }
    if (!WriteAndClose(stream, write) || ::chmod(temporary.data(), mode) != 0 ||
        ::rename(temporary.data(), target.c_str()) != 0) {
        ::unlink(temporary.data());
        return false;
    }
    return true;
}
