// "-d" and "-D" run by the program: the DICOMDIR of a copy of pydicom's dicomdirtests folder judged by
// pydicom, dcmdump and dciodvfy; where "-D" puts it and how it names the files; the failures, which keep
// an old DICOMDIR as it was; and hostile folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Dciodvfy.h"
#include "ProgramRunner.h"
#include "PythonCheck.h"
#include "SampleFiles.h"
#include "pixeldata/PythonFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kCreated = "The DICOMDIR created successfully";
constexpr const char* kNotCreated = "The DICOMDIR was not created successfully";

std::string Script(const char* name)
{
    return std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/" + name;
}

// Standard output of a command run by the shell.
std::string RunShell(const std::string& command)
{
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

std::string Quoted(const fs::path& path)
{
    std::string quoted(1, '\'');
    quoted.append(path.string()).push_back('\'');
    return quoted;
}

std::string Layout(const fs::path& dicomdir, int images)
{
    return RunPythonCheck(Script("dicomdir_check.py"), {"layout", dicomdir.string(), std::to_string(images)});
}

std::string Records(const fs::path& dicomdir)
{
    return RunPythonCheck(Script("dicomdir_check.py"), {"records", dicomdir.string()});
}

// dciodvfy's errors about the keys a record lacks: Type 1 keys must have a value; Type 2 keys must be
// there, empty when the file has none.
std::vector<std::string> MissingKeys(const fs::path& dicomdir)
{
    std::vector<std::string> missing;
    for (const std::string& line : DciodvfyErrors(dicomdir))
        if (line.find("Missing attribute Type") != std::string::npos ||
            line.find("Empty attribute (no value) Type 1") != std::string::npos)
            missing.push_back(line);
    return missing;
}

// The value of (0002,0003), which follows (0002,0000), (0002,0001) and (0002,0002) in our layout.
std::string MediaStorageInstance(const fs::path& dicomdir)
{
    const std::string bytes = ReadBytes(dicomdir);
    if (bytes.size() < 194 || bytes.compare(186, 6, std::string("\x02\x00\x03\x00UI", 6)) != 0)
        return {};
    const std::size_t length = static_cast<uint8_t>(bytes[192]) | static_cast<uint8_t>(bytes[193]) << 8;
    return bytes.substr(194, length);
}

std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class DicomDirCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        copy_ = fs::path(temp_.Path()) / "copy";
        fs::copy(kPydicomTestFiles / "dicomdirtests", copy_, fs::copy_options::recursive);
    }

    ProgramResult Run(const std::vector<std::string>& args, const fs::path& folder)
    {
        return RunKestrova(args, folder.string());
    }

    pyfixture::TempFolder temp_;
    fs::path copy_;
};

TEST_F(DicomDirCommand, DicomdirTestsCopyIsFollowedToEveryImage)
{
    // The copy holds pydicom's DICOMDIRs (under that name and others) and its README files; only the 81
    // images get records.
    ProgramResult result = Run({"-d", "-f", copy_.string()}, temp_.Path());
    EXPECT_EQ(result.out, kCreated);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(Layout(copy_ / "DICOMDIR", 81), "");
    const std::string records = Records(copy_ / "DICOMDIR");
    EXPECT_NE(records.find("ReferencedFileID=['98892003', 'MR1', '5641']"), std::string::npos) << records;
    EXPECT_NE(records.find("ReferencedFileID=['TINY_ALPHA', 'PT000000', 'ST000000', 'SE000000', 'IM00001D']"),
              std::string::npos);
    EXPECT_EQ(records.find("DICOMDIR"), std::string::npos);
    EXPECT_EQ(records.find("README"), std::string::npos);
    EXPECT_TRUE(DciodvfyErrors(copy_ / "DICOMDIR").empty());

    // A second run replaces the first one's DICOMDIR with the same records, and leaves nothing else.
    // Its own instance UID is new.
    const std::vector<std::string> entries = Entries(copy_);
    const std::string instance = MediaStorageInstance(copy_ / "DICOMDIR");
    result = Run({"-d", "-f", copy_.string()}, temp_.Path());
    EXPECT_EQ(result.out, kCreated);
    EXPECT_EQ(Records(copy_ / "DICOMDIR"), records);
    EXPECT_FALSE(instance.empty());
    EXPECT_NE(MediaStorageInstance(copy_ / "DICOMDIR"), instance);
    EXPECT_EQ(Entries(copy_), entries);
}

TEST_F(DicomDirCommand, DciodvfyFindsNoErrorInTheRecordsOfThePatientFolders)
{
    const fs::path patients = fs::path(temp_.Path()) / "patients";
    fs::create_directory(patients);
    for (const char* name : {"77654033", "98892001", "98892003"})
        fs::rename(copy_ / name, patients / name);
    EXPECT_EQ(Run({"-d", "-f", "patients"}, temp_.Path()).out, kCreated);
    EXPECT_EQ(Layout(patients / "DICOMDIR", 31), "");
    const std::vector<std::string> errors = DciodvfyErrors(patients / "DICOMDIR");
    EXPECT_TRUE(errors.empty()) << errors.front();

    // A file named as DICOM forbids only gives errors about its Referenced File ID.
    fs::copy_file(kPydicomTestFiles / "CT_small.dcm", patients / "CT_small.dcm");
    EXPECT_EQ(Run({"-d", "-f", "patients"}, temp_.Path()).out, kCreated);
    for (const std::string& line : DciodvfyErrors(patients / "DICOMDIR"))
        EXPECT_TRUE(line.find("(0x0004,0x1500)") != std::string::npos ||
                    line.find("contains invalid data values") != std::string::npos)
            << line;
}

TEST_F(DicomDirCommand, ToParentNamesFilesFromTheFolderHoweverItIsSpelled)
{
    const fs::path folder = copy_ / "98892003";
    ProgramResult result = Run({"-D", "-f", folder.string()}, temp_.Path());
    EXPECT_EQ(result.out, kCreated);
    EXPECT_FALSE(fs::exists(folder / "DICOMDIR"));
    EXPECT_EQ(Layout(copy_ / "DICOMDIR", 17), "");
    const std::string records = Records(copy_ / "DICOMDIR");
    std::size_t ids = 0;
    for (std::size_t at = 0; (at = records.find("ReferencedFileID=[", at)) != std::string::npos; ++at, ++ids)
        EXPECT_EQ(records.compare(at, 29, "ReferencedFileID=['98892003',"), 0) << records.substr(at, 60);
    EXPECT_EQ(ids, 17u);

    // "." from inside and the bare name from the parent give the same records.
    fs::remove(copy_ / "DICOMDIR");
    EXPECT_EQ(Run({"-D", "-f", "."}, folder).out, kCreated);
    EXPECT_EQ(Records(copy_ / "DICOMDIR"), records);
    EXPECT_EQ(Run({"-D", "-f", "98892003/"}, copy_).out, kCreated);
    EXPECT_EQ(Records(copy_ / "DICOMDIR"), records);
    EXPECT_FALSE(fs::exists(folder / "DICOMDIR"));

    // "-F": the folder's own files only; the images of 98892003 are all in sub-folders.
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", folder / "top");
    EXPECT_EQ(Run({"-D", "-F", folder.string()}, temp_.Path()).out, kCreated);
    EXPECT_EQ(Layout(copy_ / "DICOMDIR", 1), "");
    EXPECT_NE(Records(copy_ / "DICOMDIR").find("ReferencedFileID=['98892003', 'top']"), std::string::npos);
}

// A PATIENT record needs a Patient ID with a value: files without one give the first value of their
// Patient's Name, else "UNKNOWN", so that pydicom's FileSet reads the DICOMDIR and dciodvfy finds no
// fault with its IDs. The Type 2 keys a file has no value for (Patient's Name, Accession Number, Study
// Description: these files have none of the last two) are there, empty.
TEST_F(DicomDirCommand, PatientsWithoutIdGetOneFromTheirName)
{
    const fs::path folder = fs::path(temp_.Path()) / "noid";
    fs::create_directory(folder);
    ASSERT_EQ(RunPythonCheck(Script("tree_fixtures.py"), {"noid", folder.string()}), "");
    EXPECT_EQ(Run({"-d", "-F", folder.string()}, temp_.Path()).out, kCreated);
    EXPECT_EQ(Layout(folder / "DICOMDIR", 4), "");
    const std::string records = Records(folder / "DICOMDIR");
    for (const char* id :
         {"PatientID='Doe^Jane'", "PatientID='Roe^Richard'", "PatientID='UNKNOWN'", "PatientID='Smith^Anne'"})
        EXPECT_NE(records.find(id), std::string::npos) << id << "\n" << records;
    EXPECT_NE(records.find("PatientName='' PatientID='UNKNOWN'"), std::string::npos) << records;
    EXPECT_NE(records.find("AccessionNumber='' StudyDescription=''"), std::string::npos) << records;
    for (const std::string& line : DciodvfyErrors(folder / "DICOMDIR"))
        EXPECT_EQ(line.find("PatientID"), std::string::npos) << line;
    const std::vector<std::string> missing = MissingKeys(folder / "DICOMDIR");
    EXPECT_TRUE(missing.empty()) << missing.front();
}

// Data sets without meta group: the references fall back to their own elements (the transfer syntax to
// the encoding read), and one without SOP Instance UID has no record and is named; a record holds
// (0008,0005) only when its file has one. A read-only DICOMDIR is replaced, and the new one is writable.
TEST_F(DicomDirCommand, ReferencesFallBackForFilesWithoutMetaGroup)
{
    const fs::path folder = fs::path(temp_.Path()) / "bare";
    fs::create_directory(folder);
    ASSERT_EQ(RunPythonCheck(Script("tree_fixtures.py"), {"bare", folder.string()}), "");
    WriteBytes(folder / "DICOMDIR", "old");
    fs::permissions(folder / "DICOMDIR", fs::perms::owner_read | fs::perms::group_read);
    const ProgramResult result = Run({"-d", "-F", folder.string()}, temp_.Path());
    EXPECT_EQ(result.out, kCreated);
    EXPECT_EQ(result.err, "kestrova: " + (folder / "nouid").string() + " has no record in " +
                              (folder / "DICOMDIR").string() + ": it has no SOP Instance UID\n");
    EXPECT_TRUE((fs::status(folder / "DICOMDIR").permissions() & fs::perms::owner_write) != fs::perms::none);
    EXPECT_TRUE((fs::status(folder / "DICOMDIR").permissions() & fs::perms::group_read) != fs::perms::none);
    EXPECT_EQ(Layout(folder / "DICOMDIR", 1), "");
    const std::string records = Records(folder / "DICOMDIR");
    const std::string rtPlan = "'1.2.840.10008.5.1.4.1.1.481.8'";
    EXPECT_EQ(records.find("nouid"), std::string::npos) << records;
    EXPECT_NE(records.find("ReferencedFileID='nometa' ReferencedSOPClassUIDInFile=" + rtPlan +
                           " ReferencedSOPInstanceUIDInFile='1.2.333.4444.5.6.7.8'"
                           " ReferencedTransferSyntaxUIDInFile='1.2.840.10008.1.2.1' SpecificCharacterSet="),
              std::string::npos)
        << records;
    const std::vector<std::string> missing = MissingKeys(folder / "DICOMDIR");
    EXPECT_TRUE(missing.empty()) << missing.front();
}

// Every IMAGE record states the transfer syntax its file holds, as pydicom reads the file: a deflated
// file's own, not that of the inflated copy the program reads, and for a file without meta group that of
// the encoding it is in (explicit VR little and big endian, implicit VR little endian). So do the
// DICOMDIR "-D" writes and the one the anonymise command writes anew over its outputs, which it writes
// inflated. dcmdump and dciodvfy take each (the files have no value for some Type 1 keys, and "_anon"
// is no valid file ID).
TEST_F(DicomDirCommand, RecordsStateTheTransferSyntaxTheirFilesHold)
{
    const std::string rows = (fs::path(temp_.Path()) / "rows.txt").string();
    std::ofstream(rows) << "0010 0010 PN Anonymous\n";
    const std::vector<std::string> commands[] = {{"-d"}, {"-D"}, {"-a", rows}, {"-A", rows}};
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        SCOPED_TRACE(commands[i].front());
        const fs::path folder = fs::path(temp_.Path()) / ("SYNTAX" + std::to_string(i));
        fs::create_directory(folder);
        ASSERT_EQ(RunPythonCheck(Script("tree_fixtures.py"), {"syntaxes", folder.string()}), "");
        std::vector<std::string> args = commands[i];
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult result = Run(args, temp_.Path());
        EXPECT_EQ(result.err, "");
        const fs::path dicomdir = (commands[i].front() == "-D" ? fs::path(temp_.Path()) : folder) / "DICOMDIR";
        EXPECT_EQ(RunPythonCheck(Script("dicomdir_check.py"), {"syntax", dicomdir.string(), "5"}), "");
        EXPECT_EQ(Layout(dicomdir, 5), "");
        for (const std::string& line : DciodvfyErrors(dicomdir))
            EXPECT_TRUE(line.find("Empty attribute (no value) Type 1") != std::string::npos ||
                        line.find("(0x0004,0x1500)") != std::string::npos ||
                        line.find("contains invalid data values") != std::string::npos)
                << line;
    }
}

// A file whose meta group names one VR form while its data set is in the other gets its record as the
// full read reads it, naming the form its data set is in: the meta group naming either form, one too
// short to pass for a data set of its own, and one whose first element, read in the form named, claims
// a length that lands on a high group inside the pixel data. "-a" finds the same files through the walk
// of the batch commands and writes the DICOMDIR anew over its outputs.
TEST_F(DicomDirCommand, FilesWhoseDataSetIsInTheOtherVrFormGetTheirRecords)
{
    const std::string rows = (fs::path(temp_.Path()) / "rows.txt").string();
    std::ofstream(rows) << "0010 0010 PN Anonymous\n";
    const std::vector<std::string> commands[] = {{"-d"}, {"-a", rows}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command.front());
        const fs::path folder = fs::path(temp_.Path()) / ("OTHER" + command.front());
        fs::create_directory(folder);
        ASSERT_EQ(RunPythonCheck(Script("tree_fixtures.py"), {"otherform", folder.string()}), "");
        std::vector<std::string> args = command;
        args.insert(args.end(), {"-F", folder.string()});
        const ProgramResult result = Run(args, temp_.Path());
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(RunPythonCheck(Script("dicomdir_check.py"), {"syntax", (folder / "DICOMDIR").string(), "4"}),
                  "");
        EXPECT_EQ(Layout(folder / "DICOMDIR", 4), "");
    }
}

// The notes of the files a run says the DICOMDIR has no record of, each "path: reason", sorted.
std::vector<std::string> NoRecordNotes(const std::string& err, const fs::path& dicomdir)
{
    std::vector<std::string> notes;
    const std::string middle = " has no record in " + dicomdir.string() + ": ";
    std::size_t start = 0;
    for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = err.substr(start, end - start);
        const std::size_t at = line.find(middle);
        if (line.rfind("kestrova: ", 0) == 0 && at != std::string::npos)
            notes.push_back(line.substr(10, at - 10) + ": " + line.substr(at + middle.size()));
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// A file without a key its records need (a Color Palette object and images each lacking one) is named
// with that key and has no record, while the rest get theirs: pydicom's FileSet reads the DICOMDIR and
// dciodvfy finds no record without a key, as "-d" writes it and as the anonymise command writes it.
TEST_F(DicomDirCommand, FilesWithoutTheKeysOfTheirRecordsAreNamedAndLeftOut)
{
    const fs::path folder = fs::path(temp_.Path()) / "keys";
    fs::create_directory(folder);
    ASSERT_EQ(RunPythonCheck(Script("tree_fixtures.py"), {"keys", folder.string()}), "");
    fs::copy_file(kPydicomFiles / "palettes/hotiron.dcm", folder / "palette");
    const std::pair<const char*, const char*> leftOut[] = {
        {"emptystudy", "Study Instance UID"}, {"noclass", "SOP Class UID"},
        {"noinstance", "SOP Instance UID"},   {"noseries", "Series Instance UID"},
        {"nostudy", "Study Instance UID"},    {"palette", "Study Instance UID"},
    };
    const auto expected = [&](const fs::path& in, const char* suffix) {
        std::vector<std::string> notes;
        for (const auto& [name, key] : leftOut)
            notes.push_back((in / name).string() + suffix + ": it has no " + key);
        return notes;
    };

    const ProgramResult result = Run({"-d", "-F", folder.string()}, temp_.Path());
    EXPECT_EQ(result.out, kCreated);
    EXPECT_EQ(NoRecordNotes(result.err, folder / "DICOMDIR"), expected(folder, "")) << result.err;
    EXPECT_EQ(Layout(folder / "DICOMDIR", 2), "");
    const std::string records = Records(folder / "DICOMDIR");
    EXPECT_NE(records.find("ReferencedFileID='good1'"), std::string::npos) << records;
    EXPECT_NE(records.find("ReferencedFileID='good2'"), std::string::npos) << records;
    EXPECT_TRUE(MissingKeys(folder / "DICOMDIR").empty()) << MissingKeys(folder / "DICOMDIR").front();

    // "-a" writes the folder's DICOMDIR anew over its outputs, which keep the keys they had.
    std::ofstream(fs::path(temp_.Path()) / "rows.txt") << "0010 0010 PN Anonymous\n";
    const ProgramResult anonymised = Run({"-a", "rows.txt", "-F", folder.string()}, temp_.Path());
    EXPECT_EQ(NoRecordNotes(anonymised.err, folder / "DICOMDIR"), expected(folder, "_anon")) << anonymised.err;
    EXPECT_EQ(Layout(folder / "DICOMDIR", 2), "");
    EXPECT_TRUE(MissingKeys(folder / "DICOMDIR").empty()) << MissingKeys(folder / "DICOMDIR").front();
}

// Real files often lack a record key that is no UID (an RT plan without Instance Number, objects without
// Modality, Series Number or Study ID): their records hold the key empty, so no record lacks one, and
// every reader still takes the DICOMDIR.
TEST_F(DicomDirCommand, RealFilesWithoutSomeRecordKeysGetThemEmpty)
{
    const fs::path folder = fs::path(temp_.Path()) / "real";
    fs::create_directory(folder);
    // Short names: dcmdump, the judge of the offsets, cannot show a file ID component past 16 characters.
    int number = 0;
    for (const auto& entry : fs::directory_iterator(kPydicomTestFiles))
        if (entry.path().extension() == ".dcm")
            fs::copy_file(entry.path(), folder / (entry.path().filename() == "rtplan.dcm"
                                                      ? std::string("rtplan.dcm")
                                                      : "f" + std::to_string(++number) + ".dcm"));
    const ProgramResult result = Run({"-d", "-F", folder.string()}, temp_.Path());
    EXPECT_EQ(result.out, kCreated);
    EXPECT_EQ(Layout(folder / "DICOMDIR", -1), "");
    const std::string records = Records(folder / "DICOMDIR");
    EXPECT_NE(records.find("ReferencedFileID='rtplan.dcm'"), std::string::npos) << records;
    for (const std::string& line : DciodvfyErrors(folder / "DICOMDIR"))
        EXPECT_EQ(line.find("Missing attribute Type"), std::string::npos) << line;
}

// Each failure prints the failure line and keeps an old DICOMDIR byte for byte, with no file left over.
TEST_F(DicomDirCommand, FailuresKeepTheOldDicomdir)
{
    const std::string old = "an old DICOMDIR\n";
    const fs::path empty = fs::path(temp_.Path()) / "empty";
    fs::create_directory(empty);
    WriteBytes(empty / "DICOMDIR", old);
    WriteBytes(empty / "notes.txt", "not DICOM\n");
    ProgramResult result = Run({"-d", "-f", empty.string(), "-c"}, temp_.Path());
    EXPECT_EQ(result.out.rfind(kNotCreated, 0), 0u) << result.out;
    EXPECT_NE(result.out.find("Orvel Kestrova"), std::string::npos) << "the run goes on";
    EXPECT_EQ(ReadBytes(empty / "DICOMDIR"), old);
    EXPECT_EQ(Entries(empty), (std::vector<std::string>{"DICOMDIR", "notes.txt"}));

    // The root of the file system has no parent: nothing is scanned.
    result = Run({"-D", "-f", "/"}, temp_.Path());
    EXPECT_EQ(result.out, kNotCreated);

    // A folder named DICOMDIR where the file would go.
    const fs::path blocked = copy_ / "98892001";
    fs::create_directory(blocked / "DICOMDIR");
    EXPECT_EQ(Run({"-d", "-f", blocked.string()}, temp_.Path()).out, kNotCreated);
    EXPECT_TRUE(fs::is_directory(blocked / "DICOMDIR"));
    EXPECT_TRUE(fs::is_empty(blocked / "DICOMDIR"));

    // A write that fails part way (the file size limit is smaller than the DICOMDIR).
    const fs::path limited = copy_ / "98892003";
    WriteBytes(limited / "DICOMDIR", old);
    const std::vector<std::string> before = Entries(limited);
    const std::string out = RunShell("cd " + Quoted(temp_.Path()) + " && sh -c 'ulimit -f 8; exec " +
                                     KestrovaPath() + " -d -f " + limited.string() + "'");
    EXPECT_EQ(out, kNotCreated);
    EXPECT_EQ(ReadBytes(limited / "DICOMDIR"), old);
    EXPECT_EQ(Entries(limited), before);
}

// Files that are truncated, not DICOM, a pipe, links in a loop, a 70 000-byte LO read from an implicit VR
// file and a name holding "\": the run ends cleanly; the sound files get records, the long value as UN.
TEST_F(DicomDirCommand, HostileFolderEndsCleanly)
{
    const fs::path folder = fs::path(temp_.Path()) / "hostile";
    fs::create_directories(folder / "sub");
    const std::string ct = ReadBytes(kPydicomTestFiles / "CT_small.dcm");
    WriteBytes(folder / "truncated", ct.substr(0, 1000));
    WriteBytes(folder / "header-only", ct.substr(0, 132));
    WriteBytes(folder / "text", "not DICOM at all\n");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory_symlink(folder, folder / "sub" / "loop");
    fs::create_symlink(folder / "sub" / "nowhere", folder / "dangling");
    fs::copy_file(kPydicomTestFiles / "MR_small.dcm", folder / "sub" / "mr");
    fs::copy_file(kPydicomTestFiles / "CT_small.dcm", folder / "back\\slash");
    ASSERT_EQ(RunPythonCheck(Script("tree_fixtures.py"), {"long", (folder / "long").string()}), "");

    ProgramResult result = Run({"-d", "-f", folder.string()}, temp_.Path());
    EXPECT_EQ(result.out, kCreated);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("kestrova: " + (folder / "back\\slash").string() + " has no record in " +
                              (folder / "DICOMDIR").string() + ": a DICOMDIR cannot refer to a name holding"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Layout(folder / "DICOMDIR", 2), "");
    const std::string records = Records(folder / "DICOMDIR");
    EXPECT_NE(records.find("ReferencedFileID=['sub', 'mr']"), std::string::npos);
    EXPECT_NE(records.find("ReferencedFileID='long'"), std::string::npos);
    EXPECT_EQ(records.find("slash"), std::string::npos);
    // The long Study Description is copied whole; no 16-bit length holds it, so it goes as UN.
    const std::string dump = RunShell("dcmdump +L " + Quoted(folder / "DICOMDIR"));
    EXPECT_NE(dump.find("(0008,1030) UN"), std::string::npos);
    EXPECT_NE(dump.find("# 70000,"), std::string::npos);

    // New UIDs for the same folder: the three sound files, the DICOMDIR just written left out.
    result = Run({"-y", "-f", folder.string()}, temp_.Path());
    EXPECT_EQ(result.exitCode, 0);
    const std::string lines = result.out.substr(0, result.out.find("Finished in "));
    EXPECT_EQ(lines, "The file " + (folder / "back\\slash").string() + " modified successfully.\r\n" +
                         "The file " + (folder / "long").string() + " modified successfully.\r\n" +
                         "The file " + (folder / "sub/mr").string() + " modified successfully.\r\n");
    EXPECT_FALSE(fs::exists(folder / "DICOMDIR_uid"));
}

}  // namespace
