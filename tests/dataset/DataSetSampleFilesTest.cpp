// The data set model on pydicom's sample files, judged by pydicom: the
// pixel-module cache, pixel spacing and orientation of every readable file,
// and text values re-encoded under a new character set, written and read back.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using fixtures::RunCommand;
using fixtures::TempDir;

namespace {

// The pydicom helper script. Its attrs and text modes print one line per file named on the command
// line.
const std::string Script = std::string(KESTROVA_SOURCE_DIR) + "/tests/dataset/data_set_values.py";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Empty parts between adjacent separators are kept, but a trailing separator adds no empty last
// part: "a|" gives only "a".
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

// Puts each path after a space and inside single quotes, so paths reach the shell as one argument
// each.
std::string Quoted(const std::vector<std::string>& files)
{
    std::string arguments;
    for (const std::string& file : files)
        arguments += " '" + file + "'";
    return arguments;
}

} // namespace

TEST(DataSetSampleFiles, PixelModuleSpacingAndOrientationAgreeWithPydicom)
{
    const std::vector<std::string> files = fixtures::SamplesDcmdumpReads();
    ASSERT_FALSE(files.empty());
    // The script prints one line per file in argument order. The size check then lets line i stand
    // for files[i].
    const std::vector<std::string> expected =
        Lines(RunCommand("/usr/bin/python3 '" + Script + "' attrs" + Quoted(files)));
    ASSERT_EQ(expected.size(), files.size());
    int compared = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        // Fields 1–8 are rows, columns, bits allocated, samples per pixel, frames, the
        // native-syntax flag, pixel spacing and orientation cosines, and "-" means pydicom has no
        // value. A line with another field count is taken as a file pydicom could not read.
        const std::vector<std::string> f = Split(expected[i], '|');
        if (f.size() != 10)
            continue; // pydicom cannot read it
        CDicomHeader set;
        if (!set.OpenFile(files[i]))
            continue; // the reader's own tests decide which files must be read
        ++compared;
        const std::string& name = files[i];
        const struct {
            const std::string& text;
            long value;
        } fields[] = {{f[1], set.rows}, {f[2], set.columns}, {f[3], set.bitsAllocated}, {f[4], set.samplesPerPixel}};
        for (const auto& field : fields) {
            if (field.text != "-") {
                EXPECT_EQ(std::to_string(field.value), field.text) << name;
            }
        }
        if (f[5] != "-") {
            EXPECT_EQ(std::to_string(set.numberOfFrames), f[5]) << name;
        } else if (f[1] != "-" && f[1] != "0") {
            EXPECT_EQ(set.numberOfFrames, 1) << name;
        }
        // The native-syntax flag is compared only for files read as little endian.
        if (f[6] != "-" && set.littleEndian) {
            EXPECT_EQ(set.IsNativeTransferSyntax(), f[6] == "1") << name;
        }
        const std::wstring modality = set.GetModality();
        // CR, DX and MG are skipped, so their spacing is not compared.
        if (f[7] != "-" && modality != L"CR" && modality != L"DX" && modality != L"MG") {
            const std::vector<std::string> xy = Split(f[7], ' ');
            const double x = std::stod(xy[0]);
            const double y = std::stod(xy[1]);
            double gotX = 0;
            double gotY = 0;
            // GetPixelSpacing must report false outside 0.00001 to 10000. A spacing of "0 0.5"
            // therefore expects false and leaves gotX and gotY unchecked.
            const bool inRange = x >= 0.00001 && x <= 10000 && y >= 0.00001 && y <= 10000;
            EXPECT_EQ(set.GetPixelSpacing(0, gotX, gotY), inRange) << name;
            if (inRange) {
                EXPECT_DOUBLE_EQ(gotX, x) << name;
                EXPECT_DOUBLE_EQ(gotY, y) << name;
            }
        }
        if (f[8] != "-") {
            const std::vector<std::string> cosines = Split(f[8], ' ');
            double v[6] = {};
            // A failed parse ends the whole test, not just this file, since ASSERT returns from
            // the test body.
            ASSERT_TRUE(set.ParseImageOrientation(0, v[0], v[1], v[2], v[3], v[4], v[5])) << name;
            for (int k = 0; k < 6; ++k)
                EXPECT_DOUBLE_EQ(v[k], std::stod(cosines[k])) << name << " cosine " << k;
        }
    }
    // More than 50 files must have been compared, so skips cannot hollow out the test.
    EXPECT_GT(compared, 50);
}

TEST(DataSetSampleFiles, TextValuesSurviveANewCharacterSet)
{
    // Single-byte sets, and GB18030, whose values pydicom and we decode alike.
    const char* names[] = {"chrArab.dcm", "chrFren.dcm", "chrFrenMulti.dcm", "chrGerm.dcm",
                           "chrGreek.dcm", "chrHbrw.dcm", "chrRuss.dcm",      "chrX2.dcm"};
    TempDir dir;
    std::vector<std::string> originals;
    std::vector<std::string> outputs;
    for (const char* name : names) {
        const std::string path = std::string(PYDICOM_DATA_DIR) + "/charset_files/" + name;
        CDicomHeader set;
        ASSERT_TRUE(set.OpenFile(path)) << name;
        // The character set becomes ISO_IR 192, so text values are written anew under it when the
        // file is written.
        CDicomTag charset(0x0008, 0x0005, "ISO_IR 192");
        ASSERT_TRUE(set.PutTag(&charset));
        const std::string out = dir.File(name);
        FILE* stream = std::fopen(out.c_str(), "wb");
        ASSERT_NE(stream, nullptr);
        const bool written = set.WriteFile(stream);
        // The stream is closed before the write result is asserted, so a failed write does not
        // leave it open.
        ASSERT_EQ(std::fclose(stream), 0);
        ASSERT_TRUE(written) << name;
        originals.push_back(path);
        outputs.push_back(out);
    }
    // pydicom reads the original and the rewritten files. Each line of the second run must equal
    // the first, and "unreadable" marks a file it could not read.
    const std::vector<std::string> before = Lines(RunCommand("/usr/bin/python3 '" + Script + "' text" + Quoted(originals)));
    const std::vector<std::string> after = Lines(RunCommand("/usr/bin/python3 '" + Script + "' text" + Quoted(outputs)));
    ASSERT_EQ(before.size(), originals.size());
    ASSERT_EQ(after.size(), outputs.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_NE(after[i], "unreadable") << names[i];
        EXPECT_EQ(after[i], before[i]) << names[i];
    }
}
