#pragma once
// The job records of the folder batch commands: what the dispatcher hands over for one action. A job
// lives for one action; its file list is filled by the target step and emptied by the command.

#include <string>
#include <vector>

struct FolderJob {
    std::string path;                   // the target: a DICOM file or a folder, as typed
    int recursive = 0;                  // 1: walk sub-folders ("-f"); 0: "-F"
    int replace = 0;                    // 1: the output replaces the input (upper-case switch)
    std::vector<std::string> fileList;  // full paths, in walk order
};

struct JpegBaselineJob {
    std::string path;
    int quality = 96;  // 1..99
    int recursive = 0;
    int replace = 0;
    std::vector<std::string> fileList;
};
