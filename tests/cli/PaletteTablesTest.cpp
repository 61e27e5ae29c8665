// Palette tables through "-b", "-n", "-x" and "-z": an image that stops being PALETTE
// COLOR loses them; a supplemental palette and a colour palette object keep them with
// their palette UID. pydicom reads every output. The colours every path shows, judged by
// pydicom's tables and dcm2pnm, and the cost of many small palette frames.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "PeakMemoryRun.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"

namespace fs = std::filesystem;

namespace {

const std::string kScript = KESTROVA_SOURCE_DIR "/tests/cli/palette_tables.py";

struct Output {
    std::string photometric, descriptors, tables, uid;
};

// The report lines of palette_tables.py by file name.
std::map<std::string, Output> Report(const fs::path& folder, std::string& text)
{
    text = RunPythonCheck(kScript, {"report", folder.string()});
    std::map<std::string, Output> outputs;
    std::istringstream lines(text);
    std::string name;
    Output o;
    while (lines >> name >> o.photometric >> o.descriptors >> o.tables >> o.uid)
        outputs[name] = o;
    return outputs;
}

TEST(PaletteTables, RemovedOnlyWhenPaletteColourIsGone)
{
    const fs::path root = fs::temp_directory_path() / ("kestrova-palette-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "sources");
    ASSERT_EQ(RunPythonCheck(kScript, {"make", (root / "sources").string()}), "");

    const struct {
        const char* switchText;
        const char* suffix;
        bool recoded;  // the palette image is coded as colour
    } cases[] = {{"-b", "_be", false}, {"-n", "_n2", false}, {"-x", "_jpl", true}, {"-z", "_jp", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switchText);
        const fs::path folder = root / (c.suffix + 1);
        fs::copy(root / "sources", folder);
        const ProgramResult result = RunKestrova({c.switchText, "-F", folder.string()}, root.string());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::string text;
        const std::map<std::string, Output> outputs = Report(folder, text);
        const std::string suffix = std::string(c.suffix) + ".dcm";

        ASSERT_EQ(outputs.count("supplemental" + suffix), 1u) << text;
        const Output& supplemental = outputs.at("supplemental" + suffix);
        EXPECT_EQ(supplemental.photometric, "MONOCHROME2");
        EXPECT_EQ(supplemental.descriptors + supplemental.tables, "yesyes");

        // A colour palette object has no pixels to code; whatever is written keeps its palette.
        if (outputs.count("colour_palette" + suffix)) {
            const Output& palette = outputs.at("colour_palette" + suffix);
            EXPECT_EQ(palette.descriptors + palette.tables + palette.uid, "yesyesyes");
        }

        ASSERT_EQ(outputs.count("palette" + suffix), 1u) << text;
        const Output& image = outputs.at("palette" + suffix);
        if (c.recoded) {
            EXPECT_NE(image.photometric, "PALETTE_COLOR");
            EXPECT_EQ(image.descriptors + image.tables, "nono");
        } else {
            EXPECT_EQ(image.photometric, "PALETTE_COLOR");
            EXPECT_EQ(image.descriptors + image.tables, "yesyes");
        }
    }
    fs::remove_all(root);
}

// Entry i of the tables maps the value first + i, whatever range the samples have: values below the
// first mapped value show entry 0 and values past the tables their last entry, unsigned and signed
// samples alike, with tables that begin below the lowest sample or end past the highest, as pydicom's
// tables and dcm2pnm map them. Every path that shows a palette is judged: the pictures, the palette
// coded as colour, lossless and lossy, and the video (the last two on the tables reaching outside the
// samples only, to keep ffmpeg's runs few).
TEST(PaletteTables, EveryPathFollowsTheFirstMappedValue)
{
    const fs::path root = fs::temp_directory_path() / ("kestrova-palette-mapped-" + std::to_string(getpid()));
    fs::remove_all(root);
    const struct {
        std::vector<std::string> switches;
        const char* check;
        const char* fixtures;  // "all" or "outside"
    } paths[] = {{{"-I", "png"}, "colours", "all"},
                 {{"-i", "png"}, "burnt", "all"},
                 {{"-x"}, "recoded", "all"},
                 {{"-z"}, "lossy", "outside"},
                 {{"-E"}, "video", "outside"}};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.switches.front());
        const fs::path folder = root / path.check;
        fs::create_directories(folder);
        ASSERT_EQ(RunPythonCheck(kScript, {"mapped", folder.string(), path.fixtures}), "");
        std::vector<std::string> args = path.switches;
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult result = RunKestrova(args, root.string());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(RunPythonCheck(kScript, {path.check, folder.string()}), "");
    }
    fs::remove_all(root);
}

// 100 000 frames of one sample under 65 536-entry tables: each frame's image holds the entries its own
// values reach, so the file costs what its frames hold, not a table per frame (26 GB).
TEST(PaletteTables, SmallFramesDoNotEachCarryTheWholeTable)
{
    const fs::path root = fs::temp_directory_path() / ("kestrova-palette-tiny-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ASSERT_EQ(RunPythonCheck(kScript, {"tiny_frames", root.string(), "100000"}), "");
    const PeakRun run = RunKestrovaPeak(root.string(), {"-x", "-F", root.string()}, 1500 * 1024);
    EXPECT_EQ(run.exitCode, 0) << run.text;
    EXPECT_NE(run.text.find("tiny.dcm copied to compressed file successfully"), std::string::npos) << run.text;
    EXPECT_EQ(RunPythonCheck(kScript, {"tiny_coded", root.string()}), "");
    fs::remove_all(root);
}

}  // namespace
