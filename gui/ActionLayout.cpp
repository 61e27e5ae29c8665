#include "gui/ActionLayout.h"

const std::array<std::string_view, kActionCount> kActionNames = {
    "Anonymize DICOM files",
    "Modify DICOM files (insert/remove/modify header's tags)",
    "Modify UIDs of DICOM files",
    "Convert plain images to DICOM",
    "Convert videos to DICOM",
    "Export DICOM files to plain images (jpeg, jpeg2000, bmp, tiff, png)",
    "Export DICOM files to video (wmv)",
    "Create a DICOMDIR file",
    "Merge many single-frame DICOM files to one multi-frame DICOM file",
    "Split multi-frame DICOM files to many single-frame DICOM files",
    "Convert NEMA2 files to DICOM 3 Part 10",
    "Convert DICOM 3 Part 10 files to NEMA2",
    "Convert Big Endian DICOM files to Little Endian",
    "Convert Little Endian DICOM files to Big Endian",
    "Convert uncompressed DICOM files to jpeg (lossless) compressed",
    "Convert uncompressed DICOM files to jpeg (lossy) compressed",
    "Convert compressed DICOM files to uncompressed",
    "Export the header of DICOM files to text files",
    "Display the program's version and the copyright information",
    "Getting help",
};

const std::array<std::string_view, 5> kImageTypeWords = {"jpeg", "jpeg2000", "bmp", "tiff", "png"};

namespace {

// path, selectFile, subfolders, overwrite, dicomdirAtParent, parameter, imageType, burnIn, onePerFolder
constexpr MCActionLayout kParameterFile{true, true, true, true, false, true, false, false, false};
constexpr MCActionLayout kOverwrite{true, true, true, true, false, false, false, false, false};
constexpr MCActionLayout kSubfoldersOnly{true, true, true, false, false, false, false, false, false};
constexpr MCActionLayout kNoTarget{false, false, false, false, false, false, false, false, false};

// Action 11 shows "Overwrite existing files" like every other action whose switch case follows it, so a
// tick set under another action never picks the replacing form unseen.
constexpr std::array<MCActionLayout, kActionCount> kLayouts = {
    kParameterFile,                                                        // 0 anonymise
    kParameterFile,                                                        // 1 modify
    kOverwrite,                                                            // 2 new UIDs
    {true, true, true, false, false, false, false, false, true},           // 3 images to DICOM
    kSubfoldersOnly,                                                       // 4 videos to DICOM
    {true, true, true, false, false, false, true, true, false},            // 5 export images
    {true, true, true, false, false, false, false, true, false},           // 6 export video
    {true, false, true, false, true, false, false, false, false},          // 7 DICOMDIR
    {true, false, true, false, false, false, false, false, false},         // 8 merge
    kSubfoldersOnly,                                                       // 9 split
    kOverwrite,                                                            // 10 NEMA2 to Part 10
    kOverwrite,                                                            // 11 Part 10 to NEMA2
    kOverwrite,                                                            // 12 big to little endian
    kOverwrite,                                                            // 13 little to big endian
    kOverwrite,                                                            // 14 JPEG lossless
    kOverwrite,                                                            // 15 JPEG lossy
    kOverwrite,                                                            // 16 decompress
    kSubfoldersOnly,                                                       // 17 header to text
    kNoTarget,                                                             // 18 version
    kNoTarget,                                                             // 19 help
};

}  // namespace

const MCActionLayout* FindActionLayout(int action)
{
    if (action < 0 || action >= kActionCount)
        return nullptr;
    return &kLayouts[static_cast<size_t>(action)];
}
