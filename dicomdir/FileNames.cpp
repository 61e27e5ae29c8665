#include "dicomdir/FileNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

#include "dataset/DicomHeader.h"
#include "dataset/InputFile.h"
#include "dataset/SafeFileWrite.h"
#include "dicomdir/DicomDir.h"

namespace {

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsDicomdirName(const std::string& name)
{
    const std::string lower = AsciiLower(name);
    return lower == "dicomdir" || lower == "dicomdir.old";
}

// Sub-folders that hold directories or notes rather than images are not entered.
bool IsLeftOutFolder(const std::string& name)
{
    return IsDicomdirName(name) || AsciiLower(name).find(".txt") != std::string::npos;
}

struct FolderEntries {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<PassedOver> refused;  // the folder itself, when it cannot be listed, or some of its entries
};

// Whether a file named as the writer names its temporary files is one the tree would have taken: a
// DICOM file other than a DICOMDIR, or one that begins as DICOM and does not load. reason gets why it is
// named; it stays empty for a file that is not DICOM, which is left out silently as any other.
void ProbeTemporaryFile(const std::string& path, std::string& reason)
{
    reason.clear();
    CDicomHeader probe;
    if (probe.OpenHeaderOnly(path, true)) {
        if (!IsDicomdirDataSet(probe))
            reason = kTemporaryFileReason;
    } else if (probe.readFailure.WorthNaming()) {
        reason = probe.readFailure.opened ? kTemporaryFileReason : probe.readFailure.reason;
    }
}

// The folder's regular files (and links to them) and its real sub-folders, each in byte order of their
// names. A folder that cannot be listed, entries that cannot be looked at, and pipes, devices and
// sockets (opening them later could block or change them) are refused with their reason; so are links
// to folders where the scan enters folders, and DICOM files named as an interrupted run's leftovers.
FolderEntries ListEntries(const std::string& folder, bool recursive)
{
    FolderEntries entries;
    std::vector<std::string> names;
    std::string reason;
    if (!ListFolderNames(folder, names, reason)) {
        entries.refused.push_back({folder, reason});
        return entries;
    }
    for (const std::string& name : names) {
        switch (LookAtEntry(folder + name, reason)) {
        case FolderEntryKind::File:
            if (!IsTemporaryOutputName(name))
                entries.files.push_back(name);
            else if (ProbeTemporaryFile(folder + name, reason); !reason.empty())
                entries.refused.push_back({folder + name, reason});
            break;
        case FolderEntryKind::Folder: entries.folders.push_back(name); break;
        case FolderEntryKind::LinkToFolder:
            if (recursive && !IsLeftOutFolder(name))
                entries.refused.push_back({folder + name, kLinkToFolderReason});
            break;
        case FolderEntryKind::Refused: entries.refused.push_back({folder + name, reason}); break;
        }
    }
    return entries;
}

}  // namespace

std::u16string NameCodeUnits(const std::string& name)
{
    std::u16string units;
    units.reserve(name.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char lead = bytes[i];
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80;
            code = code << 6 | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        const char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid) {
            units.push_back(static_cast<char16_t>(0xDC00 | lead));
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 | (code >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 | (code & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return units;
}

bool CFileNames::Collect(const std::string& rootFolder, bool recursive)
{
    Clear();
    passedOver.clear();
    struct stat info {};
    if (rootFolder.empty() || ::stat(rootFolder.c_str(), &info) != 0)
        return false;
    ScanFolder(rootFolder, std::string(), recursive);
    SortByLength();
    return !names.empty();
}

void CFileNames::ScanFolder(const std::string& folder, const std::string& prefix, bool recursive)
{
    // A folder tree deeper than any path the system can open is a loop or hostile; stop there.
    indexed = false;
    ScanFolderAt(folder, prefix, recursive, PATH_MAX / 2);
}

void CFileNames::ScanFolderAt(const std::string& folder, const std::string& prefix, bool recursive, int depthLeft)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    if (path.size() >= PATH_MAX)
        return;
    FolderEntries entries = ListEntries(path, recursive && depthLeft > 0);
    // A file refused by name is never an input: no DICOMDIR is named.
    for (PassedOver& refused : entries.refused)
        if (!IsDicomdirName(refused.path.substr(refused.path.rfind('/') + 1)))
            passedOver.push_back(std::move(refused));
    for (const std::string& name : entries.files)
        if (!IsDicomdirName(name))
            names.push_back(prefix + name);
    if (!recursive || depthLeft <= 0)
        return;
    for (const std::string& name : entries.folders)
        if (!IsLeftOutFolder(name))
            ScanFolderAt(path + name, prefix + name + "/", recursive, depthLeft - 1);
}

bool CFileNames::AddIfNew(const std::string& name)
{
    if (!indexed) {
        known.clear();
        known.insert(names.begin(), names.end());
        indexed = true;
    }
    if (known.insert(name).second)
        names.push_back(name);
    return true;
}

std::string CFileNames::GetAt(std::size_t index) const
{
    return index < names.size() ? names[index] : std::string();
}

void CFileNames::Clear()
{
    names.clear();
    known.clear();
    indexed = false;
}

void CFileNames::SortByLength()
{
    std::vector<std::pair<std::u16string, std::size_t>> keys;
    keys.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        keys.emplace_back(NameCodeUnits(names[i]), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        if (a.first.size() != b.first.size())
            return a.first.size() < b.first.size();
        return a.first < b.first;
    });
    std::vector<std::string> sorted;
    sorted.reserve(names.size());
    for (const auto& key : keys)
        sorted.push_back(std::move(names[key.second]));
    names = std::move(sorted);
}
