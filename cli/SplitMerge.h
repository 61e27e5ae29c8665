#pragma once
// "-s" writes one single-frame file per frame of every multi-frame DICOM file next to it; "-j" writes,
// for every series of every folder, one multi-frame file holding the frames of all its files. Neither
// writes to an input.

#include <string>

#include "cli/BatchJobs.h"

struct MergeJob {
    std::string path;   // the target folder
    int recursive = 0;  // 1 ("-f"): the folder and every folder below it, each merged on its own
};

void RunSplitBatch(FolderJob& job);
void RunMergeBatch(MergeJob& job);

// The base of a merged file's name from the path of the series' first file: the name without a
// three- or four-character extension ("IM0001.dcm" gives "IM0001", "x.y.dcm" "x.y"); a longer
// extension ("a.dicom"), a name without one ("IMG1") and a name whose only dot begins it stay whole.
std::string MergeBaseName(const std::string& path);
