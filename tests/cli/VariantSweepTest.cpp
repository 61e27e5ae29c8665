// Every transcoding switch run by the program over pydicom's image samples, the variants made of each
// native one (dcmtk's and GDCM's codings, other byte orders, aspect-ratio, YBR_FULL and palette copies) and
// edge files; dcmtk, GDCM and pydicom judge every output (variant_sweep.py says what each switch must give).
// Faults not mended yet are listed in data/variant_sweep_known.txt.

#include <gtest/gtest.h>

#include <string>

#include "ProgramRunner.h"
#include "PythonCheck.h"

TEST(VariantSweep, EverySwitchOverSamplesAndVariantsGivesWhatOtherReadersDecode)
{
    const std::string text =
        RunPythonCheck(KESTROVA_SOURCE_DIR "/tests/cli/variant_sweep.py",
                       {KestrovaPath(), "--known", KESTROVA_SOURCE_DIR "/tests/cli/data/variant_sweep_known.txt"});
    EXPECT_EQ(text.find("(python check ended abnormally)"), std::string::npos) << text;
    EXPECT_NE(text.find(" outputs judged"), std::string::npos) << text;
}
