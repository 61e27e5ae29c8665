#pragma once
// The first step of every batch command that reads DICOM files: the target of "-f"/"-F" turned into an
// ordered list of DICOM files. A folder is walked with absolute paths, each folder's entries in byte
// order of their names, sub-folders (for "-f") at the place of their entry; a symbolic link to a folder
// is never followed (where sub-folders are walked it is named). The process's current folder is not
// touched.

#include <cstdint>
#include <string>
#include <vector>

// Which files a walk keeps and how it probes them.
enum class DicomWalk {
    Main,        // header-only probe through a buffer; DICOM files that are not DICOMDIRs
    AnyKind,     // as Main, DICOMDIRs included (new UIDs)
    Unbuffered,  // probe read straight from the file; DICOMDIRs left out (modify)
};

// What the probe read in a collected file's header, kept for the commands that decide from it so that
// they need not read the header again.
struct CollectedHeader {
    uint64_t fileSize = 0;
    uint64_t memoryEstimate = 0;       // the working memory the header announces, every frame decoded
    uint64_t frameMemoryEstimate = 0;  // the part of it one decoded frame takes
    bool littleEndian = true;
    bool hasPart10Header = false;
    bool nativeTransferSyntax = false;
};

class CDicomHeader;

// What the target of a command is: File when it reads as a DICOM data set (the probe then holds its
// header), Folder when it is a folder the process can enter. Invalid otherwise, after
// "Invalid Directory\r\n" and the target (no line end) on standard output, and, when the target is a
// folder that cannot be entered, a file that cannot be opened (a pipe or a device is not opened at all)
// or one that begins as DICOM and does not load, a note with the reason on standard error.
enum class TargetKind { File, Folder, Invalid };
TargetKind ExamineTarget(const std::string& target, CDicomHeader& probe);

// Fills the list from the target: the target alone, exactly as typed, when it reads as a DICOM data
// set; otherwise the DICOM files of the folder it names (and of its sub-folders when recursive is 1).
// A target that is neither prints "Invalid Directory\r\n" and the target (no line end) and gives false
// with the list left empty. headers, when given, gets what each listed file's probe read, in list order.
bool CollectTargetFiles(std::vector<std::string>& fileList, const std::string& target, int recursive,
                        DicomWalk walk = DicomWalk::Main, std::vector<CollectedHeader>* headers = nullptr);

// Appends the full path of every DICOM file of the folder that the walk keeps, and when recursive is 1
// of every sub-folder, depth first. Named on standard error with the system's or the reader's reason,
// and passed over: a folder that cannot be entered or listed, an entry that cannot be looked at or
// opened, a pipe, device or socket, a file that begins as DICOM but does not load, a DICOM file named
// as the writer names its temporary files (an interrupted run's leftover), and when recursive a link to
// a folder. Files that do not begin as DICOM are passed over silently. headers, when given, gets what
// each appended file's probe read, in the same order.
void CollectDicomFiles(std::vector<std::string>& fileList, const std::string& folder, int recursive,
                       DicomWalk walk = DicomWalk::Main, std::vector<CollectedHeader>* headers = nullptr);

// Appends the folder, as an absolute path ending with "/", and when recursive is 1 every folder below
// it, depth first: each folder followed at once by its sub-folders in byte order of their names. Links
// to folders below the target are not followed. A target that cannot be entered adds nothing; when
// recursive, a folder that cannot be listed and a link to a folder are named on standard error with the
// reason and left out.
void CollectFolders(const std::string& folder, int recursive, std::vector<std::string>& folders);
