#pragma once
// "-i" and "-I": one picture per frame next to every DICOM file of the target, in the format of the
// type word, with the header text burnt in for "-i". Two further formats have no switch: an HTML page
// per file (code 5) and raw R, G, B samples per frame (code 6).

#include <cstdint>
#include <string>

#include "media/ImageExportJob.h"

class COutputGuard;
struct FileOutcome;

void RunImageExportBatch(ImageExportJob& job);

// The picture of frame `index` (0-based): DotlessOutputBase(dicomPath) + "." + extension for a file of at most one frame,
// else base + "_" + the 1-based number in at least four digits + "." + extension.
std::string ExportFrameName(const std::string& dicomPath, std::uint32_t frameCount, std::uint32_t index,
                            const char* extension);

// The writer of a format code: written when every output file of the DICOM file was written, with a
// note for standard error naming what was not. The guard holds the run's inputs. Null for a code
// without a writer.
using ImageExportWriter = FileOutcome (*)(const ImageExportJob& job, const std::string& path,
                                          const COutputGuard& guard);
ImageExportWriter FindImageExportWriter(int format);
