#pragma once
// The pixel data of a file written in another transfer syntax, brought there the one way the transcoding
// switches and the transfer-syntax rows of modify share: the stored samples where the coding of the
// syntax takes them as they are (every native syntax; grey and colour in JPEG lossless, RLE, JPEG-LS and
// JPEG 2000; colour deeper than 8 bits in baseline JPEG), else one image per frame (palette, other
// colour models and the other lossy codings). Float pixel data has no encapsulated form.

#include <string>

class CDicomFile;
struct FileTask;

class PixelDataRecoding {
public:
    // Step one, while the data set still names the syntax it was read in: decodes what coding the pixel
    // data in targetSyntax (a transfer syntax UID; empty for a data set without meta group) needs. A data
    // set without pixel data needs nothing. Empty, or the note of why the file is not written.
    std::string Decode(CDicomFile& file, const std::string& targetSyntax, const FileTask& task);
    // Step two, once the data set names the target syntax: the pixel data built anew from what step one
    // decoded. Empty, or the note of why the file is not written.
    std::string Encode(CDicomFile& file, const FileTask& task) const;
    // Makes the data set a NEMA2 one (no meta group, implicit VR little endian) between the two steps.
    // The conversion labels decoded pixel data by its samples, as the image road writes it (RGB, ARGB);
    // stored samples keep their label, YBR and CMYK included.
    void ConvertToNema2(CDicomFile& file) const;

private:
    bool decoded = false;
    bool stored = false;
};

// The note of a file that holds Float or Double Float Pixel Data (7FE0,0008 / 7FE0,0009) while its data
// set names an encapsulated transfer syntax: such data is only ever stored native. Empty when the file
// may be written.
std::string FloatPixelDataNote(const CDicomFile& file, const FileTask& task);
