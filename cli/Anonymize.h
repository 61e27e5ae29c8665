#pragma once
// "-a" and "-A": identifying content removed from DICOM image files as a parameter file directs.
// Elements are emptied or set wherever the data set holds them, sequence items at any depth
// included (never added); rectangles of every frame take one flat value, the value of their top-left
// pixel in the stored samples (palette index, YBR or RGB sample at its full depth, bit), and only then is
// the pixel data coded again in the file's own transfer syntax (uncompressed where that syntax has no
// coder here); a file no rectangle applies to keeps its pixel data exactly as read. The file is saved
// next to its input with "_anon" in its name ("-a") or over it ("-A"). A folder is done folder by folder on
// its study tree, and the DICOMDIR of a folder whose files were anonymised is written anew; a file passed
// over is listed in it as it stands.
//
// Parameter file rows: "r", "ri" or "rv" and four numbers: a rectangle by two opposite corners (column,
// row from 0) for every file ("r"), single-frame files ("ri") or multi-frame files ("rv"); group and
// element in hexadecimal: the element emptied; group, element, VR and value: the element set.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/FileTaskRunner.h"
#include "dataset/InputFile.h"

class CDicomDir;
class CDicomFile;
class CDicomHeader;
struct StoredRectangle;

struct Region {
    int32_t x1 = 0;
    int32_t y1 = 0;
    int32_t x2 = 0;
    int32_t y2 = 0;
};

class AnonymizeJob {
public:
    AnonymizeJob();
    ~AnonymizeJob();
    AnonymizeJob(const AnonymizeJob&) = delete;
    AnonymizeJob& operator=(const AnonymizeJob&) = delete;

    // Stores the target and the flags and reads the parameter file into the rectangle lists and the
    // tag-change set. A file that cannot be read leaves both empty.
    void Load(const std::string& target, int recursive, int replace, const std::string& parameterFile);
    // Anonymises the target: one line per anonymised file on standard output, one note per file
    // passed over on standard error. With no rectangle and no element nothing is written.
    void Run();

    // Loads, anonymises and saves one file; written only when every step worked. When written is given
    // it may get the saved data set without its pixel data, when that is what a header-only read of
    // the output would give.
    FileOutcome AnonymizeFile(const FileTask& task, std::unique_ptr<CDicomHeader>* written = nullptr) const;
    // Changes one loaded file and saves it to the task's output.
    FileOutcome ApplyTagChanges(CDicomFile& file, const FileTask& task) const;
    enum class PaintResult { Encoded, WrittenNative, NotDecoded, NotEncoded };
    // Paints the rectangles (clamped to the frame) into every stored frame of the loaded file and codes
    // the pixel data again in its transfer syntax; where that syntax cannot be coded here the frames are
    // written native.
    static PaintResult PaintRegions(CDicomFile& file, const std::vector<StoredRectangle>& rectangles);

    std::string targetPath;
    int recursive = 0;
    int replace = 0;
    std::vector<Region> singleFrameRegions;  // "r" and "ri"
    std::vector<Region> multiFrameRegions;   // "r" and "rv"
    std::unique_ptr<CDicomFile> tagChanges;  // null when no row gives an element

private:
    // What the work on each file of a batch leaves for its folder's DICOMDIR, by the file's place.
    struct FolderFiles {
        std::vector<std::string> listed;                      // relative to the folder: output, or input kept
        std::vector<char> written;                            // 1 when the output was written
        std::vector<std::unique_ptr<CDicomHeader>> headers;   // the output's header as written, if kept
    };

    void RunFile();
    void RunFolders();
    // Runs the folders from first on that make one batch; returns the index of the next folder.
    std::size_t RunFolderBatch(const std::vector<std::string>& folders, std::size_t first,
                               std::vector<bool>& hasImages, std::vector<std::string>& anonymised) const;
    // The DICOMDIR of a folder whose files [begin, end) of the batch are done, when any of them was
    // written; why it could not be written, or "". Takes over the headers of those files. leftOut gets
    // the files a written DICOMDIR has no record of, and why.
    std::string FinishFolder(CDicomDir& tree, FolderFiles& files, std::size_t begin, std::size_t end,
                             std::vector<PassedOver>& leftOut) const;
    std::string parameterFile;
    std::string parameterFileRefused;  // why the parameter file was not read, for the note; empty when read
    std::vector<std::string> rowNotes;  // the rows that give nothing, and why, in file order
    bool pixelValueStaysInFile = false;  // native pixel data is copied from input to output, never read
    bool changesTakeDictionaryVrs = true;  // every set element has its dictionary VR

    // True when a header-only read of the file just written from this data set would give its elements.
    bool ReadsBackAsHeld(const CDicomHeader& file) const;
};

// The output name of "-a" for a file name: "_anon" before a three-character extension (CT0001.dcm gives
// CT0001_anon.dcm, 1.2.3.456 gives 1.2.3_anon.456), else at the end (IM0001_anon, image.dicom_anon).
std::string MakeAnonOutputName(const std::string& name);
