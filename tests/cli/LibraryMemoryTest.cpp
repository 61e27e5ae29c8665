// A codec library whose own memory runs out, which no address-space limit reaches alone (the frames
// around its buffers run out first): the program names the memory, never pixel data that does not decode
// or a frame that does not code.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

// A wide 16-bit JPEG-LS file decoded ("-u") and its uncompressed source coded in JPEG-LS by a row, with
// every allocation of CharLS's of 192 KiB or more (its line buffers, not the tables it builds when it is
// loaded) failing: each is named for the memory that ran out and nothing is written. Without the failures
// both are written, so the fixture is sound.
TEST(LibraryMemory, JpegLsLibraryWhoseMemoryRunsOutSaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime keeps operator new to itself";
#endif
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path root = temp.Path();
    ASSERT_EQ(RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/codec_memory.py", {"wide", (root / "in").string()}), "");
    std::ofstream(root / "row80.txt") << "m 0002 0010 UI 1.2.840.10008.1.2.4.80\n";
    struct Case {
        const char* input;
        std::vector<std::string> command;
        const char* output;
    };
    const std::vector<Case> cases = {{"wide16_jls.dcm", {"-u"}, "wide16_jls_uc.dcm"},
                                     {"wide16.dcm", {"-m", (root / "row80.txt").string()}, "wide16_mod.dcm"}};
    for (const Case& c : cases)
        for (const bool failing : {true, false}) {
            SCOPED_TRACE(c.command.front() + (failing ? " with CharLS failing" : " as usual"));
            const fs::path folder = root / (c.command.front() + (failing ? "failing" : "usual"));
            fs::create_directories(folder);
            fs::copy_file(root / "in" / c.input, folder / c.input);
            std::vector<std::string> args{std::string("LD_PRELOAD=") + KESTROVA_FAILING_CHARLS_NEW,
                                          std::string("KESTROVA_FAIL_CHARLS_NEW_FROM=") + (failing ? "196608" : ""),
                                          KestrovaPath()};
            args.insert(args.end(), c.command.begin(), c.command.end());
            args.insert(args.end(), {"-F", folder.string()});
            const ProgramResult run =
                RunProgram("/usr/bin/env", args, folder.string(), {"DISPLAY", "WAYLAND_DISPLAY", "LD_PRELOAD"});
            EXPECT_EQ(run.exitCode, 0);
            if (failing) {
                EXPECT_EQ(run.err, "kestrova: " + (folder / c.input).string() +
                                       " could not be treated: memory ran out; nothing was written for it\n");
                EXPECT_FALSE(fs::exists(folder / c.output));
            } else {
                EXPECT_EQ(run.err, "");
                EXPECT_TRUE(fs::exists(folder / c.output)) << run.out;
            }
        }
}
