#pragma once
// "-d" and "-D": the DICOMDIR of a folder of DICOM files.

#include <string>
#include <vector>

#include "dataset/InputFile.h"

class CDicomDir;

// Writes the tree's DICOMDIR into its root folder: "" when written, else why not, as "a folder holds
// its name" (a link, folder, pipe or device there is never written through) or the system's reason.
// leftOut gets the files of the tree the written DICOMDIR has no record of, and why.
std::string WriteTreeDicomDir(const CDicomDir& tree, std::vector<PassedOver>& leftOut);

// The note of a folder whose DICOMDIR was not written, and why.
std::string DicomDirNotWrittenNote(const std::string& folder, const std::string& reason);

// One note on standard error for each file the DICOMDIR at that path has no record of.
void ReportLeftOutOfDicomDir(const std::string& dicomdir, const std::vector<PassedOver>& leftOut);

// Builds the study tree of the folder (with its sub-folders when recursive) and writes its DICOMDIR:
// into the folder itself, or with toParent into the folder's parent with every Referenced File ID
// beginning with the folder's name. Every file the tree holds but the DICOMDIR has no record of is
// named. 1: written; 0: the tree held patients but the file could not be written (an old DICOMDIR
// stays as it was); -2: no patient found, nothing written.
int RunDicomDirCommand(const std::string& folder, bool toParent, bool recursive);
