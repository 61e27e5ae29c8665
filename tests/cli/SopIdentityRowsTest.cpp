// Rows of the anonymise and modify commands that set, empty or remove the SOP Class and Instance UIDs:
// the meta group of every file written carries the data set's values (none where it has none), the
// original instance UID is in no byte written, and the DICOMDIR written anew refers to the new values.
// Every other command writes the data set's UIDs into the meta group too. Judged by pydicom and dciodvfy.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Dciodvfy.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr char kOriginal[] = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";  // CT_small.dcm's
constexpr char kCtClass[] = "1.2.840.10008.5.1.4.1.1.2";                          // and its class
constexpr char kScClass[] = "1.2.840.10008.5.1.4.1.1.7";
constexpr char kSetA[] = "0008 0018 UI 1.2.3.4\n0008 0016 UI 1.2.840.10008.5.1.4.1.1.7\n";
constexpr char kEmptyA[] = "0008 0018\n0008 0016\n";

std::string Judge(const std::vector<std::string>& args)
{
    return RunPythonCheck(std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/sop_identity.py", args);
}

// Each row kind of each command, on both UIDs together and on each alone (a copy must follow its own
// UID, not the other's). The folder holds CT_small.dcm and MR_small.dcm; the DICOMDIR the anonymise
// command writes anew has a record of each output that keeps both UIDs, and names the others.
TEST(SopIdentityRows, MetaGroupAndDicomDirFollowTheDataSet)
{
    struct Case {
        const char* action;
        const char* rows;
        const char* output;    // the file written for ct.dcm
        const char* sopClass;  // its (0008,0016), "-" for none
        const char* instance;  // its (0008,0018), "-" for none
    };
    const Case cases[] = {
        {"-a", kSetA, "ct_anon.dcm", kScClass, "1.2.3.4"},
        {"-A", kSetA, "ct.dcm", kScClass, "1.2.3.4"},
        {"-a", kEmptyA, "ct_anon.dcm", "-", "-"},
        {"-A", kEmptyA, "ct.dcm", "-", "-"},
        {"-a", "0008 0018 UI 1.2.3.4\n", "ct_anon.dcm", kCtClass, "1.2.3.4"},
        {"-A", "0008 0016 UI 1.2.840.10008.5.1.4.1.1.7\n", "ct.dcm", kScClass, kOriginal},
        {"-a", "0008 0016\n", "ct_anon.dcm", "-", kOriginal},
        {"-A", "0008 0018\n", "ct.dcm", kCtClass, "-"},
        {"-m", "m 0008 0018 UI 1.2.3.4\nm 0008 0016 UI 1.2.840.10008.5.1.4.1.1.7\n", "ct_mod.dcm", kScClass,
         "1.2.3.4"},
        {"-M", "m 0008 0018 UI 1.2.3.4\n", "ct.dcm", kCtClass, "1.2.3.4"},
        {"-m", "m 0008 0016 UI 1.2.840.10008.5.1.4.1.1.7\n", "ct_mod.dcm", kScClass, kOriginal},
        {"-m", "m 0008 0018\nm 0008 0016\n", "ct_mod.dcm", "-", "-"},
        {"-m", "m 0008 0018\n", "ct_mod.dcm", kCtClass, "-"},
        {"-M", "m 0008 0016\n", "ct.dcm", "-", kOriginal},
        {"-M", "r 0008 0018\nr 0008 0016\n", "ct.dcm", "-", "-"},
        {"-M", "r 0008 0018\n", "ct.dcm", kCtClass, "-"},
        {"-m", "r 0008 0016\n", "ct_mod.dcm", "-", kOriginal},
    };
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    // The originals and their DICOMDIR are the same for every case: made once, copied into each.
    const fs::path originals = fs::path(temp.Path()) / "originals";
    fs::create_directory(originals);
    fs::copy_file(kPydicomTestFiles / "CT_small.dcm", originals / "ct.dcm");
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", originals / "mr.dcm");
    ASSERT_EQ(RunKestrova({"-d", "-F", originals.string()}, temp.Path()).exitCode, 0);
    ASSERT_TRUE(fs::exists(originals / "DICOMDIR"));

    // Each case runs in a folder of its own; pydicom then judges every output in one go.
    std::ofstream jobs(fs::path(temp.Path()) / "jobs.txt");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string label = "case " + std::to_string(i) + " (" + c.action + ")";
        SCOPED_TRACE(label + " " + c.rows);
        const fs::path folder = fs::path(temp.Path()) / std::to_string(i);
        fs::copy(originals, folder);
        std::ofstream(folder / "rows.txt") << c.rows;

        const ProgramResult result = RunKestrova({c.action, (folder / "rows.txt").string(), "-F", folder.string()},
                                                 temp.Path());
        EXPECT_NE(result.out.find("successfully"), std::string::npos) << result.out << result.err;
        // The UIDs the rows change are in no byte written.
        std::string changed;
        if (std::string(c.sopClass) != kCtClass)
            changed = kCtClass;
        if (std::string(c.instance) != kOriginal)
            changed += (changed.empty() ? "" : ",") + std::string(kOriginal);
        if (changed.empty())
            changed = "-";
        const fs::path output = folder / c.output;
        jobs << label << "\tfile\t" << output.string() << "\t" << c.sopClass << "\t" << c.instance << "\t"
             << changed << "\n";
        // The copies never disagree with the data set; one is missing only where its UID is.
        for (const std::string& line : DciodvfyLines(output)) {
            const bool missingCopy =
                line.find("Missing attribute") != std::string::npos &&
                ((c.sopClass[0] == '-' && line.find("<MediaStorageSOPClassUID>") != std::string::npos) ||
                 (c.instance[0] == '-' && line.find("<MediaStorageSOPInstanceUID>") != std::string::npos));
            EXPECT_TRUE(missingCopy || line.find("MediaStorageSOP") == std::string::npos) << line;
        }
        if (c.action[1] != 'a' && c.action[1] != 'A')
            continue;
        // A file without a SOP UID can have no record: each such output is named.
        const char* lacking = c.sopClass[0] == '-' ? "SOP Class UID" : c.instance[0] == '-' ? "SOP Instance UID" : "";
        jobs << label << " DICOMDIR\tdicomdir\t" << (folder / "DICOMDIR").string() << "\t" << changed << "\t"
             << (*lacking ? "0" : "2") << "\n";
        std::string notes;
        for (const std::string& name : {std::string(c.output), "mr" + std::string(c.output).substr(2)})
            if (*lacking)
                notes += "kestrova: " + (folder / name).string() + " has no record in " +
                         (folder / "DICOMDIR").string() + ": it has no " + lacking + "\n";
        EXPECT_EQ(result.err, notes);
    }
    jobs.close();
    EXPECT_EQ(Judge({"jobs", (fs::path(temp.Path()) / "jobs.txt").string()}), "");
}

// A row that names the meta group's copy of a SOP UID would make the file disagree with itself: it is
// ignored with a note, and the copy follows the data set.
TEST(SopIdentityRows, RowsOfTheMetaGroupCopiesAreIgnoredWithANote)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = temp.Path();
    fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / "ct.dcm");
    const fs::path rows = folder / "rows.txt";
    std::ofstream(rows) << "m 0002 0003 UI 9.9.9\nm 0002 0002 UI 1.2.3\nm 0010 0010 PN Doe\n";
    const ProgramResult result = RunKestrova({"-m", rows.string(), "-F", folder.string()}, temp.Path());
    const std::string note = "kestrova: the parameter file " + rows.string() + ", line ";
    EXPECT_EQ(result.err, note + "1: it names (0002,0003), which follows (0008,0018); set that instead; that row "
                                 "is ignored\n" +
                              note + "2: it names (0002,0002), which follows (0008,0016); set that instead; that "
                                     "row is ignored\n");
    EXPECT_EQ(Judge({"file", (folder / "ct_mod.dcm").string(), kCtClass, kOriginal, "-"}), "");
}

// A command without rows writes the data set's UIDs over a meta group that disagrees with them, and
// keeps a UID the meta group alone holds.
TEST(SopIdentityRows, EveryWriterTakesTheMetaGroupsUidsFromTheDataSet)
{
    pyfixture::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const fs::path folder = temp.Path();
    ASSERT_EQ(Judge({"fixtures", folder.string()}), "");
    const ProgramResult result = RunKestrova({"-x", "-F", folder.string()}, temp.Path());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(Judge({"file", (folder / "mismatched_jpl").string(), kCtClass, kOriginal, "9.9.9"}), "");
    EXPECT_EQ(Judge({"file", (folder / "metaonly_jpl").string(), kCtClass, "-", "-", "1.2.3.99"}), "");
}

}  // namespace
