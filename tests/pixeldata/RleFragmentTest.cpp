/*
 * Checks the RLE fragment code against hand-worked PackBits bytes and header layouts, and through
 * round trips. A fragment is a header of RleHeaderSize bytes, then one segment per byte of a
 * sample. The header holds a segment count and then the offsets. In every layout used here the
 * offsets start at 64. Row coding, segment decoding with its bounds, and fragment coding are each
 * tested alone. Then come malformed headers, short segments, and truncated or randomly damaged
 * fragments, which must be refused or stay inside their buffers.
 */
#include "pixeldata/RleFragment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// RleEncodeRow appends to its output vector, so a fresh vector gives the coding of this one row
// alone.
Bytes EncodeRow(const Bytes& row)
{
    Bytes out;
    RleEncodeRow(row.data(), row.size(), out);
    return out;
}

// The count goes into the first four bytes and the offsets follow in order, in host byte order.
// Header slots past the given offsets stay zero.
Bytes Header(const std::vector<uint32_t>& offsets, uint32_t count)
{
    Bytes h(RleHeaderSize, 0);
    std::memcpy(h.data(), &count, 4);
    int k = 0;
    for (uint32_t o : offsets) std::memcpy(h.data() + 4 + 4 * k++, &o, 4);
    return h;
}

// Each block of 7 bytes whose index is a multiple of 3 is one constant, i / 21. For example, bytes
// 0..6 are all 0 and bytes 21..27 are all 1, which gives a repeat of 7. Every other byte is drawn
// from the generator, so the same seed always gives the same frame.
Bytes Frame(uint64_t size, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes f(size);
    // Runs and noise alike, so both kinds of PackBits run occur.
    for (uint64_t i = 0; i < size; ++i) f[i] = (i / 7) % 3 == 0 ? uint8_t(i / 21) : uint8_t(gen());
    return f;
}

}  // namespace

// PackBits control bytes 0..127 copy that many plus one literal bytes. Bytes 0x81..0xFF, read as
// -127..-1, repeat the next byte 1 - n times. Two equal bytes are already coded as a repeat, as in
// {5, 5} giving 0xFF 5.
TEST(RleFragment, RowEncodingFollowsPackBits)
{
    Bytes distinct(255);
    for (int i = 0; i < 255; ++i) distinct[i] = uint8_t(i);
    // The 255 distinct bytes come out as a literal of 127 (0x7E) and then one of 128 (0x7F).
    Bytes literal127 = {0x7E};
    literal127.insert(literal127.end(), distinct.begin(), distinct.begin() + 127);
    literal127.push_back(0x7F);
    literal127.insert(literal127.end(), distinct.begin() + 127, distinct.end());

    const struct {
        Bytes row;
        Bytes coded;
    } cases[] = {
        {{5, 5, 7}, {0xFF, 5, 0x00, 7}},
        {Bytes(200, 9), {0x81, 9, 0xB9, 9}},
        {distinct, literal127},
        {{42}, {0x00, 42}},
        {{}, {}},
        {{1, 2, 2, 2, 3}, {0x00, 1, 0xFE, 2, 0x00, 3}},
        {{1, 2, 3, 3}, {0x01, 1, 2, 0xFF, 3}},
    };
    // Worked examples: 200 nines are 0x81, giving 128, plus 0xB9, giving 72. {1, 2, 3, 3} keeps 1
    // and 2 as one literal of two bytes before the repeat of 3.
    for (const auto& c : cases) EXPECT_EQ(EncodeRow(c.row), c.coded) << "row of " << c.row.size();
}

TEST(RleFragment, SegmentDecodingStopsAtTheEndsAndNeverOverruns)
{
    // 0x80 is skipped; a repeat of 3; a literal of 2.
    const Bytes seg = {0x80, 0xFE, 7, 0x01, 1, 2};
    // The 0xAA filler shows that nothing is written past the fifth byte.
    Bytes out(8, 0xAA);
    EXPECT_EQ(RleDecodeSegment(seg.data(), 0, seg.size(), out.data(), out.size(), 5), 5u);
    EXPECT_EQ(out, (Bytes{7, 7, 7, 1, 2, 0xAA, 0xAA, 0xAA}));

    // A literal whose bytes run past the segment's end is not taken.
    out.assign(8, 0);
    // An end of 5 leaves the literal 0x01 only one of its two bytes. So only the 3 bytes of the
    // repeat count.
    EXPECT_EQ(RleDecodeSegment(seg.data(), 0, 5, out.data(), out.size(), 8), 3u);
    // A repeat without its byte.
    EXPECT_EQ(RleDecodeSegment(seg.data(), 1, 2, out.data(), out.size(), 8), 0u);

    // A run larger than the output: only capacity bytes are written.
    const Bytes run = {0x81, 3};
    Bytes guarded(12, 0xEE);
    // 0x81 asks for 128 threes. The output starts one byte into the guarded vector and allows 10
    // bytes, so the bytes at 0 and 11 must keep 0xEE.
    EXPECT_EQ(RleDecodeSegment(run.data(), 0, run.size(), guarded.data() + 1, 10, 10), 10u);
    EXPECT_EQ(guarded[0], 0xEE);
    EXPECT_EQ(guarded[11], 0xEE);
}

// A frame needs one segment per byte of a sample, whatever the planar setting. For example, 3
// samples of 32 bits give 3 x 4 = 12 segments.
TEST(RleFragment, FramesRoundTripForEveryLayout)
{
    const struct {
        uint16_t samples, bits;
        bool planar;
        uint32_t segments;
    } layouts[] = {
        {1, 8, false, 1},  {3, 8, false, 3},  {3, 8, true, 3},  {1, 16, false, 2},
        {3, 16, false, 6}, {3, 16, true, 6},  {1, 32, false, 4}, {3, 32, false, 12},
    };
    for (const auto& l : layouts) {
        RleFrameLayout layout{37, 23, l.samples, l.bits, l.planar};
        // The odd 37 x 23 size keeps rows from lining up with runs. For 3 samples of 16 bits the
        // frame is 37 x 23 x 3 x 2 = 5106 bytes.
        const uint64_t size = 37ull * 23 * l.samples * (l.bits / 8);
        const Bytes frame = Frame(size, l.samples * 100 + l.bits);
        Bytes fragment;
        ASSERT_TRUE(RleEncodeFragment(frame.data(), frame.size(), layout, fragment));
        uint32_t count;
        // The count is the first field of the header.
        std::memcpy(&count, fragment.data(), 4);
        EXPECT_EQ(count, l.segments);
        Bytes decoded(size, 0);
        ASSERT_TRUE(RleDecodeFragment(fragment.data(), fragment.size(), layout, decoded.data(), decoded.size()));
        EXPECT_EQ(decoded, frame) << l.samples << " samples of " << l.bits << " bits, planar " << l.planar;
    }
    // Sixteen segments do not fit the header.
    RleFrameLayout tooMany{2, 2, 4, 32, false};
    Bytes fragment;
    // 2 x 2 pixels of 4 samples of 4 bytes is exactly 64 bytes, so the 16 segments are the only
    // thing wrong. The 64-byte header has room for 15 offsets after its count.
    const Bytes frame(64, 1);
    EXPECT_FALSE(RleEncodeFragment(frame.data(), frame.size(), tooMany, fragment));
    // A frame shorter than its layout.
    EXPECT_FALSE(RleEncodeFragment(frame.data(), 10, RleFrameLayout{4, 4, 1, 8, false}, fragment));
}

TEST(RleFragment, SixteenBitSegmentsCarryTheHighByteFirst)
{
    const uint16_t samples[4] = {0x0102, 0x0304, 0xFF00, 0x00FF};
    RleFrameLayout layout{2, 2, 1, 16, false};
    Bytes fragment;
    // The bytes are read as they lie in memory. The expected fragment shows that the encoder takes
    // 0x01 as the high byte of 0x0102.
    ASSERT_TRUE(RleEncodeFragment(reinterpret_cast<const uint8_t*>(samples), 8, layout, fragment));
    const Bytes expected = {0x01, 0x01, 0x03, 0x01, 0xFF, 0x00,   // high bytes, row by row
                            0x01, 0x02, 0x04, 0x01, 0x00, 0xFF};  // low bytes
    // Each row of two high bytes is coded alone as a literal of two (0x01 plus 2 bytes). That
    // makes the first segment 6 bytes long, so the second segment starts at 64 + 6 = 70.
    Bytes header = Header({64, 70}, 2);
    header.insert(header.end(), expected.begin(), expected.end());
    EXPECT_EQ(fragment, header);
}

TEST(RleFragment, DamagedHeadersAreRefusedWithoutTouchingTheBuffer)
{
    // A literal of four bytes, 1 2 3 4, which makes each fragment built with it 64 + 5 = 69 bytes
    // long. An offset of 70 therefore lies past its end.
    const Bytes body = {0x03, 1, 2, 3, 4};
    auto with = [&](Bytes h) {
        h.insert(h.end(), body.begin(), body.end());
        return h;
    };
    const RleFrameLayout grey{1, 4, 1, 8, false};
    const struct {
        const char* what;
        Bytes fragment;
        RleFrameLayout layout;
    } cases[] = {
        {"shorter than the header", Bytes(63, 0), grey},
        {"no segment", with(Header({64}, 0)), grey},
        {"sixteen segments", with(Header({64}, 16)), grey},
        {"offset inside the header", with(Header({12}, 1)), grey},
        {"offset past the end", with(Header({70}, 1)), grey},
        {"offsets going back", with(Header({66, 64}, 2)), RleFrameLayout{1, 2, 1, 16, false}},
        {"second offset past the end", with(Header({64, 90}, 2)), RleFrameLayout{1, 2, 1, 16, false}},
        {"16-bit frame with one segment", with(Header({64}, 1)), RleFrameLayout{1, 2, 1, 16, false}},
        {"colour frame with two segments", with(Header({64, 66}, 2)), RleFrameLayout{1, 1, 3, 8, false}},
    };
    for (const auto& c : cases) {
        // An all-zero buffer that stays all zero shows that each refusal happens before any byte
        // is decoded.
        Bytes out(8, 0);
        EXPECT_FALSE(RleDecodeFragment(c.fragment.data(), c.fragment.size(), c.layout, out.data(), out.size()))
            << c.what;
        EXPECT_EQ(out, Bytes(8, 0)) << c.what;
    }
    // The accepted form of the same body.
    Bytes out(4, 0);
    // The same body with one segment at offset 64 fills a 4-byte grey frame exactly.
    const Bytes good = with(Header({64}, 1));
    EXPECT_TRUE(RleDecodeFragment(good.data(), good.size(), grey, out.data(), out.size()));
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
}

// A colour frame with three samples is still accepted with a single segment, unlike the
// two-segment case refused above.
TEST(RleFragment, OneSegmentForAColourFrameFillsTheBufferInOrder)
{
    Bytes fragment = Header({64}, 1);
    const Bytes body = {0x85, 9};  // 123 nines, more than the 2 x 2 x 3 frame
    fragment.insert(fragment.end(), body.begin(), body.end());
    // The 0x85 repeat asks for more bytes than the 12 here. Decoding stops at the buffer's size
    // and still succeeds.
    Bytes out(12, 0);
    EXPECT_TRUE(RleDecodeFragment(fragment.data(), fragment.size(), RleFrameLayout{2, 2, 3, 8, false}, out.data(),
                                  out.size()));
    EXPECT_EQ(out, Bytes(12, 9));
}

// A segment that ends before it gave every pixel its byte fails the frame, whatever the layout.
TEST(RleFragment, ShortSegmentsFailTheFrame)
{
    // Each segment sits at its own offset with two bytes of body. 0xFD repeats 4 times, 0xFE 3
    // times and 0xFF twice. So in every case some plane or byte position gets fewer than its 4
    // bytes.
    const struct {
        const char* what;
        RleFrameLayout layout;
        Bytes body;
        std::vector<uint32_t> offsets;
    } cases[] = {
        // Three planes of a 2 x 2 RGB frame; the green segment holds only two bytes.
        {"colour, interleaved", {2, 2, 3, 8, false}, {0xFD, 10, 0xFF, 20, 0xFD, 30}, {64, 66, 68}},
        {"colour, planar", {2, 2, 3, 8, true}, {0xFD, 10, 0xFF, 20, 0xFD, 30}, {64, 66, 68}},
        {"grey", {2, 2, 1, 8, false}, {0xFE, 10}, {64}},
        {"16-bit grey, low bytes short", {2, 2, 1, 16, false}, {0xFD, 1, 0xFF, 2}, {64, 66}},
        {"one segment for colour", {2, 2, 3, 8, false}, {0xFE, 10}, {64}},
        {"literal run past the end", {2, 2, 1, 8, false}, {0x03, 1, 2}, {64}},
    };
    for (const auto& c : cases) {
        Bytes fragment = Header(c.offsets, uint32_t(c.offsets.size()));
        fragment.insert(fragment.end(), c.body.begin(), c.body.end());
        // Four pixels times the samples times the bytes per sample. For interleaved RGB that is 2
        // x 2 x 3 x 1 = 12.
        const uint64_t size = 4ull * c.layout.samplesPerPixel * (c.layout.bitsAllocated / 8);
        Bytes out(size, 0);
        EXPECT_FALSE(RleDecodeFragment(fragment.data(), fragment.size(), c.layout, out.data(), out.size()))
            << c.what;
    }
}

// The results are ignored. The test only requires that decoding of cut or corrupted input ends
// without touching memory outside the vectors. The largest layout, 3 samples of 32 bits, uses 12
// segments.
TEST(RleFragment, GarbageAndTruncatedFragmentsStayInsideTheirBuffers)
{
    const RleFrameLayout layouts[] = {{13, 11, 1, 8, false}, {13, 11, 3, 8, false}, {13, 11, 3, 8, true},
                                      {13, 11, 1, 16, false}, {13, 11, 3, 32, false}};
    // A fixed seed makes the damage the same on every run.
    std::mt19937 gen(7);
    for (const auto& layout : layouts) {
        const uint64_t size = 13ull * 11 * layout.samplesPerPixel * (layout.bitsAllocated / 8);
        const Bytes frame = Frame(size, 3);
        Bytes fragment;
        ASSERT_TRUE(RleEncodeFragment(frame.data(), frame.size(), layout, fragment));
        // Cuts every third byte from empty to whole, so some fall inside the header and some
        // inside segments.
        for (uint64_t cut = 0; cut <= fragment.size(); cut += 3) {
            Bytes truncated(fragment.begin(), fragment.begin() + cut);
            Bytes out(size, 0);
            RleDecodeFragment(truncated.data(), truncated.size(), layout, out.data(), out.size());
            // Undersized output buffers too.
            Bytes small(size / 2, 0);
            RleDecodeFragment(truncated.data(), truncated.size(), layout, small.data(), small.size());
        }
        for (int round = 0; round < 200; ++round) {
            Bytes damaged = fragment;
            // Six random positions, which may land in the count, the offsets or the segment bytes.
            for (int k = 0; k < 6; ++k) damaged[gen() % damaged.size()] = uint8_t(gen());
            Bytes out(size, 0);
            RleDecodeFragment(damaged.data(), damaged.size(), layout, out.data(), out.size());
        }
    }
}
