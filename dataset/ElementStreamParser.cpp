// The lower layer of the data set reader: turns the bytes of a data set, from
// readPosition to the end of the file, into the element tree. Bytes come from
// fileBuffer (the whole file, or a window that grows on demand and starts anew
// past bytes that were stepped over) or, without a buffer, straight from the
// stream. Native frames beyond the window are read straight into their buffers.
//
// Every length is checked against the bytes left in the file in 64-bit
// arithmetic before anything is allocated or read, and sequences nest at most
// MaxNestingDepth levels, so hostile input ends in a clean failure.

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"
#include "dataset/ScopedFlag.h"
#include "dataset/ValueByteOrder.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemDelimiter = 0xE00D;
constexpr uint16_t kSequenceDelimiter = 0xE0DD;

bool IsPixelDataTag(uint16_t group, uint16_t element)
{
    return group == 0x7FE0 && element == 0x0010;
}

// A descriptor of the stream's file of its own, for an element that reads from the file later; null
// when none can be had.
std::shared_ptr<const CFileDescriptor> OwnDescriptor(FILE* stream, const std::optional<OpenedFileState>& opened)
{
    const int descriptor = ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return nullptr;
    return opened ? std::make_shared<const CFileDescriptor>(descriptor, *opened)
                  : std::make_shared<const CFileDescriptor>(descriptor);
}

}  // namespace

bool CDicomHeader::EnsureAvailable(FILE* stream, uint64_t count)
{
    if (count > fileSize || readPosition > fileSize - count)
        return false;  // never past the end of the file
    if (!fileBuffer)
        return stream != nullptr;
    const uint64_t windowEnd = windowStart + bufferedBytes;
    if (readPosition >= windowStart && readPosition <= windowEnd && count <= windowEnd - readPosition)
        return true;
    if (!stream)
        return false;
    if (slideWindow && readPosition > windowStart && readPosition <= windowEnd) {
        // The bytes before the reading position are done with: the window keeps the rest and grows from it.
        const uint64_t kept = windowEnd - readPosition;
        std::memmove(fileBuffer, fileBuffer + (readPosition - windowStart), static_cast<size_t>(kept));
        windowStart = readPosition;
        bufferedBytes = kept;
    }
    if (readPosition < windowStart || readPosition > windowEnd) {
        // Bytes stepped over (frames read straight into their buffers) are not read into the window:
        // it starts anew where the reading goes on.
        windowStart = readPosition;
        bufferedBytes = 0;
    }
    const uint64_t end = windowStart + bufferedBytes;
    if (end >= fileSize)
        return false;
    const uint64_t need = readPosition + count - end;
    // The window at least doubles, so a long header costs few reallocations and reads.
    const uint64_t grow =
        std::min<uint64_t>(std::max<uint64_t>(need, std::max<uint64_t>(bufferedBytes, 65536)), fileSize - end);
    auto* larger = static_cast<uint8_t*>(std::realloc(fileBuffer, static_cast<size_t>(bufferedBytes + grow)));
    if (!larger) {
        readProblem = kMemoryRanOut;
        std::free(fileBuffer);
        fileBuffer = nullptr;
        bufferedBytes = 0;
        windowStart = 0;
        fileSize = 0;
        return false;
    }
    fileBuffer = larger;
    if (fseeko(stream, static_cast<off_t>(end), SEEK_SET) != 0 ||
        std::fread(fileBuffer + bufferedBytes, 1, static_cast<size_t>(grow), stream) != grow)
        return false;
    bufferedBytes += grow;
    return readPosition + count <= windowStart + bufferedBytes;
}

bool CDicomHeader::PeekBytes(FILE* stream, uint64_t count, const uint8_t*& bytes)
{
    if (!EnsureAvailable(stream, count))
        return false;
    if (fileBuffer) {
        bytes = fileBuffer + (readPosition - windowStart);
        return true;
    }
    try {
        readScratch.resize(static_cast<size_t>(std::max<uint64_t>(count, 1)));
    } catch (const std::bad_alloc&) {
        readProblem = kMemoryRanOut;
        return false;
    }
    if (fseeko(stream, static_cast<off_t>(readPosition), SEEK_SET) != 0 ||
        std::fread(readScratch.data(), 1, static_cast<size_t>(count), stream) != count)
        return false;
    bytes = readScratch.data();
    return true;
}

bool CDicomHeader::ReadTag(FILE* stream, uint16_t& group, uint16_t& element)
{
    const uint8_t* p = nullptr;
    if (!PeekBytes(stream, 4, p))
        return false;
    group = ReadUInt16(p, littleEndian);
    element = ReadUInt16(p + 2, littleEndian);
    readPosition += 4;
    return true;
}

bool CDicomHeader::ReadLength32(FILE* stream, uint32_t& length)
{
    const uint8_t* p = nullptr;
    if (!PeekBytes(stream, 4, p))
        return false;
    length = ReadUInt32(p, littleEndian);
    readPosition += 4;
    return true;
}

bool CDicomHeader::PeekDelimiter(FILE* stream, uint16_t element)
{
    const uint8_t* p = nullptr;
    if (!PeekBytes(stream, 4, p))
        return false;
    return ReadUInt16(p, littleEndian) == kItemGroup && ReadUInt16(p + 2, littleEndian) == element;
}

bool CDicomHeader::ReadVrAndLength(FILE* stream, CDicomTag* tag)
{
    const uint8_t* p = nullptr;
    if (explicitVR) {
        if (!PeekBytes(stream, 4, p))
            return false;
        const wchar_t vr[3] = {static_cast<wchar_t>(p[0]), static_cast<wchar_t>(p[1]), 0};
        tag->SetVR(vr);
        const uint16_t shortLength = ReadUInt16(p + 2, littleEndian);
        readPosition += 4;
        uint32_t longLength = 0;
        if (shortLength == 0 && IsLongLengthVR(tag->vr.vr)) {
            if (!ReadLength32(stream, longLength))
                return false;
        }
        tag->value.shortLength = longLength == 0 ? shortLength : 0;
        tag->value.longLength = longLength;
    } else {
        uint32_t length = 0;
        if (!ReadLength32(stream, length))
            return false;
        tag->value.shortLength = 0;
        tag->value.longLength = length;
    }
    tag->valueOffset = static_cast<int64_t>(readPosition);
    return true;
}

bool CDicomHeader::ReadValue(FILE* stream, CDicomTag* tag)
{
    tag->valueOffset = static_cast<int64_t>(readPosition);
    if (IsPixelDataTag(tag->group, tag->element) && !tag->parent)
        return ReadNativeFrames(stream, static_cast<CDicomTag7FE0*>(tag));
    const uint32_t length = tag->GetLength();
    const uint8_t* p = nullptr;
    if (length == kUndefinedLength || !PeekBytes(stream, length, p))
        return false;
    if (!tag->ReplaceValueBytes(p, length)) {
        readProblem = kMemoryRanOut;
        DeleteAllTags();  // out of memory: nothing half-read is kept
        return false;
    }
    if (!littleEndian) {
        const int unit = ByteSwapUnit(tag->GetVR());
        // Only the bytes read are swapped, not a pad byte the element added.
        SwapBytesInUnits(tag->value.bytes, std::min<uint32_t>(length, tag->GetLength()), unit);
    }
    return true;
}

bool CDicomHeader::LeaveValueInFile(FILE* stream, CDicomTag7FE0* pixelData)
{
    // An odd length is padded when the value is stored and a big-endian value swapped: those are read.
    const uint32_t length = pixelData->GetLength();
    if (!leavePixelValueInFile || stream == nullptr || !littleEndian || inflatedDataSet || length % 2 != 0 ||
        readPosition > fileSize || length > fileSize - readPosition)
        return false;
    // The writer copies the value from the file it was read from, even once its own output replaced it.
    pixelData->valueFile = OwnDescriptor(stream, std::nullopt);
    if (!pixelData->valueFile)
        return false;
    pixelData->valueFileOffset = readPosition;
    return true;
}

bool CDicomHeader::LeaveFramesInFile(FILE* stream, CDicomTag7FE0* pixelData, uint64_t frameSize,
                                     uint64_t valueBytes, int unit)
{
    if (!leaveFramesInFile || stream == nullptr || inflatedDataSet || pixelData->parent != nullptr ||
        (unit != 0 && frameSize % uint64_t(unit) != 0))
        return false;
    pixelData->framesFile = OwnDescriptor(stream, openedFile);
    if (!pixelData->framesFile)
        return false;
    pixelData->framesOffset = readPosition;
    pixelData->framesValueBytes = valueBytes;
    pixelData->frameStride = frameSize;
    pixelData->framesSwapUnit = unit;
    return true;
}

bool CDicomHeader::ReadNativeFrames(FILE* stream, CDicomTag7FE0* pixelData)
{
    const uint64_t samples = samplesPerPixel == 0 ? 1 : samplesPerPixel;
    if (rows < 0 || columns < 0 || numberOfFrames < 0)
        return false;
    uint64_t frameSize = uint64_t(uint32_t(columns)) * uint64_t(uint32_t(rows)) * bitsAllocated * samples / 8;
    if (IsYbrFull422())
        frameSize = 2 * frameSize / 3;
    const uint64_t frames = static_cast<uint64_t>(numberOfFrames);
    if (frames == 0 || keepNativePixelDataWhole) {
        // No frames described (or none wanted): the bytes are kept as the element's value.
        const uint32_t length = pixelData->GetLength();
        const uint8_t* p = nullptr;
        if (length == 0)
            return true;
        if (LeaveValueInFile(stream, pixelData))
            return true;
        if (!PeekBytes(stream, length, p))
            return false;
        if (!pixelData->ReplaceValueBytes(p, length)) {
            readProblem = kMemoryRanOut;
            DeleteAllTags();
            return false;
        }
        if (!littleEndian)
            SwapBytesInUnits(pixelData->value.bytes, length, ByteSwapUnit(pixelData->GetVR()));
        return true;
    }
    // Frame buffers are sized in 32 bits and bounded by the bytes that remain.
    if (frameSize == 0 || frameSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return false;
    const uint64_t remaining = fileSize - std::min(readPosition, fileSize);
    if (frames > remaining / frameSize) {
        readProblem = "it claims more frames than the file holds";
        return false;
    }
    const uint64_t total = frames * frameSize;
    const uint64_t length = pixelData->GetLength();
    const uint64_t valueBytes = std::min(length, remaining);
    const int unit = littleEndian ? 0 : ByteSwapUnit(pixelData->GetVR());
    const bool extra =
        valueBytes > total + 1 && valueBytes - total <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (LeaveFramesInFile(stream, pixelData, frameSize, valueBytes, unit)) {
        // The same buffers, each read from the file when its frame is decoded.
        for (uint64_t i = 0; i < frames; ++i)
            pixelData->AddFragment(nullptr, static_cast<int32_t>(frameSize));
        if (extra)
            pixelData->AddFragment(nullptr, static_cast<int32_t>(valueBytes - total));
        return true;
    }
    // Frames past the window are read from the file straight into their buffers: the window would hold
    // a second copy of every byte. A swap unit that a frame boundary cuts takes bytes of the next frame,
    // so such frames are read through the window.
    const uint64_t valueStart = readPosition;
    const bool direct = stream &&
                        (!fileBuffer || valueStart < windowStart ||
                         valueStart + std::max(total, valueBytes) > windowStart + bufferedBytes) &&
                        (unit == 0 || frameSize % uint64_t(unit) == 0);
    const uint8_t* source = nullptr;
    if (!direct && !PeekBytes(stream, std::max(total, valueBytes), source))
        return false;

    // Frames take only the element's own bytes; a frame the value does not
    // fill is completed with zeros. Big-endian values are swapped by whole
    // unit of their VR, wherever the frames begin.
    const uint64_t swapLimit = unit ? valueBytes - valueBytes % unit : 0;
    auto addBuffer = [&](uint64_t start, uint64_t size) {
        auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!block) {
            readProblem = kMemoryRanOut;
            return false;
        }
        const uint64_t copy = start < valueBytes ? std::min(size, valueBytes - start) : 0;
        if (!direct) {
            std::memcpy(block, source + start, static_cast<size_t>(copy));
        } else if (copy != 0 && !ReadFileBytes(stream, valueStart + start, static_cast<size_t>(copy), block)) {
            std::free(block);
            return false;
        }
        std::memset(block + copy, 0, static_cast<size_t>(size - copy));
        if (unit && start < swapLimit) {
            const uint64_t inFrame = std::min(copy, swapLimit - start);
            uint64_t swapped = 0;
            if (start % unit == 0) {
                swapped = inFrame - inFrame % unit;
                SwapBytesInUnits(block, static_cast<size_t>(swapped), unit);
            }
            // A unit the frame boundary cuts takes its bytes from the value.
            for (uint64_t j = swapped; source && j < inFrame; ++j)
                block[j] = source[(start + j) ^ uint64_t(unit - 1)];
        }
        pixelData->AddFragment(block, static_cast<int32_t>(size));
        return true;
    };
    for (uint64_t i = 0; i < frames; ++i) {
        if (!addBuffer(i * frameSize, frameSize)) {
            DeleteAllTags();
            return false;
        }
    }
    // Bytes beyond the frames the attributes describe (more than the one pad
    // byte) are kept in one more buffer, so that writing the data set back
    // loses nothing.
    if (extra) {
        if (!addBuffer(total, valueBytes - total)) {
            DeleteAllTags();
            return false;
        }
    }
    return true;
}

bool CDicomHeader::IsSequenceElement(CDicomTag* tag, uint32_t length, bool obAsSequence) const
{
    const std::wstring& vr = tag->GetEffectiveVR();
    if (vr == L"SQ")
        return true;
    if (length != kUndefinedLength)
        return false;
    return !explicitVR || vr == L"UN" || (obAsSequence && vr == L"OB");
}

bool CDicomHeader::MayHoldItemList(const CDicomTag* tag) const
{
    const uint32_t length = tag->GetLength();
    if (length == kUndefinedLength || length < 8 || !tag->children.empty())
        return false;
    const std::wstring& vr = tag->GetEffectiveVR();
    if (vr == L"UN")
        return true;
    // Implicit VR gives a private element no VR: other readers take such a value for a sequence when
    // its bytes are items.
    const bool privateGroup = (tag->group & 1) != 0 && tag->group > 0x0008 && tag->group != 0xFFFF;
    return !explicitVR && privateGroup && tag->element != 0x0000 && !tag->IsPrivateCreator() && vr.empty();
}

bool CDicomHeader::ReadValueAsItems(FILE* stream, CDicomTag* tag)
{
    if (!MayHoldItemList(tag) || tag->GetLength() > fileSize - std::min(readPosition, fileSize))
        return false;
    // A UN value is implicit VR little endian whatever the data set's form; a private value of an implicit
    // data set is in the data set's own form.
    const bool un = tag->GetEffectiveVR() == L"UN";
    const uint8_t* p = nullptr;
    const bool order = un ? true : littleEndian;
    if (!PeekBytes(stream, 4, p) || ReadUInt16(p, order) != kItemGroup || ReadUInt16(p + 2, order) != kItem)
        return false;
    const uint64_t start = readPosition;
    // The items end with the value: an item that claims more never reads on into the elements after it
    // (the reading of those would be wasted, and repeated for every such value).
    const uint64_t wholeFile = fileSize;
    fileSize = start + tag->GetLength();
    bool read = false;
    {
        ScopedFlag strict(strictItemLengths, true);
        read = ReadSequence(stream, tag);
    }
    if (fileSize != 0)  // 0: the window could not grow, and the read ends
        fileSize = wholeFile;
    if (read)
        return true;
    // Not a well-formed item list: the bytes are kept as they are, and the data set says that something
    // in it could not be reached.
    tag->children.clear();
    readPosition = start;
    tag->valueOffset = static_cast<int64_t>(start);
    holdsUnreadItemList = true;
    return false;
}

bool CDicomHeader::LastTagIsPixelData() const
{
    const CDicomTag* last = GetTagCount() ? GetTagAt(GetTagCount() - 1) : nullptr;
    return last && IsPixelDataTag(last->group, last->element);
}

bool CDicomHeader::ParseDataSet(FILE* stream)
{
    writeGroupLengths = false;
    parseDepth = 0;
    holdsUnreadItemList = false;
    uint16_t group = 0;
    uint16_t element = 0;
    if (!ReadTag(stream, group, element))
        return false;
    for (;;) {
        if (element == 0x0000)
            writeGroupLengths = true;
        if (headerOnly && group > 0x0040) {
            if (!FindTag(0x7FE0, 0x0010))
                numberOfFrames = 0;
            return GetTagCount() > 0;
        }
        if ((GetTagCount() > 50 && group == 0x0000) || group == 0x8000)
            return false;
        const bool pixelData = IsPixelDataTag(group, element);
        ScopedFlag bounded(insideBoundedBlock, itemBound.items != 0 && group == itemBound.block);
        if (insideBoundedBlock && itemBound.frameList != 0) {
            const CDicomTag* claimed = FindTag(0x0028, 0x0008);
            boundedFrameItems = uint32_t(std::max<int32_t>(1, claimed ? claimed->GetInt() : 1));
        }
        std::unique_ptr<CDicomTag> tag;
        if (pixelData) {
            Parse(Tags());
            tag = std::make_unique<CDicomTag7FE0>(group, element);
        } else {
            tag = std::make_unique<CDicomTag>(group, element);
        }
        if (!ReadVrAndLength(stream, tag.get()))
            return LastTagIsPixelData();
        const uint32_t length = tag->GetLength();
        if (length != kUndefinedLength && length > fileSize - std::min(readPosition, fileSize))
            return LastTagIsPixelData();

        if (pixelData && skipPixelData && length != kUndefinedLength) {
            // Kept without its value: the bytes are stepped over, never read.
            tag->SetLength(0);
            CDicomTag* stored = tag.release();
            if (!AddTag(stored, true))
                return false;
            readPosition += length;
            if (readPosition == fileSize)
                return true;
            if (!ReadTag(stream, group, element))
                return false;
            continue;
        }
        // An undefined-length OB element other than the pixel data holds raw items.
        const bool sequence = IsSequenceElement(tag.get(), length, !pixelData);
        const bool items = !sequence && !pixelData && ReadValueAsItems(stream, tag.get());
        if (sequence || items || (pixelData && (!IsNativeTransferSyntax() || length == kUndefinedLength))) {
            // Sequences and encapsulated pixel data: their items follow.
            if (items) {
                // Read already.
            } else if (sequence) {
                if (!ReadSequence(stream, tag.get()))
                    return false;
            } else {
                tag->valueOffset = static_cast<int64_t>(readPosition);
                if (!ReadOffsetTableItem(stream, tag.get()))
                    return false;
                // The fragments stay in the file, read frame by frame when decoded.
                if (leaveFramesInFile && stream != nullptr && !inflatedDataSet)
                    static_cast<CDicomTag7FE0*>(tag.get())->framesFile = OwnDescriptor(stream, openedFile);
                if (!ReadFragments(stream, tag.get()))
                    return false;
            }
            CDicomTag* stored = tag.release();
            if (!AddTag(stored, true))
                return false;
            if (readPosition == fileSize)
                return true;
        } else {
            // Native pixel data reads its frames itself, beyond the window where it can.
            if ((!pixelData && !EnsureAvailable(stream, length)) || (length != 0 && !ReadValue(stream, tag.get())))
                return LastTagIsPixelData();
            CDicomTag* stored = tag.release();
            if (!AddTag(stored, true))
                return false;
            if (!hasPart10Header && group == 0x0002 && element == 0x0010)
                ApplyTransferSyntaxFlags();
            readPosition += length;
            if (readPosition == fileSize)
                return true;
        }
        if (!ReadTag(stream, group, element))
            return false;
    }
}

bool CDicomHeader::ReadItemTag(FILE* stream)
{
    uint16_t group = 0;
    uint16_t element = 0;
    return ReadTag(stream, group, element) && group == kItemGroup && element == kItem;
}

bool CDicomHeader::ReadItemDelimiter(FILE* stream)
{
    uint16_t group = 0;
    uint16_t element = 0;
    uint32_t length = 0;
    return ReadTag(stream, group, element) && group == kItemGroup && element == kItemDelimiter &&
           ReadLength32(stream, length) && length == 0;
}

bool CDicomHeader::ReadRawItemValue(FILE* stream, CDicomTag* item)
{
    const uint32_t length = item->value.longLength;
    if (length == kUndefinedLength || length > fileSize - std::min(readPosition, fileSize))
        return false;
    if (length != 0) {
        const uint8_t* p = nullptr;
        item->valueOffset = static_cast<int64_t>(readPosition);
        if (!PeekBytes(stream, length, p))
            return false;
        if (!item->ReplaceValueBytes(p, length)) {
            readProblem = kMemoryRanOut;
            DeleteAllTags();
            return false;
        }
    }
    readPosition += length;
    return true;
}

std::unique_ptr<CDicomTag> CDicomHeader::ReadItemHeader(FILE* stream)
{
    uint32_t length = 0;
    if (!ReadItemTag(stream) || !ReadLength32(stream, length))
        return nullptr;
    auto item = std::make_unique<CDicomTag>(kItemGroup, kItem);
    item->value.shortLength = 0;
    item->value.longLength = length;
    item->valueOffset = static_cast<int64_t>(readPosition);
    return item;
}

bool CDicomHeader::ReadSequence(FILE* stream, CDicomTag* sequence)
{
    if (parseDepth >= MaxNestingDepth) {
        readProblem = "its sequences are nested more than 64 deep";
        return false;
    }
    ++parseDepth;
    const bool ok = ReadSequenceItems(stream, sequence);
    --parseDepth;
    return ok;
}

bool CDicomHeader::ReadSequenceItems(FILE* stream, CDicomTag* sequence)
{
    sequence->valueOffset = static_cast<int64_t>(readPosition);
    const uint32_t length = sequence->GetLength();
    const std::wstring vr = sequence->GetEffectiveVR();
    // The value of an undefined-length UN element (items, their elements and
    // the delimiters) is implicit VR little endian whatever the data set's form;
    // the flags are restored whether the items read or not.
    // Once read, such an element is a sequence like any other and is written
    // as one ("SQ", contents in the data set's own form), which every reader
    // takes the same way. A UN value of defined length stays UN, its items
    // written as they were read.
    const bool un = vr == L"UN";
    if (un && length == kUndefinedLength)
        sequence->SetVR(L"SQ");
    ScopedFlag contentForm(explicitVR, un ? false : explicitVR);
    ScopedFlag contentOrder(littleEndian, un ? true : littleEndian);
    // Items past the bound are read to find where the next one begins, then let go.
    const bool frameList = insideBoundedBlock && itemBound.frameList != 0 && sequence->group == itemBound.frameList;
    const bool bounded = frameList || (insideBoundedBlock && sequence->group == itemBound.list);
    const uint32_t limit = frameList ? boundedFrameItems : itemBound.items;
    auto keep = [&](std::unique_ptr<CDicomTag> item) {
        if (!bounded || sequence->children.size() < limit)
            sequence->AddChild(item.release());
        else
            itemBound.reached = true;
    };
    if (length == kUndefinedLength) {
        if (PeekDelimiter(stream, kSequenceDelimiter)) {
            readPosition += 8;
            return true;
        }
        for (;;) {
            std::unique_ptr<CDicomTag> item = ReadItemHeader(stream);
            if (!item)
                return false;
            bool ok;
            if (vr == L"OB") {
                item->SetVR(L"OB");
                ok = ReadRawItemValue(stream, item.get());
            } else {
                ok = ReadItemContents(stream, item.get());
            }
            if (!ok)
                return false;
            keep(std::move(item));
            if (PeekDelimiter(stream, kSequenceDelimiter)) {
                readPosition += 8;
                return true;
            }
        }
    }
    // Defined length: items until the bytes they took reach the length.
    if (length > fileSize - std::min(readPosition, fileSize))
        return false;
    const uint64_t end = readPosition + length;
    while (readPosition < end) {
        std::unique_ptr<CDicomTag> item = ReadItemHeader(stream);
        if (!item)
            return false;
        // Items read from a value must fit in their sequence: one that claims more is no item list.
        if (strictItemLengths && item->value.longLength != kUndefinedLength &&
            item->value.longLength > end - std::min(readPosition, end))
            return false;
        if (item->value.longLength != 0 && !ReadItemContents(stream, item.get()))
            return false;
        ItemLength(item.get());
        keep(std::move(item));
    }
    return readPosition == end;
}

bool CDicomHeader::ReadItemContents(FILE* stream, CDicomTag* item)
{
    const uint32_t length = item->GetLength();
    if (length == 0)
        return true;
    const bool undefined = length == kUndefinedLength;
    // An item whose stated length runs past the end of the file (a record
    // whose elements were removed without its length being corrected) ends
    // with the file.
    const uint64_t end = undefined ? fileSize : std::min<uint64_t>(readPosition + length, fileSize);
    if (undefined && PeekDelimiter(stream, kItemDelimiter))
        return ReadItemDelimiter(stream);
    while (readPosition < end || undefined) {
        uint16_t group = 0;
        uint16_t element = 0;
        if (!ReadTag(stream, group, element))
            return false;
        std::unique_ptr<CDicomTag> tag;
        if (IsPixelDataTag(group, element))
            tag = std::make_unique<CDicomTag7FE0>(group, element);
        else
            tag = std::make_unique<CDicomTag>(group, element);
        tag->parent = item;
        if (!ReadVrAndLength(stream, tag.get()))
            return false;
        const uint32_t valueLength = tag->GetLength();
        bool endsFile = false;
        if (IsPixelDataTag(group, element) && tag->value.longLength == kUndefinedLength) {
            tag->valueOffset = static_cast<int64_t>(readPosition);
            if (!ReadOffsetTableItem(stream, tag.get()) || !ReadFragments(stream, tag.get()))
                return false;
            endsFile = readPosition == fileSize;
        } else if (IsSequenceElement(tag.get(), valueLength, true)) {
            if (!ReadSequence(stream, tag.get()))
                return false;
            endsFile = readPosition == fileSize;
        } else if (ReadValueAsItems(stream, tag.get())) {
            endsFile = readPosition == fileSize;
        } else {
            if (valueLength == kUndefinedLength || valueLength > fileSize - std::min(readPosition, fileSize))
                return false;
            if (!EnsureAvailable(stream, valueLength) || (valueLength != 0 && !ReadValue(stream, tag.get())))
                return false;
            readPosition += valueLength;
        }
        item->AddChild(tag.release());
        if (endsFile)
            return true;
        if (undefined) {
            if (PeekDelimiter(stream, kItemDelimiter))
                return ReadItemDelimiter(stream);
        } else if (readPosition > end) {
            return false;
        }
    }
    return readPosition == end;
}

bool CDicomHeader::ReadOffsetTableItem(FILE* stream, CDicomTag* pixelData)
{
    return ReadFragmentItem(stream, pixelData, nullptr);
}

bool CDicomHeader::ReadFragmentItem(FILE* stream, CDicomTag* pixelData, uint64_t* consumed)
{
    std::unique_ptr<CDicomTag> item = ReadItemHeader(stream);
    if (!item)
        return false;
    item->SetVR(L"OB");
    if (consumed)
        *consumed += 8 + uint64_t(item->value.longLength);
    if (!ReadRawItemValue(stream, item.get()))
        return false;
    pixelData->AddChild(item.release());
    return true;
}

bool CDicomHeader::StepOverFragmentItem(FILE* stream, CDicomTag7FE0* pixelData, uint64_t* consumed)
{
    std::unique_ptr<CDicomTag> item = ReadItemHeader(stream);
    if (!item)
        return false;
    item->SetVR(L"OB");
    const uint32_t length = item->value.longLength;
    if (consumed)
        *consumed += 8 + uint64_t(length);
    if (length == kUndefinedLength || length > fileSize - std::min(readPosition, fileSize))
        return false;
    uint16_t head = 0;
    const uint8_t* p = nullptr;
    if (length >= 2) {
        if (!PeekBytes(stream, 2, p))
            return false;
        head = uint16_t(p[0] | p[1] << 8);
    }
    readPosition += length;
    pixelData->fragmentHeads.push_back(head);
    pixelData->AddChild(item.release());
    return true;
}

bool CDicomHeader::ReadFragments(FILE* stream, CDicomTag* pixelData)
{
    auto* const inFile = dynamic_cast<CDicomTag7FE0*>(pixelData);
    if (inFile && inFile->framesFile) {
        // The values are stepped over: the window never holds them.
        ScopedFlag slide(slideWindow, true);
        return ReadFragmentItems(stream, pixelData, inFile);
    }
    return ReadFragmentItems(stream, pixelData, nullptr);
}

bool CDicomHeader::ReadFragmentItems(FILE* stream, CDicomTag* pixelData, CDicomTag7FE0* inFile)
{
    const auto readItem = [&](uint64_t* consumed) {
        return inFile ? StepOverFragmentItem(stream, inFile, consumed) : ReadFragmentItem(stream, pixelData, consumed);
    };
    const uint32_t length = pixelData->GetLength();
    if (length == kUndefinedLength) {
        for (;;) {
            uint16_t group = 0;
            uint16_t element = 0;
            if (!ReadTag(stream, group, element))
                return false;
            if (group == kItemGroup && element == kSequenceDelimiter) {
                uint32_t ignored = 0;
                return ReadLength32(stream, ignored);
            }
            if (group != kItemGroup || element != kItem)
                return false;
            readPosition -= 4;
            if (!readItem(nullptr))
                return false;
            if (readPosition == fileSize)
                return true;
        }
    }
    uint64_t consumed = 0;
    for (const auto& child : pixelData->children)
        consumed += 8 + uint64_t(child->GetLength());
    while (consumed < length)
        if (!readItem(&consumed))
            return false;
    return true;
}
