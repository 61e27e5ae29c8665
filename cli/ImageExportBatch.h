#pragma once
// "-i" and "-I": one picture per frame next to every DICOM file of the target, in the format of the
// type word, with the header text burnt in for "-i". Two further formats have no switch: an HTML page
// per file (code 5) and raw R, G, B samples per frame (code 6).

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/ImageExportJob.h"

class COutputGuard;
class CRunOutputNames;
struct FileOutcome;

void RunImageExportBatch(ImageExportJob& job);

// The picture of frame `index` (0-based): DotlessOutputBase(dicomPath) + "." + extension for a file of at most one frame,
// else base + "_" + the 1-based number in at least four digits + "." + extension. Try `number` of the
// run's names (NameNumber) puts " (number)" after the base.
std::string ExportFrameName(const std::string& dicomPath, std::uint32_t frameCount, std::uint32_t index,
                            const char* extension, unsigned number = 1);

// What a writer checks its outputs against: the run's inputs (guard) and the names the run gave the
// files before this one in the list (index is the file's place there). The writer takes its names in
// turn; the caller ends the turn on every way out.
struct ImageExportOutputs {
    const COutputGuard& guard;
    CRunOutputNames& names;
    std::size_t index;
};

// The writer of a format code: written when every output file of the DICOM file was written, with a
// note for standard error naming what was not; where one of its names must be kept, none is written.
// Null for a code without a writer.
using ImageExportWriter = FileOutcome (*)(const ImageExportJob& job, const std::string& path,
                                          const ImageExportOutputs& outputs);
ImageExportWriter FindImageExportWriter(int format);
