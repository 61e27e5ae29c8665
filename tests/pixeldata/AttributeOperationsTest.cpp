/*
 * Tests two sets of attribute handling on data sets. AddMandatoryAttributes leaves each attribute
 * of a fixed list present but empty, with its dictionary VR, even the patient name set beforehand.
 * Values outside the list are kept. CDicomFile's setters write numbers, dates and times as text
 * elements and update the matching members, and GetFileTitle derives a title from fullPath.
 */
#include "pixeldata/AttributeOperations.h"

#include <gtest/gtest.h>

#include "PixelDataTestSupport.h"
#include "pixeldata/DicomFile.h"

namespace {

TEST(AddMandatoryAttributes, PutsEveryAttributeEmptyWithItsDictionaryVr)
{
    CDicomHeader set;
    pixeltest::PutText(set, 0x0010, 0x0010, "DOE^JOHN");
    pixeltest::PutText(set, 0x0010, 0x1010, "042Y");  // not one of them: kept
    ASSERT_TRUE(AddMandatoryAttributes(&set));

    const struct {
        uint16_t group, element;
        const wchar_t* vr;
    } expected[] = {
        {0x0008, 0x0005, L"CS"}, {0x0008, 0x0016, L"UI"}, {0x0008, 0x0018, L"UI"}, {0x0008, 0x0020, L"DA"},
        {0x0008, 0x0030, L"TM"}, {0x0008, 0x0050, L"SH"}, {0x0008, 0x0060, L"CS"}, {0x0008, 0x0064, L"CS"},
        {0x0008, 0x0070, L"LO"}, {0x0008, 0x0090, L"PN"}, {0x0010, 0x0010, L"PN"}, {0x0010, 0x0020, L"LO"},
        {0x0010, 0x0030, L"DA"}, {0x0010, 0x0040, L"CS"}, {0x0020, 0x000D, L"UI"}, {0x0020, 0x000E, L"UI"},
        {0x0020, 0x0010, L"SH"}, {0x0020, 0x0011, L"IS"}, {0x0020, 0x0020, L"CS"}, {0x0028, 0x0002, L"US"},
        {0x0028, 0x0004, L"CS"}, {0x0028, 0x0010, L"US"}, {0x0028, 0x0011, L"US"}, {0x0028, 0x0100, L"US"},
        {0x0028, 0x0101, L"US"}, {0x0028, 0x0102, L"US"}, {0x0028, 0x0103, L"US"},
    };
    // Every listed element must exist with zero length and the VR given, including (0010,0010),
    // which held a name before the call.
    for (const auto& e : expected) {
        const CDicomTag* tag = set.FindTag(e.group, e.element);
        ASSERT_NE(tag, nullptr) << std::hex << e.group << "," << e.element;
        EXPECT_EQ(tag->GetLength(), 0u) << std::hex << e.group << "," << e.element;
        EXPECT_EQ(tag->vr.vr, e.vr) << std::hex << e.group << "," << e.element;
    }
    EXPECT_EQ(pixeltest::ValueOf(set.FindTag(0x0010, 0x1010)).size(), 4u);
    EXPECT_FALSE(AddMandatoryAttributes(nullptr));
}

}  // namespace

namespace {

std::string Text(const CDicomTag* tag)
{
    const auto bytes = pixeltest::ValueOf(tag);
    return std::string(bytes.begin(), bytes.end());
}

TEST(FileAttributes, NumbersAreWrittenAsEvenText)
{
    CDicomFile file;
    // Integer strings are padded to an even length with a trailing space: "5 " but "12". The
    // matching member is updated as well.
    file.SetNumberOfFrames(5);
    EXPECT_EQ(Text(file.FindTag(0x0028, 0x0008)), "5 ");
    EXPECT_EQ(file.numberOfFrames, 5);
    file.SetNumberOfFrames(12);
    EXPECT_EQ(Text(file.FindTag(0x0028, 0x0008)), "12");
    EXPECT_EQ(file.numberOfFrames, 12);
    file.SetInstanceNumber(7);
    EXPECT_EQ(Text(file.FindTag(0x0020, 0x0013)), "7 ");
    EXPECT_EQ(file.instanceNumber, 7);
}

TEST(FileAttributes, DatesAndTimesGoToFourElementsEach)
{
    CDicomFile file;
    // Dates go to (0008,0020)-(0008,0023) and times to (0008,0030)-(0008,0033). A null argument
    // leaves the elements as they were, and (0008,0024) is never created.
    file.SetDates("20240131");
    file.SetTimes("101500");
    for (uint16_t e = 0; e < 4; ++e) {
        EXPECT_EQ(Text(file.FindTag(0x0008, uint16_t(0x0020 + e))), "20240131");
        EXPECT_EQ(Text(file.FindTag(0x0008, uint16_t(0x0030 + e))), "101500");
    }
    file.SetDates(nullptr);
    file.SetTimes(nullptr);
    EXPECT_EQ(Text(file.FindTag(0x0008, 0x0023)), "20240131");
    EXPECT_EQ(file.FindTag(0x0008, 0x0024), nullptr);
}

TEST(FileAttributes, FileTitleIsTheNameWithoutFolderAndExtension)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/data/IM0001.dcm", "IM0001"},
        {"/data/series.2/IM0001", "IM0001"},
        {"/data/", "Anonymous"},
        {"", "Anonymous"},
        {"/data/a.b.c", "a.b"},
    };
    // The title drops the folder and only the last extension. A path ending in a slash, or an
    // empty one, gives "Anonymous". The title is both written into the argument and returned.
    for (const auto& c : cases) {
        CDicomFile file;
        file.fullPath = c.path;
        std::string title = "old";
        EXPECT_EQ(file.GetFileTitle(title), c.title) << c.path;
        EXPECT_EQ(title, c.title);
    }
}

}  // namespace
