// Every path that writes pixel data or pictures holds the file it read to one header check before it
// decodes, codes or relabels anything, judged by pydicom: a Number of Frames of "0" or "-1", read as one
// frame, is written as the one frame held; a file whose photometric interpretation needs other samples
// per pixel than it says, that says 0 samples per pixel, or any of whose JPEG, JPEG-LS, JPEG 2000 or RLE
// frames (the second of three, too) codes other samples per pixel than it says, is named with that reason
// and nothing is written for it (the input stays as it was); so is, by every command as by the decoding
// ones, a file whose third frame's own header gives an RLE segment count of 0 or 16, codes 32 x 32 pixels
// in a 48 x 64 file (in every JPEG coding, JPEG-LS and JPEG 2000), codes colour behind 66 000 bytes of
// comments, cannot be read, or codes 16-bit JPEG 2000 samples in an 8-bit file; the files whose heads agree
// (the frame header behind those comments, a 12-bit code stream in a 16-bit file, a JPEG-LS or JPEG 2000
// image larger than the frame) are written with the values coded, carried byte for byte by the commands
// that leave the pixels alone, and only "-j" names the larger images; a file of 1-bit samples that a command cannot
// take is named for that, never as undecodable; a file whose coded frames no decoder here reads (Deflated
// Image Frame Compression, a video) is named as undecodable by "-n" and "-p" too, which would otherwise
// write its bytes as they are, and by "-u", which would otherwise pass it over as uncompressed. A video
// (H.264 and MPEG-2 streams made by ffmpeg, in one fragment or three) is a stream of every frame it claims:
// the commands that leave the pixels alone carry it byte for byte, which dcmdump reads and ffprobe counts
// as the same frames; the header text and the DICOMDIR list it; every other command names it and writes
// nothing. "-t" and "-d" list every file as its header says, the contradicting ones too.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

std::string Script()
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/header_agreement.py";
}

std::string Contradiction(const std::string& name, const std::string& why)
{
    return name + " does not describe its pixel data: " + why + "; ";
}

const std::vector<std::string> kCountStems = {"ct_nf0", "ct_nfneg", "jls_nf0", "jls_nfneg"};
const std::string kWrongSamples =
    Contradiction("rgb_spp1.dcm", "its photometric interpretation RGB needs 3 samples per pixel, not 1");
const std::string kThreeForOne =
    Contradiction("spp3.dcm", "its photometric interpretation MONOCHROME2 needs 1 sample per pixel, not 3");
const std::string kNoSamples =
    Contradiction("spp0.dcm", "its photometric interpretation MONOCHROME2 needs 1 sample per pixel, not 0");
const std::string kColourOnOne =
    Contradiction("ybr_spp1.dcm", "its photometric interpretation YBR_FULL needs 3 samples per pixel, not 1");
const std::string kCodedColour = Contradiction("jpeg_mono.dcm", "its JPEG frames code 3 samples per pixel, not 1");
const std::string kLsColour = Contradiction("jls_mono.dcm", "its JPEG-LS frames code 3 samples per pixel, not 1");
const std::string kJpegBits = "bit.dcm holds 1-bit samples, which JPEG cannot code; the file was not written";
const std::string kPictureBits = "bit.dcm holds 1-bit samples, which are not drawn as pictures; the file was not written";
// A coding no decoder here reads is named as such, so that no one looks for damage that is not there.
std::string NoDecoder(const std::string& uid)
{
    return "could not be decoded: no decoder here reads its coding (" + uid + ")";
}
const std::string kDeflated = "deflated.dcm " + NoDecoder("1.2.840.10008.1.2.8.1") + "; the file was not written";
const std::string kDeflatedBare = "bare.dcm " + NoDecoder("1.2.840.10008.1.2.8.1") + "; the file was not written";

// The native files whose header is wrong, and the colour JPEG and JPEG-LS ones.
const std::vector<std::string> kNative = {kWrongSamples, kThreeForOne, kNoSamples};
const std::vector<std::string> kCoded = {kColourOnOne, kCodedColour, kLsColour};

// Three grey frames, the second coded in colour; the RGB file's frames hold one RLE segment each.
const std::string kLaterJpeg = Contradiction("mixed_jpeg.dcm", "its JPEG frame 2 codes 3 samples per pixel, not 1");
const std::string kLaterJpl = Contradiction("mixed_jpl.dcm", "its JPEG frame 2 codes 3 samples per pixel, not 1");
const std::vector<std::string> kLaterOthers = {
    Contradiction("mixed_jls.dcm", "its JPEG-LS frame 2 codes 3 samples per pixel, not 1"),
    Contradiction("mixed_j2k.dcm", "its JPEG 2000 frame 2 codes 3 samples per pixel, not 1"),
    Contradiction("mixed_rle.dcm", "its RLE frame 2 holds 3 segments, more than the 1 of 1 sample per pixel of 8 bits"),
    Contradiction("rle_planes.dcm", "its RLE frame 1 holds 1 segment, fewer than the 3 of 3 samples per pixel of 8 bits"),
};
const std::vector<std::string> kLaterNames = {"mixed_jpeg.dcm", "mixed_jpl.dcm", "mixed_jls.dcm",
                                              "mixed_j2k.dcm",  "mixed_rle.dcm", "rle_planes.dcm"};

// Three 48 x 64 frames, the third's own header not that of the file's frames: named by every command as
// the decoding ones name it, however far into the frame its header lies.
std::string CodesSize(const std::string& name, const std::string& coding, const std::string& size)
{
    return Contradiction(name, "its " + coding + " frame 3 codes " + size + " pixels (columns x rows), not 64 x 48");
}
const std::vector<std::string> kHeadLossyJpegs = {CodesSize("size_jpeg.dcm", "JPEG", "32 x 32"),
                                                   CodesSize("size_jpx.dcm", "JPEG", "32 x 32")};
const std::vector<std::string> kHeadJpls = {
    CodesSize("size_jpl.dcm", "JPEG", "32 x 32"),
    Contradiction("far_jpl_rgb.dcm", "its JPEG frame 3 codes 3 samples per pixel, not 1"),
    Contradiction("headless.dcm", "its JPEG frame 3 holds no frame header that can be read"),
};
const std::string kOutsideRle = ", outside the 1 to 15 an RLE frame holds";
const std::vector<std::string> kHeadOthers = {
    Contradiction("rle_seg0.dcm", "its RLE frame 3 gives a segment count of 0" + kOutsideRle),
    Contradiction("rle_seg16.dcm", "its RLE frame 3 gives a segment count of 16" + kOutsideRle),
    CodesSize("size_jls.dcm", "JPEG-LS", "32 x 32"),
    CodesSize("size_j2k.dcm", "JPEG 2000", "32 x 32"),
    Contradiction("far_jls_rgb.dcm", "its JPEG-LS frame 3 codes 3 samples per pixel, not 1"),
    Contradiction("deep_j2k.dcm", "its JPEG 2000 frame 3 codes samples of 16 bits, more than the 8 bits allocated"),
};
// Larger than the frame: read as far as the frame reaches by the decoders, never merged as a corner.
const std::vector<std::string> kCorners = {CodesSize("big_jls.dcm", "JPEG-LS", "128 x 96"),
                                           CodesSize("big_j2k.dcm", "JPEG 2000", "128 x 96")};
// The files whose heads agree (a frame header behind 66 000 bytes of comments, a 12-bit code stream in a
// 16-bit file, larger images): written by every command, byte for byte by those that leave the pixels alone.
const std::vector<std::string> kHeadsKept = {"far_jpl", "far_jls", "j2k_12in16", "big_jls", "big_j2k"};

const std::vector<std::string> kVideos = {"video_h264", "video_mpeg2", "video_split"};

std::vector<std::string> Join(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the commands that decode or split a video say of each: the line of a coding no decoder here reads.
std::vector<std::string> VideosNamed(const std::string& before, const std::string& after)
{
    const std::vector<std::string> syntaxes = {"1.2.840.10008.1.2.4.102", "1.2.840.10008.1.2.4.100",
                                               "1.2.840.10008.1.2.4.102"};
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kVideos.size(); ++i)
        lines.push_back(kVideos[i] + ".dcm " + before + NoDecoder(syntaxes[i]) + after);
    return lines;
}
const std::vector<std::string> kVideosUndecoded = VideosNamed("", "; the file was not written");

// The JPEG files a later frame contradicts: lossy ones, which "-z" passes over as already in its
// syntax, and lossless ones, which "-x" passes over.
const std::vector<std::string> kLossyJpegs = Join({{kLaterJpeg}, kHeadLossyJpegs});
const std::vector<std::string> kLosslessJpegs = Join({{kLaterJpl}, kHeadJpls});
const std::vector<std::string> kBothJpegs = Join({kLossyJpegs, kLosslessJpegs});
const std::vector<std::string> kLater = Join({kBothJpegs, kLaterOthers, kHeadOthers});

// What a command that decodes them says of the files a later frame contradicts and of the videos; the
// JPEG files are given, as "-x" and "-z" pass over those already in their syntax.
std::vector<std::string> LaterAndVideos(std::vector<std::string> jpeg)
{
    return Join({jpeg, kLaterOthers, kHeadOthers, kVideosUndecoded});
}

struct Case {
    std::vector<std::string> args;       // before "-F folder"; parameter files are named from the root
    std::string suffix;                  // of the DICOM outputs; "=" where inputs are replaced
    std::vector<std::string> written;    // outputs judged by pydicom: stems, or whole names without suffix
    std::vector<std::string> refusals;   // texts standard error holds, each for a file left as it was
    std::vector<std::string> carried = {};  // video stems written as above, their streams as read
    std::vector<std::string> listed = {};   // files the header texts ("-t") or the DICOMDIR ("-d") list
};

TEST(HeaderAgreement, OutputsDescribeTheirPixelDataOrTheFileIsNamed)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path pristine = root / "pristine";
    fs::create_directories(pristine);
    ASSERT_EQ(RunPythonCheck(Script(), {"make", pristine.string()}), "");
    std::ofstream(root / "rows.txt") << "m 0010 0010 X\n";
    for (const auto& [name, syntax] : {std::pair<const char*, const char*>{"jls.txt", "1.2.840.10008.1.2.4.80"},
                                       {"jpl.txt", "1.2.840.10008.1.2.4.70"},
                                       {"j2k.txt", "1.2.840.10008.1.2.4.90"},
                                       {"rle.txt", "1.2.840.10008.1.2.5"}})
        std::ofstream(root / name) << "m 0002 0010 UI " << syntax << "\n";
    // A pixel attribute, set as it stands in the sound files: their frames go the image road.
    std::ofstream(root / "bits.txt") << "m 0028 0102 US 15\n";
    std::ofstream(root / "anon.txt") << "0010 0010 PN Anonymous\n";
    std::ofstream(root / "paint.txt") << "0010 0010 PN Anonymous\nr 0 0 1 1\n";

    const std::vector<std::string> jls = {"jls_nf0", "jls_nfneg"};
    // What a command that decodes every file names.
    const std::vector<std::string> decoded = Join({kNative, kCoded, LaterAndVideos(kBothJpegs)});
    std::vector<std::string> listed = kLaterNames;
    for (const std::string& stem : kVideos) listed.push_back(stem + ".dcm");
    for (const std::string& refusal : Join({kLater, kCorners})) listed.push_back(refusal.substr(0, refusal.find(' ')));
    // The commands that leave the pixels alone carry every frame as read, videos too.
    const std::vector<std::string> carried = Join({kHeadsKept, kVideos});
    const std::vector<std::string> headsKept = Join({kCountStems, kHeadsKept});
    std::vector<std::string> coded = kCountStems;  // "-x" passes over the lossless JPEG file
    for (const std::string& stem : kHeadsKept)
        if (stem != "far_jpl") coded.push_back(stem);
    const std::vector<Case> cases = {
        {{"-u"}, "_uc", Join({jls, kHeadsKept}), Join({kCoded, {kDeflated}, LaterAndVideos(kBothJpegs)})},
        {{"-x"}, "_jpl", coded, Join({kNative, kCoded, {kDeflated}, LaterAndVideos(kLossyJpegs)})},
        {{"-z"}, "_jp", headsKept, Join({kNative, {kLsColour, kJpegBits}, LaterAndVideos(kLosslessJpegs)})},
        {{"-b"}, "_be", headsKept, Join({decoded, {kDeflated}})},
        {{"-n"}, "_n2", {}, Join({decoded, {kDeflated, kDeflatedBare}})},
        {{"-p"}, "_p10", {}, {kDeflatedBare}},
        {{"-m", "rows.txt"}, "_mod", kCountStems, Join({kNative, kCoded, kLater}), carried},
        {{"-m", "jls.txt"}, "_mod", kCountStems, decoded},
        {{"-m", "jpl.txt"}, "_mod", kCountStems, decoded},
        {{"-m", "j2k.txt"}, "_mod", kCountStems, decoded},
        {{"-m", "rle.txt"}, "_mod", kCountStems, decoded},
        {{"-m", "bits.txt"}, "_mod", kCountStems, decoded},
        {{"-a", "anon.txt"}, "_anon", kCountStems, Join({kNative, kCoded, kLater}), carried},
        // A rectangle reaches every frame of a video, which is never written unpainted.
        {{"-a", "paint.txt"}, "_anon", kCountStems, decoded},
        {{"-A", "anon.txt"}, "=", kCountStems, Join({kNative, kCoded, kLater}), carried},
        {{"-y"}, "_uid", kCountStems, Join({kNative, kCoded, kLater}), carried},
        {{"-s"}, "", {"partner-frame001.dcm", "partner-frame002.dcm", "far_jpl-frame003.dcm", "far_jls-frame003.dcm"},
         Join({{kThreeForOne, kNoSamples}, kLater, VideosNamed("was not split: its pixel data ", "")})},
        // The frames of the series whose heads agree and match their files' size go in one file.
        {{"-j"}, "", {"partner (2 Frames).dcm", "far_jpl (6 Frames).dcm"},
         Join({{kThreeForOne, kNoSamples}, kCoded, kLater, kCorners,
               VideosNamed("is left out of the merge: its pixel data ", "")})},
        {{"-I", "png"}, "", {}, Join({decoded, {kPictureBits, kDeflated}})},
        {{"-i", "jpeg"}, "", {}, decoded},
        {{"-E"}, "", {}, decoded},
        {{"-e"}, "", {}, decoded},
        {{"-t"}, "", {}, {}, {}, listed},
        {{"-d"}, "", {}, {}, {}, listed},
    };
    // Every case runs in a folder of its own; pydicom judges all the outputs at once.
    std::vector<std::string> judged{"check"};
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        const std::string what = c.args[0] + " " + c.args.back();
        const fs::path folder = root / ("run" + std::to_string(n));
        fs::copy(pristine, folder);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", folder.filename().string()});
        const ProgramResult result = RunKestrova(args, root.string());
        EXPECT_EQ(result.exitCode, 0) << what;

        for (const std::string& refusal : c.refusals) {
            EXPECT_NE(result.err.find(refusal), std::string::npos) << what << "\n" << result.err;
            const std::string name = refusal.substr(0, refusal.find(' '));
            EXPECT_EQ(ReadBytes(folder / name), ReadBytes(pristine / name)) << what << " " << name;
            const std::string stem = fs::path(name).stem().string();
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_TRUE(entry.path().filename() == name || entry.path().filename().string().rfind(stem, 0) != 0)
                    << what << ": " << entry.path() << " was written";
        }
        const auto outputOf = [&](const std::string& output) {
            return folder / (c.suffix.empty() ? output : output + (c.suffix == "=" ? "" : c.suffix) + ".dcm");
        };
        for (const std::string& output : c.written) {
            EXPECT_TRUE(fs::exists(outputOf(output))) << what << " " << outputOf(output) << "\n" << result.err;
            judged.push_back(outputOf(output).string());
        }
        for (const std::string& stem : c.carried) {
            EXPECT_TRUE(fs::exists(outputOf(stem))) << what << " " << stem << "\n" << result.err;
            judged.push_back("carried:" + (pristine / (stem + ".dcm")).string() + ":" + outputOf(stem).string());
        }
        for (const std::string& name : c.listed) {
            EXPECT_EQ(result.err.find(name), std::string::npos) << what << "\n" << result.err;
            if (c.args[0] == "-d")
                judged.push_back("listed:" + (folder / "DICOMDIR").string() + ":" + name);
            else
                EXPECT_TRUE(fs::exists(folder / (fs::path(name).stem().string() + "_dcm.txt"))) << what << " " << name;
        }
    }
    EXPECT_EQ(RunPythonCheck(Script(), judged), "");
}

// Every video transfer syntax (MPEG-2, H.264 and HEVC, the fragmentable ones too) is a stream of every
// frame it claims: "-y", "-a" and a "-m" row that leaves the pixels alone carry each file byte for byte
// (dcmdump reads it, ffprobe counts the frames it claims), and "-u" names each for its coding and leaves it.
TEST(HeaderAgreement, EveryVideoSyntaxIsCarriedOrNamed)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path pristine = root / "pristine";
    fs::create_directories(pristine);
    ASSERT_EQ(RunPythonCheck(Script(), {"make-videos", pristine.string()}), "");
    std::ofstream(root / "rows.txt") << "m 0010 0010 X\n";
    std::ofstream(root / "anon.txt") << "0010 0010 PN Anonymous\n";
    // The syntax of each file, from its name: video_104_1.dcm is 1.2.840.10008.1.2.4.104.1.
    std::vector<std::pair<std::string, std::string>> videos;
    for (const auto& entry : fs::directory_iterator(pristine)) {
        std::string syntax = entry.path().stem().string().substr(6);
        std::replace(syntax.begin(), syntax.end(), '_', '.');
        videos.emplace_back(entry.path().stem().string(), "1.2.840.10008.1.2.4." + syntax);
    }
    ASSERT_EQ(videos.size(), 16u);

    const struct {
        std::vector<std::string> args;
        std::string suffix;  // of the carried outputs; empty where each file is named and left
    } cases[] = {{{"-y"}, "_uid"}, {{"-a", "anon.txt"}, "_anon"}, {{"-m", "rows.txt"}, "_mod"}, {{"-u"}, ""}};
    std::vector<std::string> judged{"check"};
    for (const auto& c : cases) {
        const fs::path folder = root / ("run" + c.args[0]);
        fs::copy(pristine, folder);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", folder.filename().string()});
        const ProgramResult result = RunKestrova(args, root.string());
        EXPECT_EQ(result.exitCode, 0) << c.args[0];
        for (const auto& [stem, syntax] : videos) {
            const std::string what = c.args[0] + " " + stem;
            if (c.suffix.empty()) {
                EXPECT_NE(result.err.find(stem + ".dcm " + NoDecoder(syntax) + "; the file was not written"),
                          std::string::npos)
                    << what << "\n" << result.err;
                EXPECT_EQ(ReadBytes(folder / (stem + ".dcm")), ReadBytes(pristine / (stem + ".dcm"))) << what;
                continue;
            }
            EXPECT_EQ(result.err.find(stem + ".dcm"), std::string::npos) << what << "\n" << result.err;
            const fs::path output = folder / (stem + c.suffix + ".dcm");
            EXPECT_TRUE(fs::exists(output)) << what;
            judged.push_back("carried:" + (pristine / (stem + ".dcm")).string() + ":" + output.string());
        }
        long dicomFiles = 0;
        for (const auto& entry : fs::directory_iterator(folder)) dicomFiles += entry.path().extension() == ".dcm";
        EXPECT_EQ(dicomFiles, long(videos.size() * (c.suffix.empty() ? 1 : 2))) << c.args[0];
    }
    EXPECT_EQ(judged.size(), 1 + 3 * videos.size());
    EXPECT_EQ(RunPythonCheck(Script(), judged), "");
}

// Only the native syntaxes hold 1-bit samples: "-x" and every row naming a coded syntax name the file for
// the coding, lossless ones too, and leave it; a native row writes it.
TEST(HeaderAgreement, OneBitFilesAreNamedForEveryCodingThatCannotHoldThem)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path folder = root / "run";
    fs::create_directories(folder);
    fs::copy_file(kPydicomTestFiles / "liver_1frame.dcm", folder / "bit.dcm");
    const std::string pristine = ReadBytes(folder / "bit.dcm");
    const auto refusal = [](const std::string& coding) {
        return "bit.dcm holds 1-bit samples, which " + coding + " cannot code; the file was not written";
    };
    const struct {
        std::string syntax;  // the row's; empty for "-x"
        std::string coding;  // named in the refusal; empty where the file is written
    } cases[] = {
        {"", "JPEG"},
        {"1.2.840.10008.1.2.4.57", "JPEG"},
        {"1.2.840.10008.1.2.4.70", "JPEG"},
        {"1.2.840.10008.1.2.4.51", "JPEG"},
        {"1.2.840.10008.1.2.4.80", "JPEG-LS"},
        {"1.2.840.10008.1.2.4.90", "JPEG 2000"},
        {"1.2.840.10008.1.2.4.91", "JPEG 2000"},
        {"1.2.840.10008.1.2.5", "RLE"},
        {"1.2.840.10008.1.2.2", ""},
    };
    for (const auto& c : cases) {
        const std::string what = c.syntax.empty() ? "-x" : c.syntax;
        std::ofstream(root / "row.txt") << "m 0002 0010 UI " << c.syntax << "\n";
        const std::vector<std::string> args = c.syntax.empty() ? std::vector<std::string>{"-x", "-F", "run"}
                                                               : std::vector<std::string>{"-m", "row.txt", "-F", "run"};
        const ProgramResult result = RunKestrova(args, root.string());
        const fs::path output = folder / (c.syntax.empty() ? "bit_jpl.dcm" : "bit_mod.dcm");
        if (c.coding.empty()) {
            EXPECT_EQ(result.err, "") << what;
            EXPECT_TRUE(fs::exists(output)) << what;
        } else {
            EXPECT_NE(result.err.find(refusal(c.coding)), std::string::npos) << what << "\n" << result.err;
            EXPECT_FALSE(fs::exists(output)) << what;
        }
        EXPECT_EQ(ReadBytes(folder / "bit.dcm"), pristine) << what;
        fs::remove(output);
    }
}

}  // namespace

// A video that claims more frames than any other file can hold (5 000 000) holds them all in its one
// stream: the split and the exports name it for its coding, as they do a video of ten frames and as every
// other command does, never as pixel data that does not hold its frames or does not decode; the input
// stays as it was.
TEST(HeaderAgreement, VideosClaimingMillionsOfFramesAreNamedForTheirCoding)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    const fs::path made = root / "made";
    fs::create_directories(made);
    ASSERT_EQ(RunPythonCheck(Script(), {"videos", made.string(), "5000000"}), "");
    const std::string coding = NoDecoder("1.2.840.10008.1.2.4.102");
    const struct {
        std::vector<std::string> args;
        std::string before;  // of the note: before the path, and after it
        std::string after;
    } cases[] = {
        {{"-s"}, "kestrova: ", " was not split: its pixel data " + coding + "\n"},
        {{"-e"}, "kestrova: the pixel data of ", " " + coding + "; the file was not written\n"},
        {{"-E"}, "kestrova: the pixel data of ", " " + coding + "; the file was not written\n"},
        {{"-i", "jpeg"}, "kestrova: the pixel data of ", " " + coding + "; the file was not written\n"},
        {{"-I", "png"}, "kestrova: the pixel data of ", " " + coding + "; the file was not written\n"},
    };
    for (const auto& c : cases) {
        const fs::path folder = root / ("run" + c.args[0]);
        fs::create_directories(folder);
        fs::copy_file(made / "video_h264.dcm", folder / "video_h264.dcm");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult run = RunKestrova(args, root.string());
        EXPECT_EQ(run.err, c.before + (folder / "video_h264.dcm").string() + c.after) << c.args[0];
        EXPECT_EQ(ReadBytes(folder / "video_h264.dcm"), ReadBytes(made / "video_h264.dcm")) << c.args[0];
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.args[0];
    }
}
