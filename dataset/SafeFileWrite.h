#pragma once
// Writing a file so that a failed write never destroys the file it replaces.

#include <cstdio>
#include <functional>
#include <string>

// Writes through `write` into a new temporary file in the target's folder and
// renames it over the target only when every byte was written and flushed; on
// any failure the temporary file is removed and the target is left as it was.
// A target that exists but is not a regular file (a device such as /dev/full)
// is written in place. The written file is readable and writable by its owner
// and keeps the permissions of the file it replaces. Paths are UTF-8.
bool WriteFileReplacing(const std::string& path, const std::function<bool(FILE*)>& write);
