#pragma once
// Writing a file so that a failed write never destroys the file it replaces, and nothing is ever
// written through a symbolic link or into something that is not a regular file.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// Why an output may not be written at the path: empty when nothing is there or a regular file is (the
// new file then replaces it); otherwise "a symbolic link", "a folder" or "not a regular file". The path
// itself is looked at, never what a link names.
std::string OutputPathBlocker(const std::string& path);

// True for the names the writer gives its temporary files ("." + the target's name + "." + six letters
// or digits), so that a folder walk never takes an interrupted run's leftover for an input.
bool IsTemporaryOutputName(std::string_view fileName);

// Writes through `write` into a new temporary file in the target's folder and renames it over the
// target only when every byte was written and flushed; on any failure the temporary file is removed
// and the target is left as it was. A target that OutputPathBlocker refuses is not written (errno
// ELOOP, EISDIR or EEXIST). The temporary file is removed too when a signal ends the process. The
// written file is readable and writable by its owner and keeps the permissions of the file it
// replaces. Paths are UTF-8.
bool WriteFileReplacing(const std::string& path, const std::function<bool(FILE*)>& write);

// WriteFileReplacing with the bytes given as the whole file.
bool WriteBytesReplacing(const std::string& path, const void* bytes, std::size_t size);

// The same steps for a writer that needs a path of its own (a library that opens its output itself):
// a new, empty temporary file beside the target, registered for removal on a signal.
class CTemporaryOutput {
public:
    // Creates the temporary file; Ready() tells whether that worked (errno set when not).
    explicit CTemporaryOutput(const std::string& target);
    ~CTemporaryOutput();  // removes the temporary file unless it was committed
    CTemporaryOutput(const CTemporaryOutput&) = delete;
    CTemporaryOutput& operator=(const CTemporaryOutput&) = delete;

    bool Ready() const { return !temporary_.empty(); }
    const std::string& Path() const { return temporary_; }
    // The open descriptor of the new file, for the caller to write and close; -1 once taken.
    int TakeDescriptor();
    // Gives the file its mode and renames it over the target (refused as WriteFileReplacing refuses).
    bool Commit();

private:
    std::string target_;
    std::string temporary_;
    int ticket_ = -1;
    int descriptor_ = -1;  // open until taken or destroyed
    unsigned mode_ = 0;
};
