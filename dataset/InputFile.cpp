/*
 * Opens input files and lists input folders so that only regular files are read, and checks a
 * file's first bytes for a DICOM start. OpenInputFile checks the descriptor it opened rather than
 * the path, and OpenInputStream wraps that descriptor in stdio. ListFolderNames and LookAtEntry
 * serve a folder walk: the first gives the sorted entry names, and the second sorts each entry
 * into file, folder, link to folder or refused. Each failure hands back the errno text or a fixed
 * reason through the reason argument.
 */
#include "dataset/InputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "dataset/DicomVR.h"

const char* const kNotRegularFileReason = "not a regular file";
const char* const kLinkToFolderReason = "a link to a folder, not followed";
const char* const kTemporaryFileReason = "left out as a temporary file of an interrupted run";

std::string SystemReason(int error)
{
    return std::generic_category().message(error);
}

int OpenInputFile(const std::string& path, std::string& reason)
{
    // O_NONBLOCK keeps open from waiting on a pipe with no writer. The type check below runs on
    // this descriptor, not on the path, so a file swapped in after the folder was listed cannot
    // slip past it.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        reason = SystemReason(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        reason = SystemReason(errno);
        ::close(descriptor);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = kNotRegularFileReason;
        ::close(descriptor);
        return -1;
    }
    // Reads of a regular file never wait; the flag is cleared all the same so that nothing reading
    // through the descriptor meets EAGAIN.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = SystemReason(errno);
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

std::FILE* OpenInputStream(const std::string& path, std::string& reason)
{
    const int descriptor = OpenInputFile(path, reason);
    if (descriptor < 0)
        return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure the descriptor is
    // closed here.
    std::FILE* stream = ::fdopen(descriptor, "rb");
    if (stream == nullptr) {
        reason = SystemReason(errno);
        ::close(descriptor);
    }
    return stream;
}

namespace {

constexpr std::size_t kPreamble = 128;

uint16_t Read16(const std::uint8_t* p, bool little)
{
    return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

uint32_t Read32(const std::uint8_t* p, bool little)
{
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool IsVrText(const std::uint8_t* p)
{
    return std::isupper(p[0]) && std::isupper(p[1]);
}

// The element at the start reads in this byte order: its group is 0002 or 0008 and its value (of a
// defined length) ends inside the file.
bool FirstElementReads(const std::uint8_t* head, std::size_t count, std::uint64_t fileSize, bool little)
{
    if (count < 8)
        return false;
    const uint16_t group = Read16(head, little);
    if (group != 0x0002 && group != 0x0008)
        return false;
    uint64_t end = 0;
    if (IsVrText(head + 4)) {
        const bool longForm = IsLongLengthVR(std::wstring{wchar_t(head[4]), wchar_t(head[5])});
        if (longForm) {
            if (count < 12)
                return false;
            const uint32_t length = Read32(head + 8, little);
            // An undefined length (FFFFFFFF) marks no end for the value, so only the 12-byte
            // header has to fit. Example: a long-form VR with length 100 needs a file of at least
            // 112 bytes.
            end = length == 0xFFFFFFFFu ? 12 : 12 + uint64_t(length);
        } else {
            end = 8 + uint64_t(Read16(head + 6, little));
        }
    } else {
        // Implicit VR: the 32-bit length follows the tag directly, and an undefined length is
        // refused here.
        const uint32_t length = Read32(head + 4, little);
        if (length == 0xFFFFFFFFu)
            return false;
        end = 8 + uint64_t(length);
    }
    return end <= fileSize;
}

}  // namespace

bool BeginsAsDicom(const std::uint8_t* head, std::size_t count, std::uint64_t fileSize)
{
    if (count >= kPreamble + 4 && std::memcmp(head + kPreamble, "DICM", 4) == 0)
        return true;
    // Without the mark after the preamble, the first element is tried as little-endian and then as
    // big-endian.
    return FirstElementReads(head, count, fileSize, true) || FirstElementReads(head, count, fileSize, false);
}

bool ListFolderNames(const std::string& folder, std::vector<std::string>& names, std::string& reason)
{
    names.clear();
    if (::access(folder.c_str(), X_OK) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
    if (!listing) {
        reason = SystemReason(errno);
        return false;
    }
    // readdir returns null both at the end and on an error; errno is cleared before each call so
    // that a nonzero errno afterwards marks an error.
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0) {
        reason = SystemReason(errno);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

FolderEntryKind LookAtEntry(const std::string& path, std::string& reason)
{
    struct stat info {};
    // lstat looks at the entry itself, so a link is seen as a link and only the S_ISLNK branch
    // follows it.
    if (::lstat(path.c_str(), &info) != 0) {
        reason = SystemReason(errno);
        return FolderEntryKind::Refused;
    }
    if (S_ISDIR(info.st_mode))
        return FolderEntryKind::Folder;
    // stat follows the link; a dangling link fails here and is refused with the system's reason.
    if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) != 0) {
        reason = SystemReason(errno);
        return FolderEntryKind::Refused;
    }
    if (S_ISREG(info.st_mode))
        return FolderEntryKind::File;
    // This is only reached through a link, because a real folder already returned Folder above.
    if (S_ISDIR(info.st_mode))
        return FolderEntryKind::LinkToFolder;
    reason = kNotRegularFileReason;
    return FolderEntryKind::Refused;
}
