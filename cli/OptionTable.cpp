/*
 * Holds the program's fixed list of command-line switches as a constant array of 40 rows. Each row
 * gives the switch, its help text, an example, its kind and whether it takes a parameter.
 * BuildOptionTable appends the rows in array order to the command line's options, so the array
 * order is the help order. Calling it twice appends every row twice.
 */
#include "cli/OptionTable.h"

#include "cli/CommandLine.h"

namespace {

// These short aliases keep each row on one line. OptionKind::Flag has no alias, and no row uses
// it.
constexpr OptionKind A = OptionKind::Action;
constexpr OptionKind S = OptionKind::Setting;

// `first` must be a string literal, because it is joined to the quoting hint by literal
// concatenation at compile time.
#define KESTROVA_FOLDER_HELP(first)                                                              \
    first "\r\nIf the folder (or file) name contains spaces the name must be enclosed in quotes" \
          "\r\ne.g. kestrova - F \"C:\\Temp Folder\""
// Shared by -q and -Q. The help states a range of 1 to 99; these rows do not enforce it.
#define KESTROVA_QUALITY_HELP                                 \
    "Allows the user to specify the compression factor.\r\n" \
    " It accepts numbers from 1 (low quality image, small file size) to 99 (high quality image, large file size)"
// A lowercase switch appends the suffix sentence (output under a new name), and its uppercase
// partner appends the replace sentence. -P spells its own sentence out instead of using this
// macro.
#define KESTROVA_SUFFIX "\r\nand saves it with a different name (the program adds a suffix in the file's name)"
#define KESTROVA_REPLACE "\r\nand saves it with the same name (the program replaces the original file)"

// Field order follows OptionRecord: switch, help, example, kind, needsParameter. -f, -F, -q and -Q
// are the only settings. Ten rows take a parameter: those four, plus -i and -I (an image format)
// and -a, -A, -m and -M (a parameter file).
const OptionRecord kRows[] = {
    {"-h", "Displays the help text in the command line window", "-h", A, false},
    {"-H", "Displays the help text in a dialog box", "-H", A, false},
    {"-c", "Displays the version and the copyright information in the command line window", "-c", A, false},
    {"-C", "Displays the version and the copyright information in a dialog box", "-C", A, false},
    {"-f",
     KESTROVA_FOLDER_HELP(
         "Allows the user to specify the working folder (the sub-folders are used) or file."),
     "-f C:\\Dicom_Images", S, true},
    {"-F", KESTROVA_FOLDER_HELP("Allows the user to specify the working folder (the sub-folders are ignored)."),
     "-F C:\\Dicom_Images", S, true},
    {"-q", KESTROVA_QUALITY_HELP, "-q 75", S, true},
    {"-Q", KESTROVA_QUALITY_HELP, "-Q 75", S, true},
    {"-d", "Creates a DICOMDIR and saves it in the selected folder", "-d", A, false},
    {"-D", "Creates a DICOMDIR and saves it in the parent folder", "-D", A, false},
    {"-i",
     "Converts DICOM files to plain image format (jpeg,jpeg2000,bmp,tiff,png) and burns in image header's "
     "information",
     "-i jpeg", A, true},
    {"-I", "Converts DICOM files to plain image format (jpeg,jpeg2000,bmp,tiff,png)", "-I jpeg", A, true},
    {"-e", "Converts DICOM files to video format (wmv) and burns in image header's information", "-e", A, false},
    {"-E", "Converts DICOM files to video format (wmv)", "-E", A, false},
    {"-a", "Creates an anonymized DICOM file for every DICOM file" KESTROVA_SUFFIX, "-a parameterfile.txt", A, true},
    {"-A", "Creates an anonymized DICOM file for every DICOM file" KESTROVA_REPLACE, "-A parameterfile.txt", A, true},
    {"-m", "Creates a modified DICOM file for every DICOM file" KESTROVA_SUFFIX, "-m parameterfile.txt", A, true},
    {"-M", "Creates a modified DICOM file for every DICOM file" KESTROVA_REPLACE, "-M parameterfile.txt", A, true},
    {"-n", "Creates a NEMA2 file for every DICOM 3 Part 10 file" KESTROVA_SUFFIX, "-n", A, false},
    {"-N", "Creates a NEMA2 file for every DICOM 3 Part 10 file" KESTROVA_REPLACE, "-N", A, false},
    {"-p", "Creates a DICOM 3 Part 10 file for every NEMA2 file" KESTROVA_SUFFIX, "-p", A, false},
    // This row's wording differs from its neighbours ("replaces" without "the program"); kept as written.
    {"-P", "Creates a DICOM 3 Part 10 file for every NEMA2 file\r\nand saves it with the same name (replaces the original file)",
     "-P", A, false},
    {"-j", "Merges many single-frame DICOM files to a multi-frame DICOM file", "-j", A, false},
    {"-s", "Splits multi-frame DICOM files to many single-frame DICOM files", "-s", A, false},
    {"-t", "Exports the header of every DICOM file in a folder to a text file", "-t", A, false},
    {"-u", "Creates an uncompressed DICOM file for every compressed file" KESTROVA_SUFFIX, "-u", A, false},
    {"-U", "Creates an uncompressed DICOM file for every compressed file" KESTROVA_REPLACE, "-U", A, false},
    {"-v", "Creates a compressed DICOM file for every video file in a folder", "-v", A, false},
    {"-w", "Creates a DICOM file for every image file in a folder", "-w", A, false},
    {"-W", "Creates a single multi-frame DICOM file that contains all the images of a folder", "-W", A, false},
    {"-x", "Creates a (jpeg lossless) compressed DICOM file for every uncompressed file" KESTROVA_SUFFIX, "-x", A,
     false},
    {"-X", "Creates a (jpeg lossless) compressed DICOM file for every uncompressed file" KESTROVA_REPLACE, "-X", A,
     false},
    {"-z", "Creates a (jpeg lossy) compressed DICOM file for every uncompressed file" KESTROVA_SUFFIX, "-z", A, false},
    {"-Z", "Creates a (jpeg lossy) compressed DICOM file for every uncompressed file" KESTROVA_REPLACE, "-Z", A, false},
    {"-b", "Creates a big endian DICOM file for every little endian file" KESTROVA_SUFFIX, "-b", A, false},
    {"-B", "Creates a big endian DICOM file for every little endian file" KESTROVA_REPLACE, "-B", A, false},
    {"-l", "Creates a little endian DICOM file for every big endian file" KESTROVA_SUFFIX, "-l", A, false},
    {"-L", "Creates a little endian DICOM file for every big endian file" KESTROVA_REPLACE, "-L", A, false},
    {"-y", "Creates a DICOM file with modified UIDs for every DICOM file" KESTROVA_SUFFIX, "-y", A, false},
    {"-Y", "Creates a DICOM file with modified UIDs for every DICOM file" KESTROVA_REPLACE, "-Y", A, false},
};

}  // namespace

// Appends to the list rather than replacing it, so any rows already in `options` stay first.
void BuildOptionTable(CommandLine& commandLine)
{
    // push_back from a const reference copies each row into the command line's list.
    for (const OptionRecord& row : kRows)
        commandLine.options.push_back(row);
}
