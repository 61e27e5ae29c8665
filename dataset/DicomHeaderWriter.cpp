// The data set writer: preamble, "DICM", file meta group and every element in
// the data set's encoding. The layout of each element (its form, header size
// and written VR) comes from the same CTagArray rules that the size functions
// use, so every defined length the system stores equals the bytes written here.

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"
#include "dataset/ScopedFlag.h"
#include "dataset/ValueByteOrder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

bool Put(FILE* stream, const void* bytes, size_t count)
{
    // A stream is written by one thread; the writer puts a few bytes at a time, each put would lock it.
    return count == 0 || fwrite_unlocked(bytes, 1, count, stream) == count;
}

// The value bytes, or zeros for a length without bytes (a value that could
// not be stored), so that the file is as long as its headers say.
bool PutValueBytes(FILE* stream, const uint8_t* bytes, uint32_t length)
{
    if (bytes)
        return Put(stream, bytes, length);
    static const uint8_t zeros[4096] = {};
    for (uint32_t left = length; left > 0;) {
        const uint32_t n = left < sizeof zeros ? left : uint32_t(sizeof zeros);
        if (!Put(stream, zeros, n))
            return false;
        left -= n;
    }
    return true;
}

// Exactly count bytes of the file from offset; false at its end or on an error.
bool ReadAt(int descriptor, uint8_t* out, size_t count, off_t offset)
{
    while (count != 0) {
        const ssize_t got = ::pread(descriptor, out, count, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool IsGroupLength(const CDicomTag* tag)
{
    return tag->element == 0x0000;
}

}  // namespace

bool CDicomHeader::WriteFile(FILE* stream)
{
    if (!stream)
        return false;
    ApplyTransferSyntaxFlags();
    if (loadedImplicit && explicitVR)
        ConvertLengthsToExplicit(Tags());
    else if (!loadedImplicit && !explicitVR)
        ToImplicitLengths(Tags());
    MetaFollowsDataSet();
    RefreshStoredGroupLengths();

    if (!WritePreamble(stream))
        return false;
    // A Part 10 file has its meta group right after "DICM"; elements of groups
    // 0000 and 0001 follow it. Without the header they keep their place in order.
    if (hasPart10Header && !WriteMetaGroup(stream))
        return false;
    for (size_t index = 0; index < GetTagCount(); ++index) {
        CDicomTag* tag = GetTagAt(index);
        if (tag->group == 0x0002) {
            if (!hasPart10Header && (index == 0 || GetTagAt(index - 1)->group != 0x0002) && !WriteMetaGroup(stream))
                return false;
            continue;
        }
        if (IsGroupLength(tag) && !writeGroupLengths)
            continue;
        if (!WriteElement(stream, tag))
            return false;
    }
    // Buffered bytes count too: a full disk shows up when they are flushed.
    return std::fflush(stream) == 0 && !std::ferror(stream);
}

void CDicomHeader::RefreshStoredGroupLengths()
{
    // Values padded on reading or edited since can leave a stored group length
    // stale; give every group-length element that will be written its sum.
    std::set<uint16_t> groups;
    for (size_t i = 0; i < GetTagCount(); ++i) {
        const CDicomTag* tag = GetTagAt(i);
        if (IsGroupLength(tag) && (writeGroupLengths || tag->group == 0x0002))
            groups.insert(tag->group);
    }
    for (uint16_t group : groups)
        UpdateGroupLength(group);
}

bool CDicomHeader::WritePreamble(FILE* stream)
{
    if (!hasPart10Header)
        return true;
    return Put(stream, preamble, sizeof preamble) && Put(stream, "DICM", 4);
}

bool CDicomHeader::WriteMetaGroup(FILE* stream)
{
    // The file meta group is always explicit VR little endian.
    ScopedFlag explicitForm(explicitVR, true);
    ScopedFlag littleOrder(littleEndian, true);
    for (size_t i = 0; i < GetTagCount(); ++i) {
        CDicomTag* tag = GetTagAt(i);
        if (tag->group < 0x0002)
            continue;
        if (tag->group > 0x0002)
            break;
        if (!WriteElement(stream, tag))
            return false;
    }
    return true;
}

bool CDicomHeader::WriteElement(FILE* stream, CDicomTag* tag)
{
    if (!tag)
        return true;
    // Every sequence level the reader accepts, and the elements of its items.
    if (writeDepth > MaxNestingDepth)
        return false;
    ++writeDepth;
    const bool ok = WriteElementBody(stream, tag);
    --writeDepth;
    return ok;
}

bool CDicomHeader::WriteElementBody(FILE* stream, CDicomTag* tag)
{
    switch (GetElementForm(tag)) {
    case ElementForm::Encapsulated:
        return WriteEncapsulatedPixelData(stream, tag);
    case ElementForm::Sequence:
        if (tag->GetEffectiveVR().empty())
            tag->SetVR(L"SQ");
        return WriteSequence(stream, tag);
    case ElementForm::JoinedNative:
        return WriteJoinedPixelData(stream, static_cast<CDicomTag7FE0*>(tag));
    case ElementForm::Plain:
        break;
    }
    return WriteTag(stream, tag) && WriteVrAndLength(stream, tag, tag->GetLength()) && WriteValue(stream, tag);
}

bool CDicomHeader::WriteTag(FILE* stream, CDicomTag* tag)
{
    return WriteTagNumbers(stream, tag->group, tag->element);
}

bool CDicomHeader::WriteTagNumbers(FILE* stream, uint16_t group, uint16_t element)
{
    uint8_t bytes[4];
    StoreUInt16(bytes, group, littleEndian);
    StoreUInt16(bytes + 2, element, littleEndian);
    return Put(stream, bytes, sizeof bytes);
}

bool CDicomHeader::WriteUInt32(FILE* stream, uint32_t value)
{
    uint8_t bytes[4];
    StoreUInt32(bytes, value, littleEndian);
    return Put(stream, bytes, sizeof bytes);
}

bool CDicomHeader::WriteVr(FILE* stream, CDicomTag* tag)
{
    if (!UsesExplicitHeader(tag))
        return true;
    const std::wstring vr = WrittenVR(tag);
    // VR texts hold the two bytes read from a file, one character each.
    const char bytes[2] = {vr.size() > 0 ? static_cast<char>(vr[0]) : ' ',
                           vr.size() > 1 ? static_cast<char>(vr[1]) : ' '};
    return Put(stream, bytes, sizeof bytes);
}

bool CDicomHeader::WriteVrAndLength(FILE* stream, CDicomTag* tag, uint32_t length)
{
    if (!UsesExplicitHeader(tag))
        return WriteUInt32(stream, length);
    if (!WriteVr(stream, tag))
        return false;
    if (UsesLongHeader(tag)) {
        static const uint8_t reserved[2] = {0, 0};
        return Put(stream, reserved, sizeof reserved) && WriteUInt32(stream, length);
    }
    uint8_t bytes[2];
    StoreUInt16(bytes, static_cast<uint16_t>(length), littleEndian);
    return Put(stream, bytes, sizeof bytes);
}

bool CDicomHeader::WriteValue(FILE* stream, CDicomTag* tag)
{
    const uint32_t length = tag->GetLength();
    if (length == 0 || length == kUndefinedLength)
        return true;
    const bool pixelData = tag->group == 0x7FE0 && tag->element == 0x0010 && !tag->parent;
    if (pixelData && !tag->value.bytes)
        if (auto* pixel = dynamic_cast<CDicomTag7FE0*>(tag); pixel && pixel->valueFile)
            return WriteValueFromFile(stream, pixel, length);
    const int unit = littleEndian || !tag->value.bytes ? 0 : ByteSwapUnit(tag->GetVR());
    if (unit == 0)
        return PutValueBytes(stream, tag->value.bytes, length);
    // Swap a copy: the value in memory stays little endian.
    std::unique_ptr<uint8_t, decltype(&std::free)> copy(static_cast<uint8_t*>(std::malloc(length)), &std::free);
    if (!copy) {
        DeleteAllTags();
        return false;
    }
    std::memcpy(copy.get(), tag->value.bytes, length);
    SwapBytesInUnits(copy.get(), length, unit);
    return Put(stream, copy.get(), length);
}

bool CDicomHeader::WriteValueFromFile(FILE* stream, CDicomTag7FE0* pixelData, uint32_t length)
{
    const int source = pixelData->valueFile->Get();
    off_t from = static_cast<off_t>(pixelData->valueFileOffset);
    uint64_t left = length;
    // Little-endian bytes go from file to file in the kernel, never through memory here.
    const int unit = littleEndian ? 0 : ByteSwapUnit(pixelData->GetVR());
    const int target = unit == 0 ? ::fileno(stream) : -1;
    if (target >= 0) {
        if (std::fflush(stream) != 0)
            return false;
        while (left != 0) {
            const ssize_t copied = ::copy_file_range(source, &from, target, nullptr, static_cast<size_t>(left), 0);
            if (copied > 0) {
                left -= static_cast<uint64_t>(copied);
                continue;
            }
            if (copied == 0)
                return false;  // the file has become shorter than its element
            if (errno == EINTR)
                continue;
            // File systems or kernels that cannot copy between these files: the bytes go through memory.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ETXTBSY)
                return false;
            break;
        }
    }
    // A buffer of a multiple of every swap unit, so no unit is cut.
    std::vector<uint8_t> chunk;
    try {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(left, 1 << 20)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    while (left != 0) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        if (!ReadAt(source, chunk.data(), count, from))
            return false;
        if (unit != 0)
            SwapBytesInUnits(chunk.data(), count, unit);
        if (!Put(stream, chunk.data(), count))
            return false;
        from += static_cast<off_t>(count);
        left -= count;
    }
    return true;
}

bool CDicomHeader::WriteSequenceDelimiter(FILE* stream)
{
    return WriteTagNumbers(stream, 0xFFFE, 0xE0DD) && WriteUInt32(stream, 0);
}

bool CDicomHeader::WriteSequence(FILE* stream, CDicomTag* sequence)
{
    // Bring defined item and sequence lengths in line with what is written
    // (values padded on reading or edited since change them).
    EncodedSequenceSize(sequence);
    const uint32_t length = sequence->GetLength();
    if (!WriteTag(stream, sequence) || !WriteVrAndLength(stream, sequence, length))
        return false;
    // The value of an undefined-length UN element (items, their elements and
    // the delimiters) is implicit VR little endian whatever the data set's form.
    const bool un = LayoutVR(sequence) == L"UN";
    ScopedFlag contentForm(explicitVR, un ? false : explicitVR);
    ScopedFlag contentOrder(littleEndian, un ? true : littleEndian);
    for (const auto& child : sequence->children) {
        CDicomTag* c = child.get();
        if (!c)
            continue;
        const bool item = c->group == 0xFFFE && c->element == 0xE000;
        if (!item && c->value.longLength != kUndefinedLength) {
            if (!WriteElement(stream, c))
                return false;
            continue;
        }
        if (!WriteTagNumbers(stream, c->group, c->element) || !WriteUInt32(stream, c->value.longLength))
            return false;
        if (IsRawItem(c)) {
            if (!WriteValue(stream, c))
                return false;
        } else {
            for (const auto& grandChild : c->children)
                if (!WriteElement(stream, grandChild.get()))
                    return false;
        }
        if (c->value.longLength == kUndefinedLength &&
            !(WriteTagNumbers(stream, 0xFFFE, 0xE00D) && WriteUInt32(stream, 0)))
            return false;
    }
    return length != kUndefinedLength || WriteSequenceDelimiter(stream);
}

bool CDicomHeader::WriteEncapsulatedPixelData(FILE* stream, CDicomTag* pixelData)
{
    // Encapsulated pixel data always ends with a sequence delimiter, so its
    // length is written undefined whatever the element held.
    if (!WriteTag(stream, pixelData) || !WriteVrAndLength(stream, pixelData, kUndefinedLength))
        return false;
    for (const auto& child : pixelData->children) {
        CDicomTag* item = child.get();
        if (!item)
            continue;
        const uint32_t length = item->GetLength() == kUndefinedLength ? 0 : item->GetLength();
        if (!WriteTagNumbers(stream, item->group, item->element) || !WriteUInt32(stream, length))
            return false;
        if (!PutValueBytes(stream, item->value.bytes, length))
            return false;
    }
    return WriteSequenceDelimiter(stream);
}

bool CDicomHeader::WriteJoinedPixelData(FILE* stream, CDicomTag7FE0* pixelData)
{
    const uint64_t length = JoinedPixelLength(pixelData);
    if (length >= kUndefinedLength)
        return false;
    if (!WriteTag(stream, pixelData) || !WriteVrAndLength(stream, pixelData, static_cast<uint32_t>(length)))
        return false;
    if (length == 0)
        return true;
    // The frames go out one after the other, never joined into one copy of the whole value. Big-endian
    // samples are swapped in a small buffer whose size is a multiple of every swap unit, so a unit that
    // a frame boundary cuts is swapped whole, as in the joined value.
    const int unit = littleEndian ? 0 : ByteSwapUnit(LayoutVR(pixelData));
    std::vector<uint8_t> chunk;
    size_t filled = 0;
    if (unit != 0) {
        try {
            chunk.resize(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    auto emit = [&](const uint8_t* bytes, size_t count) {
        if (unit == 0)
            return Put(stream, bytes, count);
        while (count != 0) {
            const size_t take = std::min(count, chunk.size() - filled);
            if (bytes)
                std::memcpy(chunk.data() + filled, bytes, take);
            else
                std::memset(chunk.data() + filled, 0, take);
            filled += take;
            count -= take;
            bytes = bytes ? bytes + take : nullptr;
            if (filled == chunk.size()) {
                SwapBytesInUnits(chunk.data(), filled, unit);
                if (!Put(stream, chunk.data(), filled))
                    return false;
                filled = 0;
            }
        }
        return true;
    };
    uint64_t at = 0;
    for (size_t i = 0; i < pixelData->buffers.size(); ++i) {
        const int32_t size = i < pixelData->sizes.size() ? pixelData->sizes[i] : 0;
        if (size <= 0 || !pixelData->buffers[i])
            continue;
        if (!emit(pixelData->buffers[i], static_cast<size_t>(size)))
            return false;
        at += static_cast<uint64_t>(size);
    }
    if (at < length) {
        static const uint8_t zeros[4096] = {};
        for (uint64_t left = length - at; left != 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof zeros));
            if (!emit(unit == 0 ? zeros : nullptr, n))
                return false;
            left -= n;
        }
    }
    if (filled != 0) {
        SwapBytesInUnits(chunk.data(), filled, unit);
        return Put(stream, chunk.data(), filled);
    }
    return true;
}
