#pragma once
// "-e" and "-E": one WMV video next to every DICOM image file of the target, one video frame per DICOM
// frame at the file's frame rate, with the header text burnt in for "-e".

#include <string>

#include "media/VideoExportJob.h"

void RunVideoExportBatch(VideoExportJob& job);

// Exports one file; true when its video was written whole.
bool ExportWmv(const VideoExportJob& job, const std::string& path);

// The video of a DICOM file: its folder, its title with ^ \ / : < > * " ' ? | made spaces and white
// space trimmed, then ".wmv".
std::string VideoOutputPath(const std::string& folder, std::string title);
