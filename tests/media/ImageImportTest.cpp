// The image import's own loaders, its listing of pictures and its study and series rules,
// run in the process; the end-to-end runs of "-w" and "-W" are in the cli tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/PythonCheck.h"
#include "imaging/MCImage.h"
#include "media/ImageImportChecks.h"
#include "media/ImageImportLoaders.h"
#include "media/SubsampledJpeg2000.h"
#include "pixeldata/Jpeg2000Codec.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;


void Write(const std::string& path, const Bytes& bytes) { pyfixture::WriteBytes(path, bytes.data(), bytes.size()); }

// Reads each pixel as a little-endian 16-bit word and sign-extends it when the bitmap is signed;
// the pixel count is taken in 64 bits from width × height.
std::vector<std::int32_t> Samples16(const MCImage& image)
{
    const RawBitmap* b = image.bitmap;
    std::vector<std::int32_t> out;
    const std::uint8_t* p = RawBitmapPixels(b);
    for (std::uint64_t i = 0; i < std::uint64_t(b->width) * b->height; ++i) {
        const std::uint16_t v = std::uint16_t(p[2 * i] | p[2 * i + 1] << 8);
        out.push_back(b->isSigned ? std::int16_t(v) : v);
    }
    return out;
}

// --- JPEG 2000 ---

Bytes SignedCodeStream(const std::vector<std::int16_t>& samples, std::uint32_t w, std::uint32_t h)
{
    // Encodes one signed 16-bit frame; the stream is copied out and released with free, and a
    // failed encode gives an empty vector, which the callers assert against.
    std::uint8_t* stream = nullptr;
    std::uint64_t length = 0;
    if (!Jpeg2000EncodeFrame(reinterpret_cast<const std::uint8_t*>(samples.data()), w, h, 1, true, 100, &stream,
                             &length))
        return {};
    Bytes bytes(stream, stream + length);
    std::free(stream);
    return bytes;
}

TEST(LoadJpeg2000Image, SignedGreyKeepsItsSamplesAndTheExtensionDecides)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    const std::uint32_t w = 7, h = 5;
    std::vector<std::int16_t> samples;
    // Samples i × 937 - 20000 run from -20000 to 11858 over the 35 pixels, inside int16 and using
    // the sign.
    for (std::uint32_t i = 0; i < w * h; ++i)
        samples.push_back(std::int16_t(int(i) * 937 - 20000));
    const Bytes stream = SignedCodeStream(samples, w, h);
    ASSERT_FALSE(stream.empty());
    // A dot in the folder name and an upper-case .J2K extension: only the file name's last dot
    // counts, and its case does not.
    fs::create_directory(dir / "scans.old");
    const std::string upper = dir / "scans.old/x.J2K";
    Write(upper, stream);
    const auto image = LoadJpeg2000Image(upper);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bitmap->bitsPerPixel, 16);
    EXPECT_EQ(image->bitmap->isSigned, 1);
    EXPECT_EQ(Samples16(*image), std::vector<std::int32_t>(samples.begin(), samples.end()));
    const std::int32_t minValue = image->bitmap->minValue;  // a packed field: read by value
    EXPECT_EQ(minValue, -20000);

    // The extension after the path's last dot, not the content, admits a file.
    for (const char* name : {"x.jpx", "x.jp2.bak", "x"}) {
        // The same valid stream is refused under .jpx, under .bak after .jp2 and with no
        // extension.
        Write(dir / name, stream);
        EXPECT_EQ(LoadJpeg2000Image(dir / name), nullptr) << name;
    }
}

TEST(LoadJpeg2000Image, RefusesSubsampledChromaAndOversizedHeaders)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    // A 24 × 16 code stream with subsampled chroma components is refused.
    const Bytes subsampled = SubsampledJpeg2000(24, 16);
    ASSERT_FALSE(subsampled.empty());
    Write(dir / "sub.j2k", subsampled);
    EXPECT_EQ(LoadJpeg2000Image(dir / "sub.j2k"), nullptr);

    // The image and tile sizes of the SIZ segment raised to 60000 x 60000: refused from the
    // header, before any decoding.
    Bytes huge = SignedCodeStream(std::vector<std::int16_t>(64, 5), 8, 8);
    // Bytes 2 and 3 must be the SIZ marker FF 51 right after the start of the code stream, so that
    // the offsets below land on its fields.
    ASSERT_GE(huge.size(), 40u);
    ASSERT_EQ(huge[2], 0xFF);
    ASSERT_EQ(huge[3], 0x51);
    // Offsets 8, 12, 24 and 28 hold the SIZ image width, image height, tile width and tile height,
    // each four bytes big-endian.
    for (std::size_t at : {8u, 12u, 24u, 28u}) {
        huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0xEA, huge[at + 3] = 0x60;
    }
    Write(dir / "huge.jp2", huge);
    EXPECT_EQ(LoadJpeg2000Image(dir / "huge.jp2"), nullptr);

    // An empty file and a stream cut after 30 bytes are both refused.
    Write(dir / "empty.jp2", {});
    EXPECT_EQ(LoadJpeg2000Image(dir / "empty.jp2"), nullptr);
    Write(dir / "cut.j2k", Bytes(subsampled.begin(), subsampled.begin() + 30));
    EXPECT_EQ(LoadJpeg2000Image(dir / "cut.j2k"), nullptr);
}

// --- 16-bit TIFF ---

struct TiffEntry {
    // One 12-byte directory entry: tag, field type (3 is SHORT, 4 is LONG), count, and the 4-byte
    // value or offset.
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// Appends the lowest bytes of v, least significant first, matching the II byte order of the
// header.
void Put(Bytes& b, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

// Header, one directory at offset 8, then `data`; dataStart() tells where data begins.
struct TiffBuilder {
    std::vector<TiffEntry> entries;
    Bytes data;
    // 8-byte header, 2-byte entry count, 12 bytes per entry and a 4-byte next-directory offset:
    // with the 8 entries of OneStrip that is 110.
    std::uint32_t DataStart() const { return std::uint32_t(8 + 2 + 12 * entries.size() + 4); }
    Bytes Build() const
    {
        // II, the number 42 and the directory offset 8, all little-endian.
        Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
        Put(b, entries.size(), 2);
        for (const TiffEntry& e : entries) {
            Put(b, e.tag, 2), Put(b, e.type, 2), Put(b, e.count, 4);
            // SHORT values sit in the first bytes of the field.
            Put(b, e.value, 4);
        }
        // A next-directory offset of 0 ends the file after one directory.
        Put(b, 0, 4);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    // Replaces an entry with the same tag in place, or appends one; entries are not sorted, so an
    // added tag such as 339 goes last.
    void Set(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value)
    {
        for (TiffEntry& e : entries)
            if (e.tag == tag) {
                e = {tag, type, count, value};
                return;
            }
        entries.push_back({tag, type, count, value});
    }
    // Removes every entry with the tag; DataStart shrinks by 12 for each.
    void Drop(std::uint16_t tag) { std::erase_if(entries, [tag](const TiffEntry& e) { return e.tag == tag; }); }
};

constexpr std::uint32_t kW = 5, kH = 3;

// Fifteen samples 0, 4099, ... up to 57386, all below 65536, so the modulo leaves them unchanged
// and both bytes of the words vary.
std::vector<std::int32_t> Ramp()
{
    std::vector<std::int32_t> v;
    for (std::uint32_t i = 0; i < kW * kH; ++i)
        v.push_back(int(i) * 4099 % 65536);
    return v;
}

// One strip of kW x kH samples right after the directory.
TiffBuilder OneStrip()
{
    TiffBuilder t;
    // Width 5, height 3, 16 bits, no compression (1), black is zero (1), a strip offset filled in
    // next, one sample per pixel and 30 bytes in the strip.
    t.entries = {{256, 4, 1, kW}, {257, 3, 1, kH}, {258, 3, 1, 16}, {259, 3, 1, 1},
                 {262, 3, 1, 1},  {273, 4, 1, 0}, {277, 3, 1, 1},  {279, 4, 1, 2 * kW * kH}};
    // The single strip starts right after the directory, at 110.
    t.Set(273, 4, 1, t.DataStart());
    for (std::int32_t s : Ramp())
        Put(t.data, std::uint32_t(s), 2);
    return t;
}

// The rows as three strips, at the offsets given relative to the first, with the offset and
// byte-count tables after the samples.
TiffBuilder ThreeStrips(std::uint32_t gap)
{
    // Gap bytes go after row 0 only, so rows 1 and 2 start that many bytes later than contiguous
    // rows would.
    TiffBuilder t = OneStrip();
    const std::uint32_t row = 2 * kW;
    Bytes samples = t.data;
    t.data.clear();
    for (std::uint32_t r = 0; r < kH; ++r) {
        t.data.insert(t.data.end(), samples.begin() + r * row, samples.begin() + (r + 1) * row);
        if (r == 0) t.data.insert(t.data.end(), gap, 0);
    }
    // The offset table follows the samples, then the byte-count table; with gap 0 they sit at 140
    // and 152.
    const std::uint32_t tables = t.DataStart() + std::uint32_t(t.data.size());
    for (std::uint32_t r = 0; r < kH; ++r)
        Put(t.data, t.DataStart() + r * row + (r > 0 ? gap : 0), 4);
    for (std::uint32_t r = 0; r < kH; ++r)
        Put(t.data, row, 4);
    // A count of 3 makes each tag point at its table instead of holding a single value.
    t.Set(273, 4, kH, tables);
    t.Set(279, 4, kH, tables + 4 * kH);
    return t;
}

TEST(LoadTiff16Image, TakesOnlyContiguousLittleEndianGreyWords)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    std::vector<std::int32_t> inverted;
    for (std::int32_t s : Ramp())
        inverted.push_back(65535 - s);

    struct Case {
        const char* what;
        TiffBuilder tiff;
        std::vector<std::int32_t> want;  // empty: refused
    };
    std::vector<Case> cases;
    // Entries added or dropped move the samples: a single strip's offset follows them.
    auto change = [](TiffBuilder t, auto f) {
        f(t);
        for (TiffEntry& e : t.entries)
            if (e.tag == 273 && e.count == 1) e.value = t.DataStart();
        return t;
    };
    cases.push_back({"one strip", OneStrip(), Ramp()});
    cases.push_back({"three strips one after the other", ThreeStrips(0), Ramp()});
    // Three strips with 6 bytes between the first and the second are refused even though every
    // offset is right: only samples laid out one after the other are taken.
    cases.push_back({"three strips with a gap", ThreeStrips(6), {}});
    // One strip without a byte count is accepted; a count 2 bytes short of 30 is refused.
    cases.push_back({"one strip without byte counts", change(OneStrip(), [](TiffBuilder& t) { t.Drop(279); }), Ramp()});
    cases.push_back({"byte counts short of the image",
                     change(OneStrip(), [](TiffBuilder& t) { t.Set(279, 4, 1, 2 * kW * kH - 2); }), {}});
    // Photometric 0, white is zero, is accepted, and each sample comes back as 65535 minus itself.
    cases.push_back({"white is zero", change(OneStrip(), [](TiffBuilder& t) { t.Set(262, 3, 1, 0); }), inverted});
    // Refused in turn: no photometric tag, RGB, LZW (5), 8 bits per sample, sample format 2
    // (signed) and no strip offsets.
    cases.push_back({"no photometric interpretation", change(OneStrip(), [](TiffBuilder& t) { t.Drop(262); }), {}});
    cases.push_back({"RGB", change(OneStrip(), [](TiffBuilder& t) { t.Set(262, 3, 1, 2); }), {}});
    cases.push_back({"LZW", change(OneStrip(), [](TiffBuilder& t) { t.Set(259, 3, 1, 5); }), {}});
    cases.push_back({"8 bits", change(OneStrip(), [](TiffBuilder& t) { t.Set(258, 3, 1, 8); }), {}});
    cases.push_back({"signed samples", change(OneStrip(), [](TiffBuilder& t) { t.Set(339, 3, 1, 2); }), {}});
    cases.push_back({"no strip offsets", change(OneStrip(), [](TiffBuilder& t) { t.Drop(273); }), {}});
    // 65536 × 65536 16-bit samples need 8 GiB; with only 100 bytes and no byte count the file must
    // be refused from its sizes.
    cases.push_back({"65536 x 65536 with 100 bytes", change(OneStrip(), [](TiffBuilder& t) {
                         t.Set(256, 4, 1, 65536), t.Set(257, 4, 1, 65536), t.Drop(279);
                         t.data.resize(100);
                     }),
                     {}});
    // One byte short of the 30 sample bytes is refused.
    cases.push_back({"cut samples", change(OneStrip(), [](TiffBuilder& t) { t.data.resize(t.data.size() - 1); }), {}});
    for (const Case& c : cases) {
        // Every case reuses one file name, overwritten each time.
        const std::string path = dir / "x.tif";
        Write(path, c.tiff.Build());
        const auto image = LoadTiff16Image(path);
        if (c.want.empty()) {
            EXPECT_EQ(image, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(image, nullptr) << c.what;
        EXPECT_EQ(image->bitmap->bitsPerPixel, 16) << c.what;
        EXPECT_EQ(image->bitmap->isSigned, 0) << c.what;
        EXPECT_EQ(image->bitmap->width, kW) << c.what;
        EXPECT_EQ(Samples16(*image), c.want) << c.what;
    }
    Bytes bigEndian = OneStrip().Build();
    // MM marks the header big-endian while everything after it stays little-endian; MM files are
    // refused.
    bigEndian[0] = bigEndian[1] = 'M';
    Write(dir / "mm.tif", bigEndian);
    EXPECT_EQ(LoadTiff16Image(dir / "mm.tif"), nullptr);
    // Cut to 20 bytes, the directory ends early and the file is refused.
    Write(dir / "short.tif", Bytes(bigEndian.begin(), bigEndian.begin() + 20));
    EXPECT_EQ(LoadTiff16Image(dir / "short.tif"), nullptr);
}

}  // namespace
