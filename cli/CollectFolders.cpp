#include "cli/CollectFolders.h"
#include "cli/FolderTests.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// Names of the real sub-folders (never links to folders), in byte order.
std::vector<std::string> SubFolders(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name != "." && name != ".." && ::lstat((folder + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

void AppendFolders(const std::string& absoluteFolder, bool recursive, int depthLeft,
                   std::vector<std::string>& folders)
{
    if (!CanEnterFolder(absoluteFolder))
        return;
    folders.push_back(absoluteFolder);
    if (!recursive || depthLeft <= 0)
        return;
    for (const std::string& name : SubFolders(absoluteFolder))
        AppendFolders(absoluteFolder + name + "/", recursive, depthLeft - 1, folders);
}

}  // namespace

void CollectFolders(const std::string& folder, int recursive, std::vector<std::string>& folders)
{
    // The name the folder would have as the current folder: absolute, without links or dot parts.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(folder.c_str(), nullptr), &std::free);
    if (!resolved)
        return;
    std::string absolute = resolved.get();
    if (absolute.empty() || absolute.back() != '/')
        absolute.push_back('/');
    // A tree deeper than any path the system can open is a loop or hostile; stop there.
    AppendFolders(absolute, recursive == 1, PATH_MAX / 2, folders);
}
