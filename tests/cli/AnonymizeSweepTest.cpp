// "-a" over pydicom's samples and every coding, byte order, depth and colour model the variant sweep makes
// of them, lossy JPEG 2000 and near-lossless JPEG-LS too; anon_sweep.py says what each run must give. The
// inputs, made once into the sweeps' cache (SweepCache.h), are shared out among tests of their own (as the
// variant sweep's), which together judge what one sweep over all of them does and each stay far from their
// time limit on a busy machine.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SweepCache.h"

namespace {

constexpr int kShares = 4;

class AnonymizeSweep : public ::testing::TestWithParam<int> {};

TEST_P(AnonymizeSweep, ElementRowsKeepAndRectanglesPaintOverSamplesAndVariants)
{
    const std::string text =
        RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/anon_sweep.py",
                       {KestrovaPath(), "--group", std::to_string(GetParam()) + "/" + std::to_string(kShares),
                        "--cache", SweepCacheFolder()});
    // The summary goes to the log, so that the shares' counts can be added up.
    std::printf("%s", text.c_str());
    EXPECT_EQ(text.find("FAIL"), std::string::npos) << text;
    EXPECT_NE(text.find("\n0 failing inputs"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Shares, AnonymizeSweep, ::testing::Range(0, kShares));

}  // namespace
