#include "cli/CollectDicomFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

#include "cli/Console.h"
#include "cli/FolderTests.h"
#include "dataset/DicomHeader.h"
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

// Entry names of the folder except "." and "..", in byte order.
std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// Every regular file (or link to one) of the folder, and of its sub-folders when recursive, in walk
// order. Sub-folders are taken from lstat, so a link to a folder is neither walked nor listed; devices,
// pipes and sockets are left out, since opening them could block or change them.
void ListCandidates(std::vector<std::string>& candidates, const std::string& absoluteFolder, bool recursive,
                    int depthLeft)
{
    if (!CanEnterFolder(absoluteFolder))
        return;
    for (const std::string& name : ListFolder(absoluteFolder)) {
        const std::string path = absoluteFolder + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (recursive && depthLeft > 0)
                ListCandidates(candidates, path + "/", recursive, depthLeft - 1);
        } else if (IsTemporaryOutputName(name)) {
            // An interrupted run's temporary file is never an input.
        } else if (S_ISREG(info.st_mode) || (S_ISLNK(info.st_mode) && IsRegularFile(path))) {
            candidates.push_back(path);
        }
    }
}

void ListFolders(std::vector<std::string>& folders, const std::string& absoluteFolder, bool recursive,
                 int depthLeft)
{
    if (!CanEnterFolder(absoluteFolder))
        return;
    folders.push_back(absoluteFolder);
    if (!recursive || depthLeft <= 0)
        return;
    for (const std::string& name : ListFolder(absoluteFolder)) {
        const std::string path = absoluteFolder + name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            ListFolders(folders, path + "/", recursive, depthLeft - 1);
    }
}

CollectedHeader FactsOf(const CDicomHeader& probe)
{
    return {probe.fileSize, probe.memoryEstimate, probe.littleEndian, probe.hasPart10Header,
            probe.IsNativeTransferSyntax()};
}

bool ProbeKeeps(const std::string& path, DicomWalk walk, CollectedHeader& facts)
{
    CDicomHeader probe;
    if (!probe.OpenHeaderOnly(path, walk != DicomWalk::Unbuffered))
        return false;
    facts = FactsOf(probe);
    return walk == DicomWalk::AnyKind || probe.fileKind == kDicomFileKind;
}

}  // namespace

void CollectDicomFiles(std::vector<std::string>& fileList, const std::string& folder, int recursive,
                       DicomWalk walk, std::vector<CollectedHeader>* headers)
{
    const std::string absoluteFolder = AbsoluteFolder(folder);
    if (absoluteFolder.empty())
        return;
    std::vector<std::string> candidates;
    ListCandidates(candidates, absoluteFolder, recursive == 1, kDeepestWalk);

    // The probes only read; run them side by side and keep the walk order.
    std::vector<char> keep(candidates.size(), 0);
    std::vector<CollectedHeader> facts(candidates.size());
    tbb::parallel_for(std::size_t{0}, candidates.size(),
                      [&](std::size_t i) { keep[i] = ProbeKeeps(candidates[i], walk, facts[i]) ? 1 : 0; });
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (keep[i]) {
            fileList.push_back(std::move(candidates[i]));
            if (headers)
                headers->push_back(facts[i]);
        }
}

bool CollectTargetFiles(std::vector<std::string>& fileList, const std::string& target, int recursive,
                        DicomWalk walk, std::vector<CollectedHeader>* headers)
{
    fileList.clear();
    if (headers)
        headers->clear();
    // Only a regular file is probed as the one target: opening a pipe or a device could block.
    if (IsRegularFile(target)) {
        CDicomHeader probe;
        if (probe.OpenHeaderOnly(target, true)) {
            fileList.push_back(target);
            if (headers)
                headers->push_back(FactsOf(probe));
            return true;
        }
    }
    if (!CanEnterFolder(target)) {
        ConsoleWrite("Invalid Directory\r\n" + target);
        return false;
    }
    CollectDicomFiles(fileList, target, recursive, walk, headers);
    return true;
}

void CollectFolders(const std::string& folder, int recursive, std::vector<std::string>& folders)
{
    const std::string absoluteFolder = AbsoluteFolder(folder);
    if (!absoluteFolder.empty())
        ListFolders(folders, absoluteFolder, recursive == 1, kDeepestWalk);
}
