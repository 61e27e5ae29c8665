#pragma once
// The standard-error notes of the commands that rewrite DICOM files: why a file was passed over. A
// passed-over input is never changed; the note names it so that a run never looks more complete than
// it was.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dataset/InputFile.h"
#include "pixeldata/PixelHeaderAgreement.h"

class CDicomFile;
struct FileTask;

// reason: why the load failed, as the reader or the system gave it ("" when it gave none).
std::string NotReadNote(const FileTask& task, const std::string& reason);
// "could not be loaded as a DICOM file", with the reason where there is one ("memory ran out").
std::string NotLoadedText(const std::string& reason);
// An input passed over before any work, for the reason given: a file or folder a walk could not open
// or list, or a file that begins as DICOM and does not load.
std::string PassedOverNote(const std::string& path, const std::string& reason);
// A target that is a folder the process cannot enter is named on standard error with the system's
// reason; any other target gets no note here.
void ReportUnenterableFolder(const std::string& folder);
// Prints the note of each entry on standard error, in order.
void ReportPassedOver(const std::vector<PassedOver>& entries);
std::string NotImageNote(const FileTask& task, const char* action);
std::string NotDecodedNote(const FileTask& task);
// "its pixel data could not be decoded: no decoder here reads its coding (UID)" for a file whose fragments
// are in a coding no decoder here reads (a video, deflated frames); empty for any other file.
std::string UndecodableCodingText(const CDicomFile& file);
// The same for a file whose pixel data did not decode, with the true reason where there is one: a coding
// no decoder here reads, or a header that contradicts the pixel data (PixelDataContradiction).
std::string NotDecodedNote(const FileTask& task, const CDicomFile& file);
// The pixel data holds samples the command has no coding or form for (what: "1-bit samples, which ...").
std::string UntakenSamplesNote(const FileTask& task, const std::string& what);
// The header of input (the output's, as the command left it) does not describe its pixel data, and what
// came of it (consequence).
std::string HeaderContradictionNote(const std::string& input, const std::string& why,
                                    const std::string& consequence = "the file was not written");
// The check every command makes of a file it read before it decodes, changes or writes anything of it:
// the note of a header that does not describe the pixel data (PixelDataContradiction, coded frames sized
// as `size` says), empty when the header does. A decode or a coding that took the header at its word would
// write other pixels than the file holds, under a label that then agrees with them.
std::string ReadHeaderNote(const std::string& input, const CDicomFile& file,
                           const std::string& consequence = "the file was not written",
                           CodedFrameSize size = CodedFrameSize::Decodable);
// The frames the data set claims: its Number of Frames, where a count that is none (absent, 0, negative,
// not a number) stands for one frame.
uint32_t ClaimedFrameCount(const CDicomFile& file);
// A video is carried as its stream, which holds the frames it was read with (framesAsRead): the note of a
// file whose header now claims other frames, as a native file's that claims more than it holds; empty
// when it claims as many, or holds no video.
std::string VideoFramesChangedNote(const FileTask& task, const CDicomFile& file, uint32_t framesAsRead);
// The outputs written, as runs of names ("a to c, e"); empty when none was.
std::string WrittenOutputRuns(const std::vector<std::string>& outputs, const std::vector<bool>& written);
// The outputs of an input (`what`, a plural) stopped at one of them, for the reason `why` (the note's
// start: the input, where and why): which of them were written, each whole, so that no partial set on
// disk goes unexplained.
std::string StoppedOutputsNote(const std::string& why, const std::vector<std::string>& outputs,
                               const std::vector<bool>& written, const char* what);
// The pixel data of an input stopped decoding at frame `frame` (0-based) while its outputs were written:
// the frame does not decode, or the file changed while its frames were read (then no frame is taken from
// it any more, and the note says so).
std::string PartlyDecodedNote(const FileTask& task, const CDicomFile& file, uint32_t frame,
                              const std::vector<std::string>& outputs, const std::vector<bool>& written,
                              const char* what);
// The start of the note of an export whose input changed (written into, replaced, cut short) after its
// data set was read, found as frame `frame` (0-based) was read; empty when the file is unchanged.
std::string ChangedWhileReadNote(const FileTask& task, const CDicomFile& file, uint32_t frame);
// A value that other readers take for a sequence could not be read as one: what it holds is out of reach.
std::string NotSafelyAnonymisedNote(const FileTask& task);
std::string NotEncodedNote(const FileTask& task);
// The file was written without `count` sequence items whose pixel data could not be decoded or coded.
std::string NestedLeftOutNote(const FileTask& task, std::size_t count);
// Lossy JPEG would have brought signed samples of the file back at the other end of their range: its
// pixel data was coded lossless instead (CDicomFile::signedSamplesCodedLossless).
std::string SignedCodedLosslessNote(const FileTask& task);
// The notes of a file written in a new coding, one a line: the lossless coding of its signed samples and
// the `leftOut` items of pixel data inside its sequences; empty when there is neither.
std::string RecodedFileNotes(const FileTask& task, const CDicomFile& file, std::size_t leftOut);
// error: the errno of the failed save (0 when none was left).
std::string NotSavedNote(const FileTask& task, int error);
// The same for a DICOM file: its own refusal to be written (CDicomFile::saveRefusal), else the error.
std::string NotSavedNote(const FileTask& task, const CDicomFile& file, int error);
