#pragma once

#include <cstdint>
#include <string>

class CDicomFile;
struct CollectedHeader;
struct FileTask;

// True when every frame of a file loaded with decoding has its image, decoded from its data (no zero
// frame standing in for a frame that did not decode); a file without pixel data has nothing to decode.
// The loader keeps a file whose frames do not decode; the batch commands pass it over.
bool AllFramesDecoded(const CDicomFile& file);

// How a file loaded for the exports, which decode its frames one at a time, stands.
enum class ExportSource {
    Ready,     // every frame it claims is there, and the first one decodes (it waits in its slot)
    NoFrames,  // no pixel data, or no frame: not a picture source, passed over quietly
    Refused    // the note says why: it does not load, or its pixel data does not decode
};

// Loads the file's data set, its frames left in the file to be read one by one as they are decoded
// (CDicomHeader::leaveFramesInFile), and refuses what the loading with every frame decoded refuses,
// before any frame but the first is decoded: bit depths that contradict each other, a header that does
// not describe the pixel data (ReadHeaderNote), frames claimed past the pixel data, a first frame that
// does not decode. note gets the reason of a refusal.
ExportSource LoadExportSource(CDicomFile& file, const FileTask& task, std::string& note);

// The working memory of a command that holds every frame of a file decoded at once: the file's bytes and
// its frames, as the header says.
uint64_t DecodedFileWorkingMemory(const CollectedHeader& header);

// The working memory of one frame of an export in flight: the frame as decoded and as an image, its
// picture and what the picture's encoder holds.
uint64_t FrameExportBytes(uint64_t frameMemoryEstimate);

// The working memory of a file's export: its data set without the frames (at most the file's size) and
// the frames in flight.
uint64_t FrameExportWorkingMemory(const CollectedHeader& header);
