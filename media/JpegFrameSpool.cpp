#include "media/JpegFrameSpool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "dataset/TemporaryFiles.h"

namespace {

constexpr char kFolderPattern[] = "kestrova-video-XXXXXX";

// The one spool a signal handler may have to remove: the program converts one video at a time. Kept in
// plain storage that the handler can read without allocating.
struct ActiveSpool {
    char folder[PATH_MAX] = {};
    volatile sig_atomic_t created = 0;
    volatile sig_atomic_t active = 0;
};
ActiveSpool g_activeSpool;

// Frame file name inside the folder: "frame_" + number + ".jpg"; written into out (size >= 32) without
// library calls, since the signal handler uses it too.
void FrameFileName(char* out, int number)
{
    const char prefix[] = "frame_";
    size_t at = 0;
    for (const char* p = prefix; *p; ++p)
        out[at++] = *p;
    char digits[16];
    int count = 0;
    unsigned value = unsigned(number);
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        out[at++] = digits[--count];
    const char suffix[] = ".jpg";
    for (const char* p = suffix; *p; ++p)
        out[at++] = *p;
    out[at] = '\0';
}

void RemoveSpoolFolder(const char* folder, int created)
{
    char path[PATH_MAX + 32];
    const size_t length = std::strlen(folder);
    if (length + 32 > sizeof path)
        return;
    std::memcpy(path, folder, length);
    for (int number = 1; number <= created; ++number) {
        FrameFileName(path + length, number);
        ::unlink(path);
    }
    path[length] = '\0';
    ::rmdir(path);
}

// Called by the program's signal handlers before the process ends.
void RemoveActiveSpoolOnSignal()
{
    if (g_activeSpool.active)
        RemoveSpoolFolder(g_activeSpool.folder, g_activeSpool.created);
    g_activeSpool.active = 0;
}

void RegisterActiveSpool(const std::string& folder)
{
    std::memcpy(g_activeSpool.folder, folder.c_str(), folder.size() + 1);
    g_activeSpool.created = 0;
    AddSignalCleanup(RemoveActiveSpoolOnSignal);
    g_activeSpool.active = 1;
}

void UnregisterActiveSpool()
{
    g_activeSpool.active = 0;
}

}  // namespace

std::string TemporaryFolder()
{
    const char* configured = std::getenv("TMPDIR");
    std::string folder = configured && *configured ? configured : "/tmp";
    if (folder.back() != '/')
        folder.push_back('/');
    return folder;
}

CJpegFrameSpool::CJpegFrameSpool()
{
    std::string pattern = TemporaryFolder() + kFolderPattern;
    if (pattern.size() + 32 >= PATH_MAX || g_activeSpool.active) {
        error_ = g_activeSpool.active ? EBUSY : ENAMETOOLONG;
        return;
    }
    if (::mkdtemp(pattern.data()) == nullptr) {
        error_ = errno;
        return;
    }
    folder_ = pattern + "/";
    RegisterActiveSpool(folder_);
}

CJpegFrameSpool::~CJpegFrameSpool()
{
    RemoveAll();
}

int CJpegFrameSpool::AddFrame(const uint8_t* bytes, uint64_t length)
{
    if (!IsReady() || created_ == INT_MAX)
        return 11;
    char name[32];
    FrameFileName(name, created_ + 1);
    const std::string path = folder_ + name;
    // Counted before it exists, so that a signal arriving in between still removes it.
    g_activeSpool.created = ++created_;
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        error_ = errno;
        return 11;
    }
    uint64_t written = 0;
    while (written < length) {
        const ssize_t count = ::write(descriptor, bytes + written, size_t(length - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // A write that takes nothing has met a full file system.
            error_ = count < 0 ? errno : ENOSPC;
            break;
        }
        written += uint64_t(count);
    }
    const bool closed = ::close(descriptor) == 0;
    if (!closed && written == length)
        error_ = errno;
    if (written != length || !closed) {
        ::unlink(path.c_str());
        return 10;
    }
    files_.push_back(path);
    sizes_.push_back(length);
    return 0;
}

void CJpegFrameSpool::RemoveAll()
{
    if (folder_.empty())
        return;
    RemoveSpoolFolder(folder_.c_str(), created_);
    UnregisterActiveSpool();
    folder_.clear();
    files_.clear();
    sizes_.clear();
    created_ = 0;
}
