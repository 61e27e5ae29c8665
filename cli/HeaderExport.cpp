#include "cli/HeaderExport.h"

#include <cerrno>
#include <cstdio>

#include "cli/CollectDicomFiles.h"
#include "cli/Console.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/HeaderTextDump.h"
#include "dataset/SafeFileWrite.h"

namespace {

FileOutcome ExportHeader(const std::string& path, const std::string& textPath)
{
    // The text file of "IM1" is "IM1.txt", which may itself be a DICOM file: it is never written over.
    if (std::string note = COutputGuard(OutputPlace::Beside).CheckImport(path, textPath); !note.empty())
        return {false, std::move(note)};
    // The text lists the data set only: frames are never decoded, native pixel data is never read and
    // compressed pixel data goes as soon as the file is read, so a file whose pixels are damaged or
    // missing is listed like any other, and a large image costs what its header costs.
    CDicomHeader dataSet;
    if (!dataSet.OpenWithoutPixelData(path))
        return {false, NotReadNote({path, textPath}, dataSet.readFailure.reason)};
    // A deflated file is listed as it holds its meta group, not as its inflated copy.
    dataSet.RestoreStoredMeta();
    const std::size_t pixelData = dataSet.FindTagIndex(0x7FE0, 0x0010);
    if (pixelData < dataSet.GetTagCount())
        dataSet.RemoveTagAt(pixelData);
    errno = 0;
    if (!WriteHeaderText(textPath, &dataSet)) {
        return {false, "kestrova: could not save the header of " + path + " to " + textPath + ": " +
                           SystemErrorText(errno)};
    }
    return {true, {}};
}

}  // namespace

std::string HeaderTextPath(const std::string& dicomPath)
{
    return DotlessOutputBase(dicomPath) + ".txt";
}

bool WriteHeaderText(const std::string& textPath, CDicomHeader* dataSet)
{
    if (dataSet == nullptr)
        return false;
    std::wstring charset;
    if (const CDicomTag* tag = dataSet->FindTag(0x0008, 0x0005))
        charset = tag->GetValueString(L"ISO_IR 100");
    return WriteFileReplacing(textPath, [&](FILE* out) {
        bool ok = WriteUtf16ByteOrderMark(out);
        for (std::size_t i = 0; ok && i < dataSet->GetTagCount(); ++i)
            DumpElementText(out, dataSet, dataSet->GetTagAt(i), -1, charset);
        return ok && std::ferror(out) == 0;
    });
}

bool ExportHeaderFile(const std::string& path)
{
    return ExportHeader(path, HeaderTextPath(path)).written;
}

void RunHeaderExportBatch(HeaderExportJob& job)
{
    std::vector<CollectedHeader> headers;
    if (!CollectTargetFiles(job.fileList, job.path, job.recursive, DicomWalk::Main, &headers)) {
        job.fileList.clear();
        return;
    }
    std::vector<FileTask> tasks;
    tasks.reserve(job.fileList.size());
    for (const std::string& path : job.fileList)
        tasks.push_back({path, HeaderTextPath(path)});
    RunOutputTasks(
        tasks, OutputPlace::Beside, [](const FileTask& task) { return ExportHeader(task.input, task.output); },
        [](const FileTask& task, const FileOutcome& outcome) {
            ReportFileOutcome(task, outcome, " exported successfully.\r\n");
        },
        // The data set is read without its native pixel data, and its coded pixel data goes as soon as
        // it is read: a file costs its bytes at most.
        FileTaskBudget{[&](const FileTask& task) { return headers[static_cast<std::size_t>(&task - tasks.data())].fileSize; },
                       0});
    job.fileList.clear();
}
