// Colour that the frame readers once scrambled, through "-z" and "-u": 16- and 32-bit
// RGB coded as 8-bit colour of the top stored bits (dcmdjpeg decodes it above 40 dB), a
// JPEG file with Planar Configuration 1 and a JPEG 2000 YBR_FULL file without colour
// transform decompressed to the RGB pydicom gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ProgramRunner.h"
#include "PythonCheck.h"

namespace fs = std::filesystem;

TEST(ColourCommands, DeepColourLossyAndColourDecompression)
{
    const std::string script = KESTROVA_SOURCE_DIR "/tests/cli/colour_commands.py";
    const fs::path root = fs::temp_directory_path() / ("kestrova-colour-" + std::to_string(getpid()));
    fs::remove_all(root);
    ASSERT_EQ(RunPythonCheck(script, {"make", root.string()}), "");
    for (const auto& [switchText, folder] : {std::pair{"-z", "z"}, std::pair{"-u", "u"}}) {
        const ProgramResult result = RunKestrova({switchText, "-F", (root / folder).string()}, root.string());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "") << switchText;
    }
    EXPECT_EQ(RunPythonCheck(script, {"check", root.string()}), "");
    fs::remove_all(root);
}
