#pragma once
// The folders of a folder walk, for the commands that work folder by folder.

#include <string>
#include <vector>

// Appends the folder and, when recursive is 1, every folder below it, depth first (a folder, then each
// of its sub-folders in byte order of their names, each followed at once by its own). Every entry is
// an absolute path without "." or ".." parts, ending with "/". A symbolic link to a folder is not
// followed; a folder that cannot be entered adds nothing. The process's current folder is not touched.
void CollectFolders(const std::string& folder, int recursive, std::vector<std::string>& folders);
