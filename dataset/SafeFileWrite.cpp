#include "dataset/SafeFileWrite.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "dataset/TemporaryFiles.h"

namespace {

constexpr std::size_t kTemporaryLetters = 6;  // what mkstemp puts in place of "XXXXXX"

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

// errno for a refused target.
int BlockerError(const std::string& blocker)
{
    if (blocker == "a symbolic link") return ELOOP;
    if (blocker == "a folder") return EISDIR;
    return EEXIST;
}

}  // namespace

std::string OutputPathBlocker(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return {};
}

bool IsTemporaryOutputName(std::string_view fileName)
{
    // "." + at least one character + "." + six letters or digits.
    if (fileName.size() < 3 + kTemporaryLetters || fileName[0] != '.') return false;
    const std::size_t dot = fileName.size() - kTemporaryLetters - 1;
    if (fileName[dot] != '.') return false;
    for (std::size_t i = dot + 1; i < fileName.size(); ++i) {
        const char c = fileName[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

CTemporaryOutput::CTemporaryOutput(const std::string& target) : target_(target)
{
    const std::string blocker = OutputPathBlocker(target);
    if (target.empty() || !blocker.empty()) {
        errno = target.empty() ? ENOENT : BlockerError(blocker);
        return;
    }
    struct stat existing {};
    replaces_ = ::lstat(target.c_str(), &existing) == 0;
    mode_ = replaces_ ? ((existing.st_mode & 07777) | S_IRUSR | S_IWUSR)
                      : ((0666 & ~CurrentUmask()) | S_IRUSR | S_IWUSR);

    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "." + name + "." + std::string(kTemporaryLetters, 'X');
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int fd = CreateTemporaryFile(temporary.data(), ticket_);
    if (fd < 0)
        return;
    ::close(fd);
    temporary_ = temporary.data();
}

CTemporaryOutput::~CTemporaryOutput()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    ForgetTemporaryFile(ticket_);
}

bool CTemporaryOutput::Commit()
{
    if (temporary_.empty())
        return false;
    // The target may have changed since the temporary file was made.
    const std::string blocker = OutputPathBlocker(target_);
    if (!blocker.empty()) {
        errno = BlockerError(blocker);
        return false;
    }
    if (::chmod(temporary_.c_str(), mode_) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0)
        return false;
    temporary_.clear();
    ForgetTemporaryFile(ticket_);
    ticket_ = -1;
    return true;
}

bool WriteFileReplacing(const std::string& path, const std::function<bool(FILE*)>& write)
{
    if (path.empty() || !write)
        return false;
    CTemporaryOutput output(path);
    if (!output.Ready())
        return false;
    FILE* stream = std::fopen(output.Path().c_str(), "wb");
    if (!stream)
        return false;
    if (!WriteAndClose(stream, write)) {
        // fclose may have replaced the write's errno; the write's reason is the one to tell.
        if (errno == 0) errno = EIO;
        return false;
    }
    return output.Commit();
}
