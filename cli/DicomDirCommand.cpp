#include "cli/DicomDirCommand.h"

#include <cerrno>
#include <new>

#include "cli/Console.h"
#include "cli/FileNotes.h"
#include "cli/OutputGuard.h"
#include "dataset/SafeFileWrite.h"
#include "dicomdir/DicomDir.h"

std::string WriteTreeDicomDir(const CDicomDir& tree, std::vector<PassedOver>& leftOut)
{
    leftOut.clear();
    std::string root = tree.GetRootFolder();
    if (!root.empty() && root.back() != '/')
        root.push_back('/');
    if (const std::string blocker = OutputPathBlocker(root + "DICOMDIR"); !blocker.empty())
        return blocker + " holds its name";
    errno = 0;
    if (tree.WriteDicomDir(leftOut))
        return {};
    leftOut.clear();
    return SystemErrorText(errno);
}

std::string DicomDirNotWrittenNote(const std::string& folder, const std::string& reason)
{
    return "kestrova: the DICOMDIR of " + folder + " could not be written: " + reason +
           "; the old one, if any, is kept";
}

void ReportLeftOutOfDicomDir(const std::string& dicomdir, const std::vector<PassedOver>& leftOut)
{
    for (const PassedOver& file : leftOut)
        ConsoleError("kestrova: " + file.path + " has no record in " + dicomdir + ": " + file.reason);
}

namespace {

// The DICOMDIR of the folder's tree, as RunDicomDirCommand answers.
int WriteFolderTreeDicomDir(const std::string& folder, bool toParent, bool recursive)
{
    CDicomDir tree;
    tree.LoadFolder(folder, recursive, toParent);
    ReportPassedOver(tree.GetPassedOver());
    if (tree.GetPatientCount() == 0)
        return -2;
    std::string root = tree.GetRootFolder();
    if (!root.empty() && root.back() != '/')
        root.push_back('/');
    const std::string path = root + "DICOMDIR";
    // A link, folder, pipe or device at that name is kept and named; nothing is written through it.
    if (const std::string blocker = OutputPathBlocker(path); !blocker.empty()) {
        ConsoleError(KeptOutputNote(folder, path, blocker));
        return 0;
    }
    errno = 0;
    std::vector<PassedOver> leftOut;
    if (tree.WriteDicomDir(leftOut)) {
        ReportLeftOutOfDicomDir(path, leftOut);
        return 1;
    }
    ConsoleError("kestrova: could not save " + path + ": " + SystemErrorText(errno));
    return 0;
}

}  // namespace

int RunDicomDirCommand(const std::string& folder, bool toParent, bool recursive)
{
    // Memory that runs out while the tree is read or written leaves the old DICOMDIR and says so; the
    // run's last line follows as for any DICOMDIR not written.
    try {
        return WriteFolderTreeDicomDir(folder, toParent, recursive);
    } catch (const std::bad_alloc&) {
        ConsoleError(DicomDirNotWrittenNote(folder, "memory ran out"));
        return 0;
    }
}
