#include "cli/DecodedFrames.h"

#include <algorithm>
#include <memory>

#include "cli/CollectDicomFiles.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/FrameCodecs.h"
#include "pixeldata/FrameByFrame.h"
#include "pixeldata/FramePipeline.h"

bool AllFramesDecoded(const CDicomFile& file)
{
    if (file.frames.empty())
        return file.PixelDataElement() == nullptr;
    // A zero frame standing in for a damaged one is an image, but not the file's pixels.
    if (file.undecodedFrames > 0)
        return false;
    return std::none_of(file.frames.begin(), file.frames.end(),
                        [](const MCImage* frame) { return frame == nullptr; });
}

namespace {

// A file without integer pixel data is no picture source; one that holds float samples is named for them.
ExportSource NoIntegerPixelData(const CDicomFile& file, const FileTask& task, std::string& note)
{
    if (file.FindTag(0x7FE0, 0x0008) == nullptr && file.FindTag(0x7FE0, 0x0009) == nullptr)
        return ExportSource::NoFrames;
    note = UntakenSamplesNote(task, "float samples, which are not drawn as pictures");
    return ExportSource::Refused;
}

}  // namespace

ExportSource LoadExportSource(CDicomFile& file, const FileTask& task, std::string& note)
{
    // The frames are read from the file one by one as they are decoded: the file is never held whole.
    file.leaveFramesInFile = true;
    if (!file.LoadFile(task.input, false)) {
        note = NotReadNote(task, file.readFailure.reason);
        return ExportSource::Refused;
    }
    if (file.numberOfFrames <= 0) {
        if (file.PixelDataElement() == nullptr) return NoIntegerPixelData(file, task, note);
        note = NotDecodedNote(task, file);
        return ExportSource::Refused;
    }
    // What the loading with every frame decoded refuses.
    const auto undecodable = [&] {
        note = NotReadNote(task, "its pixel data could not be decoded");
        return ExportSource::Refused;
    };
    if (int16_t(file.bitsStored) > int16_t(file.bitsAllocated)) return undecodable();
    if (file.PixelDataElement() == nullptr) return NoIntegerPixelData(file, task, note);
    // A video's one stream holds every frame it claims, however many: no decoder here reads it, at any count.
    const bool video = HoldsVideoStream(file);
    if (uint32_t(file.numberOfFrames) > CDicomFile::kMaxFrames && !video) return undecodable();
    if (note = ReadHeaderNote(task.input, file); !note.empty()) return ExportSource::Refused;
    if (video) {
        note = NotDecodedNote(task, file);
        return ExportSource::Refused;
    }
    // Frames of single bits never become images: named for that, never as undecodable.
    if (!FramesBecomeImages(&file)) {
        note = UntakenSamplesNote(task, "1-bit samples, which are not drawn as pictures");
        return ExportSource::Refused;
    }
    PrepareFrameSlots(file);
    // A frame claimed past the data is missing, as a damaged one is; the first frame decodes before any
    // output is named, so that a file none of whose frames decodes takes no name.
    std::unique_ptr<MCImage> first;
    if (file.frames.size() < uint32_t(file.numberOfFrames) || !(first = DecodeFrameAlone(file, 0))) {
        note = ChangedWhileReadNote(task, file, 0);
        note = note.empty() ? NotDecodedNote(task, file) : note + "; the file was not written";
        return ExportSource::Refused;
    }
    file.frames[0] = first.release();
    return ExportSource::Ready;
}

uint64_t DecodedFileWorkingMemory(const CollectedHeader& header)
{
    return std::max(header.memoryEstimate, 2 * header.fileSize);
}

uint64_t FrameExportBytes(uint64_t frameMemoryEstimate)
{
    return 3 * std::max<uint64_t>(frameMemoryEstimate, 1);
}

uint64_t FrameExportWorkingMemory(const CollectedHeader& header)
{
    const uint64_t frame = FrameExportBytes(header.frameMemoryEstimate);
    // The encoders' and the overlay's own tables and buffers.
    constexpr uint64_t kFixed = uint64_t(16) << 20;
    // The data set is read once and its frames stay in the file: what it holds besides them is at most
    // the file's size (the header does not tell how much of the file the frames take).
    return header.fileSize + FramesInFlight(frame) * frame + kFixed;
}
