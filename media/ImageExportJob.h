#pragma once
// The record of one "-i"/"-I" run: what the dispatcher chose and the files the target step found.

#include <string>
#include <vector>

// Format codes: the type words give 0 to 4; 5 and 6 have no switch.
namespace ImageExportFormat {
constexpr int Tiff = 0;
constexpr int Jpeg = 1;
constexpr int Jpeg2000 = 2;
constexpr int Bmp = 3;
constexpr int Png = 4;
constexpr int Html = 5;
constexpr int Raw = 6;
}  // namespace ImageExportFormat

struct ImageExportJob {
    int format = ImageExportFormat::Png;
    int recursive = 0;               // 1: sub-folders too ("-f")
    std::string target;              // the folder or file of "-f"/"-F"
    int quality = 96;                // 1..99: JPEG quality and JPEG 2000 rate
    int burnIn = 0;                  // 1 ("-i"): header text drawn into every picture
    std::vector<std::string> files;  // filled by the run, emptied at its end
};
