#include "cli/NewUids.h"

#include <cerrno>
#include <map>
#include <vector>

#include "cli/CollectDicomFiles.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "cli/OutputNames.h"
#include "dicomdir/DicomDir.h"
#include "dataset/DicomTag.h"
#include "dataset/UidGenerator.h"
#include "pixeldata/DicomFile.h"

namespace {

struct UidTask {
    std::string study;
    std::string series;
    std::string instance;
};

std::string NewUid(const std::wstring& root, std::size_t maxLength = MaxUidLength)
{
    char text[64];
    GenerateUID(text, root, maxLength);
    return text;
}

std::size_t DecimalDigits(std::size_t value)
{
    std::size_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// The new UID of an old one, made on first sight; files without an old UID share the one of their
// tree node instead.
const std::string& MappedUid(std::map<std::wstring, std::string>& map, const std::wstring& old,
                             std::string& ofNode, const std::wstring& root)
{
    if (old.empty()) {
        if (ofNode.empty())
            ofNode = NewUid(root);
        return ofNode;
    }
    auto found = map.find(old);
    if (found == map.end())
        found = map.emplace(old, NewUid(root)).first;
    return found->second;
}

void PutUid(CDicomFile& file, uint16_t group, uint16_t element, const char* uid)
{
    const CDicomTag tag(group, element, uid);
    file.PutTag(&tag);
}

FileOutcome NewUidsFile(const FileTask& task, const UidTask& uid)
{
    CDicomFile file;
    if (!file.LoadFile(task.input, false))
        return {false, NotReadNote(task, file.readFailure.reason)};
    PutUid(file, 0x0020, 0x000D, uid.study.c_str());
    PutUid(file, 0x0020, 0x000E, uid.series.c_str());
    if (file.hasPart10Header)
        PutUid(file, 0x0002, 0x0003, uid.instance.c_str());
    PutUid(file, 0x0008, 0x0018, uid.instance.c_str());
    errno = 0;
    if (!file.SaveAs(task.output))
        return {false, NotSavedNote(task, file, errno)};
    return {true, {}};
}

}  // namespace

void RunNewUidsBatch(FolderJob& job)
{
    if (!CollectTargetFiles(job.fileList, job.path, job.recursive, DicomWalk::AnyKind) || job.fileList.empty()) {
        job.fileList.clear();
        return;
    }
    CDicomDir tree;
    tree.BuildFromList(job.fileList);
    ReportPassedOver(tree.GetPassedOver());
    job.fileList.clear();

    // UIDs are made on this thread in tree order (study, then per series its UID and instance base),
    // so a run's UIDs end in increasing numbers; the files are then written side by side.
    std::map<std::wstring, std::string> newStudies;
    std::map<std::wstring, std::string> newSeries;
    std::vector<FileTask> tasks;
    std::vector<UidTask> uids;
    for (std::size_t p = 0; p < tree.GetPatientCount(); ++p) {
        const CDicomDirPatient* patient = tree.GetPatient(p);
        for (std::size_t s = 0; s < patient->GetStudyCount(); ++s) {
            const CDicomDirStudy* study = patient->GetStudy(s);
            std::string studyOfNode;
            const std::string studyUid =
                MappedUid(newStudies, study->GetStudyInstanceUID(), studyOfNode, StudyUidRoot);
            for (std::size_t r = 0; r < study->GetSeriesCount(); ++r) {
                const CDicomDirSeries* series = study->GetSeries(r);
                std::string seriesOfNode;
                const std::string seriesUid =
                    MappedUid(newSeries, series->GetSeriesInstanceUID(), seriesOfNode, SeriesUidRoot);
                // "base.k" stays within 64 characters: room for the dot and the series' largest k.
                const std::size_t count = series->GetImageCount();
                const std::string base = NewUid(InstanceUidRoot, 64 - 1 - DecimalDigits(count));
                for (std::size_t k = 0; k < count; ++k) {
                    const std::string input = series->GetRootFolder() + series->GetImageFileName(k);
                    tasks.push_back({input, job.replace == 1 ? input : AddNameSuffix(input, "_uid")});
                    uids.push_back({studyUid, seriesUid, base + "." + std::to_string(k + 1)});
                }
            }
        }
    }
    RunOutputTasks(
        tasks, OutputPlaceOf(job.replace),
        [&](const FileTask& task) {
            // The runner hands out the tasks of the list itself.
            const UidTask& uid = uids[static_cast<std::size_t>(&task - tasks.data())];
            return NewUidsFile(task, uid);
        },
        [](const FileTask& task, const FileOutcome& outcome) {
            ReportFileOutcome(task, outcome, " modified successfully.\r\n");
        });
}
