#include "cli/PixelDataRecoding.h"

#include <memory>
#include <optional>

#include "cli/DecodedFrames.h"
#include "cli/FileNotes.h"
#include "cli/FileTaskRunner.h"
#include "dataset/DicomTag.h"
#include "pixeldata/DicomFile.h"

namespace {

// Where the stored frames go for a syntax; none for the lossy codings that take images (extended JPEG,
// near-lossless JPEG-LS, lossy JPEG 2000).
std::optional<CDicomFile::StoredTarget> StoredTargetOf(const std::string& syntax)
{
    using Target = CDicomFile::StoredTarget;
    if (syntax.empty() || syntax == "1.2.840.10008.1.2" || syntax == "1.2.840.10008.1.2.1" ||
        syntax == "1.2.840.10008.1.2.2")
        return Target::Native;
    if (syntax == "1.2.840.10008.1.2.4.70" || syntax == "1.2.840.10008.1.2.4.57") return Target::JpegLossless;
    if (syntax == "1.2.840.10008.1.2.4.50") return Target::JpegBaseline;
    if (syntax == "1.2.840.10008.1.2.5") return Target::Rle;
    if (syntax == "1.2.840.10008.1.2.4.80") return Target::JpegLs;
    if (syntax == "1.2.840.10008.1.2.4.90") return Target::Jpeg2000;
    return std::nullopt;
}

// The coding a syntax names, as a refusal names it.
std::string CodingName(const std::string& syntax)
{
    if (syntax.rfind("1.2.840.10008.1.2.4.8", 0) == 0) return "JPEG-LS";
    if (syntax.rfind("1.2.840.10008.1.2.4.9", 0) == 0) return "JPEG 2000";
    if (syntax.rfind("1.2.840.10008.1.2.4.", 0) == 0) return "JPEG";
    if (syntax == "1.2.840.10008.1.2.5") return "RLE";
    return "the coding asked for";
}

}  // namespace

std::string PixelDataRecoding::Decode(CDicomFile& file, const std::string& targetSyntax, const FileTask& task)
{
    // A data set without pixel data has no frames to decode, whatever its image attributes say.
    if (file.PixelDataElement() == nullptr) return {};
    // Bit depths that contradict each other describe no frames to decode, as the full decode says too.
    if (int16_t(file.bitsStored) > int16_t(file.bitsAllocated)) return NotDecodedNote(task, file);
    const std::optional<CDicomFile::StoredTarget> target = StoredTargetOf(targetSyntax);
    // Single-bit samples never become images, and only the native syntaxes hold them: any other coding is
    // named for that, before any decode.
    if (file.bitsAllocated == 1 && target != CDicomFile::StoredTarget::Native)
        return UntakenSamplesNote(task, "1-bit samples, which " + CodingName(targetSyntax) + " cannot code");
    stored = target && file.StoredFramesFit(*target);
    decoded = true;
    // Writing the frames back would put black frames in place of the ones that did not decode.
    if (stored) return file.DecodeStoredFrames() ? std::string() : NotDecodedNote(task, file);
    file.dropPixelData = true;
    if ((file.numberOfFrames > 0 && !file.DecodeAllFrames()) || !AllFramesDecoded(file))
        return NotDecodedNote(task, file);
    return {};
}

std::string PixelDataRecoding::Encode(CDicomFile& file, const FileTask& task) const
{
    // A file whose pixel data cannot be built again is not written: saving it would lose its pixels.
    if (stored && !file.EncodeStoredFrames()) return NotEncodedNote(task);
    if (decoded && !stored && !file.frames.empty() && !file.EncodeImagesToPixelData(file.frames))
        return NotEncodedNote(task);
    return {};
}

void PixelDataRecoding::ConvertToNema2(CDicomFile& file) const
{
    const CDicomTag* photometric = stored ? file.FindTag(0x0028, 0x0004) : nullptr;
    const std::unique_ptr<CDicomTag> kept(photometric ? new CDicomTag(*photometric) : nullptr);
    file.ConvertToNema2();
    if (kept) file.PutTag(kept.get());
}

std::string FloatPixelDataNote(const CDicomFile& file, const FileTask& task)
{
    if (file.IsNativeTransferSyntax() || (file.FindTag(0x7FE0, 0x0008) == nullptr && file.FindTag(0x7FE0, 0x0009) == nullptr))
        return {};
    return "kestrova: " + task.input +
           " holds float pixel data, which is only ever stored uncompressed; the file was not written";
}
