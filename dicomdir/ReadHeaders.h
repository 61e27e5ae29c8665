#pragma once
// Header-only data sets of files a command has just read, by full path, so that a study tree and its
// DICOMDIR made right after need not open each file again. The holder fills it before the tree is built
// and changes it only while no tree reads it; a path it does not hold is read from the file as usual.

#include <memory>
#include <string>
#include <unordered_map>

class CDicomHeader;

class CReadHeaders {
public:
    CReadHeaders();
    ~CReadHeaders();
    CReadHeaders(const CReadHeaders&) = delete;
    CReadHeaders& operator=(const CReadHeaders&) = delete;

    // The header-only read of the file at path (as OpenHeaderOnly with a buffer gives it).
    void Put(const std::string& path, std::unique_ptr<CDicomHeader> header);
    // The held data set of that path, or null.
    CDicomHeader* Find(const std::string& path) const;
    void Clear();

private:
    std::unordered_map<std::string, std::unique_ptr<CDicomHeader>> headers;
};
