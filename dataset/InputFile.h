#pragma once
// Opening an input file or listing an input folder without ever waiting on it, and telling a file that
// begins as DICOM from one that does not. A pipe, device or socket at an input's path (one swapped in
// after the folder was listed included) is refused with a reason rather than opened: reading it could
// block the run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Why a file could not be read, as the reader or the system says.
struct InputFailure {
    std::string reason;          // empty: nothing failed
    bool opened = false;         // the file was opened: the failure is in what it holds
    bool beginsAsDicom = false;  // an opened file that begins as DICOM (BeginsAsDicom)

    // A failure a folder walk names: a file it cannot open, or one that begins as DICOM and does not
    // load. Other files that do not load are not DICOM and are passed over silently.
    bool WorthNaming() const { return !reason.empty() && (!opened || beginsAsDicom); }
};

// An entry a scan or a load passed over, and why.
struct PassedOver {
    std::string path;
    std::string reason;
};

// The reason given for a path that names something other than a regular file.
extern const char* const kNotRegularFileReason;
// The reason given for a link to a folder met where a walk enters folders: it is never followed.
extern const char* const kLinkToFolderReason;
// The reason given for a DICOM file whose name is that of the writer's temporary files: an interrupted
// run's leftover is never an input.
extern const char* const kTemporaryFileReason;

// The system's text for an errno value.
std::string SystemReason(int error);

// Opens the file for reading: non-blocking, then checked on the open descriptor to be a regular file,
// then blocking again for plain reads. The descriptor is close-on-exec. -1 with the reason when the
// path cannot be opened or is not a regular file.
int OpenInputFile(const std::string& path, std::string& reason);

// As OpenInputFile, as a stdio stream for binary reading; nullptr with the reason.
std::FILE* OpenInputStream(const std::string& path, std::string& reason);

// The first bytes of a file (count of them, of a file of fileSize bytes) begin as DICOM: the "DICM"
// mark after the 128-byte preamble, or a first element of group 0002 or 0008 whose header and value
// fit in the file (explicit VR or implicit, either byte order).
bool BeginsAsDicom(const std::uint8_t* head, std::size_t count, std::uint64_t fileSize);

// The entry names of the folder except "." and "..", in byte order; false with the system's reason
// when the folder cannot be entered or listed to its end.
bool ListFolderNames(const std::string& folder, std::vector<std::string>& names, std::string& reason);

// What a folder walk makes of an entry. A real folder is a Folder; a regular file or a link to one is a
// File; a link to a folder is never followed; anything else (an entry that cannot be looked at, a
// dangling link, a pipe, a device, a socket) is Refused with the reason.
enum class FolderEntryKind { File, Folder, LinkToFolder, Refused };
FolderEntryKind LookAtEntry(const std::string& path, std::string& reason);
