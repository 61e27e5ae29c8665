#pragma once
// FFmpeg's libraries are opened when a video is first read or written, not when the program starts:
// they and what they load are more than a hundred shared objects, whose loading every other command
// would pay for. The functions the media code calls are defined here under their own names and
// forward to the libraries once opened.

#include <string>

// Opens the libraries once per process; false, with the loader's reason, when they cannot be opened.
// The video entry points ask this before their first library call.
bool VideoLibrariesAvailable(std::string* why = nullptr);
