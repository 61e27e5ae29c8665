#include "cli/OutputGuard.h"

#include <sys/stat.h>
#include <unistd.h>

#include "cli/FolderTests.h"
#include "dataset/DicomHeader.h"
#include "dataset/SafeFileWrite.h"

COutputGuard::COutputGuard(const std::vector<std::string>& inputs, OutputPlace place) : place_(place)
{
    for (const std::string& path : inputs)
        AddInput(path);
}

void COutputGuard::AddInput(const std::string& path)
{
    std::string identity = FileIdentity(path);
    if (!identity.empty())
        inputs_.insert(std::move(identity));
}

bool COutputGuard::IsInput(const std::string& path) const
{
    const std::string identity = FileIdentity(path);
    return !identity.empty() && inputs_.count(identity) != 0;
}

std::string COutputGuard::Check(const std::string& input, const std::string& output) const
{
    const std::string blocker = OutputPathBlocker(output);
    if (!blocker.empty())
        return KeptOutputNote(input, output, blocker);
    if (place_ == OutputPlace::Replacing && output == input)
        return {};
    if (IsInput(output))
        return KeptOutputNote(input, output, "an input of this run");
    // A DICOM file the run did not collect (the target was one file beside it) is kept all the same, and
    // named for what it is: a run over its folder would have taken it in.
    switch (ProbeDicomFile(output)) {
    case DicomProbe::Dicom: return KeptOutputNote(input, output, "a DICOM file");
    // What cannot be read cannot be told from a DICOM file: it is kept rather than lost.
    case DicomProbe::Unreadable: return KeptOutputNote(input, output, "a file that cannot be read");
    case DicomProbe::Other: break;
    }
    return {};
}

std::string COutputGuard::CheckAll(const std::string& input, const std::vector<std::string>& outputs) const
{
    std::string notes;
    for (const std::string& output : outputs)
        if (std::string note = Check(input, output); !note.empty())
            notes += (notes.empty() ? "" : "\n") + note;
    return notes;
}

std::string COutputGuard::CheckImport(const std::string& source, const std::string& output) const
{
    return Check(source, output);
}

COutputGuard::DicomProbe COutputGuard::ProbeDicomFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return DicomProbe::Other;
    if (::access(path.c_str(), R_OK) != 0)
        return DicomProbe::Unreadable;
    CDicomHeader probe;
    return probe.OpenHeaderOnly(path, true) ? DicomProbe::Dicom : DicomProbe::Other;
}

std::string KeptOutputNote(const std::string& input, const std::string& output, const std::string& why)
{
    return "kestrova: " + output + " is kept (" + why + "); nothing was written for " + input;
}
