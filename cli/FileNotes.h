#pragma once
// The standard-error notes of the commands that rewrite DICOM files: why a file was passed over. A
// passed-over input is never changed; the note names it so that a run never looks more complete than
// it was.

#include <cstddef>
#include <string>

struct FileTask;

std::string NotReadNote(const FileTask& task);
std::string NotImageNote(const FileTask& task, const char* action);
std::string NotDecodedNote(const FileTask& task);
// A value that other readers take for a sequence could not be read as one: what it holds is out of reach.
std::string NotSafelyAnonymisedNote(const FileTask& task);
std::string NotEncodedNote(const FileTask& task);
// The file was written without `count` sequence items whose pixel data could not be decoded or coded.
std::string NestedLeftOutNote(const FileTask& task, std::size_t count);
// error: the errno of the failed save (0 when none was left).
std::string NotSavedNote(const FileTask& task, int error);
