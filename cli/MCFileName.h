#pragma once
// A path split into its folder (ending with "/") and its file name, the way the batch commands name
// their outputs next to their inputs. Paths are UTF-8 byte strings; "/" is the only separator.

#include <string>

class MCFileName {
public:
    explicit MCFileName(std::string path);
    virtual ~MCFileName() = default;

    // Name followed by extension (the last path component); empty when the path ends with "/".
    std::string GetFileName();
    // The folder part including its trailing "/"; empty when the path has no folder part.
    std::string GetFolder();

private:
    void Split();

    std::string path_;
    std::string folder_;
    std::string name_;
    std::string extension_;
};
