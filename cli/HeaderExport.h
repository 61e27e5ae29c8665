#pragma once
// "-t": for every collected DICOM file a UTF-16LE text file next to it (byte-order mark FF FE), one line
// per element of the data set, nested items indented. The DICOM file itself is only read.

#include <string>
#include <vector>

class CDicomHeader;

struct HeaderExportJob {
    int recursive = 0;                  // 1 for "-f", 0 for "-F"
    std::string path;                   // the target file or folder
    std::vector<std::string> fileList;  // filled by the target step, emptied at the end
};

void RunHeaderExportBatch(HeaderExportJob& job);

// The text file's name: the folder of the DICOM file, its file name with every "." made "_", ".txt".
std::string HeaderTextPath(const std::string& dicomPath);

// Reads the DICOM file (its frames are not decoded) and writes its text file, every element but the
// pixel data; false when the file does not read, the text file cannot be written, or the text file's
// name is taken by a DICOM file, which is never written over.
bool ExportHeaderFile(const std::string& path);

// Writes the text file of a loaded data set; false for no data set or when the file cannot be written.
bool WriteHeaderText(const std::string& textPath, CDicomHeader* dataSet);
