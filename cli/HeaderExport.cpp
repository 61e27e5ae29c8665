#include "cli/HeaderExport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "cli/CollectDicomFiles.h"
#include "cli/DecodedFrames.h"
#include "cli/FileTaskRunner.h"
#include "cli/MCFileName.h"
#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/HeaderTextDump.h"
#include "pixeldata/DicomFile.h"

std::string HeaderTextPath(const std::string& dicomPath)
{
    MCFileName parts(dicomPath);
    std::string name = parts.GetFileName();
    std::replace(name.begin(), name.end(), '.', '_');
    return parts.GetFolder() + name + ".txt";
}

bool WriteHeaderText(const std::string& textPath, CDicomHeader* dataSet)
{
    if (dataSet == nullptr)
        return false;
    FILE* out = std::fopen(textPath.c_str(), "wb");
    if (out == nullptr)
        return false;
    bool ok = WriteUtf16ByteOrderMark(out);
    std::wstring charset;
    if (const CDicomTag* tag = dataSet->FindTag(0x0008, 0x0005))
        charset = tag->GetValueString(L"ISO_IR 100");
    for (std::size_t i = 0; ok && i < dataSet->GetTagCount(); ++i)
        DumpElementText(out, dataSet, dataSet->GetTagAt(i), -1, charset);
    ok = ok && std::ferror(out) == 0;
    ok = std::fclose(out) == 0 && ok;
    // Readable and writable by its owner, whatever the file's mode was; others keep their bits.
    struct stat info {};
    if (::stat(textPath.c_str(), &info) == 0)
        ::chmod(textPath.c_str(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR);
    return ok;
}

bool ExportHeaderFile(const std::string& path)
{
    CDicomFile file;
    if (!file.LoadFile(path, true) || !AllFramesDecoded(file))
        return false;
    return WriteHeaderText(HeaderTextPath(path), &file);
}

void RunHeaderExportBatch(HeaderExportJob& job)
{
    if (!CollectTargetFiles(job.fileList, job.path, job.recursive)) {
        job.fileList.clear();
        return;
    }
    std::vector<FileTask> tasks;
    tasks.reserve(job.fileList.size());
    for (const std::string& path : job.fileList)
        tasks.push_back({path, HeaderTextPath(path)});
    RunFileTasks(
        tasks, [](const FileTask& task) { return FileOutcome{ExportHeaderFile(task.input), {}}; },
        [](const FileTask& task, const FileOutcome& outcome) {
            ReportFileOutcome(task, outcome, " exported successfully.\r\n");
        });
    job.fileList.clear();
}
