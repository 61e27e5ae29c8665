#include "cli/SplitMerge.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "cli/CollectDicomFiles.h"
#include "cli/Console.h"
#include "cli/DecodedFrames.h"
#include "cli/FileNotes.h"
#include "cli/MCFileName.h"
#include "cli/OutputGuard.h"
#include "cli/OutputNames.h"
#include "cli/RunOutputNames.h"
#include "dicomdir/DicomDir.h"
#include "dataset/DicomTag7FE0.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/DicomSeries.h"
#include "pixeldata/EncapsulatedFrames.h"
#include "pixeldata/FrameCodecs.h"
#include "pixeldata/FrameView.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/StoredRectangleFill.h"

namespace {

// The file-name part without its last extension; the whole part when that would leave nothing.
std::string SplitBase(const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// Why a file was not saved: its header contradicting its pixel data (refusal), else the system's error.
std::string NotSavedText(const std::string& path, const std::string& refusal, int error)
{
    if (!refusal.empty()) return "the header of " + path + " does not describe its pixel data: " + refusal;
    return "could not save " + path + ": " + SystemErrorText(error);
}

void ReportNotSaved(const std::string& path, const std::string& refusal)
{
    const int error = errno;
    ConsoleError("kestrova: " + NotSavedText(path, refusal, error));
}

// The copy that becomes frame i's file: the source's data set with one frame, numbered i + 1.
void PrepareFrameCopy(CDicomFile& copy, uint32_t index)
{
    copy.SetNumberOfFrames(1);
    copy.SetInstanceNumber(index + 1);
}

// Frame i of native samples narrower than a byte, cut out of the stored bit stream (first pixel in
// the lowest bit) into bytes of its own; null when the stream is too short or memory runs out.
unsigned char* PackedFrame(const CDicomFile& source, uint32_t index, int32_t& size)
{
    const CDicomTag7FE0* stored = source.PixelDataElement();
    std::vector<unsigned char> joined;
    for (std::size_t i = 0; i < stored->buffers.size() && i < stored->sizes.size(); ++i)
        if (stored->buffers[i] && stored->sizes[i] > 0)
            joined.insert(joined.end(), stored->buffers[i], stored->buffers[i] + stored->sizes[i]);
    const uint64_t samples = source.samplesPerPixel == 0 ? 1 : source.samplesPerPixel;
    const uint64_t bits = uint64_t(uint32_t(source.rows)) * uint32_t(source.columns) * samples * source.bitsAllocated;
    const uint64_t first = bits * index;
    if (bits == 0 || (first + bits + 7) / 8 > joined.size() || (bits + 7) / 8 > uint64_t(INT32_MAX)) return nullptr;
    size = int32_t((bits + 7) / 8);
    auto* bytes = static_cast<unsigned char*>(std::calloc(std::size_t(size), 1));
    if (!bytes) return nullptr;
    for (uint64_t k = 0; k < bits; ++k)
        if (joined[(first + k) / 8] & (1u << ((first + k) % 8))) bytes[k / 8] |= uint8_t(1u << (k % 8));
    return bytes;
}

// Frame i carried as its stored samples: native data keeps them.
void EncodeStoredFrame(CDicomFile& source, CDicomFile& copy, uint32_t index)
{
    const CDicomTag7FE0* stored = source.PixelDataElement();
    int32_t size = stored->sizes[index];
    unsigned char* bytes = nullptr;
    if (source.bitsAllocated % 8 != 0) {
        bytes = PackedFrame(source, index, size);
    } else {
        bytes = static_cast<unsigned char*>(std::malloc(size > 0 ? std::size_t(size) : 1));
        if (bytes && size > 0) std::memcpy(bytes, stored->buffers[index], std::size_t(size));
    }
    if (!bytes) return;
    auto* frame = new CDicomTag7FE0(0x7FE0, 0x0010);
    frame->AddFragment(bytes, size);
    if (!copy.AdoptTag(frame)) {
        delete frame;
        return;
    }
    if (!copy.EncodeStoredFrames()) copy.RemoveTagAt(copy.FindTagIndex(0x7FE0, 0x0010));
}

// Frame i carried as its coded stream, unchanged: the copy's pixel data is that one stream, taken over
// from the list of the source's streams.
void CarryCodedFrame(std::vector<CompressedFrame>& streams, CDicomFile& copy, uint32_t index)
{
    std::vector<CompressedFrame> frame{streams[index]};
    streams[index] = {};
    CDicomTag7FE0* element = EncapsulateCodedFrames(&copy, frame);
    if (element && !copy.AdoptTag(element)) delete element;
}

// The coded streams of the file's frames, one each; false for native data, or when a frame has no stream
// of its own to carry.
bool CodedFrameStreams(const CDicomFile& file, std::vector<CompressedFrame>& streams)
{
    return !file.IsNativeTransferSyntax() &&
           CopyFrameStreams(&file, file.IsJpegLossy() || file.IsJpegLossless(), streams);
}

void NotSplit(const std::string& path, const std::string& why)
{
    ConsoleError("kestrova: " + path + " was not split: " + why);
}

// The note of a split that did not write every frame file: the input, why, and which of its frame files
// were written (as runs of names), so that no partial set on disk goes unexplained.
std::string PartSplitNote(const std::string& path, const std::vector<std::string>& outputs,
                          const std::vector<bool>& written, const std::string& why)
{
    const std::string list = WrittenOutputRuns(outputs, written);
    const std::string count = std::to_string(outputs.size());
    if (list.empty()) return "kestrova: " + path + " was not split: " + why + "; none of its " + count + " frame files was written";
    return "kestrova: " + path + " was split in part: " + why + "; of its " + count + " frame files only " + list +
           " were written";
}

// The names of the frame files of a split into count frames, from prefix (folder and base).
std::vector<std::string> FrameFileNames(const std::string& prefix, int32_t count)
{
    std::vector<std::string> names;
    names.reserve(std::size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "-frame%03d.dcm", int(i + 1));
        names.push_back(prefix + number);
    }
    return names;
}

void SplitFile(const std::string& path, const COutputGuard& guard, CRunOutputNames& runNames)
{
    CDicomFile file;
    // The frames are written back: they keep their stored grid.
    file.applyPixelAspect = false;
    if (!file.LoadFileEager(path, false)) {
        NotSplit(path, "it " + NotLoadedText(file.readFailure.reason));
        return;
    }
    const int32_t count = file.numberOfFrames;
    // A single-frame file is not this command's kind.
    if (count <= 1) return;
    // Bit depths that contradict each other describe no frames to decode. A video's one stream holds
    // every frame it claims, however many.
    const bool video = HoldsVideoStream(file);
    if ((uint32_t(count) > CDicomFile::kMaxFrames && !video) || !file.PixelDataElement() ||
        int16_t(file.bitsStored) > int16_t(file.bitsAllocated)) {
        NotSplit(path, "its pixel data does not hold the frames it claims");
        return;
    }
    if (std::string note = ReadHeaderNote(path, file, "it was not split"); !note.empty()) {
        ConsoleError(note);
        return;
    }
    // No decoder here reads a video, at any count: it is named for its coding.
    if (video) {
        NotSplit(path, UndecodableCodingText(file));
        return;
    }
    // Coded frames go as their streams, unchanged; native frames as their stored samples (samples
    // narrower than a byte are cut out of the bit stream). Only frames that cannot be told apart
    // are decoded to images and encoded again in the source's coding.
    std::vector<CompressedFrame> streams;
    const bool carried = CodedFrameStreams(file, streams);
    // The streams not handed to a frame's file (its output refused) are let go at the end.
    struct StreamsFreed {
        std::vector<CompressedFrame>& streams;
        ~StreamsFreed() { FreeCompressedFrames(streams); }
    } freed{streams};
    const bool exact = !carried && file.IsNativeTransferSyntax() && file.StoredFramesFit(CDicomFile::StoredTarget::Native);
    bool decoded = true;
    if (exact) {
        decoded = file.DecodeStoredFrames() && file.PixelDataElement()->buffers.size() >= uint32_t(count);
    } else if (!carried) {
        file.dropPixelData = true;
        decoded = file.DecodeAllFrames() && AllFramesDecoded(file) && file.frames.size() >= uint32_t(count);
    }
    if (!decoded) {
        const std::string coding = UndecodableCodingText(file);
        NotSplit(path, coding.empty() ? "its pixel data could not be decoded" : coding);
        return;
    }

    MCFileName name(path);
    const std::string base = name.GetFolder() + SplitBase(name.GetFileName());
    // Two prefixes give two sets of frame names that share none (the digits before ".dcm" end each name),
    // so the first frame's name stands for the input's prefix among the run's names. Every frame file's
    // name is checked before the first is written.
    const std::string firstTail = "-frame001.dcm";
    const CRunOutputNames::Taken taken = runNames.Take(
        path, [&](unsigned k) { return std::vector<std::string>{base + NameNumber(k) + firstTail}; },
        [&](const std::vector<std::string>& first) {
            const std::string& name = first.front();
            return guard.CheckAll(path, FrameFileNames(name.substr(0, name.size() - firstTail.size()), count));
        });
    if (!taken.note.empty()) ConsoleError(taken.note);
    if (taken.kept) return;
    const std::vector<std::string> outputs = FrameFileNames(base + NameNumber(taken.number), count);
    std::vector<bool> written(outputs.size(), false);
    std::string notEncoded;
    std::string notSaved;
    for (int32_t i = 0; i < count && notSaved.empty(); ++i) {
        // Memory that runs out stops the input there, as a frame file that cannot be saved does.
        try {
            const std::string& output = outputs[std::size_t(i)];
            CDicomFile copy(&file);
            PrepareFrameCopy(copy, uint32_t(i));
            // The copy has no pixel data until its frame is encoded; the frame image stays the source's.
            if (carried)
                CarryCodedFrame(streams, copy, uint32_t(i));
            else if (exact)
                EncodeStoredFrame(file, copy, uint32_t(i));
            else
                copy.EncodeImagesToPixelData({file.GetFrame(uint32_t(i))});
            if (!copy.PixelDataElement()) {
                notEncoded += (notEncoded.empty() ? "" : ", ") + std::to_string(i + 1);
                continue;
            }
            // A frame file that cannot be saved (no room, no right, a name too long) ends the input: the
            // frames after it would meet the same.
            errno = 0;
            if (!copy.SaveAs(output))
                notSaved = NotSavedText(output, copy.saveRefusal, errno);
            else
                written[std::size_t(i)] = true;
        } catch (const std::bad_alloc&) {
            notSaved = "memory ran out";
        }
    }
    if (notEncoded.empty() && notSaved.empty()) {
        PrintFileLine(path, " splitted successfully.\r\n");
        return;
    }
    std::string why;
    if (!notEncoded.empty())
        why = (notEncoded.find(',') == std::string::npos ? "frame " : "frames ") + notEncoded + " could not be encoded";
    if (!notSaved.empty()) why += (why.empty() ? "" : "; ") + notSaved;
    ConsoleError(PartSplitNote(path, outputs, written, why));
}

// One multi-frame object has one pixel layout: a file laid out otherwise cannot join the first one's
// frames without its samples being changed.
bool SameLayout(const CDicomFile& a, const CDicomFile& b)
{
    // Frames of another size would have to be resampled onto the first one's grid.
    return a.rows == b.rows && a.columns == b.columns && a.samplesPerPixel == b.samplesPerPixel && a.bitsAllocated == b.bitsAllocated &&
           a.bitsStored == b.bitsStored && a.pixelRepresentation == b.pixelRepresentation &&
           a.GetPhotometricInterpretation() == b.GetPhotometricInterpretation();
}

// True when two files code their pixels alike, so that the frames of one can join the other's as they
// are stored: the same transfer syntax, frame size, planar configuration and palette tables.
bool SameCoding(const CDicomFile& a, const CDicomFile& b)
{
    const auto same = [&](uint16_t group, uint16_t element) {
        const CDicomTag* x = a.FindTag(group, element);
        const CDicomTag* y = b.FindTag(group, element);
        return x == y || (x && y && x->IsEqual(y));
    };
    if (!same(0x0002, 0x0010) || a.littleEndian != b.littleEndian || a.explicitVR != b.explicitVR ||
        a.rows != b.rows || a.columns != b.columns || a.planarConfiguration != b.planarConfiguration)
        return false;
    for (uint16_t element : {0x1101, 0x1102, 0x1103, 0x1201, 0x1202, 0x1203, 0x1221, 0x1222, 0x1223})
        if (!same(0x0028, element)) return false;
    return true;
}

// The frames of the files carried as they are stored: coded streams one item each, or native samples
// joined bit for bit (1-bit frames need not end on a byte). Null when a frame has no stream of its own
// or its native samples are not all there.
CDicomTag7FE0* CarriedFrames(CDicomFile& merged, const std::vector<CDicomFile*>& files, uint32_t count)
{
    const CDicomFile& first = *files.front();
    if (!first.IsNativeTransferSyntax()) {
        std::vector<CompressedFrame> coded;
        for (const CDicomFile* file : files) {
            std::vector<CompressedFrame> streams;
            if (!CodedFrameStreams(*file, streams)) {
                FreeCompressedFrames(coded);
                return nullptr;
            }
            coded.insert(coded.end(), streams.begin(), streams.end());
        }
        merged.SetNumberOfFrames(count);
        return EncapsulateCodedFrames(&merged, coded);
    }
    const StoredFrameShape shape{uint32_t(std::max(first.rows, 0)), uint32_t(std::max(first.columns, 0)),
                                 first.samplesPerPixel == 0 ? uint16_t(1) : first.samplesPerPixel, first.bitsAllocated,
                                 false, first.IsYbrFull422() || first.IsYbrPartial422()};
    const uint64_t frameBits = StoredFrameBits(shape);
    if (frameBits == 0 || (frameBits * count + 7) / 8 > uint64_t(INT32_MAX)) return nullptr;
    const uint64_t total = (frameBits * count + 7) / 8;
    // Built in the block the element takes over: zeros, so 1-bit frames are joined by setting bits.
    std::unique_ptr<unsigned char, decltype(&std::free)> out(static_cast<unsigned char*>(std::calloc(total, 1)),
                                                             &std::free);
    if (!out) return nullptr;
    uint64_t at = 0;  // bits written
    for (const CDicomFile* file : files) {
        const CDicomTag7FE0* stored = file->PixelDataElement();
        const uint64_t bits = frameBits * uint64_t(file->numberOfFrames);
        uint64_t held = 0;  // bits of this file's samples taken so far
        for (std::size_t i = 0; i < stored->buffers.size() && i < stored->sizes.size() && held < bits; ++i) {
            if (!stored->buffers[i] || stored->sizes[i] <= 0) continue;
            const uint8_t* buffer = stored->buffers[i];
            const uint64_t take = std::min(bits - held, uint64_t(stored->sizes[i]) * 8);
            if (take % 8 == 0 && (at + held) % 8 == 0) {
                std::memcpy(out.get() + (at + held) / 8, buffer, take / 8);
            } else {
                for (uint64_t k = 0; k < take; ++k)
                    if (buffer[k / 8] & (1u << (k % 8)))
                        out.get()[(at + held + k) / 8] |= uint8_t(1u << ((at + held + k) % 8));
            }
            held += take;
        }
        if (held < bits) return nullptr;
        at += bits;
    }
    auto* element = new CDicomTag7FE0(0x7FE0, 0x0010);
    element->AddFragment(out.release(), int32_t(total));
    return element;
}

// The first name of base + ".dcm", base + " (2).dcm", base + " (3).dcm", ... that nothing in the
// folder has (no input, no other file, no link) and no other series of this run has taken.
std::string FreeMergeName(const std::string& base, std::set<std::string>& taken)
{
    for (unsigned k = 1;; ++k) {
        const std::string name = k == 1 ? base + ".dcm" : base + " (" + std::to_string(k) + ").dcm";
        struct stat info {};
        if (taken.count(name) == 0 && ::lstat(name.c_str(), &info) != 0 && errno == ENOENT) {
            taken.insert(name);
            return name;
        }
    }
}

// Series files are read with their private annotation block cut to what a view takes; where the first
// file's was cut, the merged file carries it as that file stores it, read once more on its own.
void CarryWholeAnnotationBlock(CDicomFile& merged, const CDicomFile& first)
{
    if (!first.itemBound.reached) return;
    CDicomHeader source;
    if (!source.OpenWithoutPixelData(first.fullPath)) return;
    // Handed over, not copied: a block of any size is held once.
    for (size_t i = 0; i < source.GetTagCount();) {
        const CDicomTag* tag = source.Tags()[i].get();
        if (tag && tag->group == FrameView::kAnnotationBlockGroup)
            merged.AdoptTag(source.TakeTagAt(i).release());
        else
            ++i;
    }
}

std::string LeftOutOfMergeNote(const std::string& path, const std::string& reason)
{
    return "kestrova: " + path + " is left out of the merge: " + reason;
}

// A file of the series with the images of its frames, as the series decoded them: each frame's coded
// stream went through the decoder "-u" uses, which checks its header against the pixel module before a
// buffer is sized; a null image is a frame that did not decode.
struct MergeMember {
    CDicomFile* file = nullptr;
    std::vector<MCImage*> frames;
    uint32_t undecoded = 0;
};

MergeMember DecodedMember(CDicomFile* file)
{
    MergeMember member{file, {}, 0};
    member.frames.reserve(uint32_t(file->numberOfFrames));
    for (int32_t j = 0; j < file->numberOfFrames; ++j) {
        member.frames.push_back(file->GetFrame(uint32_t(j)));
        if (!member.frames.back()) ++member.undecoded;
    }
    return member;
}

// The files of the series whose frames can join one multi-frame object, each named with the reason
// when it cannot: it holds no frame or fewer than it claims, none of its frames decodes, or its pixels
// are laid out otherwise than those of the first file kept.
std::vector<MergeMember> MergeMembers(CDicomSeries& series)
{
    std::vector<MergeMember> members;
    const uint64_t fileCount = series.CountFiles();
    for (uint64_t i = 0; i < fileCount; ++i) {
        CDicomFile* file = series.GetFile(i);
        if (!file) continue;
        if (file->numberOfFrames <= 0) {
            ConsoleError(LeftOutOfMergeNote(file->fullPath, "it holds no frame"));
            continue;
        }
        if (file->FramesMissing() > 0) {
            ConsoleError(LeftOutOfMergeNote(file->fullPath, "it claims " + std::to_string(file->numberOfFrames) +
                                                                " frames but holds " +
                                                                std::to_string(file->FramesPresent())));
            continue;
        }
        // A coded image larger than the frame would join the others as its corner.
        if (std::string note =
                ReadHeaderNote(file->fullPath, *file, "it is left out of the merge", CodedFrameSize::Exact);
            !note.empty()) {
            ConsoleError(note);
            continue;
        }
        // Pixel data in a coding no decoder here reads (a video, deflated frames) gives none of its frames.
        if (HoldsUndecodableCoding(*file)) {
            ConsoleError(LeftOutOfMergeNote(file->fullPath, UndecodableCodingText(*file)));
            continue;
        }
        if (!members.empty() && !SameLayout(*file, *members.front().file)) {
            ConsoleError(LeftOutOfMergeNote(file->fullPath, "its pixels are not laid out as those of " +
                                                                members.front().file->fullPath));
            continue;
        }
        MergeMember member = DecodedMember(file);
        if (member.undecoded == uint32_t(file->numberOfFrames)) {
            ConsoleError(LeftOutOfMergeNote(file->fullPath, "its frames could not be decoded"));
            continue;
        }
        members.push_back(std::move(member));
    }
    return members;
}

// Merges one series of the tree into one file in the series' folder; nothing when it holds fewer
// than two files or two frames. The first file kept gives the merged file its data set and its name.
void MergeSeries(CDicomDir& tree, std::size_t patient, std::size_t study, std::size_t seriesIndex,
                 std::set<std::string>& outputs)
{
    CDicomSeries series;
    series.tree = &tree;
    series.keepStoredPixels = true;
    const bool loaded = series.Load(patient, study, seriesIndex);
    for (const PassedOver& dropped : series.GetPassedOver())
        ConsoleError(LeftOutOfMergeNote(dropped.path, dropped.reason));
    if (!loaded || series.CountFiles() <= 1) return;

    std::vector<MergeMember> members = MergeMembers(series);
    if (members.empty()) return;
    // Frames go as they are stored where every file codes them alike; otherwise those that decode go as
    // images.
    bool carried = true;
    for (const MergeMember& member : members)
        carried = carried && member.file->PixelDataElement() &&
                  uint32_t(member.file->numberOfFrames) <= CDicomFile::kMaxFrames &&
                  SameCoding(*member.file, *members.front().file);
    if (carried) {
        // A stored frame that does not decode would be carried into a file no decoder reads whole, with
        // the good frames beside it: its file stays out.
        const auto refused = [](const MergeMember& member) {
            if (member.undecoded == 0) return false;
            ConsoleError(LeftOutOfMergeNote(member.file->fullPath,
                                            std::to_string(member.undecoded) + " of its " +
                                                std::to_string(member.file->numberOfFrames) +
                                                " frames could not be decoded"));
            return true;
        };
        members.erase(std::remove_if(members.begin(), members.end(), refused), members.end());
        if (members.empty()) return;
    }
    const CDicomFile* first = members.front().file;

    // One entry per frame written: a file's frames repeat its position and orientation.
    std::vector<MCImage*> images;
    std::vector<const CDicomTag*> positions;
    std::vector<const CDicomTag*> orientations;
    std::vector<CDicomFile*> files;
    uint64_t count = 0;
    for (const MergeMember& member : members) {
        files.push_back(member.file);
        count += uint32_t(member.file->numberOfFrames);
    }
    CDicomFile merged(first);
    CarryWholeAnnotationBlock(merged, *first);
    std::unique_ptr<CDicomTag7FE0> stored(
        carried && count <= CDicomFile::kMaxFrames ? CarriedFrames(merged, files, uint32_t(count)) : nullptr);
    for (const MergeMember& member : members) {
        CDicomFile* file = member.file;
        std::vector<MCImage*> frames;
        if (stored) {
            frames.assign(member.frames.size(), nullptr);
        } else {
            // A frame that decodes to another size than the series' grid would have to be resampled.
            const auto offGrid = [first](const MCImage* frame) {
                return frame && !(frame->bitmap && frame->bitmap->width == uint32_t(uint16_t(first->columns)) &&
                                  frame->bitmap->height == uint32_t(uint16_t(first->rows)));
            };
            if (std::any_of(member.frames.begin(), member.frames.end(), offGrid)) {
                ConsoleError(LeftOutOfMergeNote(file->fullPath,
                                                "its frames are not of the size of those of " + first->fullPath));
                continue;
            }
            for (MCImage* frame : member.frames)
                if (frame) frames.push_back(frame);
            if (member.undecoded > 0)
                ConsoleError("kestrova: " + std::to_string(member.undecoded) + " frame(s) of " + file->fullPath +
                             " could not be decoded and are left out of the merge");
        }
        images.insert(images.end(), frames.begin(), frames.end());
        positions.insert(positions.end(), frames.size(), file->FindTag(0x0020, 0x0032));
        orientations.insert(orientations.end(), frames.size(), file->FindTag(0x0020, 0x0037));
    }
    if (images.size() < 2) return;

    std::string folder;
    series.GetFolder(folder);
    const std::string output = FreeMergeName(
        folder + MergeBaseName(first->fullPath) + " (" + std::to_string(images.size()) + " Frames)", outputs);
    const bool built = stored ? merged.MergeStoredIntoMultiframe(stored.release(), uint32_t(images.size()), positions,
                                                                 orientations)
                              : merged.MergeIntoMultiframe(images, positions, orientations);
    if (!built) {
        ConsoleError("kestrova: the frames of the series of " + first->fullPath +
                     " could not be encoded; " + output + " was not written");
        return;
    }
    errno = 0;
    if (!merged.SaveAs(output)) ReportNotSaved(output, merged.saveRefusal);
}

}  // namespace

std::string MergeBaseName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) name = path;
    // A name without a dot, or whose only dot begins it (".hidden"), has no extension to lose.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    const std::size_t tail = name.size() - dot;  // the dot and what follows
    return tail == 3 || tail == 4 ? name.substr(0, dot) : name;
}

void RunSplitBatch(FolderJob& job)
{
    if (CollectTargetFiles(job.fileList, job.path, job.recursive)) {
        const COutputGuard guard(job.fileList, OutputPlace::Beside);
        CRunOutputNames names(true);
        // Memory that runs out fails the one file, named, and the run goes on with the next.
        for (const std::string& path : job.fileList) {
            try {
                SplitFile(path, guard, names);
            } catch (const std::bad_alloc&) {
                NotSplit(path, "memory ran out");
            }
        }
    }
    job.fileList.clear();
}

void RunMergeBatch(MergeJob& job)
{
    std::vector<std::string> folders;
    CollectFolders(job.path, job.recursive, folders);
    std::set<std::string> outputs;
    for (const std::string& folder : folders) {
        // The tree is built before anything is written, so this run's outputs are not merged again.
        CDicomDir tree;
        tree.LoadFolder(folder, false, false);
        ReportPassedOver(tree.GetPassedOver());
        for (std::size_t p = 0; p < tree.GetPatientCount(); ++p) {
            const CDicomDirPatient* patient = tree.GetPatient(p);
            if (!patient) continue;
            for (std::size_t s = 0; s < patient->GetStudyCount(); ++s) {
                const CDicomDirStudy* study = patient->GetStudy(s);
                if (!study) continue;
                for (std::size_t r = 0; r < study->GetSeriesCount(); ++r) {
                    // One series that cannot be merged (memory runs out) ends that series only; none of
                    // its files is merged, so each is named.
                    std::string why;
                    try {
                        MergeSeries(tree, p, s, r, outputs);
                    } catch (const std::bad_alloc&) {
                        why = "memory ran out while its series was merged";
                    } catch (const std::exception& error) {
                        why = std::string("its series could not be merged: ") + error.what();
                    }
                    const CDicomDirSeries* series = why.empty() ? nullptr : study->GetSeries(r);
                    for (std::size_t k = 0; series && k < series->GetImageCount(); ++k)
                        ConsoleError("kestrova: " + series->GetRootFolder() + series->GetImageFileName(k) +
                                     " is left out of the merge: " + why);
                }
            }
        }
    }
}
