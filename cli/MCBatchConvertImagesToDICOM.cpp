#include "cli/MCBatchConvertImagesToDICOM.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/Console.h"
#include "cli/FileNotes.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "cli/RunOutputNames.h"
#include "dataset/FileDescriptor.h"
#include "dataset/InputFile.h"
#include "dataset/PathDateTimeHelpers.h"
#include "dataset/UidGenerator.h"
#include "imaging/MCImage.h"
#include "imaging/PictureFileLoader.h"
#include "media/ImageImportLoaders.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kExplicitLittleEndian = "1.2.840.10008.1.2.1";
constexpr double kFrameTimeMs = 33.0;
// Rows and Columns are 16-bit.
constexpr std::uint32_t kMaxSide = 65535;

// The listing passes in order, each by the extensions it takes (the longer forms are
// those that short file names list under the three-letter pattern).
constexpr std::array<std::array<std::string_view, 2>, 7> kPasses = {{
    {".jpg", ""}, {".jpe", ".jpeg"}, {".j2k", ""}, {".jp2", ""}, {".tif", ".tiff"}, {".png", ""}, {".bmp", ""},
}};

// From the last "." in lower case; empty when there is none.
std::string LowerExtension(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

int PassOf(const std::string& name)
{
    const std::string extension = LowerExtension(name);
    for (std::size_t i = 0; i < kPasses.size(); ++i)
        for (std::string_view taken : kPasses[i])
            if (!taken.empty() && extension == taken) return int(i);
    return -1;
}

// folder ends with '/'.
void ScanFolder(const std::string& folder, bool recursive, std::vector<std::string>& out)
{
    std::array<std::vector<std::string>, kPasses.size()> passes;
    std::vector<std::string> subFolders;
    std::vector<std::string> names;
    std::string reason;
    if (!ListFolderNames(folder, names, reason)) {
        ConsoleError(PassedOverNote(folder, reason));
        return;
    }
    for (std::string& name : names) {
        const int pass = PassOf(name);
        switch (LookAtEntry(folder + name, reason)) {
        case FolderEntryKind::Folder: subFolders.push_back(std::move(name)); break;
        case FolderEntryKind::File:
            if (pass >= 0) passes[std::size_t(pass)].push_back(std::move(name));
            break;
        case FolderEntryKind::LinkToFolder:
            // Never followed; named where a folder would be entered.
            if (recursive) ConsoleError(PassedOverNote(folder + name, kLinkToFolderReason));
            break;
        case FolderEntryKind::Refused:
            // Only entries named like pictures are inputs; a pipe among them is never opened.
            if (pass >= 0) ConsoleError(PassedOverNote(folder + name, reason));
            break;
        }
    }
    for (std::vector<std::string>& group : passes)
        for (const std::string& name : group)
            out.push_back(folder + name);
    if (!recursive) return;
    for (const std::string& name : subFolders)
        ScanFolder(folder + name + "/", true, out);
}

std::unique_ptr<MCImage> LoadWithPictureLoader(const std::string& path)
{
    std::unique_ptr<MCImage> image = LoadPictureImage(path);
    if (!image || !image->bitmap || image->bitmap->width == 0 || image->bitmap->height == 0) return nullptr;
    return image;
}

// A picture as a 16-bit grey or 24-bit R, G, B image, or null when no loader reads it
// or it is too large for a DICOM image.
std::unique_ptr<MCImage> LoadPicture(const std::string& path)
{
    const std::string extension = LowerExtension(path);
    std::unique_ptr<MCImage> image;
    if (extension == ".jp2" || extension == ".j2k") {
        image = LoadJpeg2000Image(path);
        if (!image) image = LoadTiff16Image(path);
    } else if (extension == ".tif" || extension == ".tiff") {
        image = LoadTiff16Image(path);
    }
    if (!image) image = LoadWithPictureLoader(path);
    if (!image || !image->bitmap) return nullptr;
    if (image->bitmap->bitsPerPixel != 16 && image->ConvertTo24Bit() == 0) return nullptr;
    if (image->bitmap->width > kMaxSide || image->bitmap->height > kMaxSide) return nullptr;
    return image;
}

// The images of one output file: all of the size of the first.
struct ImageGroup {
    std::vector<std::unique_ptr<MCImage>> images;
    std::string outputName;

    // A later image of another size is resized bilinearly; one that cannot be is
    // left out.
    void Add(std::unique_ptr<MCImage> image, const std::string& path)
    {
        if (images.empty()) {
            outputName = path.substr(0, path.rfind('.') + 1) + "dcm";
        } else {
            const RawBitmap* first = images.front()->bitmap;
            if ((image->bitmap->width != first->width || image->bitmap->height != first->height) &&
                !image->Resize(first->width, first->height, 1))
                return;
        }
        images.push_back(std::move(image));
    }
};

// Builds, encodes and saves the group's file. The save goes through a temporary file,
// so an existing file of that name is replaced only by a complete new one; an existing DICOM file, a
// link or anything else that is not a regular file at that name is kept. What is not written is named.
void WriteGroup(ImageGroup& group, const std::string& source, const char* studyUid, const char* seriesUid,
                CRunOutputNames& names)
{
    // Pictures of one name ("a.png", "a.jpg") write "a.dcm" and "a (2).dcm".
    const CRunOutputNames::Taken taken = names.Take(
        source,
        [&group](unsigned number) {
            return std::vector<std::string>{AddNameSuffix(group.outputName, NameNumber(number))};
        },
        [&](const std::vector<std::string>& output) {
            return COutputGuard(OutputPlace::Beside).CheckImport(source, output.front());
        });
    if (!taken.note.empty()) ConsoleError(taken.note);
    if (taken.kept) return;
    group.outputName = taken.names.front();
    const RawBitmap* first = group.images.front()->bitmap;
    const bool grey16 = first->bitsPerPixel == 16;
    const bool isSigned = grey16 && first->isSigned;
    const auto columns = std::uint16_t(first->width), rows = std::uint16_t(first->height);
    char instanceUid[64];
    GenerateUID(instanceUid, InstanceUidRoot);
    std::vector<MCImage*> images;
    for (std::unique_ptr<MCImage>& image : group.images)
        images.push_back(image.release());
    group.images.clear();
    const std::unique_ptr<CDicomFile> file(CDicomFile::CreateFromImages(group.outputName, kExplicitLittleEndian,
                                                                        instanceUid, studyUid, seriesUid, columns,
                                                                        rows, grey16 ? 2 : 3, kFrameTimeMs, images));
    // The new file says unsigned; signed samples would read as large positive values.
    if (file && isSigned) PutUnsignedShort(file.get(), 0x0028, 0x0103, 1);
    if (!file || !file->EncodeImagesToPixelData(file->frames)) {
        ConsoleError("kestrova: the pictures of " + group.outputName + " could not be encoded; it was not written");
        return;
    }
    errno = 0;
    if (!file->SaveAs(group.outputName))
        ConsoleError("kestrova: could not save " + source + " to " + group.outputName + ": " + SystemErrorText(errno));
}

// A picture no loader reads is passed over and named.
std::unique_ptr<MCImage> LoadNamedPicture(const std::string& path)
{
    std::unique_ptr<MCImage> image = LoadPicture(path);
    if (!image) {
        // A file that does not even open is named with the system's reason.
        std::string reason;
        const CFileDescriptor opened(OpenInputFile(path, reason));
        ConsoleError("kestrova: " + path + " could not be read as a picture" +
                     (opened.Get() < 0 ? ": " + reason : std::string()) + "; it was passed over");
    }
    return image;
}

}  // namespace

MCBatchConvertImagesToDICOM::MCBatchConvertImagesToDICOM(std::string folder, int oneFilePerImage, int sameStudy,
                                                         int seriesPerFolder, int recursive)
    : folder(std::move(folder)),
      oneFilePerImage(oneFilePerImage),
      sameStudy(sameStudy),
      seriesPerFolder(seriesPerFolder),
      recursive(recursive)
{
}

void MCBatchConvertImagesToDICOM::CollectImageFiles(const std::string& folder, int recursive)
{
    std::error_code error;
    const fs::path root = fs::canonical(folder.empty() ? fs::path(".") : fs::path(folder), error);
    if (error || !fs::is_directory(root, error)) return;
    std::string text = root.string();
    if (text.empty() || text.back() != '/') text += '/';
    ScanFolder(text, recursive != 0, fileList);
}

void MCBatchConvertImagesToDICOM::Run()
{
    fileList.clear();
    CollectImageFiles(folder, recursive);
    if (fileList.empty()) return;

    CRunOutputNames names;
    char studyUid[64], seriesUid[64];
    GenerateUID(studyUid, StudyUidRoot);
    GenerateUID(seriesUid, SeriesUidRoot);

    if (oneFilePerImage == 0) {
        for (std::size_t begin = 0; begin < fileList.size();) {
            const std::string pictureFolder = GetPathFolder(fileList[begin]);
            std::size_t end = begin;
            ImageGroup group;
            for (; end < fileList.size() && GetPathFolder(fileList[end]) == pictureFolder; ++end)
                if (std::unique_ptr<MCImage> image = LoadNamedPicture(fileList[end]))
                    group.Add(std::move(image), fileList[end]);
            const std::string first = fileList[begin];
            begin = end;
            if (group.images.empty()) continue;
            WriteGroup(group, first, studyUid, seriesUid, names);
            GenerateUID(studyUid, StudyUidRoot);
            GenerateUID(seriesUid, SeriesUidRoot);
        }
    } else {
        bool written = false;
        std::string lastFolder;
        for (const std::string& path : fileList) {
            std::unique_ptr<MCImage> image = LoadNamedPicture(path);
            if (!image) continue;
            const std::string pictureFolder = GetPathFolder(path);
            if (written) {
                if (sameStudy == 0) {
                    GenerateUID(studyUid, StudyUidRoot);
                    GenerateUID(seriesUid, SeriesUidRoot);
                } else if (seriesPerFolder == 0 || pictureFolder != lastFolder) {
                    GenerateUID(seriesUid, SeriesUidRoot);
                }
            }
            ImageGroup group;
            group.Add(std::move(image), path);
            WriteGroup(group, path, studyUid, seriesUid, names);
            written = true;
            lastFolder = pictureFolder;
        }
    }
    fileList.clear();
}
