#include "cli/DicomDirCommand.h"

#include "cli/dicomdir/DicomDir.h"

int RunDicomDirCommand(const std::string& folder, bool toParent, bool recursive)
{
    CDicomDir tree;
    tree.LoadFolder(folder, recursive, toParent);
    if (tree.GetPatientCount() == 0)
        return -2;
    return tree.WriteDicomDir() ? 1 : 0;
}
