#pragma once
// The image import tests' Python checks (tests/media/image_import.py) as C++ calls.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/PythonCheck.h"

inline const std::string kImageImportScript = KESTROVA_SOURCE_DIR "/tests/media/image_import.py";

// Columns of DescribeDicomFiles, after the file name.
enum DescribeColumn { kRows, kColumns, kFrames, kPhotometric, kBits, kRepresentation, kSopClass, kStudy, kSeries, kFrameTime };

// File name (without folder) -> the attributes pydicom reads, by DescribeColumn.
inline std::map<std::string, std::vector<std::string>> DescribeDicomFiles(const std::vector<std::string>& files)
{
    std::vector<std::string> args = {"describe"};
    args.insert(args.end(), files.begin(), files.end());
    std::istringstream text(RunPythonCheck(kImageImportScript, args));
    std::map<std::string, std::vector<std::string>> rows;
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        if (fields.size() == 11) rows[fields[0]] = std::vector<std::string>(fields.begin() + 1, fields.end());
    }
    return rows;
}
