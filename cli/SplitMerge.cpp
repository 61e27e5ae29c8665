#include "cli/SplitMerge.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "cli/CollectDicomFiles.h"
#include "cli/Console.h"
#include "cli/DecodedFrames.h"
#include "cli/MCFileName.h"
#include "cli/OutputNames.h"
#include "cli/dicomdir/DicomDir.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/DicomSeries.h"

namespace {

// The file-name part without its last extension; the whole part when that would leave nothing.
std::string SplitBase(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

void ReportNotSaved(const std::string& path)
{
    const int error = errno;
    ConsoleError("kestrova: could not save " + path + ": " +
                 (error != 0 ? std::generic_category().message(error) : std::string("write error")));
}

// Writes frame i of the loaded file as a file of its own; false when it is not written.
bool SaveFrameFile(CDicomFile& source, uint32_t index, const std::string& output)
{
    CDicomFile copy(&source);
    copy.SetNumberOfFrames(1);
    copy.SetInstanceNumber(index + 1);
    // The frame stays the source's: the copy only encodes it, in the source's transfer syntax.
    if (!copy.EncodeImagesToPixelData({source.GetFrame(index)})) {
        ConsoleError("kestrova: frame " + std::to_string(index + 1) + " of " + source.fullPath +
                     " could not be encoded; it was not written");
        return false;
    }
    errno = 0;
    if (!copy.SaveAs(output)) {
        ReportNotSaved(output);
        return false;
    }
    return true;
}

void SplitFile(const std::string& path)
{
    CDicomFile file;
    // The frames are written back: they keep their stored grid.
    file.applyPixelAspect = false;
    if (!file.LoadFileEager(path, true) || !AllFramesDecoded(file)) return;
    const int32_t count = file.numberOfFrames;
    if (count <= 1 || file.frames.size() < uint32_t(count)) return;

    MCFileName name(path);
    const std::string prefix = name.GetFolder() + SplitBase(name.GetFileName());
    bool allSaved = true;
    for (int32_t i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "-frame%03d.dcm", int(i + 1));
        if (!SaveFrameFile(file, uint32_t(i), prefix + number)) allSaved = false;
    }
    if (allSaved) PrintFileLine(path, " splitted successfully.\r\n");
}

// Merges one series of the tree into one file in the series' folder; nothing when it holds fewer
// than two files or two frames.
void MergeSeries(CDicomDir& tree, std::size_t patient, std::size_t study, std::size_t seriesIndex)
{
    CDicomSeries series;
    series.tree = &tree;
    if (!series.Load(patient, study, seriesIndex) || series.CountFiles() <= 1) return;
    CDicomFile* first = series.GetFile(0);
    if (!first) return;

    // One entry per frame written: a file's frames repeat its position and orientation.
    std::vector<MCImage*> images;
    std::vector<const CDicomTag*> positions;
    std::vector<const CDicomTag*> orientations;
    const uint64_t fileCount = series.CountFiles();
    for (uint64_t i = 0; i < fileCount; ++i) {
        CDicomFile* file = series.GetFile(i);
        if (!file || file->numberOfFrames <= 0) continue;
        const CDicomTag* position = file->FindTag(0x0020, 0x0032);
        const CDicomTag* orientation = file->FindTag(0x0020, 0x0037);
        for (int32_t j = 0; j < file->numberOfFrames; ++j) {
            MCImage* frame = file->GetFrame(uint32_t(j));
            if (!frame) continue;
            images.push_back(frame);
            positions.push_back(position);
            orientations.push_back(orientation);
        }
    }
    if (images.size() < 2) return;

    CDicomFile merged(first);
    if (!merged.MergeIntoMultiframe(images, positions, orientations)) return;
    std::string folder;
    series.GetFolder(folder);
    const std::string output =
        folder + MergeBaseName(first->fullPath) + " (" + std::to_string(images.size()) + " Frames).dcm";
    errno = 0;
    if (!merged.SaveAs(output)) ReportNotSaved(output);
}

}  // namespace

std::string MergeBaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) name = path;
    const std::size_t dot = name.rfind('.');
    const std::string tail = dot == std::string::npos ? name : name.substr(dot);
    if (tail.empty() || (tail.size() != 3 && tail.size() != 4)) return name;
    int value = 0;
    if (std::sscanf(tail.c_str(), "%d", &value) != 1) value = 0;
    if (value != 0) return name;
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

void RunSplitBatch(FolderJob& job)
{
    if (CollectTargetFiles(job.fileList, job.path, job.recursive))
        for (const std::string& path : job.fileList) SplitFile(path);
    job.fileList.clear();
}

void RunMergeBatch(MergeJob& job)
{
    std::vector<std::string> folders;
    CollectFolders(job.path, job.recursive, folders);
    for (const std::string& folder : folders) {
        // The tree is built before anything is written, so this run's outputs are not merged again.
        CDicomDir tree;
        tree.LoadFolder(folder, false, false);
        for (std::size_t p = 0; p < tree.GetPatientCount(); ++p) {
            const CDicomDirPatient* patient = tree.GetPatient(p);
            if (!patient) continue;
            for (std::size_t s = 0; s < patient->GetStudyCount(); ++s) {
                const CDicomDirStudy* study = patient->GetStudy(s);
                if (!study) continue;
                for (std::size_t r = 0; r < study->GetSeriesCount(); ++r) MergeSeries(tree, p, s, r);
            }
        }
    }
}
