// Every transcoding switch run by the program over pydicom's image samples, the variants made of each
// native one (dcmtk's and GDCM's codings, other byte orders, aspect-ratio, YBR_FULL and palette copies) and
// edge files; dcmtk, GDCM and pydicom judge every output (variant_sweep.py says what each switch must give).
// Faults not mended yet are listed in data/variant_sweep_known.txt. The inputs, made once into the sweeps'
// cache (SweepCache.h), are shared out among tests of their own, which together run and judge what one
// sweep over all of them does: each stays far from its time limit on a busy machine, and they run side by
// side.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SweepCache.h"

namespace {

constexpr int kShares = 12;

class VariantSweep : public ::testing::TestWithParam<int> {};

TEST_P(VariantSweep, EverySwitchOverSamplesAndVariantsGivesWhatOtherReadersDecode)
{
    const std::string text =
        RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/variant_sweep.py",
                       {KestrovaPath(), "--known", KESTROVA_SOURCE_DIR "/tests/cli/data/variant_sweep_known.txt",
                        "--group", std::to_string(GetParam()) + "/" + std::to_string(kShares),
                        "--cache", SweepCacheFolder()});
    // The summary goes to the log, so that the shares' counts can be added up.
    std::printf("%s", text.c_str());
    EXPECT_EQ(text.find("(python check ended abnormally)"), std::string::npos) << text;
    EXPECT_NE(text.find(" outputs judged"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Shares, VariantSweep, ::testing::Range(0, kShares));

}  // namespace
