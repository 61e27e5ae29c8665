#pragma once
// The file names under a root folder that a study tree is built from: every regular file (or link to
// one) of the folder and, when asked, of its sub-folders, relative to the root with "/" between folder
// levels, ordered by length and then by character codes so that numbered names come in their natural
// order (IM2 before IM10). The scan lists folders, never follows a link to a folder and never changes the
// process's current folder; the only files it opens are those named as the writer names its temporary
// files, to tell an interrupted run's DICOM leftover (named) from a file that is not DICOM.

#include <cstddef>
#include <string>

#include "dataset/InputFile.h"
#include <unordered_set>
#include <vector>

class CFileNames {
public:
    CFileNames() = default;
    virtual ~CFileNames() = default;

    // Empties the list, scans the root (a folder path ending with "/"), orders the names; true when at
    // least one name was found.
    bool Collect(const std::string& rootFolder, bool recursive);
    // Appends the names of one folder, each with the prefix in front, then those of its sub-folders
    // (in character-code order) when recursive.
    void ScanFolder(const std::string& folder, const std::string& prefix, bool recursive);
    // Appends the name unless an equal one (exact comparison) is listed already. Always true.
    bool AddIfNew(const std::string& name);
    // The name at that position, or "" past the end.
    std::string GetAt(std::size_t index) const;
    std::size_t GetCount() const { return names.size(); }
    void Clear();
    // Shorter names first; names of one length in ascending order of their UTF-16 code units.
    void SortByLength();

    // What the scans since the last Collect passed over, with the reason: folders that could not be
    // listed, entries that could not be looked at, pipes, devices and sockets, links to folders where the
    // scan enters folders, and DICOM files named as an interrupted run's temporary files.
    const std::vector<PassedOver>& GetPassedOver() const { return passedOver; }

private:
    void ScanFolderAt(const std::string& folder, const std::string& prefix, bool recursive, int depthLeft);

    std::vector<std::string> names;
    std::unordered_set<std::string> known;  // the listed names, for AddIfNew on large lists
    bool indexed = false;                   // known holds every listed name
    std::vector<PassedOver> passedOver;
};

// The UTF-16 code units of a UTF-8 name; a byte that is not valid UTF-8 counts as one unit of its own.
std::u16string NameCodeUnits(const std::string& name);
