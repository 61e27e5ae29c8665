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
mode_t ReadUmask()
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

// The program never changes its mask: it is read once, not for every file written.
mode_t CurrentUmask()
{
    static const mode_t mask = ReadUmask();
    return mask;
}

// Why an output may not be written at the path, as an errno value: 0 when nothing is there or a
// regular file is; ELOOP for a link, EISDIR for a folder, EEXIST for anything else. `existing` tells
// whether something is there, `mode` its mode.
int OutputPathError(const std::string& path, bool& existing, mode_t& mode)
{
    struct stat info {};
    existing = ::lstat(path.c_str(), &info) == 0;
    mode = info.st_mode;
    if (!existing || S_ISREG(info.st_mode)) return 0;
    return S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EISDIR : EEXIST;
}

}  // namespace

std::string OutputPathBlocker(const std::string& path)
{
    bool existing = false;
    mode_t mode = 0;
    switch (OutputPathError(path, existing, mode)) {
    case 0: return {};
    case ELOOP: return "a symbolic link";
    case EISDIR: return "a folder";
    default: return "not a regular file";
    }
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
    bool existing = false;
    mode_t mode = 0;
    const int refused = target.empty() ? ENOENT : OutputPathError(target, existing, mode);
    if (refused != 0) {
        errno = refused;
        return;
    }
    mode_ = existing ? ((mode & 07777) | S_IRUSR | S_IWUSR) : ((0666 & ~CurrentUmask()) | S_IRUSR | S_IWUSR);

    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "." + name + "." + std::string(kTemporaryLetters, 'X');
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    descriptor_ = CreateTemporaryFile(temporary.data(), ticket_);
    if (descriptor_ >= 0)
        temporary_ = temporary.data();
}

CTemporaryOutput::~CTemporaryOutput()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    ForgetTemporaryFile(ticket_);
}

int CTemporaryOutput::TakeDescriptor()
{
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

bool CTemporaryOutput::Commit()
{
    if (temporary_.empty())
        return false;
    // The target may have changed since the temporary file was made.
    bool existing = false;
    mode_t mode = 0;
    if (const int refused = OutputPathError(target_, existing, mode); refused != 0) {
        errno = refused;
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
    // Written through the descriptor the file was created with, not opened again by its name.
    const int descriptor = output.TakeDescriptor();
    FILE* stream = ::fdopen(descriptor, "wb");
    if (!stream) {
        ::close(descriptor);
        return false;
    }
    if (!WriteAndClose(stream, write)) {
        // fclose may have replaced the write's errno; the write's reason is the one to tell.
        if (errno == 0) errno = EIO;
        return false;
    }
    return output.Commit();
}

bool WriteBytesReplacing(const std::string& path, const void* bytes, std::size_t size)
{
    return WriteFileReplacing(path, [bytes, size](FILE* out) { return size == 0 || std::fwrite(bytes, 1, size, out) == size; });
}
