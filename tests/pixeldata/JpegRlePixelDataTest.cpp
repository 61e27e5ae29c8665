// The JPEG and RLE glue on data sets built in memory: frames that are missing,
// damaged or larger than the data set says, fragments of one frame, and what the
// encoders make of a data set's attributes.

#include "pixeldata/CodecGlue.h"
#include "pixeldata/DicomFile.h"
#include "pixeldata/JpegCodec.h"
#include "pixeldata/JpegPixelData.h"
#include "pixeldata/RleFragment.h"
#include "pixeldata/RlePixelData.h"

#include "TestSamples.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dataset/DicomTag7FE0.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The attributes Describe writes; frames is 1 unless given.
struct Geometry {
    const char* syntax;
    uint16_t rows, columns, samples, allocated, stored;
    const char* photometric;
    uint32_t frames = 1;
};

// Writes the syntax, samples, photometric, frame count as text, rows, columns, bits allocated and
// bits stored, with high bit set to stored - 1 (stored 12 gives 11). It also sets numberOfFrames
// to match.
void Describe(CDicomFile& f, const Geometry& g)
{
    PutText(&f, 0x0002, 0x0010, g.syntax);
    PutUnsignedShort(&f, 0x0028, 0x0002, g.samples);
    PutText(&f, 0x0028, 0x0004, g.photometric);
    PutText(&f, 0x0028, 0x0008, std::to_string(g.frames).c_str());
    PutUnsignedShort(&f, 0x0028, 0x0010, g.rows);
    PutUnsignedShort(&f, 0x0028, 0x0011, g.columns);
    PutUnsignedShort(&f, 0x0028, 0x0100, g.allocated);
    PutUnsignedShort(&f, 0x0028, 0x0101, g.stored);
    PutUnsignedShort(&f, 0x0028, 0x0102, uint16_t(g.stored - 1));
    f.numberOfFrames = int32_t(g.frames);
}

// Encapsulated pixel data holding these fragments as items 1..n.
void SetItems(CDicomFile& f, const std::vector<Bytes>& fragments)
{
    std::vector<CompressedFrame> frames;
    for (const Bytes& b : fragments) {
        // Each fragment is copied into a malloc'd block; an empty fragment gets a null block with
        // size 0.
        auto* block = static_cast<uint8_t*>(b.empty() ? nullptr : std::malloc(b.size()));
        if (block) std::memcpy(block, b.data(), b.size());
        frames.push_back({uint32_t(b.size()), block});
    }
    // numberOfFrames is set to the fragment count while the element is built, so that every
    // fragment gets an item. It is then restored, so the data set can claim more or fewer frames
    // than there are items, as the split-frame test needs.
    const int32_t count = f.numberOfFrames;
    f.numberOfFrames = int32_t(frames.size());  // every fragment gets its item
    CDicomTag7FE0* element = BuildEncapsulatedPixelData(&f, frames);
    f.numberOfFrames = count;
    // A failed ASSERT here returns only from SetItems; the calling test then continues.
    ASSERT_NE(element, nullptr);
    ASSERT_TRUE(f.AdoptTag(element));
}

using testsamples::JpegStream;

Bytes RleFrame(const Bytes& pixels, uint32_t w, uint32_t h, uint16_t samples, uint16_t bits)
{
    Bytes fragment;
    // EXPECT rather than ASSERT: a failed encode is reported, and the returned fragment is still
    // whatever RleEncodeFragment left in it.
    EXPECT_TRUE(RleEncodeFragment(pixels.data(), pixels.size(), RleFrameLayout{h, w, samples, bits, false}, fragment));
    return fragment;
}

Bytes Buffer(const CDicomFile& f, size_t i)
{
    const CDicomTag7FE0* e = f.PixelDataElement();
    // Returns an empty vector for no element or an index past the buffers, so a comparison fails
    // instead of reading out of range.
    if (!e || i >= e->buffers.size()) return {};
    return Bytes(e->buffers[i], e->buffers[i] + e->sizes[i]);
}

using DecodeAll = bool (*)(CDicomFile*);
using DecodeFrame = bool (*)(CDicomFile*, uint32_t, uint8_t**, uint64_t*);

// A codec's geometry, its two decoders, and an encoder that returns one frame's item.
struct Codec {
    const char* name;
    Geometry geometry;
    DecodeAll all;
    DecodeFrame one;
    Bytes (*encode)(const Bytes&, uint32_t, uint32_t);
};

// Both codecs use 12 rows x 10 columns of one 16-bit sample, 240 bytes a frame, and 3 frames.
const Codec kCodecs[] = {
    {"JPEG lossless", {"1.2.840.10008.1.2.4.70", 12, 10, 1, 16, 16, "MONOCHROME2", 3}, JpegDecodeAll, JpegDecodeFrame,
     [](const Bytes& p, uint32_t w, uint32_t h) { return JpegStream(p, w, h, 16); }},
    {"RLE", {"1.2.840.10008.1.2.5", 12, 10, 1, 16, 16, "MONOCHROME2", 3}, RleDecodeAll, RleDecodeFrame,
     [](const Bytes& p, uint32_t w, uint32_t h) { return RleFrame(p, w, h, 1, 16); }},
};

TEST(JpegRlePixelData, MissingAndDamagedFramesStayZeroInTheirPlace)
{
    for (const Codec& c : kCodecs) {
        SCOPED_TRACE(c.name);
        const uint32_t w = c.geometry.columns, h = c.geometry.rows;
        // Make's last argument differs, so frame 0 and frame 2 hold different pixels.
        const Bytes frame0 = testsamples::Make(w, h, 1, 16, false, false, 1);
        const Bytes frame2 = testsamples::Make(w, h, 1, 16, false, false, 2);
        Bytes garbage(40);
        // The fixed seed gives the same 40 garbage bytes on each run.
        std::mt19937 gen(5);
        for (uint8_t& b : garbage) b = uint8_t(gen());
        CDicomFile f;
        Describe(f, c.geometry);
        SetItems(f, {c.encode(frame0, w, h), garbage, c.encode(frame2, w, h)});
        // A damaged item does not fail the whole decode. Its frame is 240 zero bytes, and frame 2
        // stays at index 2.
        ASSERT_TRUE(c.all(&f));
        EXPECT_EQ(f.numberOfFrames, 3);
        EXPECT_EQ(Buffer(f, 0), frame0);
        EXPECT_EQ(Buffer(f, 1), Bytes(frame0.size(), 0));
        EXPECT_EQ(Buffer(f, 2), frame2);

        // An empty item in the middle: the later frame keeps its index.
        CDicomFile g;
        Describe(g, c.geometry);
        SetItems(g, {c.encode(frame0, w, h), {}, c.encode(frame2, w, h)});
        ASSERT_TRUE(c.all(&g));
        EXPECT_EQ(Buffer(g, 1), Bytes(frame0.size(), 0));
        EXPECT_EQ(Buffer(g, 2), frame2);
        uint8_t* one = nullptr;
        uint64_t size = 0;
        // Single-frame decoding refuses the empty item and leaves the output pointer null.
        EXPECT_FALSE(c.one(&g, 1, &one, &size));
        EXPECT_EQ(one, nullptr);
        ASSERT_TRUE(c.one(&g, 2, &one, &size));
        EXPECT_EQ(Bytes(one, one + size), frame2);
        std::free(one);
        // Index 3 is past the three items.
        EXPECT_FALSE(c.one(&g, 3, &one, &size));

        // Decoding again replaces the frames instead of adding a second set.
        ASSERT_TRUE(c.all(&g));
        EXPECT_EQ(g.PixelDataElement()->buffers.size(), 3u);

        // No pixel data, or pixel data without items.
        CDicomFile empty;
        Describe(empty, c.geometry);
        // First no pixel data element at all, then an element with no items; both must fail.
        EXPECT_FALSE(c.all(&empty));
        empty.AdoptTag(new CDicomTag7FE0(0x7FE0, 0x0010));
        EXPECT_FALSE(c.all(&empty));
        EXPECT_FALSE(c.one(&empty, 0, &one, &size));
    }
}

TEST(JpegRlePixelData, TruncatedGarbageAndOversizedStreamsStayInsideTheFrame)
{
    for (const Codec& c : kCodecs) {
        SCOPED_TRACE(c.name);
        // A stream of a 40 x 30 image in a data set that says 12 x 10.
        const Bytes big = testsamples::Make(40, 30, 1, 16, false, false, 3);
        const Bytes stream = c.encode(big, 40, 30);
        std::vector<Bytes> items = {stream};
        // The cuts are 0, 1, 20 and 64 bytes, half the stream, and all but one byte; std::min
        // keeps each cut within the stream.
        for (size_t cut : {size_t(0), size_t(1), size_t(20), size_t(64), stream.size() / 2, stream.size() - 1})
            items.push_back(Bytes(stream.begin(), stream.begin() + std::min(cut, stream.size())));
        // Twenty copies, each with eight bytes overwritten at seeded random positions.
        std::mt19937 gen(11);
        for (int k = 0; k < 20; ++k) {
            Bytes damaged = stream;
            for (int m = 0; m < 8; ++m) damaged[gen() % damaged.size()] = uint8_t(gen());
            items.push_back(damaged);
        }
        Geometry g = c.geometry;
        // 1 whole stream + 6 cuts + 20 damaged copies = 27 frames.
        g.frames = uint32_t(items.size());
        CDicomFile f;
        Describe(f, g);
        SetItems(f, items);
        // A JPEG decoder writes the whole image into the frame: a stream of another size is refused from
        // its frame header, and nothing is sized for it.
        const bool refusedFirst = c.all == JpegDecodeAll;
        ASSERT_EQ(c.all(&f), !refusedFirst);
        const CDicomTag7FE0* e = f.PixelDataElement();
        ASSERT_EQ(e->buffers.size(), refusedFirst ? 0 : items.size());
        for (size_t i = 0; i < e->buffers.size(); ++i) EXPECT_EQ(e->sizes[i], 12 * 10 * 2);
        for (uint32_t i = 0; i < items.size(); ++i) {
            uint8_t* one = nullptr;
            uint64_t size = 0;
            // Any frame that does decode alone must be RLE and exactly 240 bytes. Freeing a
            // pointer left null is harmless.
            if (c.one(&f, i, &one, &size)) {
                EXPECT_FALSE(refusedFirst) << i;
                EXPECT_EQ(size, 12u * 10 * 2);
            }
            std::free(one);
        }
    }
}

TEST(JpegRlePixelData, OneJpegFrameSplitOverFragmentsIsJoined)
{
    const Bytes pixels = testsamples::Make(16, 8, 1, 8, false, false, 4);
    const Bytes stream = JpegStream(pixels, 16, 8, 8);
    // a and b cut the stream into thirds, which become three items of a data set that claims one
    // frame.
    const size_t a = stream.size() / 3, b = 2 * stream.size() / 3;
    CDicomFile f;
    // Rows 8 and columns 16 match the 16x8 image.
    Describe(f, {"1.2.840.10008.1.2.4.70", 8, 16, 1, 8, 8, "MONOCHROME2", 1});
    SetItems(f, {Bytes(stream.begin(), stream.begin() + a), Bytes(stream.begin() + a, stream.begin() + b),
                 Bytes(stream.begin() + b, stream.end())});
    // Both decoders must join the three items into one stream, which yields the original pixels.
    ASSERT_TRUE(JpegDecodeAll(&f));
    EXPECT_EQ(Buffer(f, 0), pixels);
    uint8_t* one = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(JpegDecodeFrame(&f, 0, &one, &size));
    EXPECT_EQ(Bytes(one, one + size), pixels);
    std::free(one);
}

TEST(JpegRlePixelData, TheStreamNotBitsStoredChoosesTheJpegDecoder)
{
    // 12-bit samples coded lossy at 12 bits and lossless at 16 bits, in data sets whose
    // Bits Stored (11) matches neither.
    Bytes pixels = testsamples::Make(16, 8, 1, 12, false, false, 9);
    // JpegStream's fourth argument sets the stream's precision and the fifth its quality.
    const Bytes lossy = JpegStream(pixels, 16, 8, 12, 90);
    const Bytes lossless = JpegStream(pixels, 16, 8, 16);
    Bytes expectedLossy(pixels.size(), 0);
    // The lossy reference comes from decoding the same stream at depth 16. This checks which
    // decoder is picked, not how much the compression loses.
    ASSERT_TRUE(JpegDecodeByDepth(lossy.data(), lossy.size(), 16, expectedLossy.data(), expectedLossy.size()));
    const struct {
        const char* syntax;
        const Bytes& stream;
        const Bytes& expected;
    } cases[] = {{"1.2.840.10008.1.2.4.51", lossy, expectedLossy}, {"1.2.840.10008.1.2.4.70", lossless, pixels}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.syntax);
        CDicomFile f;
        // Bits Stored is 11 in both data sets, so only the stream header can choose the decoder.
        Describe(f, {c.syntax, 8, 16, 1, 16, 11, "MONOCHROME2"});
        SetItems(f, {c.stream});
        ASSERT_TRUE(JpegDecodeAll(&f));
        EXPECT_EQ(Buffer(f, 0), c.expected);
    }
}

using Images = std::vector<std::unique_ptr<MCImage>>;

Images MakeImages(uint32_t count, uint32_t w, uint32_t h, int bpp)
{
    Images images;
    for (uint32_t i = 0; i < count; ++i) {
        // bpp 24 means three 8-bit samples; any other bpp means one sample of that many bits. Seed
        // 50 + i gives each image different pixels.
        const auto pixels = testsamples::Make(w, h, bpp == 24 ? 3 : 1, bpp == 24 ? 8 : bpp, false, false, 50 + i);
        images.push_back(std::make_unique<MCImage>(pixels.data(), w, h, uint8_t(bpp), 0, 0, 0, 0, 0));
    }
    return images;
}

std::vector<MCImage*> List(const Images& images)
{
    // Raw pointers only; images keeps ownership.
    std::vector<MCImage*> list;
    for (const auto& i : images) list.push_back(i.get());
    return list;
}

uint32_t US(const CDicomFile& f, uint16_t element)
{
    const CDicomTag* t = f.FindTag(0x0028, element);
    // 0xFFFFFFFF stands for an absent attribute, so it never equals an expected value.
    return t ? uint32_t(t->GetUInt()) : 0xFFFFFFFFu;
}

std::wstring Text(const CDicomFile& f, uint16_t group, uint16_t element)
{
    const CDicomTag* t = f.FindTag(group, element);
    std::wstring s = t ? t->GetValueText() : L"";
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\0')) s.pop_back();
    return s;
}

TEST(JpegRlePixelData, JpegEncoderBringsTheAttributesToWhatIsCoded)
{
    const struct {
        const char* what;
        Geometry geometry;
        int bpp;
        uint8_t quality;
        const wchar_t* syntax;
        uint32_t samples, allocated, stored, highBit;
        const wchar_t* photometric;
        int precision;  // of the coded stream
    } cases[] = {
        {"16 stored bits code lossless", {"1.2.840.10008.1.2.4.50", 8, 6, 1, 16, 16, "MONOCHROME2"}, 16, 90,
         L"1.2.840.10008.1.2.4.70", 1, 16, 16, 15, L"MONOCHROME2", 16},
        {"10 stored bits, lossy", {"1.2.840.10008.1.2.4.51", 8, 6, 1, 16, 10, "MONOCHROME2"}, 16, 90,
         L"1.2.840.10008.1.2.4.51", 1, 16, 12, 11, L"MONOCHROME2", 12},
        {"10 stored bits, lossless", {"1.2.840.10008.1.2.4.70", 8, 6, 1, 16, 10, "MONOCHROME2"}, 16, 0,
         L"1.2.840.10008.1.2.4.70", 1, 16, 16, 15, L"MONOCHROME2", 16},
        {"11 stored bits like 10", {"1.2.840.10008.1.2.4.51", 8, 6, 1, 16, 11, "MONOCHROME2"}, 16, 90,
         L"1.2.840.10008.1.2.4.51", 1, 16, 12, 11, L"MONOCHROME2", 12},
        {"8 stored of 16 bits", {"1.2.840.10008.1.2.4.51", 8, 6, 1, 16, 8, "MONOCHROME1"}, 16, 90,
         L"1.2.840.10008.1.2.4.51", 1, 16, 12, 11, L"MONOCHROME1", 12},
        {"12 bits allocated", {"1.2.840.10008.1.2.4.70", 8, 6, 1, 12, 12, "MONOCHROME2"}, 16, 0,
         L"1.2.840.10008.1.2.4.70", 1, 16, 12, 11, L"MONOCHROME2", 12},
        {"8-bit palette, lossy", {"1.2.840.10008.1.2.4.50", 8, 6, 1, 8, 8, "PALETTE COLOR"}, 24, 90,
         L"1.2.840.10008.1.2.4.50", 3, 8, 8, 7, L"YBR_FULL_422", 8},
        {"8-bit palette, lossless", {"1.2.840.10008.1.2.4.70", 8, 6, 1, 8, 8, "PALETTE COLOR"}, 24, 0,
         L"1.2.840.10008.1.2.4.70", 3, 8, 8, 7, L"RGB", 8},
        {"ARGB becomes three samples", {"1.2.840.10008.1.2.4.70", 8, 6, 4, 8, 8, "ARGB"}, 24, 0,
         L"1.2.840.10008.1.2.4.70", 3, 8, 8, 7, L"RGB", 8},
        {"16-bit RGB becomes 8-bit", {"1.2.840.10008.1.2.4.70", 8, 6, 3, 16, 16, "RGB"}, 24, 0,
         L"1.2.840.10008.1.2.4.70", 3, 8, 8, 7, L"RGB", 8},
        {"16-bit RGB at a lossy quality stays baseline", {"1.2.840.10008.1.2.4.50", 8, 6, 3, 16, 16, "RGB"}, 24, 90,
         L"1.2.840.10008.1.2.4.50", 3, 8, 8, 7, L"YBR_FULL_422", 8},
    };
    // Each case sets starting attributes, image depth and quality. It then expects the attributes
    // written by JpegEncodeAll and the precision of the coded stream.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDicomFile f;
        Describe(f, c.geometry);
        const Images images = MakeImages(1, 6, 8, c.bpp);
        // The element is never adopted by f, so the unique_ptr frees it.
        std::unique_ptr<CDicomTag7FE0> e(JpegEncodeAll(&f, List(images), c.quality));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(Text(f, 0x0002, 0x0010), c.syntax);
        EXPECT_EQ(US(f, 0x0002), c.samples);
        EXPECT_EQ(US(f, 0x0100), c.allocated);
        EXPECT_EQ(US(f, 0x0101), c.stored);
        EXPECT_EQ(US(f, 0x0102), c.highBit);
        EXPECT_EQ(Text(f, 0x0028, 0x0004), c.photometric);
        if (c.samples == 3) {
            // Element 0x0006 must be 0 whenever three samples are coded.
            EXPECT_EQ(US(f, 0x0006), 0u);
        }
        JpegFrameHeader header;
        // children[1] holds the first frame's stream; with three frames the element has four
        // children, as the next test shows.
        ASSERT_TRUE(JpegReadFrameHeader(e->children[1]->value.bytes, e->children[1]->value.GetLength(), header));
        EXPECT_EQ(header.precision, c.precision);
        // The stream is lossless at quality 0 or at precision 16, so the first case codes lossless
        // despite quality 90.
        EXPECT_EQ(header.lossless, c.quality == 0 || c.precision == 16);
        EXPECT_EQ(header.components, int(c.samples));
        // Each frame's fragment has an even length.
        EXPECT_EQ(e->children[1]->value.GetLength() % 2, 0u);
    }
}

TEST(JpegRlePixelData, EncodersFollowTheImageListAndRefuseMissingFrames)
{
    // Three images for a data set that says five frames: three frames.
    CDicomFile f;
    // The data set claims five frames, but only three images are given.
    Describe(f, {"1.2.840.10008.1.2.4.70", 8, 6, 1, 8, 8, "MONOCHROME2", 5});
    const Images three = MakeImages(3, 6, 8, 8);
    std::unique_ptr<CDicomTag7FE0> e(JpegEncodeAll(&f, List(three), 0));
    ASSERT_NE(e, nullptr);
    // Three frame items plus the one extra child.
    EXPECT_EQ(e->children.size(), 4u);
    EXPECT_EQ(f.numberOfFrames, 3);
    // The frame count attribute is rewritten as well as numberOfFrames.
    EXPECT_EQ(Text(f, 0x0028, 0x0008), L"3");

    // A frame without an image (none in the list, no pixel data to decode it from)
    // or whose image has no bitmap: no element.
    for (const char* syntax : {"1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.5"}) {
        CDicomFile g;
        Describe(g, {syntax, 8, 6, 1, 8, 8, "MONOCHROME2", 2});
        Images images = MakeImages(2, 6, 8, 8);
        std::vector<MCImage*> list = List(images);
        // A null entry for frame 1, with no pixel data in g to decode it from, makes both encoders
        // return null.
        list[1] = nullptr;
        const bool rle = std::string(syntax) == "1.2.840.10008.1.2.5";
        EXPECT_EQ(rle ? RleEncodeAll(&g, list) : JpegEncodeAll(&g, list, 0), nullptr) << syntax;
        // The bitmap is freed and cleared, so an image without a bitmap must also make both
        // encoders return null.
        std::free(images[1]->bitmap);
        images[1]->bitmap = nullptr;
        list = List(images);
        EXPECT_EQ(rle ? RleEncodeAll(&g, list) : JpegEncodeAll(&g, list, 0), nullptr) << syntax;
    }
}

TEST(JpegRlePixelData, RleEncoderRoundTripsEveryKindOfFrame)
{
    const struct {
        const char* what;
        Geometry geometry;
        int bpp;
        uint32_t segments, samples, allocated, planar;
        const wchar_t* photometric;
    } cases[] = {
        {"8-bit grey", {"1.2.840.10008.1.2.5", 8, 6, 1, 8, 8, "MONOCHROME2", 2}, 8, 1, 1, 8, 0, L"MONOCHROME2"},
        {"16-bit grey", {"1.2.840.10008.1.2.5", 8, 6, 1, 16, 12, "MONOCHROME1", 2}, 16, 2, 1, 16, 0, L"MONOCHROME1"},
        {"12 bits allocated", {"1.2.840.10008.1.2.5", 8, 6, 1, 12, 12, "MONOCHROME2"}, 16, 2, 1, 16, 0,
         L"MONOCHROME2"},
        {"RGB", {"1.2.840.10008.1.2.5", 8, 6, 3, 8, 8, "RGB", 2}, 24, 3, 3, 8, 1, L"RGB"},
        {"16-bit RGB", {"1.2.840.10008.1.2.5", 8, 6, 3, 16, 16, "RGB"}, 24, 3, 3, 8, 1, L"RGB"},
        {"YBR_FULL_422", {"1.2.840.10008.1.2.5", 8, 6, 3, 8, 8, "YBR_FULL_422"}, 24, 3, 3, 8, 1, L"YBR_FULL"},
        {"CMYK", {"1.2.840.10008.1.2.5", 8, 6, 4, 8, 8, "CMYK"}, 24, 3, 3, 8, 1, L"YBR_FULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CDicomFile f;
        Describe(f, c.geometry);
        const Images images = MakeImages(c.geometry.frames, 6, 8, c.bpp);
        // RleEncodeAll's element is adopted into f below, and it is decoded back from there.
        CDicomTag7FE0* e = RleEncodeAll(&f, List(images));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(US(f, 0x0002), c.samples);
        EXPECT_EQ(US(f, 0x0100), c.allocated);
        EXPECT_EQ(Text(f, 0x0028, 0x0004), c.photometric);
        if (c.samples == 3) {
            EXPECT_EQ(US(f, 0x0006), c.planar);
        }
        uint32_t segments = 0;
        // The fragment's first four bytes are its segment count, read in host order. Expected
        // counts are 1 for 8-bit grey, 2 for 16-bit grey and 3 for 8-bit three-sample frames.
        std::memcpy(&segments, e->children[1]->value.bytes, 4);
        EXPECT_EQ(segments, c.segments);
        ASSERT_TRUE(f.AdoptTag(e));
        ASSERT_TRUE(RleDecodeAll(&f));
        for (uint32_t i = 0; i < c.geometry.frames; ++i) {
            const Bytes frame = Buffer(f, i);
            const RawBitmap* b = images[i]->bitmap;
            // RGB output is planar: frame[s*48+k] must equal sample s of pixel k, with 48 = 6x8
            // pixels. YBR output is not compared pixel by pixel.
            if (c.photometric == std::wstring(L"RGB")) {
                // Planar configuration 1: the R, G and B planes of the image's pixels.
                const uint8_t* p = RawBitmapPixels(b);
                ASSERT_EQ(frame.size(), 3u * 48);
                for (int k = 0; k < 48; ++k)
                    for (int s = 0; s < 3; ++s) ASSERT_EQ(frame[s * 48 + k], p[3 * k + s]) << k << " " << s;
            } else if (c.samples == 1) {
                // Grey frames must equal the bitmap's bytes exactly.
                EXPECT_EQ(frame, Bytes(RawBitmapPixels(b), RawBitmapPixels(b) + RawBitmapPixelBytes(b)));
            }
        }
    }
}

TEST(JpegRlePixelData, RlePaletteFramesCarryTheirLookupTables)
{
    CDicomFile f;
    Describe(f, {"1.2.840.10008.1.2.5", 8, 6, 1, 8, 8, "PALETTE COLOR"});
    Bytes indices(48);
    // Indices i*5 reach 235 at most, so each fits in a byte.
    for (int i = 0; i < 48; ++i) indices[i] = uint8_t(i * 5);
    auto image = std::make_unique<MCImage>(indices.data(), 6, 8, 8, 0, 0, 0, 0, 0);
    // Each palette entry takes 4 bytes; the first three are set per index.
    uint8_t* palette = RawBitmapPalette(image->bitmap);
    for (int i = 0; i < 256; ++i) {
        palette[4 * i] = uint8_t(i);
        palette[4 * i + 1] = uint8_t(255 - i);
        palette[4 * i + 2] = uint8_t(i / 2);
    }
    CDicomTag7FE0* e = RleEncodeAll(&f, {image.get()});
    ASSERT_NE(e, nullptr);
    // The encoder must write (0028,1201) and (0028,1203), and the decoded frame must still be the
    // raw indices.
    EXPECT_NE(f.FindTag(0x0028, 0x1201), nullptr);
    EXPECT_NE(f.FindTag(0x0028, 0x1203), nullptr);
    ASSERT_TRUE(f.AdoptTag(e));
    ASSERT_TRUE(RleDecodeAll(&f));
    EXPECT_EQ(Buffer(f, 0), indices);
}

}  // namespace

namespace {

// Only the samples and depths a frame reader takes size a decoded frame: any other Samples per Pixel or
// Bits Allocated sizes nothing, however small the file that claims it.
TEST(JpegRlePixelData, FrameSizeOnlyForLayoutsTheReadersTake)
{
    struct Case {
        uint16_t samples, allocated;
        const char* photometric;
        uint64_t size;  // of a 10 x 12 frame
    };
    // The size is 10x12 = 120 pixels times samples times bytes. 12 bits allocated counts as 1.5
    // bytes (180), and RGB photometric with one sample sizes three (360). Other sample counts and
    // depths such as 24, 64 and 32767 bits give 0.
    const Case cases[] = {
        {1, 8, "MONOCHROME2", 120},  {1, 16, "MONOCHROME2", 240}, {1, 32, "MONOCHROME2", 480},
        {1, 12, "MONOCHROME2", 180}, {1, 8, "PALETTE COLOR", 120}, {1, 8, "RGB", 360},
        {3, 8, "RGB", 360},          {3, 16, "RGB", 720},         {4, 8, "CMYK", 480},
        {0, 8, "MONOCHROME2", 120},  // 0 counts as 1
        {2, 8, "RGB", 0},            {5, 8, "RGB", 0},            {65535, 16, "MONOCHROME2", 0},
        {1, 24, "MONOCHROME2", 0},   {1, 64, "MONOCHROME2", 0},   {1, 32767, "MONOCHROME2", 0},
    };
    for (const Case& c : cases) {
        CDicomFile f;
        Describe(f, {"1.2.840.10008.1.2.5", 10, 12, c.samples, c.allocated, c.allocated, c.photometric});
        // DecodedFrameSize reads only the attributes Describe wrote.
        EXPECT_EQ(DecodedFrameSize(&f), c.size) << c.samples << " x " << c.allocated << " " << c.photometric;
    }
}

}  // namespace
