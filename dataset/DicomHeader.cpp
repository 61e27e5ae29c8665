/*
 * Handles element-level editing of the in-memory data set: copying, adopting, taking and
 * batch-merging elements while the group lengths, pixel-module cache, text encodings and
 * ultrasound regions stay consistent. Single changes go through StoreCopy or AdoptTag and end in
 * AfterElementChange. Batch changes (MergeTags, RemoveNamedTags) make one pass over the
 * tag-ordered list and hand the groups they touched to UpdateTouchedGroupLengths, which re-sums
 * each group once. The copy constructor deep-copies another header's elements and reparses them.
 * RecomputeLengthsUpward climbs from a nested element to the top, refreshing defined lengths and
 * item group lengths on the way.
 */
#include "dataset/DicomHeader.h"

#include "dataset/PathDateTimeHelpers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool IsTag(const CDicomTag* tag, uint16_t group, uint16_t element)
{
    return tag->group == group && tag->element == element;
}

// A new top-level copy of tag: the pixel data element always as a
// CDicomTag7FE0, with private copies of the frame buffers when withFrames is set.
CDicomTag* NewStoredCopy(const CDicomTag* tag, bool withFrames, bool& ok)
{
    // ok turns false only when copying the fragments fails; the new element is then deleted and
    // null returned.
    ok = true;
    // Any element other than (7FE0,0010) is a plain copy made with CDicomTag's copy constructor.
    if (!IsTag(tag, 0x7FE0, 0x0010))
        return new CDicomTag(*tag);
    auto* pixel = new CDicomTag7FE0();
    // source is null when the stored pixel data is a plain CDicomTag; then only the element part
    // is copied, even with withFrames set.
    const auto* source = dynamic_cast<const CDicomTag7FE0*>(tag);
    if (withFrames && source != nullptr) {
        if (!pixel->CopyFragments(source)) {
            delete pixel;
            ok = false;
            return nullptr;
        }
    } else {
        pixel->CopyFrom(tag);
    }
    // The copy is top-level, so it must not keep the source's parent.
    pixel->parent = nullptr;
    return pixel;
}

} // namespace

CDicomHeader::CDicomHeader()
{
    ApplyWindowDefaults();
}

CDicomHeader::CDicomHeader(const CDicomHeader* source)
{
    // Defaults come first, so a null source leaves a defaulted empty set; the fields copied below
    // overwrite them.
    ApplyWindowDefaults();
    if (source == nullptr)
        return;
    fileName = source->fileName;
    folder = source->folder;
    fullPath = source->fullPath;
    std::memcpy(preamble, source->preamble, sizeof preamble);
    std::memcpy(magic, source->magic, sizeof magic);
    headerOnly = source->headerOnly;
    hasPart10Header = source->hasPart10Header;
    explicitVR = source->explicitVR;
    littleEndian = source->littleEndian;
    writeGroupLengths = source->writeGroupLengths;
    pixelSpacingX = source->pixelSpacingX;
    pixelSpacingY = source->pixelSpacingY;
    sliceThickness = source->sliceThickness;
    j2kCodecFormat = source->j2kCodecFormat;
    lossyQuality = source->lossyQuality;
    memoryEstimate = source->memoryEstimate;
    frameMemoryEstimate = source->frameMemoryEstimate;
    windowFromAttributes = source->windowFromAttributes;
    windowCentre = source->windowCentre;
    defaultWindowCentre = source->defaultWindowCentre;
    centreLow = source->centreLow;
    centreHigh = source->centreHigh;
    windowWidth = source->windowWidth;
    defaultWindowWidth = source->defaultWindowWidth;
    widthLow = source->widthLow;
    widthHigh = source->widthHigh;
    rescaleInUse = source->rescaleInUse;
    rescaleIntercept = source->rescaleIntercept;
    rescaleSlope = source->rescaleSlope;
    // Derived rather than copied: an explicit-VR source gives false.
    loadedImplicit = !source->explicitVR;
    holdsUnreadItemList = source->holdsUnreadItemList;
    fileKind = 0;

    // Null source entries are skipped; with withFrames false NewStoredCopy cannot fail, so ok is
    // not checked.
    tagList.reserve(source->tagList.size());
    for (const auto& tag : source->tagList) {
        if (!tag)
            continue;
        bool ok = true;
        tagList.emplace_back(NewStoredCopy(tag.get(), false, ok));
    }
    listSorted = source->listSorted;

    // The copies are parsed again so cached attributes come from this header's own elements;
    // palette and ultrasound regions follow because they are built from those elements.
    Parse(tagList);
    if (IsPaletteColor())
        ParsePalette(tagList);
    if (GetModality() == L"US")
        BuildUsRegions(usRegions, *this);
}

CDicomHeader::~CDicomHeader()
{
    Clear();
    ClearUsRegions(usRegions);
}

void CDicomHeader::ApplyWindowDefaults()
{
    windowCentre = 127;
    defaultWindowCentre = 127;
    centreLow = 0;
    centreHigh = 255;
    windowWidth = 256;
    defaultWindowWidth = 256;
    widthLow = 1;
    widthHigh = 511;
    windowFromAttributes = 0;
    rescaleInUse = 0;
    rescaleIntercept = 0.0;
    rescaleSlope = 1.0;
}

void CDicomHeader::Clear()
{
    std::free(fileBuffer);
    fileBuffer = nullptr;
    fileSize = 0;
    bufferedBytes = 0;
    windowStart = 0;
    readPosition = 0;
    fileKind = 0;
    // The regions describe elements about to be deleted.
    ClearUsRegions(usRegions);
    DeleteAllTags();
    fileName.clear();
    folder.clear();
    fullPath.clear();
    std::memset(preamble, 0, sizeof preamble);
    std::memset(magic, 0, sizeof magic);
    headerOnly = false;
    holdsUnreadItemList = false;
    deflatedMeta.clear();
    hasPart10Header = false;
    explicitVR = true;
    littleEndian = true;
    writeGroupLengths = true;
    Reset();
    ApplyWindowDefaults();
    memoryEstimate = 0;
    frameMemoryEstimate = 0;
    pixelSpacingX = 0.0;
    pixelSpacingY = 0.0;
    sliceThickness = 0.0;
    j2kCodecFormat = 0;
    lossyQuality = 96;
}

void CDicomHeader::SetFilePath(std::string path)
{
    if (path.empty()) {
        fileName.clear();
        folder.clear();
        fullPath.clear();
        return;
    }
    // A path with '/' is split into folder and file name; a bare name is joined to the current
    // folder without a separator added, so the folder's trailing '/' is relied on.
    if (path.find('/') != std::string::npos) {
        folder = GetPathFolder(path);
        fileName = GetPathFileName(path);
        fullPath = path;
        return;
    }
    folder = GetCurrentFolder();
    fileName = path;
    fullPath = folder + fileName;
}

// --- element operations ---

void CDicomHeader::RefreshUsRegions()
{
    if (GetModality() == L"US")
        BuildUsRegions(usRegions, *this);
    else
        ClearUsRegions(usRegions);
}

void CDicomHeader::AfterElementChange(uint16_t group, uint16_t element, const std::wstring& oldCharset)
{
    // A change to a group length element itself re-sums nothing.
    if (element == 0x0000)
        return;
    // Callers must capture oldCharset before the element is replaced, since afterwards
    // GetSpecificCharacterSet reports the new set.
    if (group == 0x0008 && element == 0x0005)
        ReencodeTextValues(oldCharset, GetSpecificCharacterSet());
    UpdateGroupLength(group);
    if (group == 0x0018 && element == 0x6011)
        RefreshUsRegions();
}

bool CDicomHeader::StoreCopy(const CDicomTag* tag, bool refresh)
{
    if (tag == nullptr)
        return false;
    const uint16_t group = tag->group;
    const uint16_t element = tag->element;
    // The old character set is read now, before the store makes the new one visible.
    const bool charsetChange = group == 0x0008 && element == 0x0005;
    const std::wstring oldCharset = charsetChange ? GetSpecificCharacterSet() : std::wstring();
    const size_t index = FindTagIndex(group, element);
    CDicomTag* stored = nullptr;
    // An element already present is overwritten in place and keeps its list position.
    if (index < tagList.size()) {
        // The element part only: stored frame buffers stay. CopyFrom also
        // copies a source that lives inside the stored element safely.
        stored = tagList[index].get();
        stored->CopyFrom(tag);
        stored->parent = nullptr;
    } else {
        bool ok = true;
        // New elements get frame copies only with refresh; a failed frame copy returns false with
        // the data set unchanged.
        stored = NewStoredCopy(tag, refresh, ok);
        if (!ok)
            return false;
        // InsertionIndex keeps the list in tag order.
        InsertAt(InsertionIndex(group, element), stored);
    }
    // Without refresh the pixel-module cache is left alone, but group length, text re-encoding and
    // regions are still refreshed.
    if (refresh)
        ParseTag(stored);
    AfterElementChange(group, element, oldCharset);
    return true;
}

bool CDicomHeader::PutTag(const CDicomTag* tag)
{
    return StoreCopy(tag, true);
}

bool CDicomHeader::PutTagWithoutRefresh(const CDicomTag* tag)
{
    return StoreCopy(tag, false);
}

bool CDicomHeader::AdoptTag(CDicomTag* tag)
{
    if (tag == nullptr)
        return false;
    const uint16_t group = tag->group;
    const uint16_t element = tag->element;
    size_t index = FindTagIndex(group, element);
    // Adopting the element that is already stored changes nothing.
    for (size_t i = index; i < tagList.size() && IsTag(tagList[i].get(), group, element); ++i) {
        if (tagList[i].get() == tag)
            return true;
    }
    const bool charsetChange = group == 0x0008 && element == 0x0005;
    const std::wstring oldCharset = charsetChange ? GetSpecificCharacterSet() : std::wstring();
    if (tag->parent != nullptr) {
        // Owned by a sequence or item so far: take it out of there first.
        auto& siblings = tag->parent->children;
        // release comes before erase so the parent's unique_ptr does not delete the element being
        // adopted.
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (it->get() == tag) {
                (void)it->release();
                siblings.erase(it);
                break;
            }
        }
        tag->parent = nullptr;
        index = FindTagIndex(group, element);
    }
    // A plain element carrying the pixel data tag is swapped for a CDicomTag7FE0 copy and deleted,
    // so tag points at the new object from here on.
    if (IsTag(tag, 0x7FE0, 0x0010) && dynamic_cast<CDicomTag7FE0*>(tag) == nullptr) {
        auto* pixel = new CDicomTag7FE0();
        pixel->CopyFrom(tag);
        delete tag;
        tag = pixel;
    }
    // An element already stored under this tag is deleted by reset and replaced by the adopted
    // one.
    if (index < tagList.size()) {
        tagList[index].reset(tag);
        tag->parent = nullptr;
    } else {
        InsertAt(InsertionIndex(group, element), tag);
    }
    AfterElementChange(group, element, oldCharset);
    return true;
}

bool CDicomHeader::RemoveTagAt(size_t index)
{
    return TakeTagAt(index) != nullptr;
}

std::unique_ptr<CDicomTag> CDicomHeader::TakeTagAt(size_t index)
{
    if (index >= tagList.size())
        return nullptr;
    std::unique_ptr<CDicomTag> taken = std::move(tagList[index]);
    tagList.erase(tagList.begin() + static_cast<std::ptrdiff_t>(index));
    const uint16_t group = taken->group;
    const uint16_t element = taken->element;
    // Taking away a group length element does not re-sum its group.
    if (element != 0x0000)
        UpdateGroupLength(group);
    // The regions point into (0018,6011), so they are rebuilt or cleared once it is gone.
    if (group == 0x0018 && element == 0x6011)
        RefreshUsRegions();
    return taken;
}

namespace {

uint32_t Key(const CDicomTag* tag)
{
    return static_cast<uint32_t>(tag->group) << 16 | tag->element;
}

// Elements whose change refreshes more than the pixel-module cache and their group length: the
// character set (text re-encoded), the ultrasound regions, the pixel data (frame buffers). They take the
// one-by-one path.
bool NeedsOwnRefresh(const CDicomTag* tag)
{
    return IsTag(tag, 0x0008, 0x0005) || IsTag(tag, 0x0018, 0x6011) || IsTag(tag, 0x7FE0, 0x0010);
}

} // namespace

void CDicomHeader::InsertMissingTags(const CTagArray& set)
{
    MergeTags(set, true);
}

void CDicomHeader::ReplacePresentTags(const CTagArray& set)
{
    MergeTags(set, false);
}

void CDicomHeader::MergeTags(const CTagArray& set, bool insert)
{
    // The test (FindTag == nullptr) == insert picks absent elements when inserting and present
    // ones when replacing; elements needing their own refresh, or all of them on an unsorted list,
    // go one by one through PutTag.
    for (const auto& tag : set.Tags()) {
        if (tag && (NeedsOwnRefresh(tag.get()) || !listSorted) &&
            (FindTag(tag->group, tag->element) == nullptr) == insert)
            PutTag(tag.get());
    }
    // An unsorted list was fully handled above, since the merge below needs tag order on both
    // sides.
    if (!listSorted)
        return;
    // One merge of two lists in tag order: an element per row would cost a look-up, an insertion and a
    // group-length sum over the whole data set each.
    TagList merged;
    merged.reserve(tagList.size() + (insert ? set.GetTagCount() : 0));
    std::vector<uint16_t> groups;
    auto next = tagList.begin();
    // Elements already handled by PutTag are skipped here; the set must be in tag order for the
    // single forward walk over tagList to be right.
    for (const auto& source : set.Tags()) {
        if (!source || NeedsOwnRefresh(source.get()))
            continue;
        const uint32_t key = Key(source.get());
        while (next != tagList.end() && Key(next->get()) < key)
            merged.push_back(std::move(*next++));
        // Only the first data-set element with the key is compared; a duplicate after it is moved
        // across unchanged.
        const bool present = next != tagList.end() && Key(next->get()) == key;
        if (present == insert)
            continue;
        CDicomTag* stored = nullptr;
        if (present) {
            stored = next->get();
            stored->CopyFrom(source.get());
        } else {
            // Inserted copies are plain CDicomTag, which is why pixel data never reaches this
            // path.
            merged.push_back(std::make_unique<CDicomTag>(*source));
            stored = merged.back().get();
        }
        stored->parent = nullptr;
        ParseTag(stored);
        // Group length elements are not recorded, so merging one does not trigger a re-sum of its
        // group.
        if (source->element != 0x0000)
            groups.push_back(source->group);
    }
    while (next != tagList.end())
        merged.push_back(std::move(*next++));
    // The moved-from empty pointers in the old list are discarded with it.
    tagList.swap(merged);
    UpdateTouchedGroupLengths(std::move(groups));
}

void CDicomHeader::RemoveNamedTags(const CTagArray& set)
{
    std::vector<uint32_t> keys;
    keys.reserve(set.GetTagCount());
    for (const auto& tag : set.Tags())
        if (tag)
            keys.push_back(Key(tag.get()));
    // Sorted so each data-set element is checked by binary search rather than a scan of the set.
    std::sort(keys.begin(), keys.end());
    std::vector<uint16_t> groups;
    bool regions = false;
    // Every element of a named tag goes (a data set read out of order may hold one twice).
    std::erase_if(tagList, [&](const std::unique_ptr<CDicomTag>& tag) {
        if (!std::binary_search(keys.begin(), keys.end(), Key(tag.get())))
            return false;
        if (tag->element != 0x0000)
            groups.push_back(tag->group);
        regions = regions || IsTag(tag.get(), 0x0018, 0x6011);
        return true;
    });
    UpdateTouchedGroupLengths(std::move(groups));
    if (regions)
        RefreshUsRegions();
}

void CDicomHeader::UpdateTouchedGroupLengths(std::vector<uint16_t> groups)
{
    // Duplicates are removed first, e.g. {0010, 0008, 0010} becomes {0008, 0010}, so each group is
    // summed once.
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    for (uint16_t group : groups) {
        // A group length that is neither kept nor there to remove needs no sum over the data set.
        if (writeGroupLengths || group == 0x0002 || FindTag(group, 0x0000) != nullptr)
            UpdateGroupLength(group);
    }
}

void CDicomHeader::RecomputeLengthsUpward(CDicomTag* tag)
{
    while (tag != nullptr) {
        // Undefined lengths (FFFFFFFF) are kept; only defined lengths are re-summed from the
        // children.
        if (tag->value.longLength != 0xFFFFFFFFu) {
            // Contents below a "UN" sequence are written in implicit VR.
            const bool saved = explicitVR;
            if (ImplicitContext(tag))
                explicitVR = false;
            uint64_t sum = 0;
            CDicomTag* groupLength = nullptr;
            for (auto& child : tag->children) {
                if (!child)
                    continue;
                sum += ElementSize(child.get());
                if (child->group == tag->group && child->element == 0x0000)
                    groupLength = child.get();
            }
            // An item's group length gets the sum of its group's other children as four
            // little-endian bytes, e.g. 0x12 gives 12 00 00 00.
            if (groupLength != nullptr) {
                uint32_t groupSum = 0;
                for (auto& child : tag->children) {
                    if (child && child->group == tag->group && child->element != 0x0000)
                        groupSum += ElementSize(child.get());
                }
                const unsigned char bytes[4] = {
                    static_cast<unsigned char>(groupSum), static_cast<unsigned char>(groupSum >> 8),
                    static_cast<unsigned char>(groupSum >> 16), static_cast<unsigned char>(groupSum >> 24)};
                if (groupLength->ReplaceValueBytes(bytes, 4)) {
                    groupLength->value.shortLength = 4;
                    groupLength->value.longLength = 0;
                }
            }
            // explicitVR is restored before moving up, since the parent may not lie in a "UN"
            // sequence.
            explicitVR = saved;
            // The sum is capped at FFFFFFFE so it never reads as an undefined length: 0x100000000
            // becomes FFFFFFFE.
            tag->value.longLength = sum > 0xFFFFFFFEull ? 0xFFFFFFFEu : static_cast<uint32_t>(sum);
            tag->value.shortLength = 0;
        }
        // Once the top-level element is reached, its data-set group length is refreshed and the
        // walk stops.
        if (tag->parent == nullptr) {
            UpdateGroupLength(tag->group);
            return;
        }
        tag = tag->parent;
    }
}

bool CDicomHeader::ImplicitContext(const CDicomTag* tag)
{
    for (const CDicomTag* p = tag; p != nullptr; p = p->parent) {
        // Items (FFFE,E000) are passed over, so only the element itself and its enclosing
        // sequences are tested for "UN".
        if (!(p->group == 0xFFFE && p->element == 0xE000) && p->GetEffectiveVR() == L"UN")
            return true;
    }
    return false;
}
