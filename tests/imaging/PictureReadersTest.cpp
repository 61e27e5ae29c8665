// The picture loader and its readers: ImageMagick-made pictures of every kind against PIL's
// reading of them, hand-built bitmaps of every header, depth and coding with their pixels known
// by construction, and hostile files that every reader must refuse cleanly.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/PythonCheck.h"
#include "imaging/PictureFileLoader.h"
#include "imaging/PictureReaders.h"
#include "pixeldata/PythonFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const std::string kScript = KESTROVA_SOURCE_DIR "/tests/media/image_import.py";

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb PixelAt(const Rgb24Bitmap& p, std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t* q = p.Row(y) + 3ull * x;
    return {q[2], q[1], q[0]};
}

std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line.substr(0, line.find(' ')));
    return lines;
}

// Every picture the general loader reads, written as its R, G, B rows for PIL to judge.
TEST(PictureFileLoader, ReadsEveryKindAsPilDoes)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(RunPythonCheck(kScript, {"pictures", dir.Path()}), "");
    for (const std::string& name : Lines(dir / "pictures.txt")) {
        if (name.ends_with(".jp2") || name.ends_with(".j2k")) {
            EXPECT_EQ(LoadPictureFile(dir / name), nullptr) << name << ": no reader of JPEG 2000 here";
            continue;
        }
        const std::unique_ptr<Rgb24Bitmap> picture = LoadPictureFile(dir / name);
        ASSERT_NE(picture, nullptr) << name;
        std::ofstream out(dir / (name + ".rgb"), std::ios::binary);
        const std::uint32_t size[2] = {picture->width, picture->height};
        out.write(reinterpret_cast<const char*>(size), sizeof size);
        for (std::uint32_t y = 0; y < picture->height; ++y)
            for (std::uint32_t x = 0; x < picture->width; ++x) {
                const Rgb c = PixelAt(*picture, x, y);
                const char bytes[3] = {char(c.r), char(c.g), char(c.b)};
                out.write(bytes, 3);
            }
    }
    EXPECT_EQ(RunPythonCheck(kScript, {"loaded", dir.Path()}), "");
}

// The reader is chosen by the first bytes: a PNG named .jpg is still read, and a CMYK JPEG
// (Adobe's inverted channels, as ImageMagick writes them) comes out in its colours.
TEST(PictureFileLoader, ChoosesByContentAndConvertsCmyk)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    const std::string png = dir / "picture.jpg", cmyk = dir / "cmyk.jpg";
    ASSERT_EQ(std::system(("convert -size 5x3 xc:'rgb(200,40,90)' PNG24:" + png + " && convert -size 16x16 "
                           "xc:'rgb(255,0,0)' -colorspace CMYK -quality 95 " + cmyk).c_str()), 0);
    const auto fromPng = LoadPictureFile(png);
    ASSERT_NE(fromPng, nullptr);
    EXPECT_EQ(PixelAt(*fromPng, 4, 2), (Rgb{200, 40, 90}));
    const auto fromCmyk = LoadPictureFile(cmyk);
    ASSERT_NE(fromCmyk, nullptr);
    const Rgb c = PixelAt(*fromCmyk, 8, 8);
    EXPECT_NEAR(c.r, 255, 8) << c;
    EXPECT_NEAR(c.g, 0, 8) << c;
    EXPECT_NEAR(c.b, 0, 8) << c;
}

// --- hand-built bitmaps ---

void Put16(Bytes& b, std::size_t at, std::uint32_t v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); }
void Put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

struct BmpSpec {
    std::uint32_t headerSize = 40;
    std::int32_t width = 3, height = 2;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
    std::vector<std::uint32_t> masks;  // in the header (52 and more) or after a 40-byte one
    std::vector<Rgb> palette;
    Bytes pixels;
};

Bytes BuildBmp(const BmpSpec& s)
{
    Bytes b(14 + std::max<std::uint32_t>(s.headerSize, 12), 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 14, s.headerSize);
    if (s.headerSize == 12) {
        Put16(b, 18, std::uint32_t(s.width)), Put16(b, 20, std::uint32_t(s.height)), Put16(b, 22, 1);
        Put16(b, 24, s.bits);
    } else {
        Put32(b, 18, std::uint32_t(s.width)), Put32(b, 22, std::uint32_t(s.height)), Put16(b, 26, 1);
        Put16(b, 28, s.bits), Put32(b, 30, s.compression), Put32(b, 46, s.coloursUsed);
    }
    if (s.headerSize == 40 && !s.masks.empty()) b.resize(b.size() + 12);
    for (std::size_t i = 0; i < s.masks.size(); ++i)
        Put32(b, 54 + 4 * i, s.masks[i]);
    for (const Rgb& c : s.palette) {
        b.push_back(std::uint8_t(c.b)), b.push_back(std::uint8_t(c.g)), b.push_back(std::uint8_t(c.r));
        if (s.headerSize != 12) b.push_back(0);
    }
    Put32(b, 10, std::uint32_t(b.size()));
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    Put32(b, 2, std::uint32_t(b.size()));
    return b;
}

const std::vector<Rgb> kPalette = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {255, 255, 255}};

struct BmpCase {
    const char* what;
    BmpSpec spec;
    std::array<std::array<int, 3>, 2> indices;  // top row, bottom row: palette entries expected
    std::vector<Rgb> direct;                     // or the colours, top row first, when not empty
};

std::vector<BmpCase> BmpCases()
{
    std::vector<BmpCase> cases;
    auto palette = [](std::uint16_t bits, Bytes rows) {
        BmpSpec s;
        s.bits = bits;
        s.palette = kPalette;
        s.coloursUsed = 4;
        s.pixels = std::move(rows);
        return s;
    };
    // Rows are stored bottom-up unless the height is negative.
    cases.push_back({"8-bit bottom-up", palette(8, {3, 0, 1, 0, 0, 1, 2, 0}), {{{0, 1, 2}, {3, 0, 1}}}, {}});
    BmpSpec topDown = palette(8, {0, 1, 2, 0, 3, 0, 1, 0});
    topDown.height = -2;
    cases.push_back({"8-bit top-down", topDown, {{{0, 1, 2}, {3, 0, 1}}}, {}});
    BmpSpec four = palette(4, {0x20, 0x10, 0, 0, 0x01, 0x50, 0, 0});
    four.coloursUsed = 3;  // index 5 lies past the palette: its last entry
    four.palette.resize(3);
    cases.push_back({"4-bit, index past the palette", four, {{{0, 1, 2}, {2, 0, 1}}}, {}});
    BmpSpec one = palette(1, {0x60, 0, 0, 0, 0xA0, 0, 0, 0});
    one.coloursUsed = 0;  // 0: 2^bits entries
    one.palette.resize(2);
    cases.push_back({"1-bit", one, {{{1, 0, 1}, {0, 1, 1}}}, {}});

    // Direct colours: top row red-ish, green-ish, blue-ish; bottom row black, white, grey.
    BmpSpec core;
    core.headerSize = 12;
    core.pixels = {0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 0,  // bottom: B, G, R
                   30, 20, 250, 40, 240, 10, 220, 50, 60, 0, 0, 0};
    const std::vector<Rgb> direct = {{250, 20, 30}, {10, 240, 40}, {60, 50, 220}, {0, 0, 0}, {255, 255, 255},
                                     {128, 128, 128}};
    cases.push_back({"core header, 24-bit", core, {}, direct});

    auto words = [](std::vector<std::uint32_t> top, std::vector<std::uint32_t> bottom, int bytes) {
        Bytes rows;
        for (const auto* row : {&bottom, &top}) {
            for (std::uint32_t v : *row)
                for (int i = 0; i < bytes; ++i)
                    rows.push_back(std::uint8_t(v >> (8 * i)));
            while (rows.size() % 4) rows.push_back(0);
        }
        return rows;
    };
    BmpSpec rgb555;
    rgb555.bits = 16;
    rgb555.pixels = words({31u << 10, 31u << 5, 16}, {0, 0x7FFF, (1u << 10) | (1u << 5) | 1}, 2);
    cases.push_back({"16-bit 5-5-5", rgb555, {}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 132}, {0, 0, 0},
                                                   {255, 255, 255}, {8, 8, 8}}});
    BmpSpec rgb565 = rgb555;
    rgb565.compression = 3;
    rgb565.masks = {0xF800, 0x07E0, 0x001F};  // after the 40-byte header
    rgb565.pixels = words({31u << 11, 63u << 5, 31}, {0, 0xFFFF, 32u << 5}, 2);
    cases.push_back({"16-bit 5-6-5 bit fields", rgb565, {}, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0},
                                                               {255, 255, 255}, {0, 130, 0}}});
    BmpSpec fields32;
    fields32.headerSize = 56;
    fields32.bits = 32;
    fields32.compression = 3;
    fields32.masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
    auto px = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) { return b << 24 | g << 16 | r << 8 | 0x7F; };
    fields32.pixels = words({px(250, 20, 30), px(10, 240, 40), px(60, 50, 220)},
                            {px(0, 0, 0), px(255, 255, 255), px(128, 128, 128)}, 4);
    cases.push_back({"32-bit bit fields in a 56-byte header", fields32, {}, direct});

    // RLE8: a run, an absolute run cut at the row end, end of line, a run longer than the row.
    BmpSpec rle8 = palette(8, {2, 1, 0, 3, 2, 3, 0, 0, 0, 0, 5, 3, 0, 1});
    rle8.compression = 1;
    cases.push_back({"RLE8", rle8, {{{3, 3, 3}, {1, 1, 2}}}, {}});
    // A delta leaves the pixels it steps over at entry 0.
    BmpSpec delta = palette(8, {0, 2, 1, 1, 2, 1, 0, 1});
    delta.compression = 1;
    cases.push_back({"RLE8 delta", delta, {{{0, 1, 1}, {0, 0, 0}}}, {}});
    BmpSpec rle4 = palette(4, {3, 0x12, 0, 0, 0, 3, 0x32, 0x10, 0, 1});
    rle4.compression = 2;
    cases.push_back({"RLE4", rle4, {{{3, 2, 1}, {1, 2, 1}}}, {}});
    return cases;
}

TEST(BmpPictureReader, HeadersDepthsAndCodings)
{
    for (const BmpCase& c : BmpCases()) {
        const Bytes file = BuildBmp(c.spec);
        const auto picture = ReadBmpPicture(file.data(), file.size());
        ASSERT_NE(picture, nullptr) << c.what;
        ASSERT_EQ(picture->width, 3u) << c.what;
        ASSERT_EQ(picture->height, 2u) << c.what;
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 3; ++x) {
                const Rgb want = c.direct.empty() ? kPalette[std::size_t(c.indices[y][x])] : c.direct[3 * y + x];
                EXPECT_EQ(PixelAt(*picture, x, y), want) << c.what << " at " << x << "," << y;
            }
    }
}

TEST(BmpPictureReader, RefusesWhatItCannotHold)
{
    struct Bad {
        const char* what;
        BmpSpec spec;
        std::size_t cut = 0;  // bytes taken off the end
    };
    BmpSpec base;
    base.pixels = Bytes(24, 7);
    std::vector<Bad> cases;
    auto with = [&](const char* what, auto change, std::size_t cut = 0) {
        BmpSpec s = base;
        change(s);
        cases.push_back({what, s, cut});
    };
    with("a header of 64 bytes", [](BmpSpec& s) { s.headerSize = 64; });
    with("2 bits a pixel", [](BmpSpec& s) { s.bits = 2; });
    with("a negative width", [](BmpSpec& s) { s.width = -3; });
    with("height 0", [](BmpSpec& s) { s.height = 0; });
    with("2^31 colours", [](BmpSpec& s) { s.bits = 8, s.coloursUsed = 1u << 31; });
    with("a palette past the file", [](BmpSpec& s) { s.bits = 8, s.coloursUsed = 200; });
    with("cut rows", [](BmpSpec&) {}, 9);
    with("RLE8 top-down", [](BmpSpec& s) { s.bits = 8, s.compression = 1, s.height = -2, s.palette = kPalette; });
    with("RLE8 cut before its rows end", [](BmpSpec& s) {
        s.bits = 8, s.compression = 1, s.palette = kPalette, s.coloursUsed = 4, s.pixels = {3, 1, 0, 0};
    });
    with("bit fields on 24 bits", [](BmpSpec& s) { s.compression = 3, s.masks = {0xFF, 0xFF00, 0xFF0000}; });
    for (const Bad& c : cases) {
        Bytes file = BuildBmp(c.spec);
        file.resize(file.size() - c.cut);
        EXPECT_EQ(ReadBmpPicture(file.data(), file.size()), nullptr) << c.what;
        EXPECT_EQ(DecodePicture(file.data(), file.size()), nullptr) << c.what;
    }
    // A block too short for the signature is not read past its end.
    const std::vector<std::uint8_t> one(1, 'B');
    EXPECT_EQ(ReadBmpPicture(one.data(), one.size()), nullptr);
    EXPECT_EQ(ReadBmpPicture(one.data(), 0), nullptr);
}

// The hostile pictures of the import's fixture, and every real picture cut short at several
// lengths: each is refused, or (a cut that only loses trailing chunks) read whole, never read
// past its bytes. Run under the sanitizers as well.
TEST(PictureFileLoader, HostileAndCutPicturesAreRefusedCleanly)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_EQ(RunPythonCheck(kScript, {"hostile", dir.Path()}), "");
    for (const std::string& name : Lines(dir / "hostile.txt"))
        EXPECT_EQ(LoadPictureFile(dir / name), nullptr) << name;

    ASSERT_EQ(RunPythonCheck(kScript, {"pictures", dir.Path()}), "");
    for (const std::string& name : Lines(dir / "pictures.txt")) {
        const Bytes whole = pyfixture::ReadBytes(dir / name);
        for (std::size_t keep : {std::size_t(0), std::size_t(1), std::size_t(9), whole.size() / 3, whole.size() / 2,
                                 whole.size() - 20}) {
            if (keep >= whole.size()) continue;
            // A copy of exactly the kept bytes, so a read past them is a read past the block.
            const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(keep));
            const auto picture = DecodePicture(cut.data(), cut.size());
            if (picture) {
                EXPECT_GT(picture->width, 0u) << name << " cut to " << keep;
            }
        }
    }
    EXPECT_EQ(LoadPictureFile(dir / "no such file.png"), nullptr);
    EXPECT_EQ(LoadPictureFile(dir.Path()), nullptr) << "a folder";
}

}  // namespace
