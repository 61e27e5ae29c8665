/*
 * Owns the header data sets by path; Find lends a pointer that stays valid until Clear or a later
 * Put of that path.
 */
#include "dicomdir/ReadHeaders.h"

#include "dataset/DicomHeader.h"

CReadHeaders::CReadHeaders() = default;
CReadHeaders::~CReadHeaders() = default;

void CReadHeaders::Put(const std::string& path, std::unique_ptr<CDicomHeader> header)
{
    // A null header leaves any held entry unchanged.
    if (header)
        headers[path] = std::move(header);
}

CDicomHeader* CReadHeaders::Find(const std::string& path) const
{
    const auto found = headers.find(path);
    return found != headers.end() ? found->second.get() : nullptr;
}

void CReadHeaders::Clear()
{
    headers.clear();
}
