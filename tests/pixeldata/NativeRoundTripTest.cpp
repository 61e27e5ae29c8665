// Every native sample of pydicom (and the small palette and planar files of
// data/) is decoded, written back natively with EncodeImagesToPixelData and
// saved, once in its own byte order and once in the other; pydicom then judges
// the written files against the originals in one run. A few of them also go
// through every lossless compressed syntax's encoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "PythonFixture.h"
#include "pixeldata/DicomFile.h"

namespace fs = std::filesystem;

namespace {

// Collects every regular file under the pydicom data folder and the .dcm files of this project's
// data folder, sorted so each run visits them in the same order.
std::vector<std::string> CandidateFiles()
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(PYDICOM_DATA_DIR))
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    for (const auto& entry : fs::directory_iterator(std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/data"))
        if (entry.path().extension() == ".dcm") paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::string NameOf(const std::string& path)
{
    // Keeps the part after /data/ and turns slashes into underscores, so each sample gets a flat
    // output name: test_files/CT_small.dcm becomes test_files_CT_small.dcm.
    std::string name = path.substr(path.find("/data/") + 6);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// Why a decoded native file cannot give back its own pixel data bytes, or
// empty when it must.
std::string NotComparable(CDicomFile& file)
{
    // Runs on the file as loaded with decoding. A nonempty reason excludes the file from
    // comparison, and the caller prints it.
    if (file.frames.empty()) return "no frames";
    for (MCImage* image : file.frames)
        if (!image || !image->bitmap) return "a frame that does not decode";
    if (file.IsYbrFull() || file.IsYbrFull422() || file.IsYbrPartial422())
        return "YBR frames are decoded to RGB and written as RGB";
    if ((file.samplesPerPixel == 3 || file.samplesPerPixel == 4) && file.bitsAllocated != 8)
        return "colour of more than 8 bits is decoded to 8-bit colour";
    return {};
}

// Loads, changes the byte order or sets a compressed syntax when asked,
// encodes the decoded frames and saves.
bool WriteBack(const std::string& path, bool otherOrder, const std::string& out, std::string& problem,
               const char* syntax = nullptr)
{
    CDicomFile file;
    // The comma expression records the reason and returns false in a single statement.
    if (!file.LoadFile(path, true)) return problem = "does not load", false;
    // A given syntax takes precedence over otherOrder. The transfer syntax UID (0002,0010) is
    // replaced and padded to even length, and ApplyTransferSyntaxFlags brings the file's flags
    // into line with it.
    if (syntax) {
        CDicomTag uid(0x0002, 0x0010, syntax);
        uid.PadToEvenLength();
        file.PutTag(&uid);
        file.ApplyTransferSyntaxFlags();
    } else if (otherOrder) {
        // Little-endian files are converted to big endian. Big-endian ones are given the Explicit
        // VR Little Endian UID 1.2.840.10008.1.2.1, and their flags follow it.
        if (file.littleEndian) {
            file.ConvertToBigEndian();
        } else {
            CDicomTag syntax(0x0002, 0x0010, "1.2.840.10008.1.2.1");
            file.PutTag(&syntax);
            file.ApplyTransferSyntaxFlags();
        }
    }
    // The decoded frames are encoded into pixel data in whatever syntax the file now carries, and
    // only then saved.
    if (!file.EncodeImagesToPixelData(file.frames)) return problem = "encoding failed", false;
    if (!file.SaveAs(out)) return problem = "saving failed", false;
    return true;
}

TEST(NativeRoundTrip, EveryNativeSampleGivesBackItsPixelData)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    std::ofstream listing(dir / "list.txt");
    std::set<std::string> kinds;
    int written = 0;
    for (const std::string& path : CandidateFiles()) {
        CDicomFile probe;
        // Only files that load and report the compression label NONE are candidates; the rest are
        // passed over without a message.
        if (!probe.LoadFile(path, true) || std::strcmp(probe.compressionLabel, "NONE") != 0) continue;
        const std::string name = NameOf(path);
        const std::string skip = NotComparable(probe);
        if (!skip.empty()) {
            std::printf("not compared: %s (%s)\n", name.c_str(), skip.c_str());
            continue;
        }
        SCOPED_TRACE(name);
        // Each file is written twice, once in its own byte order and once in the other. Only files
        // written without a problem enter the listing, one tab-separated line each: name, source,
        // output and order.
        for (const bool other : {false, true}) {
            const std::string out = dir / (name + (other ? ".other.dcm" : ".same.dcm"));
            std::string problem;
            EXPECT_TRUE(WriteBack(path, other, out, problem)) << problem << (other ? " (other order)" : "");
            if (problem.empty()) listing << name << '\t' << path << '\t' << out << '\t' << (other ? "other" : "same") << '\n';
        }
        ++written;
        // The kinds set records which features the written samples covered. The check below wants
        // exactly these seven, so losing the only sample of a kind fails the test. An odd rows
        // times columns marks an odd pixel count.
        if (!probe.littleEndian) kinds.insert("big endian");
        if (probe.bitsStored == 12) kinds.insert("12-bit");
        if ((probe.rows * probe.columns) % 2) kinds.insert("odd size");
        if (probe.IsRgb() && probe.planarConfiguration) kinds.insert("planar RGB");
        if (probe.IsPaletteColor()) kinds.insert("palette");
        if (probe.bitsAllocated == 32) kinds.insert("32-bit");
        if (probe.numberOfFrames > 1) kinds.insert("multi-frame");
    }
    listing.close();
    EXPECT_GT(written, 50);
    EXPECT_EQ(kinds, (std::set<std::string>{"big endian", "12-bit", "odd size", "planar RGB", "palette", "32-bit",
                                            "multi-frame"}));
    // check_native_roundtrip.py judges every listed file against its source in one run; its log is
    // shown when it fails.
    const bool ok = pyfixture::RunPythonScript("check_native_roundtrip.py", {dir / "list.txt"}, dir / "log.txt");
    EXPECT_TRUE(ok) << pyfixture::ReadText(dir / "log.txt");
}

// The compressed syntaxes go through their encoders: written losslessly, the
// pixels pydicom decodes are the source's.
TEST(NativeRoundTrip, LosslessSyntaxesGiveBackTheSamePixels)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    std::ofstream listing(dir / "list.txt");
    const std::string data = PYDICOM_DATA_DIR;
    const std::string ours = std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/data/";
    // Each source is written once per syntax, 6 times 4 = 24 files, named by the running count n.
    const std::string sources[] = {data + "/test_files/MR_small.dcm", data + "/test_files/CT_small.dcm",
                                   data + "/charset_files/chrFren.dcm", data + "/test_files/SC_rgb_small_odd.dcm",
                                   data + "/test_files/ExplVR_BigEnd.dcm", ours + "rgb_planar_le_odd.dcm"};
    // Transfer syntax UIDs for RLE Lossless, JPEG Lossless (selection value 1), JPEG 2000 Lossless
    // Only and JPEG-LS Lossless.
    const char* syntaxes[] = {"1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90",
                              "1.2.840.10008.1.2.4.80"};
    int n = 0;
    for (const std::string& path : sources) {
        for (const char* syntax : syntaxes) {
            SCOPED_TRACE(path + " " + syntax);
            const std::string out = dir / (std::to_string(n++) + ".dcm");
            std::string problem;
            EXPECT_TRUE(WriteBack(path, false, out, problem, syntax)) << problem;
            if (problem.empty()) listing << NameOf(path) << '\t' << path << '\t' << out << "\tlossless\n";
        }
    }
    listing.close();
    const bool ok = pyfixture::RunPythonScript("check_native_roundtrip.py", {dir / "list.txt"}, dir / "log.txt");
    const std::string log = pyfixture::ReadText(dir / "log.txt");
    EXPECT_TRUE(ok) << log;
    // n counts every attempt, so the log must read "checked 24". A write that failed and was left
    // out of the listing lowers the script's count and fails this check too.
    EXPECT_NE(log.find("checked " + std::to_string(n) + "\n"), std::string::npos) << log;
}

}  // namespace
