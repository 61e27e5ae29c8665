#pragma once
// "-m" and "-M": top-level elements inserted, modified and removed as a parameter file directs; each
// file is saved next to its input with "_mod" in its name ("-m") or over it ("-M").
//
// Parameter file rows: "i", "m" or "r", group and element in hexadecimal, then optionally a value (in
// the dictionary's VR) or a VR and a value. A row of an item or delimiter tag (group FFFE), of a group
// length or of the meta group's SOP Class or Instance UID (written from the data set's) is ignored with
// a note, and so is a row giving the transfer syntax a value that is no UI naming a syntax written here
// (a file is written in the syntax it names). When a row names the transfer syntax or an attribute that
// describes the pixel data, the frames are decoded before the change and encoded again after it (rows
// that change the transfer syntax alone carry the stored samples as the transcoding switches do); pixel
// data inside sequences follows a new transfer syntax too.

#include <memory>
#include <string>
#include <vector>

#include "cli/FileTaskRunner.h"

class CDicomFile;
class PixelDataRecoding;

class MCBatchModify {
public:
    // Stores the target and the flags and reads the parameter file into the three sets.
    MCBatchModify(const std::string& target, int recursive, int replace, const std::string& parameterFile);
    virtual ~MCBatchModify();
    MCBatchModify(const MCBatchModify&) = delete;
    MCBatchModify& operator=(const MCBatchModify&) = delete;

    // Modifies the files of the target: one line per modified file on standard output, one note per file
    // passed over on standard error.
    void Run();
    // Loads, changes and saves one file; written only when every step worked.
    FileOutcome ModifyFile(const FileTask& task) const;
    // Applies the three sets to one loaded file and saves it to the task's output; recoding, when given,
    // has decoded the pixel data for the transfer syntax the rows give and codes it there.
    FileOutcome ApplyChanges(CDicomFile& file, const FileTask& task, bool framesDecoded,
                             const PixelDataRecoding* recoding = nullptr) const;

    std::string targetPath;
    int recursive = 0;
    int replace = 0;
    std::vector<std::string> fileList;
    std::unique_ptr<CDicomFile> insertSet;  // null when no row gives an element
    std::unique_ptr<CDicomFile> modifySet;
    std::unique_ptr<CDicomFile> removeSet;

private:
    bool TouchesPixelModule() const;
    // A row names an attribute that describes the pixel data (the transfer syntax left aside).
    bool TouchesPixelAttributes() const;
    // The transfer syntax UID the file has once the rows are applied (empty: none, a NEMA2 data set).
    std::string SyntaxAfterRows(const CDicomFile& file) const;
    std::string parameterFile;
    std::string parameterFileRefused;  // why the parameter file was not read, for the note; empty when read
    std::vector<std::string> rowNotes;  // the rows that were ignored, and why
};
