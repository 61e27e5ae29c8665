#include "pixeldata/NestedPixelData.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "pixeldata/CodecGlue.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/JpegCodec.h"
#include "pixeldata/JpegLsCodec.h"
#include "pixeldata/RleFragment.h"

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
using Bytes = std::vector<uint8_t>;

bool IsPixelData(const CDicomTag* tag)
{
    return tag->group == 0x7FE0 && tag->element == 0x0010;
}

CDicomTag* Child(const CDicomTag& item, uint16_t group, uint16_t element)
{
    for (const auto& child : item.children)
        if (child->group == group && child->element == element)
            return child.get();
    return nullptr;
}

uint32_t ChildNumber(const CDicomTag& item, uint16_t element, uint32_t fallback)
{
    const CDicomTag* tag = Child(item, 0x0028, element);
    return tag && tag->GetLength() != 0 ? uint32_t(tag->GetUInt()) : fallback;
}

// A text value without its padding; empty for none.
std::string TrimmedText(const CDicomTag* tag)
{
    return tag != nullptr ? tag->GetUnpaddedBytes() : std::string();
}

std::string ChildText(const CDicomTag& item, uint16_t element)
{
    return TrimmedText(Child(item, 0x0028, element));
}

// What the item says its pixel data holds.
struct Geometry {
    uint32_t rows, columns, samples, bitsAllocated;
    bool planar, isSigned;
    std::string photometric;

    uint64_t SampleBytes() const { return bitsAllocated > 8 ? 2 : 1; }
    uint64_t FrameSize() const { return uint64_t(rows) * columns * samples * SampleBytes(); }
    bool Codable() const
    {
        return rows > 0 && rows <= 0xFFFF && columns > 0 && columns <= 0xFFFF && (samples == 1 || samples == 3) &&
               (bitsAllocated == 8 || bitsAllocated == 16);
    }
};

Geometry GeometryOf(const CDicomTag& item)
{
    Geometry g{};
    g.rows = ChildNumber(item, 0x0010, 0);
    g.columns = ChildNumber(item, 0x0011, 0);
    g.samples = ChildNumber(item, 0x0002, 1);
    g.bitsAllocated = ChildNumber(item, 0x0100, 0);
    g.planar = ChildNumber(item, 0x0006, 0) == 1;
    g.isSigned = ChildNumber(item, 0x0103, 0) == 1;
    g.photometric = ChildText(item, 0x0004);
    return g;
}

void PutChild(CDicomTag& item, CDicomTag* element)
{
    const std::unique_ptr<CDicomTag> owned(element);
    item.InsertChildSorted(owned.get());
}

// The item now holds colour samples interleaved by pixel, labelled `photometric`.
void RelabelColour(CDicomTag& item, Geometry& g, const char* photometric)
{
    g.photometric = photometric;
    std::string text = photometric;
    if (text.size() % 2)
        text.push_back(' ');
    PutChild(item, new CDicomTag(0x0028, 0x0004, uint32_t(text.size()), text.data()));
    if (g.planar) {
        const uint8_t zero[2] = {0, 0};
        PutChild(item, new CDicomTag(0x0028, 0x0006, 2, zero));
        g.planar = false;
    }
}

// The fragments after the offset table, joined: an item holds one frame.
Bytes JoinedFragments(const CDicomTag& element)
{
    Bytes stream;
    for (std::size_t k = 1; k < element.children.size(); ++k) {
        const CDicomTag* fragment = element.children[k].get();
        if (fragment->value.bytes && !fragment->value.IsUndefinedLength())
            stream.insert(stream.end(), fragment->value.bytes, fragment->value.bytes + fragment->GetLength());
    }
    return stream;
}

bool SyntaxIn(const std::string& syntax, std::initializer_list<const char*> uids)
{
    return std::any_of(uids.begin(), uids.end(), [&](const char* uid) { return syntax == uid; });
}

bool IsJpegSyntax(const std::string& syntax)
{
    const std::string family = "1.2.840.10008.1.2.4.";
    if (syntax.compare(0, family.size(), family) != 0)
        return false;
    const int process = std::atoi(syntax.c_str() + family.size());
    return process >= 50 && process <= 70;
}

int JpegDepth(const Geometry& g)
{
    if (g.samples == 3)
        return g.bitsAllocated > 8 ? 48 : 24;
    return g.bitsAllocated > 8 ? 16 : 8;
}

// Decodes the item's stream into native samples in the item's layout (colour JPEG and JPEG 2000
// streams come out as the decoder gives them, and the item is relabelled). False when the syntax is
// not one this program decodes or the stream does not decode.
bool Decode(CDicomTag& item, Geometry& g, const std::string& syntax, const Bytes& stream, Bytes& out)
{
    // The buffer follows the data present: a header claiming a frame far larger than its stream could
    // code is refused before anything is allocated for it.
    constexpr uint64_t kAlwaysAllowed = 16u << 20, kMostPerStreamByte = 1024;
    if (!g.Codable() || stream.empty() ||
        g.FrameSize() > std::max<uint64_t>(kAlwaysAllowed, kMostPerStreamByte * stream.size()))
        return false;
    if (SyntaxIn(syntax, {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91", "1.2.840.10008.1.2.4.201",
                          "1.2.840.10008.1.2.4.202", "1.2.840.10008.1.2.4.203"})) {
        // A JPEG 2000 size marker gives no floor on its stream's length: the buffer waits for the decode.
        Jpeg2000Image image;
        if (!image.Decode(stream.data(), stream.size(), g.rows, g.columns))
            return false;
        out.assign(g.FrameSize(), 0);
        Jpeg2000FrameTarget target;
        target.rows = g.rows;
        target.columns = g.columns;
        target.samplesPerPixel = uint16_t(g.samples);
        target.bitsAllocated = uint16_t(g.bitsAllocated);
        target.isSigned = g.isSigned;
        target.planar = g.planar;
        target.buffer = out.data();
        target.capacity = out.size();
        image.CopyInto(target);
        if (g.samples == 3 && image.ComponentTransform())
            RelabelColour(item, g, "RGB");
        return true;
    }
    out.assign(g.FrameSize(), 0);
    if (IsJpegSyntax(syntax)) {
        JpegFrameHeader header;
        if (!JpegReadFrameHeader(stream.data(), stream.size(), header) ||
            !JpegDecodeByDepth(stream.data(), stream.size(), JpegDepth(g), out.data(), out.size(),
                               g.photometric == "RGB"))
            return false;
        // Lossy colour comes out as RGB, and always interleaved.
        if (g.samples == 3)
            RelabelColour(item, g, header.lossless ? g.photometric.c_str() : "RGB");
        return true;
    }
    if (SyntaxIn(syntax, {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"})) {
        // The codec decodes the whole image its frame header claims before the item's part is taken.
        JpegFrameHeader header;
        return JpegLsReadFrameHeader(stream.data(), stream.size(), header) &&
               CodedImageWithinReach(header.width, header.height, g.rows, g.columns) &&
               JpegLsDecodeStream(stream.data(), stream.size(), out.data(), out.size(), g.planar);
    }
    if (syntax == "1.2.840.10008.1.2.5") {
        const RleFrameLayout layout{g.rows, g.columns, uint16_t(g.samples), uint16_t(g.bitsAllocated), g.planar};
        return RleDecodeFragment(stream.data(), stream.size(), layout, out.data(), out.size());
    }
    return false;
}

// Colour samples stored plane by plane are interleaved by pixel, as the coders take them and their
// decoders give them back.
void InterleaveColour(CDicomTag& item, Geometry& g, Bytes& samples)
{
    if (g.samples != 3 || !g.planar)
        return;
    const uint64_t pixels = uint64_t(g.rows) * g.columns, unit = g.SampleBytes();
    Bytes interleaved(samples.size());
    for (uint64_t p = 0; p < pixels; ++p)
        for (uint64_t c = 0; c < 3; ++c)
            std::memcpy(&interleaved[(p * 3 + c) * unit], &samples[(c * pixels + p) * unit], unit);
    samples.swap(interleaved);
    RelabelColour(item, g, g.photometric.c_str());
}

// A coder's malloc'd stream as the item's bytes, padded to even length.
void TakeStream(uint8_t* coded, uint64_t length, Bytes& stream)
{
    stream.assign(coded, coded + length);
    std::free(coded);
    if (stream.size() % 2)
        stream.push_back(0);
}

// Codes native samples as one JPEG stream (quality 0: lossless). Colour is interleaved first.
bool EncodeJpeg(CDicomTag& item, Geometry& g, Bytes samples, int quality, Bytes& stream)
{
    if (!g.Codable() || samples.size() < g.FrameSize())
        return false;
    // Baseline codes 8-bit grey and colour; palette indices would not survive it.
    if (quality != 0 && (g.bitsAllocated != 8 || g.photometric == "PALETTE COLOR"))
        return false;
    InterleaveColour(item, g, samples);
    uint8_t* coded = nullptr;
    uint64_t length = 0;
    if (!JpegEncodeByDepth(samples.data(), g.columns, g.rows, JpegDepth(g), uint8_t(quality), &coded, &length))
        return false;
    // Signed samples that would come back at the other end of their range cannot be coded under the
    // file's lossy label, and no other coding fits it.
    if (quality != 0 && g.isSigned) {
        const uint32_t stored = ChildNumber(item, 0x0101, g.bitsAllocated);
        const uint32_t lowBit = ChildNumber(item, 0x0102, stored - 1) + 1 - stored;
        if (JpegStreamWrapsValues(coded, length, samples.data(), g.columns, g.rows, JpegDepth(g),
                                  GreyValueReaderFor(8, stored, lowBit, true))) {
            std::free(coded);
            return false;
        }
    }
    TakeStream(coded, length, stream);
    if (quality != 0 && g.samples == 3)
        RelabelColour(item, g, "YBR_FULL_422");
    return true;
}

enum class NestedCoding { Native, JpegLossless, JpegLossy, Rle, JpegLs, Jpeg2000, Kept };

// Codes native samples as one stream of RLE, JPEG-LS or JPEG 2000, always without loss (a lossless
// stream is one the lossy syntaxes of JPEG-LS and JPEG 2000 hold too). Colour is interleaved first.
bool EncodeLossless(CDicomTag& item, Geometry& g, Bytes samples, NestedCoding coding, Bytes& stream)
{
    if (!g.Codable() || samples.size() < g.FrameSize())
        return false;
    samples.resize(g.FrameSize());
    InterleaveColour(item, g, samples);
    const int components = int(g.samples);
    if (coding == NestedCoding::Rle) {
        const RleFrameLayout layout{g.rows, g.columns, uint16_t(g.samples), uint16_t(g.bitsAllocated), false};
        if (!RleEncodeFragment(samples.data(), samples.size(), layout, stream))
            return false;
        if (stream.size() % 2)
            stream.push_back(0);
        return true;
    }
    bool coded = false;
    uint8_t* bytes = nullptr;
    uint64_t length = 0;
    if (coding == NestedCoding::JpegLs) {
        coded = JpegLsEncodeFrame(samples.data(), g.columns, g.rows, int(g.bitsAllocated), components, &bytes, &length);
    } else {
        Jpeg2000Samples form;
        form.width = g.columns;
        form.height = g.rows;
        form.components = components;
        form.sampleBytes = int(g.SampleBytes());
        form.precision = int(g.bitsAllocated);
        form.isSigned = g.isSigned;
        coded = Jpeg2000EncodeSamples(samples.data(), form, 100, &bytes, &length);
    }
    if (coded)
        TakeStream(bytes, length, stream);
    return coded;
}

std::unique_ptr<CDicomTag> NewItem(CDicomTag* parent, const Bytes& bytes)
{
    auto item = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
    item->SetVR(L"OB");
    if (!bytes.empty())
        item->ReplaceValueBytes(bytes.data(), uint32_t(bytes.size()));
    item->parent = parent;
    return item;
}

void StoreNative(CDicomTag& element, const Geometry& g, Bytes samples)
{
    if (samples.size() % 2)
        samples.push_back(0);
    element.children.clear();
    element.value.Release();
    element.SetVR(g.bitsAllocated > 8 ? L"OW" : L"OB");
    element.ReplaceValueBytes(samples.data(), uint32_t(samples.size()));
}

void StoreEncapsulated(CDicomTag& element, const Bytes& stream)
{
    element.children.clear();
    element.value.Release();
    element.SetVR(L"OB");
    element.AddChild(NewItem(&element, {}).release());
    element.AddChild(NewItem(&element, stream).release());
    element.SetLength(kUndefinedLength);
}

NestedCoding CodingOf(const std::string& syntax)
{
    if (syntax.empty() || SyntaxIn(syntax, {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                                            "1.2.840.10008.1.2.1.99"}))
        return NestedCoding::Native;
    if (SyntaxIn(syntax, {"1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70"}))
        return NestedCoding::JpegLossless;
    if (SyntaxIn(syntax, {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51"}))
        return NestedCoding::JpegLossy;
    if (syntax == "1.2.840.10008.1.2.5")
        return NestedCoding::Rle;
    if (SyntaxIn(syntax, {"1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81"}))
        return NestedCoding::JpegLs;
    if (SyntaxIn(syntax, {"1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"}))
        return NestedCoding::Jpeg2000;
    return NestedCoding::Kept;
}

// Brings one element to the target; false when it can be neither decoded nor coded.
bool Recode(CDicomTag& element, const std::string& sourceSyntax, const std::string& targetSyntax, int quality)
{
    CDicomTag& item = *element.parent;
    Geometry g = GeometryOf(item);
    const bool encapsulated = !element.children.empty();
    const NestedCoding target = CodingOf(targetSyntax);
    // RLE, JPEG-LS and JPEG 2000 code the icons of a file that changes into them; a file that stays in
    // one of them keeps its icons as they are.
    const bool codedOnChange =
        target == NestedCoding::Rle || target == NestedCoding::JpegLs || target == NestedCoding::Jpeg2000;
    if (target == NestedCoding::Kept || (encapsulated && sourceSyntax == targetSyntax) ||
        (!encapsulated && target == NestedCoding::Native) || (codedOnChange && sourceSyntax == targetSyntax))
        return true;
    Bytes samples;
    if (encapsulated) {
        if (!Decode(item, g, sourceSyntax, JoinedFragments(element), samples))
            return false;
    } else {
        if (!element.value.bytes || element.value.IsUndefinedLength() || element.GetLength() < g.FrameSize())
            return false;
        samples.assign(element.value.bytes, element.value.bytes + g.FrameSize());
    }
    if (target == NestedCoding::Native) {
        StoreNative(element, g, std::move(samples));
        return true;
    }
    Bytes stream;
    if (codedOnChange) {
        if (!EncodeLossless(item, g, std::move(samples), target, stream))
            return false;
    } else if (!EncodeJpeg(item, g, std::move(samples),
                           target == NestedCoding::JpegLossless ? 0 : std::clamp(quality, 1, 100), stream)) {
        return false;
    }
    StoreEncapsulated(element, stream);
    return true;
}

}  // namespace

std::size_t RecodeNestedPixelData(CDicomHeader& dataSet, const std::string& sourceSyntax,
                                  const std::string& targetSyntax, int quality)
{
    // Every pixel data element below the top level, outer ones before the ones they hold.
    std::vector<CDicomTag*> nested;
    std::vector<CDicomTag*> pending;
    for (auto it = dataSet.Tags().rbegin(); it != dataSet.Tags().rend(); ++it)
        pending.push_back(it->get());
    while (!pending.empty()) {
        CDicomTag* tag = pending.back();
        pending.pop_back();
        if (IsPixelData(tag)) {
            if (tag->parent && tag->parent->parent)
                nested.push_back(tag);
            continue;  // its children are fragments
        }
        for (auto it = tag->children.rbegin(); it != tag->children.rend(); ++it)
            pending.push_back(it->get());
    }
    std::vector<CDicomTag*> failed;
    for (CDicomTag* element : nested)
        if (!Recode(*element, sourceSyntax, targetSyntax, quality))
            failed.push_back(element);
    // Inner items go before the ones that hold them, so no item is used after its sequence lost it.
    for (auto it = failed.rbegin(); it != failed.rend(); ++it) {
        CDicomTag* item = (*it)->parent;
        CDicomTag* sequence = item->parent;
        auto& items = sequence->children;
        items.erase(std::remove_if(items.begin(), items.end(), [&](const auto& p) { return p.get() == item; }),
                    items.end());
    }
    return failed.size();
}

std::string TransferSyntaxUid(const CDicomHeader& dataSet)
{
    return TrimmedText(dataSet.FindTag(0x0002, 0x0010));
}
