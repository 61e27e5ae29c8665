#pragma once
// "-e" and "-E": one WMV video next to every DICOM image file of the target, one video frame per DICOM
// frame at the file's frame rate, with the header text burnt in for "-e".

#include <cstddef>
#include <string>

#include "media/VideoExportJob.h"

void RunVideoExportBatch(VideoExportJob& job);

class COutputGuard;
class CRunOutputNames;
struct FileOutcome;

// Exports file `index` of the run's list: written when its video was written whole; otherwise the note
// names the file and why (a file without frames is passed over without one). The guard holds the run's
// inputs; names the videos of the run's files before this one (where one took this file's name, " (2)",
// ... goes before ".wmv"), taken in list order (CRunOutputNames::TakeInTurn), so the caller ends the
// file's turn.
FileOutcome ExportWmv(const VideoExportJob& job, const std::string& path, const COutputGuard& guard,
                      CRunOutputNames& names, std::size_t index);

// The video a DICOM file's export writes when no other file of the run took its name.
std::string VideoOutputOf(const std::string& path);

// The video of a DICOM file: its folder, its title with ^ \ / : < > * " ' ? | made spaces and white
// space trimmed, then ".wmv".
std::string VideoOutputPath(const std::string& folder, std::string title);
