// The 8-bit JPEG decode as the program runs it (the SIMD library where it takes a stream) against the
// 8-bit build alone, the reference: over streams of other coders and of the SIMD library's own coder
// in every coding the decoders tell apart, sound and damaged, both give the same verdict and, for a
// stream they decode, the same samples.

#include "pixeldata/JpegCodec.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "PythonFixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    bool ok = false;
    Bytes samples;
};

// Room for the frame the header claims, filled with a pattern so that bytes left unwritten show.
uint64_t Capacity(const Bytes& stream)
{
    JpegFrameHeader header;
    if (!JpegReadFrameHeader(stream.data(), stream.size(), header)) return 64;
    return uint64_t(header.width) * header.height * uint64_t(header.components);
}

Decoded AsTheProgramDecodes(const Bytes& stream, bool assumeRgb)
{
    Decoded d;
    d.samples.assign(Capacity(stream), 0x5A);
    d.ok = JpegDecodeByDepth(stream.data(), stream.size(), 8, d.samples.data(), d.samples.size(), assumeRgb);
    return d;
}

Decoded ByTheBuildAlone(const Bytes& stream, bool assumeRgb)
{
    Decoded d;
    d.samples.assign(Capacity(stream), 0xA5);
    JpegFrameHeader header;
    // What JpegDecodeByDepth hands the 8-bit build: 8-bit DCT streams its library decodes.
    d.ok = JpegReadFrameHeader(stream.data(), stream.size(), header) && JpegDecodes(header) && !header.lossless &&
           header.precision == 8 &&
           JpegDecompress8(stream.data(), stream.size(), d.samples.data(), d.samples.size(), 1, assumeRgb);
    return d;
}

bool TakenBySimd(const Bytes& stream, bool assumeRgb)
{
    Bytes out(Capacity(stream));
    return JpegDecompressSimd8(stream.data(), stream.size(), out.data(), out.size(), assumeRgb);
}

// Same verdict, same samples; the count of mismatches, each reported.
int Mismatches(const std::string& name, const Bytes& stream, bool assumeRgb)
{
    const Decoded ours = AsTheProgramDecodes(stream, assumeRgb);
    const Decoded reference = ByTheBuildAlone(stream, assumeRgb);
    if (ours.ok != reference.ok) {
        ADD_FAILURE() << name << ": decoded " << ours.ok << ", the 8-bit build " << reference.ok;
        return 1;
    }
    if (ours.ok && ours.samples != reference.samples) {
        ADD_FAILURE() << name << ": the samples differ from the 8-bit build's";
        return 1;
    }
    return 0;
}

// Where the entropy-coded data of the (first) scan start: after the SOS segment.
size_t ScanStart(const Bytes& s)
{
    for (size_t i = 2; i + 3 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0xDA) return i + 2 + (size_t(s[i + 2]) << 8 | s[i + 3]);
    return s.size();
}

// Damaged copies of a sound stream: cut short, bits flipped and bytes dropped in the coded data,
// markers put in its way.
std::vector<std::pair<std::string, Bytes>> Damaged(const Bytes& s)
{
    std::vector<std::pair<std::string, Bytes>> out;
    const size_t start = ScanStart(s);
    if (start + 4 >= s.size()) return out;
    for (int eighth = 1; eighth < 8; ++eighth)
        out.emplace_back("cut at " + std::to_string(eighth) + "/8", Bytes(s.begin(), s.begin() + s.size() * eighth / 8));
    out.emplace_back("without EOI", Bytes(s.begin(), s.end() - 2));
    const size_t coded = s.size() - 2 - start;
    uint32_t seed = 2463534242u;
    for (int k = 0; k < 12; ++k) {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        const size_t at = start + seed % coded;
        Bytes flipped = s;
        flipped[at] ^= uint8_t(1u << (k % 8));
        out.emplace_back("bit flipped at " + std::to_string(at), flipped);
        Bytes dropped = s;
        dropped.erase(dropped.begin() + long(at));
        out.emplace_back("byte dropped at " + std::to_string(at), dropped);
    }
    for (const uint8_t marker : {uint8_t(0xD9), uint8_t(0xD3), uint8_t(0xC4)}) {
        Bytes marked = s;
        const size_t at = start + coded / 2;
        marked.insert(marked.begin() + long(at), {0xFF, marker});
        out.emplace_back("marker inserted", marked);
    }
    // A restart marker out of its turn.
    for (size_t i = start; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] >= 0xD0 && s[i + 1] <= 0xD7) {
            Bytes wrong = s;
            wrong[i + 1] = uint8_t(0xD0 + (s[i + 1] - 0xD0 + 3) % 8);
            out.emplace_back("restart marker out of turn", wrong);
            break;
        }
    return out;
}

// A test picture: ramps, edges and a little noise, grey or R, G, B.
Bytes Picture(uint32_t w, uint32_t h, int components)
{
    Bytes p(size_t(w) * h * components);
    uint32_t noise = 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < components; ++c) {
                noise = noise * 1103515245u + 12345u;
                const uint32_t edge = ((x / 5 + y / 3) % 2) * 90;
                p[(size_t(y) * w + x) * components + c] = uint8_t((x * 255 / w + y * (c + 1) * 7 + edge + (noise >> 27)) & 0xFF);
            }
    return p;
}

// Coding choices of the SIMD library's own coder.
struct Coding {
    std::string name;
    uint32_t w = 64, h = 48;
    int components = 3;
    int quality = 90;
    int hY = 2, vY = 1, hC = 1, vC = 1;  // luma and chroma sampling factors
    bool rgb = false;                    // R, G, B without colour transform (with the Adobe marker)
    bool jfif = true, adobe = false;
    int restartRows = 0, restartBlocks = 0;
    bool optimise = false, progressive = false, arithmetic = false;
    bool separateScans = false;          // sequential, one scan per component
    bool wideQuant = false;              // 16-bit quantisation steps
    bool withoutHuffmanTables = false;   // DHT segments left out, as motion JPEG leaves them
    bool stepsRaised = false;            // every quantisation step made 255 after coding: samples far
                                         // outside 0 ... 255 that a decoder must limit, without a warning
};

struct CompressJob {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    unsigned char* buffer;
    unsigned long size;
};

Bytes Encode(const Coding& c)
{
    const Bytes pixels = Picture(c.w, c.h, c.components);
    CompressJob job{};
    job.cinfo.err = jpeg_std_error(&job.err);
    job.err.emit_message = [](j_common_ptr, int) {};  // the coarse tables asked for are meant
    jpeg_create_compress(&job.cinfo);
    jpeg_mem_dest(&job.cinfo, &job.buffer, &job.size);
    jpeg_compress_struct& ci = job.cinfo;
    ci.image_width = c.w;
    ci.image_height = c.h;
    ci.input_components = c.components;
    ci.in_color_space = c.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, c.quality, c.wideQuant ? FALSE : TRUE);
    if (c.wideQuant) {
        unsigned int steps[DCTSIZE2];
        for (int i = 0; i < DCTSIZE2; ++i) steps[i] = 2 + i * 9;  // up to 569
        jpeg_add_quant_table(&ci, 0, steps, 100, FALSE);
    }
    if (c.components == 3) {
        if (c.rgb) jpeg_set_colorspace(&ci, JCS_RGB);
        ci.comp_info[0].h_samp_factor = c.hY;
        ci.comp_info[0].v_samp_factor = c.vY;
        for (int k = 1; k < 3; ++k) {
            ci.comp_info[k].h_samp_factor = c.hC;
            ci.comp_info[k].v_samp_factor = c.vC;
        }
    }
    ci.write_JFIF_header = c.jfif ? TRUE : FALSE;
    if (c.adobe) ci.write_Adobe_marker = TRUE;
    ci.restart_in_rows = c.restartRows;
    ci.restart_interval = unsigned(c.restartBlocks);
    ci.optimize_coding = c.optimise ? TRUE : FALSE;
    ci.arith_code = c.arithmetic ? TRUE : FALSE;
    if (c.progressive) jpeg_simple_progression(&ci);
    jpeg_scan_info scans[3];
    if (c.separateScans && c.components == 3) {
        for (int k = 0; k < 3; ++k) scans[k] = {1, {k, 0, 0, 0}, 0, 63, 0, 0};
        ci.scan_info = scans;
        ci.num_scans = 3;
    }
    jpeg_start_compress(&ci, TRUE);
    while (ci.next_scanline < ci.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(ci.next_scanline) * c.w * c.components);
        jpeg_write_scanlines(&ci, &row, 1);
    }
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    Bytes stream(job.buffer, job.buffer + job.size);
    free(job.buffer);
    if (c.stepsRaised)
        for (size_t i = 2; i + 3 < stream.size() && !(stream[i] == 0xFF && stream[i + 1] == 0xDA);) {
            const size_t length = size_t(stream[i + 2]) << 8 | stream[i + 3];
            if (stream[i] == 0xFF && stream[i + 1] == 0xDB)  // 8-bit tables: a byte of id, 64 steps
                for (size_t t = i + 4; t + 65 <= i + 2 + length; t += 65)
                    std::memset(&stream[t + 1], 255, 64);
            i += 2 + length;
        }
    if (c.withoutHuffmanTables)
        for (size_t i = 2; i + 3 < stream.size() && !(stream[i] == 0xFF && stream[i + 1] == 0xDA);) {
            const size_t length = size_t(stream[i + 2]) << 8 | stream[i + 3];
            if (stream[i] == 0xFF && stream[i + 1] == 0xC4)
                stream.erase(stream.begin() + long(i), stream.begin() + long(i + 2 + length));
            else
                i += 2 + length;
        }
    return stream;
}

std::vector<Coding> Codings()
{
    std::vector<Coding> all;
    const auto add = [&all](Coding c) { all.push_back(std::move(c)); };
    for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {2, 2}, {3, 5}, {17, 9}, {333, 217}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        add({.name = "grey " + size, .w = w, .h = h, .components = 1});
        add({.name = "4:2:2 " + size, .w = w, .h = h});
        add({.name = "4:2:0 " + size, .w = w, .h = h, .vY = 2});
        add({.name = "4:4:4 " + size, .w = w, .h = h, .hY = 1});
    }
    for (const int q : {1, 25, 75, 100}) {
        add({.name = "4:2:0 q" + std::to_string(q), .quality = q, .vY = 2});
        add({.name = "grey q" + std::to_string(q), .components = 1, .quality = q});
    }
    add({.name = "every component 2x1", .hC = 2});
    add({.name = "RGB with the Adobe marker", .hY = 1, .rgb = true});
    add({.name = "RGB without JFIF or Adobe marker", .hY = 1, .rgb = true, .jfif = false});
    add({.name = "YCbCr with the Adobe marker", .jfif = false, .adobe = true});
    add({.name = "YCbCr without JFIF or Adobe marker", .jfif = false});
    add({.name = "restart every row", .vY = 2, .restartRows = 1});
    add({.name = "restart every 3 blocks", .components = 1, .restartBlocks = 3});
    add({.name = "restart every block, odd size", .w = 35, .h = 21, .restartBlocks = 1});
    add({.name = "optimised tables", .optimise = true});
    add({.name = "4:1:1", .hY = 4});
    add({.name = "4:4:0", .hY = 1, .vY = 2});
    add({.name = "progressive", .vY = 2, .progressive = true});
    add({.name = "arithmetic", .arithmetic = true});
    add({.name = "one scan per component", .separateScans = true});
    add({.name = "16-bit quantisation steps", .wideQuant = true});
    add({.name = "no Huffman tables", .withoutHuffmanTables = true});
    add({.name = "steps raised after coding", .quality = 100, .stepsRaised = true});
    add({.name = "grey, steps raised after coding", .components = 1, .quality = 100, .stepsRaised = true});
    add({.name = "grey, no Huffman tables", .components = 1, .withoutHuffmanTables = true});
    return all;
}

TEST(JpegCodecSimd8, DecodesTheSimdCodersStreamsAsThe8BitBuild)
{
    int mismatches = 0, taken = 0;
    for (const Coding& c : Codings()) {
        const Bytes stream = Encode(c);
        for (const bool assumeRgb : {false, true}) {
            mismatches += Mismatches(c.name, stream, assumeRgb);
            taken += TakenBySimd(stream, assumeRgb);
        }
        // The codings the two libraries decode alike are the SIMD library's; the others are not.
        const bool declined = c.name == "4:1:1" || c.name == "4:4:0" || c.progressive || c.arithmetic ||
                              c.separateScans || c.wideQuant || c.withoutHuffmanTables;
        EXPECT_EQ(TakenBySimd(stream, false), !declined) << c.name;
        if (c.name.rfind("4:2:0 333", 0) == 0 || c.name == "restart every block, odd size" || c.name == "grey q100")
            for (const auto& [damage, bad] : Damaged(stream))
                mismatches += Mismatches(c.name + ", " + damage, bad, false);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(taken, 50);
}

TEST(JpegCodecSimd8, DecodesOtherCodersStreamsAsThe8BitBuild)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    ASSERT_TRUE(pyfixture::RunPythonScript("sequential_jpeg8_streams.py", {dir.Path()}, dir / "log.txt"))
        << pyfixture::ReadText(dir / "log.txt");
    std::istringstream manifest(pyfixture::ReadText(dir / "manifest.txt"));
    std::string name;
    int assumeRgb = 0, streams = 0, taken = 0, damagedStreams = 0, mismatches = 0;
    while (manifest >> name >> assumeRgb) {
        const Bytes stream = pyfixture::ReadBytes(dir / (name + ".jpg"));
        ++streams;
        mismatches += Mismatches(name, stream, assumeRgb != 0);
        taken += TakenBySimd(stream, assumeRgb != 0);
        // Damage to a share of them, colour and grey, of every coder.
        if (streams % 7 == 0)
            for (const auto& [damage, bad] : Damaged(stream)) {
                mismatches += Mismatches(name + ", " + damage, bad, assumeRgb != 0);
                ++damagedStreams;
            }
    }
    EXPECT_EQ(mismatches, 0);
    // Every coder's sound streams of pydicom's samples, and most of them are the SIMD library's.
    EXPECT_GT(streams, 500);
    EXPECT_GT(taken, streams / 2);
    EXPECT_GT(damagedStreams, 2000);
    std::printf("%d streams, %d of them decoded by the SIMD library, %d damaged copies\n", streams, taken,
                damagedStreams);
}

}  // namespace
