#pragma once
// The record of one "-e"/"-E" run: what the dispatcher chose and the files the target step found.

#include <string>
#include <vector>

struct VideoExportJob {
    int recursive = 0;               // 1: sub-folders too ("-f")
    std::string path;                // the folder or file of "-f"/"-F"
    int burnIn = 0;                  // 1 ("-e"): header text drawn into every frame
    std::vector<std::string> files;  // filled by the run, emptied at its end
};
