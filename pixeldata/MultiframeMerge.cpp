// Turning a copy of a series' first file into one multi-frame object holding the frames of the
// whole series, with one per-frame position group per frame written.

#include <cwctype>
#include <functional>
#include <memory>
#include <string>

#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"
#include "dataset/TextTrim.h"
#include "pixeldata/DicomFile.h"

namespace {

enum class PlaneKind { None, Patient, Volume };

PlaneKind PlaneKindOf(const std::wstring& modality)
{
    std::wstring upper = TrimWhite(modality);
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    if (upper == L"CT" || upper == L"MR") return PlaneKind::Patient;
    if (upper == L"US") return PlaneKind::Volume;
    return PlaneKind::None;
}

// A sequence of one item holding a copy of the element.
std::unique_ptr<CDicomTag> SequenceOfOne(uint16_t group, uint16_t element, const CDicomTag& content)
{
    auto sequence = std::make_unique<CDicomTag>(group, element);
    sequence->SetVR(L"SQ");
    auto item = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
    item->AddChild(new CDicomTag(content));
    sequence->AddChild(item.release());
    return sequence;
}

void RemoveFirst(CDicomFile& file, uint16_t group, uint16_t element)
{
    const size_t index = file.FindTagIndex(group, element);
    if (index < file.GetTagCount()) file.RemoveTagAt(index);
}

}  // namespace

bool CDicomFile::MergeIntoMultiframe(const std::vector<MCImage*>& images, const std::vector<const CDicomTag*>& positions,
                                     const std::vector<const CDicomTag*>& orientations)
{
    return MergeFrames(
        uint32_t(images.size()), [&] { return EncodeImagesToPixelData(images); }, positions, orientations);
}

bool CDicomFile::MergeStoredIntoMultiframe(CDicomTag7FE0* pixelData, uint32_t count,
                                           const std::vector<const CDicomTag*>& positions,
                                           const std::vector<const CDicomTag*>& orientations)
{
    std::unique_ptr<CDicomTag7FE0> owned(pixelData);
    return MergeFrames(
        count,
        [&] {
            if (!owned || !AdoptTag(owned.get())) return false;
            owned.release();
            // Native frames are laid out as the data set's syntax writes them; coded streams stay as they are.
            return !IsNativeTransferSyntax() || EncodeStoredFrames();
        },
        positions, orientations);
}

bool CDicomFile::MergeFrames(uint32_t count, const std::function<bool()>& buildPixelData,
                             const std::vector<const CDicomTag*>& positions,
                             const std::vector<const CDicomTag*>& orientations)
{
    // Per-instance attributes no longer describe the object; the per-frame groups take their place.
    RemoveFirst(*this, 0x0020, 0x0013);
    RemoveFirst(*this, 0x0020, 0x0032);
    RemoveFirst(*this, 0x0020, 0x0037);
    RemoveFirst(*this, 0x0020, 0x1041);
    // A first file that was itself multi-frame brings groups that describe other frames.
    RemoveFirst(*this, 0x5200, 0x9230);

    SetNumberOfFrames(count);
    if (!buildPixelData()) return false;

    const PlaneKind kind = PlaneKindOf(GetModality());
    if (kind == PlaneKind::None) return true;
    // One item per frame; a frame whose file lacks either element has no group to give, and a
    // sequence with a hole would misplace every later frame.
    if (positions.size() != count || orientations.size() != count) return true;
    for (size_t i = 0; i < count; ++i)
        if (!positions[i] || !orientations[i]) return true;

    auto groups = std::make_unique<CDicomTag>(0x5200, 0x9230);
    groups->SetVR(L"SQ");
    for (size_t i = 0; i < count; ++i) {
        auto item = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
        // Ascending tag order within the item: (0020,9113) < (0020,9116) < (0020,930E).
        auto position = SequenceOfOne(0x0020, kind == PlaneKind::Volume ? 0x930E : 0x9113, *positions[i]);
        auto orientation = SequenceOfOne(0x0020, 0x9116, *orientations[i]);
        if (kind == PlaneKind::Volume) {
            item->AddChild(orientation.release());
            item->AddChild(position.release());
        } else {
            item->AddChild(position.release());
            item->AddChild(orientation.release());
        }
        groups->AddChild(item.release());
    }
    CDicomTag* stored = groups.release();
    if (!AdoptTag(stored)) {
        delete stored;
        return true;
    }
    // Defined lengths as the data set's own encoding writes them (an implicit VR sequence header
    // is 4 bytes shorter than an explicit one).
    EncodedSequenceSize(stored);
    UpdateGroupLength(0x5200);
    return true;
}
