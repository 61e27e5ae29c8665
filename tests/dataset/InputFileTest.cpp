// Opening inputs: only a regular file is opened, a FIFO or a device is refused without ever being waited
// on, every refusal carries the system's reason, and the reader says why a file did not load and
// whether it began as DICOM, so that a walk knows which failures to name.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/InputFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using fixtures::Bytes;
using fixtures::TempDir;

namespace {

void Interrupt(int) {}

// An alarm that interrupts a blocking open instead of letting the test hang, should one ever block.
class AlarmGuard {
public:
    AlarmGuard()
    {
        struct sigaction action {};
        action.sa_handler = Interrupt;  // no SA_RESTART: the blocked call returns EINTR
        sigaction(SIGALRM, &action, &previous_);
        alarm(300);  // only a blocking open meets it, however slow the machine
    }
    ~AlarmGuard()
    {
        alarm(0);
        sigaction(SIGALRM, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
};

std::vector<uint8_t> NestedFile(int depth)
{
    Bytes b;
    b.Part10("1.2.840.10008.1.2.1").Patient();
    for (int i = 0; i < depth; ++i)
        b.Header(0x0040, 0xA730, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
    for (int i = 0; i < depth; ++i)
        b.ItemEnd().SequenceEnd();
    return b.data;
}

}  // namespace

TEST(InputFile, OnlyARegularFileOpensAndEveryRefusalHasItsReason)
{
    TempDir dir;
    const std::string regular = dir.Write("regular", {1, 2, 3});
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.File("link");
    ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        const char* reason;  // nullptr: opened
    } const cases[] = {
        {regular, nullptr},
        {link, nullptr},
        {fifo, "not a regular file"},
        {dir.path, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {dir.File("missing"), "No such file or directory"},
    };
    AlarmGuard guard;
    for (const Case& c : cases) {
        std::string reason;
        const int descriptor = OpenInputFile(c.path, reason);
        if (c.reason == nullptr) {
            ASSERT_GE(descriptor, 0) << c.path << reason;
            // Opened for plain blocking reads, and not passed on to child processes.
            EXPECT_EQ(fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
            EXPECT_NE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
            char bytes[4] = {};
            EXPECT_EQ(read(descriptor, bytes, sizeof bytes), 3);
            close(descriptor);
        } else {
            EXPECT_EQ(descriptor, -1) << c.path;
            EXPECT_EQ(reason, c.reason) << c.path;
        }
    }

    // The reader opens through the same routine: a FIFO is no data set, and it is named for that.
    CDicomHeader header;
    EXPECT_FALSE(header.OpenFile(fifo));
    EXPECT_EQ(header.readFailure.reason, "not a regular file");
    EXPECT_TRUE(header.readFailure.WorthNaming());
}

TEST(InputFile, WhatBeginsAsDicom)
{
    Bytes part10;
    part10.Part10("1.2.840.10008.1.2.1");
    Bytes explicitMeta;  // a meta group without its preamble
    explicitMeta.Element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1\0");
    Bytes implicitIdentifying(false);  // a bare implicit VR data set
    implicitIdentifying.Element(0x0008, 0x0005, "CS", "ISO_IR 100");
    Bytes bigEndian(true, false);
    bigEndian.Element(0x0008, 0x0060, "CS", "OT");
    Bytes claimsTooMuch(false);  // its first value would end past the end of the file
    claimsTooMuch.Header(0x0008, 0x0016, "UI", 4000).Raw("1.2");
    Bytes patientFirst;  // group 0010 first: not what a DICOM file begins with
    patientFirst.Element(0x0010, 0x0010, "PN", "Doe^Jane");
    const std::string text = "Hello, this is not a DICOM file at all\n";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool dicom;
    } const cases[] = {
        {"part10", part10.data, true},
        {"meta without preamble", explicitMeta.data, true},
        {"implicit 0008", implicitIdentifying.data, true},
        {"big endian 0008", bigEndian.data, true},
        {"value past the end", claimsTooMuch.data, false},
        {"group 0010 first", patientFirst.data, false},
        {"text", std::vector<uint8_t>(text.begin(), text.end()), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BeginsAsDicom(c.bytes.data(), c.bytes.size(), c.bytes.size()), c.dicom) << c.name;
}

// A file that fails deep inside is named with the reader's reason; a file that is not DICOM fails
// without being worth a note; a read that succeeds leaves no failure behind.
TEST(InputFile, TheReaderSaysWhyAFileDidNotLoad)
{
    TempDir dir;
    const std::string nested = dir.Write("nested", NestedFile(100));
    const std::string text = dir.Write("text", std::vector<uint8_t>(300, 'x'));
    const std::string shallow = dir.Write("shallow", NestedFile(3));
    std::vector<uint8_t> cut = NestedFile(3);
    cut.erase(cut.end() - 10, cut.end());
    const std::string truncated = dir.Write("cut", cut);

    CDicomHeader header;
    for (bool buffered : {true, false}) {
        EXPECT_FALSE(header.OpenHeaderOnly(nested, buffered));
        EXPECT_EQ(header.readFailure.reason, "its sequences are nested more than 64 deep");
        EXPECT_TRUE(header.readFailure.opened);
        EXPECT_TRUE(header.readFailure.WorthNaming());
    }
    EXPECT_FALSE(header.OpenFile(truncated));
    EXPECT_EQ(header.readFailure.reason, "its data set is damaged or cut short");
    EXPECT_TRUE(header.readFailure.WorthNaming());
    EXPECT_FALSE(header.OpenFile(text));
    EXPECT_FALSE(header.readFailure.WorthNaming());
    EXPECT_TRUE(header.OpenFile(shallow));
    EXPECT_TRUE(header.readFailure.reason.empty());
}

// A deflated data set reads the same through a buffer and straight from the file, as the modify walk
// probes it.
TEST(InputFile, ADeflatedFileReadsWithAndWithoutABuffer)
{
    const std::string deflated = std::string(PYDICOM_DATA_DIR) + "/test_files/image_dfl.dcm";
    CDicomHeader buffered;
    CDicomHeader direct;
    ASSERT_TRUE(buffered.OpenHeaderOnly(deflated, true));
    ASSERT_TRUE(direct.OpenHeaderOnly(deflated, false)) << direct.readFailure.reason;
    EXPECT_EQ(direct.GetTagCount(), buffered.GetTagCount());
    EXPECT_EQ(direct.GetPatientName(), buffered.GetPatientName());
    EXPECT_EQ(direct.fileKind, 1);
}
