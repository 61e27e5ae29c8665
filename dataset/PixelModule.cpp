/*
 * Reads the image pixel attributes of a tag list into CPixelModule's fields and builds its palette
 * colour tables. Parse walks the tags in order and hands each one up to group 0028 to ParseTag,
 * then settles the frame count. ParsePalette is a separate pass that reads the three colour
 * descriptors and loads plain or segmented tables into malloc'd buffers, one per colour.
 * GetRedLut8 and its two siblings build new 8-bit tables from those buffers. Reset frees the
 * buffers and zeroes the parsed values, and both Reset and ParsePalette advance paletteGeneration.
 */
#include "dataset/PixelModule.h"

#include "dataset/DicomTag.h"
#include "dataset/SegmentedPalette.h"
#include "dataset/TextTrim.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Pairs a transfer syntax UID with the label that is copied into compressionLabel.
struct LabelRow {
    const wchar_t* uid;
    const char* label;
};

// UIDs are matched as exact strings after trimming; a UID that is not listed leaves the label
// "UNKNOWN".
const LabelRow kLabels[] = {
    {L"1.2.840.10008.1.2", "NONE"},
    {L"1.2.840.10008.1.2.1", "NONE"},
    {L"1.2.840.10008.1.2.1.99", "NONE"},
    {L"1.2.840.10008.1.2.2", "NONE"},
    {L"1.2.840.10008.1.20", "NONE"},
    {L"1.2.840.10008.1.2.4.50", "JPEG"},
    {L"1.2.840.10008.1.2.4.51", "JPEG"},
    {L"1.2.840.10008.1.2.4.52", "JPEG"},
    {L"1.2.840.10008.1.2.4.53", "JPEG"},
    {L"1.2.840.10008.1.2.4.54", "JPEG"},
    {L"1.2.840.10008.1.2.4.55", "JPEG"},
    {L"1.2.840.10008.1.2.4.56", "JPEG"},
    {L"1.2.840.10008.1.2.4.60", "JPEG"},
    {L"1.2.840.10008.1.2.4.61", "JPEG"},
    {L"1.2.840.10008.1.2.4.62", "JPEG"},
    {L"1.2.840.10008.1.2.4.63", "JPEG"},
    {L"1.2.840.10008.1.2.4.64", "JPEG"},
    {L"1.2.840.10008.1.2.4.57", "JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.58", "JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.59", "JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.65", "JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.66", "JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.70", "JPEG Lossless"},
    {L"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless"},
    {L"1.2.840.10008.1.2.4.81", "JPEG-LS Lossy"},
    {L"1.2.840.10008.1.2.4.90", "JPEG2000 Lossless"},
    {L"1.2.840.10008.1.2.4.91", "JPEG2000 Lossy"},
    // High-throughput JPEG 2000 decodes through the same codec.
    {L"1.2.840.10008.1.2.4.201", "JPEG2000 Lossless"},
    {L"1.2.840.10008.1.2.4.202", "JPEG2000 Lossless"},
    {L"1.2.840.10008.1.2.4.203", "JPEG2000 Lossy"},
    {L"1.2.840.10008.1.2.5", "RLE"},
};

uint16_t ReadU16(const unsigned char* p)
{
    // Reads two bytes as a little-endian 16-bit value, whatever the data set's byte order.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Loads one palette table element into the colour's buffer and fixes its
// entry count and bits per entry.
bool TakeTable(const CDicomTag* tag, int32_t& entries, int16_t& bits, uint8_t*& lut, int32_t& lutSize)
{
    // f is the table's byte length. An empty, undefined or over-INT32_MAX length is refused, and
    // so is a missing value.
    const uint64_t f = tag->GetLength();
    if (f == 0 || f == 0xFFFFFFFFu || tag->value.bytes == nullptr || f > INT32_MAX)
        return false;
    // With no entry count from the descriptor, the count comes from the length. Example: 512 bytes
    // at 16 bits give 256 entries.
    if (entries == 0 && bits != 0) {
        if (bits < 0)
            return false;
        const uint64_t count = f * 8 / static_cast<uint64_t>(bits);
        if (count > INT32_MAX)
            return false;
        entries = static_cast<int32_t>(count);
    }
    // When the length does not equal entries times bits, the bits are taken from the length
    // instead, and only 8 or 16 is accepted. Example: 256 entries declared as 16-bit but held in
    // 256 bytes become 8-bit.
    if (entries > 0 && f != static_cast<uint64_t>(entries) * static_cast<uint64_t>(bits < 0 ? 0 : bits) / 8) {
        const uint64_t newBits = (f / static_cast<uint64_t>(entries)) * 8;
        if (newBits != 8 && newBits != 16)
            return false;
        bits = static_cast<int16_t>(newBits);
    }
    auto* copy = static_cast<uint8_t*>(std::malloc(f));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, tag->value.bytes, f);
    // A second table for the same colour replaces the first, and the first one's buffer is freed.
    std::free(lut);
    lut = copy;
    lutSize = static_cast<int32_t>(f);
    return true;
}

// Expands one segmented table element into a plain 16-bit table of the
// descriptor's entry count (0 counting as 65536): the length of segmented
// data says nothing about the entries it describes. A colour that already
// holds a plain table keeps it.
bool TakeSegmentedTable(const CDicomTag* tag, int32_t& entries, int16_t& bits, uint8_t*& lut, int32_t& lutSize)
{
    if (lut != nullptr)
        return true;
    const uint64_t f = tag->GetLength();
    // Only descriptors of 8 or 16 bits are accepted, and that width is passed on to the expansion.
    if (f == 0 || f == 0xFFFFFFFFu || tag->value.bytes == nullptr || (bits != 8 && bits != 16))
        return false;
    const uint32_t count = entries > 0 ? uint32_t(entries) : 65536u;
    const std::vector<uint16_t> table = ExpandSegmentedTable(tag->value.bytes, f, bits, count);
    // An expansion that does not yield exactly count entries fails the whole palette.
    if (table.size() != count)
        return false;
    auto* copy = static_cast<uint8_t*>(std::malloc(2 * size_t(count)));
    if (copy == nullptr)
        return false;
    // Entries are stored as little-endian 16-bit words, the same layout that Lut8 reads from a
    // plain 16-bit table.
    for (uint32_t i = 0; i < count; ++i) {
        copy[2 * i] = static_cast<uint8_t>(table[i]);
        copy[2 * i + 1] = static_cast<uint8_t>(table[i] >> 8);
    }
    lut = copy;
    lutSize = static_cast<int32_t>(2 * count);
    entries = static_cast<int32_t>(count);
    bits = 16;
    return true;
}

uint8_t* Lut8(int32_t entries, int16_t bits, const uint8_t* lut, int32_t lutSize)
{
    if (lut == nullptr || entries <= 0)
        return nullptr;
    // calloc zeroes the table, so entries past the end of short data read as 0. The caller owns
    // the buffer and frees it with free.
    auto* out = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(entries), 1));
    if (out == nullptr)
        return nullptr;
    const size_t size = lutSize > 0 ? static_cast<size_t>(lutSize) : 0;
    const size_t n = static_cast<size_t>(entries);
    if (bits == 8) {
        std::memcpy(out, lut, n < size ? n : size);
    } else if (bits == 16) {
        // Only whole entries inside the table are read; the rest stays 0.
        const size_t available = size / 2 < n ? size / 2 : n;
        bool allHighZero = true;
        for (size_t i = 0; i < available; ++i) {
            // The high byte of each little-endian entry scales the 16-bit value down to 8 bits.
            out[i] = lut[2 * i + 1];
            if (out[i] != 0)
                allHighZero = false;
        }
        // If every high byte is 0, the values already fit in 8 bits, so the low bytes are used
        // instead. Example: entries 0 to 255 stored as 16-bit would otherwise all map to 0.
        if (allHighZero) {
            for (size_t i = 0; i < available; ++i)
                out[i] = lut[2 * i];
        }
    } else {
        // Any other width gives a grey ramp of 0 to 255 that repeats.
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(i % 256);
    }
    return out;
}

} // namespace

CPixelModule::CPixelModule() = default;

CPixelModule::~CPixelModule()
{
    // Reset frees the three tables, so the destructor needs nothing more.
    Reset();
}

void CPixelModule::Reset()
{
    // These buffers come from TakeTable or TakeSegmentedTable; their pointers are set to null
    // further down.
    std::free(redLut);
    std::free(greenLut);
    std::free(blueLut);
    numberOfFrames = 0;
    instanceNumber = 0;
    rows = 0;
    columns = 0;
    frameTime = 0.0;
    bitsAllocated = 0;
    bitsStored = 0;
    highBit = 0;
    samplesPerPixel = 0;
    pixelAspectRatio = 0.0;
    std::memset(compressionLabel, 0, sizeof compressionLabel);
    planarConfiguration = 0;
    pixelRepresentation = 0;
    redEntries = greenEntries = blueEntries = 0;
    redBits = greenBits = blueBits = 0;
    redFirstMapped = greenFirstMapped = blueFirstMapped = 0;
    redLut = greenLut = blueLut = nullptr;
    redLutSize = greenLutSize = blueLutSize = 0;
    // Advanced here, as in ParsePalette, whenever the tables may have changed.
    ++paletteGeneration;
    windowFromAttributes = 0;
    windowCentre = defaultWindowCentre = centreLow = centreHigh = 0;
    windowWidth = defaultWindowWidth = widthLow = widthHigh = 0;
    rescaleInUse = 0;
    rescaleIntercept = 0.0;
    rescaleSlope = 0.0;
}

void CPixelModule::SetLabel(const char* label)
{
    std::memset(compressionLabel, 0, sizeof compressionLabel);
    // strncpy copies at most one byte less than the buffer, and the memset has zeroed the last
    // byte, so the label is always terminated.
    std::strncpy(compressionLabel, label, sizeof compressionLabel - 1);
}

void CPixelModule::Parse(const TagList& tags)
{
    // A tag list with no transfer syntax element keeps "NONE".
    SetLabel("NONE");
    for (const auto& tag : tags) {
        if (!tag)
            continue;
        // The walk stops at the first tag past group 0028, so no later tag is read.
        if (tag->group > 0x0028)
            break;
        ParseTag(tag.get());
    }
    // A Number of Frames that counts no frames (0, negative, empty, not a number) stands for one.
    if (numberOfFrames <= 0 && rows != 0)
        numberOfFrames = 1;
}

void CPixelModule::ParseTransferSyntax(const CDicomTag* tag)
{
    // "UNKNOWN" stays for an empty UID or one missing from kLabels; the UID is read as ISO_IR 100
    // text.
    SetLabel("UNKNOWN");
    const std::wstring uid = TrimWhite(tag->GetValueString(L"ISO_IR 100"));
    if (uid.empty())
        return;
    for (const LabelRow& row : kLabels) {
        if (uid == row.uid) {
            SetLabel(row.label);
            return;
        }
    }
}

void CPixelModule::ParseAspectRatio(const CDicomTag* tag)
{
    if (tag->GetLength() == 0)
        return;
    char* copy = tag->GetValueCopy();
    if (copy == nullptr)
        return;
    const std::string text(copy);
    std::free(copy);
    // Text over 128 characters, or text containing '/', is ignored. The two numbers must be split
    // by a backslash with something before it.
    if (text.size() > 128 || text.find('/') != std::string::npos)
        return;
    const size_t slash = text.find('\\');
    if (slash == std::string::npos || slash == 0)
        return;
    const double a = std::strtod(text.substr(0, slash).c_str(), nullptr);
    const double b = std::strtod(text.c_str() + slash + 1, nullptr);
    // A zero, including text that strtod cannot read, leaves the ratio as it was.
    if (a == 0.0 || b == 0.0)
        return;
    // Example: "4\3" gives 1.333 and is kept; "1\20" gives 0.05, which lies outside 0.1 to 10, and
    // is dropped.
    const double ratio = a / b;
    if (ratio > 0.1 && ratio < 10.0)
        pixelAspectRatio = ratio;
}

void CPixelModule::ParseTag(CDicomTag* tag)
{
    if (tag == nullptr)
        return;
    const uint16_t g = tag->group;
    const uint16_t e = tag->element;
    if (g == 0x0002 && e == 0x0010) {
        ParseTransferSyntax(tag);
    } else if (g == 0x0018 && e == 0x1063) {
        // Frame time may be binary (a float VR) or decimal text (DS); any other VR leaves it
        // unchanged.
        if (CDicomVR::IsFloat(tag->vr.vr)) {
            frameTime = tag->GetDouble();
        } else if (CDicomVR::IsDS(tag->vr.vr)) {
            char* copy = tag->GetValueCopy();
            if (copy != nullptr) {
                frameTime = ParseDecimalText(copy);
                std::free(copy);
            }
        }
    } else if (g == 0x0020 && e == 0x0013) {
        instanceNumber = tag->GetInt();
    } else if (g == 0x0028) {
        switch (e) {
        case 0x0002: samplesPerPixel = static_cast<uint16_t>(tag->GetUInt()); break;
        case 0x0006: planarConfiguration = static_cast<uint8_t>(tag->GetInt()); break;
        case 0x0008: numberOfFrames = tag->GetInt(); break;
        case 0x0010: rows = tag->GetUInt(); break;
        case 0x0011: columns = tag->GetUInt(); break;
        case 0x0034: ParseAspectRatio(tag); break;
        case 0x0100: bitsAllocated = static_cast<uint16_t>(tag->GetUInt()); break;
        case 0x0101: bitsStored = static_cast<uint16_t>(tag->GetUInt()); break;
        case 0x0102: highBit = static_cast<uint16_t>(tag->GetUInt()); break;
        case 0x0103: pixelRepresentation = static_cast<uint8_t>(tag->GetInt()); break;
        case 0x1050:
            // Either window element marks the window as taken from the attributes.
            windowCentre = tag->GetIntFromText();
            windowFromAttributes = 1;
            break;
        case 0x1051:
            windowWidth = tag->GetIntFromText();
            windowFromAttributes = 1;
            break;
        case 0x1052:
            rescaleIntercept = tag->GetDoubleFromText();
            // Rescale counts as in use for any nonzero intercept or any slope other than 1; only
            // Reset turns it off again.
            if (rescaleIntercept != 0.0)
                rescaleInUse = 1;
            break;
        case 0x1053:
            rescaleSlope = tag->GetDoubleFromText();
            // A slope of 0 would map every pixel to the intercept, so it is taken as 1.
            if (rescaleSlope == 0.0)
                rescaleSlope = 1.0;
            if (rescaleSlope != 1.0)
                rescaleInUse = 1;
            break;
        default:
            // The US-or-SS elements keep the VR they were stored with: an implicit
            // file's are resolved once by the reader, an explicit file's are as read.
            break;
        }
    }
}

bool CPixelModule::ParsePalette(const TagList& tags)
{
    // Advanced before any table is read, so a call that fails part way still counts as a change.
    ++paletteGeneration;
    for (const auto& ptr : tags) {
        const CDicomTag* tag = ptr.get();
        if (tag == nullptr || tag->group != 0x0028)
            continue;
        const uint16_t e = tag->element;
        if (e >= 0x1101 && e <= 0x1103) {
            // A descriptor holds three 16-bit values in 6 bytes: the entry count, the first mapped
            // value and the bits per entry. Any other length fails the whole palette.
            if (tag->GetLength() != 6 || tag->value.bytes == nullptr)
                return false;
            const int32_t count = ReadU16(tag->value.bytes);
            const int16_t bits = static_cast<int16_t>(ReadU16(tag->value.bytes + 4));
            // The first mapped value follows the pixels' sign: SS descriptors of signed data.
            const uint16_t first = ReadU16(tag->value.bytes + 2);
            // Example: a first value stored as FC00 reads as -1024 under SS and as 64512 under US.
            const int32_t firstMapped = tag->GetEffectiveVR() == L"SS" ? int32_t(int16_t(first)) : int32_t(first);
            if (e == 0x1101) {
                redEntries = count;
                redBits = bits;
                redFirstMapped = firstMapped;
            } else if (e == 0x1102) {
                greenEntries = count;
                greenBits = bits;
                greenFirstMapped = firstMapped;
            } else {
                blueEntries = count;
                blueBits = bits;
                blueFirstMapped = firstMapped;
            }
            continue;
        }
        // Plain tables are elements 1201 to 1203 and 1211 to 1213, and segmented ones are 1221 to
        // 1223. Each table uses the entry count and bits from descriptors met earlier in the list.
        const bool red = e == 0x1201 || e == 0x1211 || e == 0x1221;
        const bool green = e == 0x1202 || e == 0x1212 || e == 0x1222;
        const bool blue = e == 0x1203 || e == 0x1213 || e == 0x1223;
        // The loader is chosen by element number alone; an element that is none of the nine colour
        // tables leaves ok true and is passed over.
        const auto take = e >= 0x1221 ? TakeSegmentedTable : TakeTable;
        bool ok = true;
        if (red)
            ok = take(tag, redEntries, redBits, redLut, redLutSize);
        else if (green)
            ok = take(tag, greenEntries, greenBits, greenLut, greenLutSize);
        else if (blue)
            ok = take(tag, blueEntries, blueBits, blueLut, blueLutSize);
        // The first failure ends the pass, and tables already loaded stay in place.
        if (!ok)
            return false;
    }
    // The three tables may hold different numbers of entries: each colour maps
    // indices past its own end to its last entry.
    return true;
}

uint8_t* CPixelModule::GetRedLut8() const
{
    // Each call builds a new buffer that the caller frees; it is null when the colour has no table
    // or no entries.
    return Lut8(redEntries, redBits, redLut, redLutSize);
}

uint8_t* CPixelModule::GetGreenLut8() const
{
    return Lut8(greenEntries, greenBits, greenLut, greenLutSize);
}

uint8_t* CPixelModule::GetBlueLut8() const
{
    return Lut8(blueEntries, blueBits, blueLut, blueLutSize);
}
