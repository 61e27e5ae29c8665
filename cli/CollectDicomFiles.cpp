#include "cli/CollectDicomFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "cli/Console.h"
#include "cli/FileNotes.h"
#include "cli/FolderTests.h"
#include "dataset/DicomHeader.h"
#include "dataset/InputFile.h"
#include "dataset/PathDateTimeHelpers.h"
#include "dataset/SafeFileWrite.h"

namespace {

constexpr int kDicomFileKind = 1;
// A folder tree deeper than any path the system can open is a loop or hostile; stop there.
constexpr int kDeepestWalk = PATH_MAX / 2;

// The folder as an absolute path without "." or ".." parts or links, ending with "/"; empty when it
// cannot be resolved. This is the name the folder would have as the process's current folder.
std::string AbsoluteFolder(const std::string& folder)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved)
        return {};
    std::string path = resolved.get();
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    return path;
}

// An entry of a walk: a file to probe, or one already passed over for the reason given.
struct Candidate {
    std::string path;
    std::string refusal;
    bool temporary = false;  // named as the writer names its temporary files
};

// Every regular file (or link to one) of the folder, and of its sub-folders when recursive, in walk
// order. Sub-folders are taken from lstat, so a link to a folder is never walked; where the walk enters
// folders it is named. Folders that cannot be listed, entries that cannot be looked at, and pipes,
// devices and sockets (opening them could block or change them) come with their refusal, to be named.
void ListCandidates(std::vector<Candidate>& candidates, const std::string& absoluteFolder, bool recursive,
                    int depthLeft)
{
    std::vector<std::string> names;
    std::string reason;
    if (!ListFolderNames(absoluteFolder, names, reason)) {
        candidates.push_back({absoluteFolder, reason});
        return;
    }
    for (const std::string& name : names) {
        const std::string path = absoluteFolder + name;
        switch (LookAtEntry(path, reason)) {
        case FolderEntryKind::File: candidates.push_back({path, {}, IsTemporaryOutputName(name)}); break;
        case FolderEntryKind::Folder:
            if (recursive && depthLeft > 0)
                ListCandidates(candidates, path + "/", recursive, depthLeft - 1);
            break;
        case FolderEntryKind::LinkToFolder:
            if (recursive)
                candidates.push_back({path, kLinkToFolderReason});
            break;
        case FolderEntryKind::Refused: candidates.push_back({path, reason}); break;
        }
    }
}

void ListFolders(std::vector<std::string>& folders, const std::string& absoluteFolder, bool recursive,
                 int depthLeft)
{
    if (!recursive) {
        // The folder's own listing is left to the command, which names it when it fails.
        if (CanEnterFolder(absoluteFolder))
            folders.push_back(absoluteFolder);
        return;
    }
    std::vector<std::string> names;
    std::string reason;
    if (!ListFolderNames(absoluteFolder, names, reason)) {
        ConsoleError(PassedOverNote(absoluteFolder, reason));
        return;
    }
    folders.push_back(absoluteFolder);
    if (depthLeft <= 0)
        return;
    // Only folders are looked for here: the files, and what cannot be looked at, are the command's.
    for (const std::string& name : names) {
        const std::string path = absoluteFolder + name;
        switch (LookAtEntry(path, reason)) {
        case FolderEntryKind::Folder: ListFolders(folders, path + "/", recursive, depthLeft - 1); break;
        case FolderEntryKind::LinkToFolder: ConsoleError(PassedOverNote(path, kLinkToFolderReason)); break;
        case FolderEntryKind::File:
        case FolderEntryKind::Refused: break;
        }
    }
}

CollectedHeader FactsOf(const CDicomHeader& probe)
{
    return {probe.fileSize, probe.memoryEstimate, probe.frameMemoryEstimate, probe.littleEndian,
            probe.hasPart10Header, probe.IsNativeTransferSyntax()};
}

// Whether the walk keeps the file; refusal gets the reason of a file to be named. A file named as the
// writer names its temporary files is an interrupted run's leftover and never kept: it is named when
// the walk would have taken it (or it begins as DICOM and does not load), else left out silently as
// any file that is not DICOM.
bool ProbeKeeps(const std::string& path, bool temporary, DicomWalk walk, CollectedHeader& facts,
                std::string& refusal)
{
    CDicomHeader probe;
    if (!probe.OpenHeaderOnly(path, walk != DicomWalk::Unbuffered)) {
        const InputFailure& failure = probe.readFailure;
        if (failure.WorthNaming())
            refusal = temporary && failure.opened ? kTemporaryFileReason : failure.reason;
        return false;
    }
    const bool taken = walk == DicomWalk::AnyKind || probe.fileKind == kDicomFileKind;
    if (temporary) {
        if (taken)
            refusal = kTemporaryFileReason;
        return false;
    }
    facts = FactsOf(probe);
    return taken;
}

}  // namespace

void CollectDicomFiles(std::vector<std::string>& fileList, const std::string& folder, int recursive,
                       DicomWalk walk, std::vector<CollectedHeader>* headers)
{
    const std::string absoluteFolder = AbsoluteFolder(folder);
    if (absoluteFolder.empty())
        return;
    std::vector<Candidate> candidates;
    ListCandidates(candidates, absoluteFolder, recursive == 1, kDeepestWalk);

    // The probes only read; run them side by side and keep the walk order.
    std::vector<char> keep(candidates.size(), 0);
    std::vector<CollectedHeader> facts(candidates.size());
    tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t i) {
        Candidate& candidate = candidates[i];
        keep[i] = candidate.refusal.empty() &&
                          ProbeKeeps(candidate.path, candidate.temporary, walk, facts[i], candidate.refusal)
                      ? 1
                      : 0;
    });
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (keep[i]) {
            fileList.push_back(std::move(candidates[i].path));
            if (headers)
                headers->push_back(facts[i]);
        } else if (!candidates[i].refusal.empty()) {
            ConsoleError(PassedOverNote(candidates[i].path, candidates[i].refusal));
        }
}

TargetKind ExamineTarget(const std::string& target, CDicomHeader& probe)
{
    struct stat info {};
    const bool exists = ::stat(target.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        if (CanEnterFolder(target))
            return TargetKind::Folder;
        ReportUnenterableFolder(target);
    } else if (::lstat(target.c_str(), &info) == 0) {
        // The probe's open refuses a pipe or a device rather than wait on it.
        if (probe.OpenHeaderOnly(target, true))
            return TargetKind::File;
        if (probe.readFailure.WorthNaming())
            ConsoleError(PassedOverNote(target, probe.readFailure.reason));
    }
    ConsoleWrite("Invalid Directory\r\n" + target);
    return TargetKind::Invalid;
}

bool CollectTargetFiles(std::vector<std::string>& fileList, const std::string& target, int recursive,
                        DicomWalk walk, std::vector<CollectedHeader>* headers)
{
    fileList.clear();
    if (headers)
        headers->clear();
    CDicomHeader probe;
    switch (ExamineTarget(target, probe)) {
    case TargetKind::File:
        fileList.push_back(target);
        if (headers)
            headers->push_back(FactsOf(probe));
        return true;
    case TargetKind::Folder:
        CollectDicomFiles(fileList, target, recursive, walk, headers);
        return true;
    case TargetKind::Invalid:
        break;
    }
    return false;
}

void CollectFolders(const std::string& folder, int recursive, std::vector<std::string>& folders)
{
    const std::string absoluteFolder = AbsoluteFolder(folder);
    if (!absoluteFolder.empty())
        ListFolders(folders, absoluteFolder, recursive == 1, kDeepestWalk);
}
