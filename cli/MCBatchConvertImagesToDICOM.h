#pragma once
// The image import ("-w", "-W"): the JPEG, JPEG 2000, TIFF, PNG and BMP pictures of
// a folder (and with "-f" of every folder below it) become Secondary Capture files
// next to them, one per picture ("-w") or one multi-frame file per folder ("-W").

#include <string>
#include <vector>

class MCBatchConvertImagesToDICOM {
public:
    MCBatchConvertImagesToDICOM(std::string folder, int oneFilePerImage, int sameStudy, int seriesPerFolder,
                                int recursive);
    virtual ~MCBatchConvertImagesToDICOM() = default;
    MCBatchConvertImagesToDICOM(const MCBatchConvertImagesToDICOM&) = delete;
    MCBatchConvertImagesToDICOM& operator=(const MCBatchConvertImagesToDICOM&) = delete;

    // Lists the pictures and writes their files; prints nothing.
    void Run();

    // Appends the absolute paths of the folder's pictures, pass by pass (".jpg";
    // ".jpe" and ".jpeg"; ".j2k"; ".jp2"; ".tif" and ".tiff"; ".png"; ".bmp"; any
    // case), each pass in name order, regular files only; then, when recursive, those
    // of its sub-folders in name order, never through a link to a folder. A folder
    // that cannot be listed adds nothing. The current folder is not changed.
    void CollectImageFiles(const std::string& folder, int recursive);

    std::string folder;
    int oneFilePerImage = 1;   // 1: a file per picture; 0: a file per folder
    int sameStudy = 1;         // with one file per picture: one study for the whole run
    int seriesPerFolder = 1;   // with one file per picture and same study: a series per folder
    int recursive = 0;         // 1 for "-f"
    std::vector<std::string> fileList;
};
