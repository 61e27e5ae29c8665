#include "cli/DicomDirCommand.h"

#include <cerrno>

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

void ReportLeftOutOfDicomDir(const std::string& dicomdir, const std::vector<PassedOver>& leftOut)
{
    for (const PassedOver& file : leftOut)
        ConsoleError("kestrova: " + file.path + " has no record in " + dicomdir + ": " + file.reason);
}

int RunDicomDirCommand(const std::string& folder, bool toParent, bool recursive)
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
