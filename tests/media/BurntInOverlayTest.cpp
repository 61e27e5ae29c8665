// The burnt-in header text: which texts go where for CT, MR, other and ultrasound files, the size that
// follows the picture width, and the field-of-view line's numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataset/DicomTag.h"
#include "dataset/PathDateTimeHelpers.h"
#include "imaging/MCFont.h"
#include "media/BurntInOverlay.h"
#include "pixeldata/DicomFile.h"

namespace {

// CT_small.dcm from pydicom's test data, the picture every layout test starts from.
const std::string kCtSmall = std::string(PYDICOM_DATA_DIR) + "/test_files/CT_small.dcm";

// Inserts the element, or overwrites it when present, as text in the ISO_IR 100 character set.
void SetText(CDicomFile& file, std::uint16_t group, std::uint16_t element, const std::wstring& text)
{
    CDicomTag tag(group, element, text, L"ISO_IR 100");
    file.InsertOrUpdateTag(&tag);
}

void Remove(CDicomFile& file, std::uint16_t group, std::uint16_t element)
{
    // The guard against an index at or past GetTagCount makes removing an absent element do
    // nothing.
    const std::size_t at = file.FindTagIndex(group, element);
    if (at < file.GetTagCount()) file.RemoveTagAt(at);
}

std::vector<std::wstring> Texts(const std::vector<PlacedText>& placed)
{
    std::vector<std::wstring> texts;
    for (const PlacedText& t : placed) texts.push_back(t.text);
    return texts;
}

const PlacedText* Find(const std::vector<PlacedText>& placed, const std::wstring& text)
{
    for (const PlacedText& t : placed)
        if (t.text == text) return &t;
    return nullptr;
}

TEST(OverlayFont, SizeFollowsThePictureWidth)
{
    struct Case {
        int width, size;
    };
    // Pairs of picture width and expected font size at a scale of 1.0, from 30 to 4000 columns.
    for (const Case c : {Case{512, 14}, Case{1024, 26}, Case{2880, 72}, Case{4000, 96}, Case{30, 6}, Case{40, 2},
                         Case{128, 4}})
        EXPECT_EQ(OverlayFontSize(c.width, 1.0), c.size) << c.width;
    MCFont font("Verdana", 14);
    ASSERT_TRUE(font.IsOpen());
    // Verdana resolves to a DejaVuSans file; two W's measure exactly twice one, the height is at
    // least the point size, and an empty string measures 0 wide.
    EXPECT_NE(MCFont::ResolveFontFile("Verdana").find("DejaVuSans"), std::string::npos);
    const TextExtent w = font.Measure(L"W"), ww = font.Measure(L"WW");
    EXPECT_EQ(ww.cx, 2 * w.cx);
    EXPECT_GE(w.cy, 14);
    EXPECT_EQ(font.Measure(L"").cx, 0);
}

class OverlayLayout : public ::testing::Test {
protected:
    // Each test starts from a fresh load, and changes made with SetText and Remove stay in file_
    // for the rest of that test.
    void SetUp() override { ASSERT_TRUE(file_.LoadFile(kCtSmall, false)); }
    std::vector<PlacedText> Layout(int width = 512, int height = 512)
    {
        // Window level 40 and width 400 come back in the frame line as WL and WW.
        return LayoutAnnotations(font_, 0, &file_, 40, 400, width, height);
    }
    CDicomFile file_;
    MCFont font_{"Verdana", 14};
};

TEST_F(OverlayLayout, CtPictureShowsItsLinesInTheirCorners)
{
    const auto placed = Layout();
    const int h = font_.Measure(L"W").cy;
    const std::wstring date = FormatDicomDate(L"19970430");
    // Placed texts come in a fixed order: the four orientation labels, the patient block, then
    // each corner's lines in the direction its comment gives.
    const std::vector<std::wstring> expected = {
        L"A", L"R", L"P", L"L",                                   // top, left, bottom, right
        L"CompressedSamples CT1, O", date, L"Fr: 0, WL: 40, WW: 400",
        L"Tilt: 0", L"5 mm", L"mA: 170", L"kV: 120", L"GE MEDICAL SYSTEMS RHAPSODE",  // bottom left, upwards
        L"DFOV: 338.67 mm", L"1601 ms",                           // bottom right, upwards
        L"JFK IMAGING CENTER", L"GE MEDICAL SYSTEMS RHAPSODE",    // top right, downwards
    };
    EXPECT_EQ(Texts(placed), expected);
    // The patient line starts one label height down (a top label is there); the bottom corners end at the edge.
    EXPECT_EQ(Find(placed, L"CompressedSamples CT1, O")->y, h);
    EXPECT_EQ(Find(placed, L"Tilt: 0")->y, 512 - h);
    EXPECT_EQ(Find(placed, L"Tilt: 0")->x, 0);
    const PlacedText* dfov = Find(placed, L"DFOV: 338.67 mm");
    // Right-aligned: the field-of-view line ends exactly at column 512.
    EXPECT_EQ(dfov->x + font_.Measure(dfov->text).cx, 512);
    EXPECT_EQ(Find(placed, L"JFK IMAGING CENTER")->y, h);
}

TEST_F(OverlayLayout, FieldOfViewNumbers)
{
    struct Case {
        const wchar_t* stored;  // null: no element, from 512 columns of 0.7 mm
        const wchar_t* shown;
    };
    // A whole number is printed bare and anything else with two decimals, even at 1e12; without
    // the stored element the width is 512 columns × 0.7 mm = 358.40.
    const Case cases[] = {{L"350", L"DFOV: 350 mm"},
                          {L"350.5", L"DFOV: 350.50 mm"},
                          {L"1e12", L"DFOV: 1000000000000.00 mm"},
                          {L"-3e9", L"DFOV: -3000000000.00 mm"},
                          {nullptr, L"DFOV: 358.40 mm"}};
    for (const Case& c : cases) {
        if (c.stored) {
            SetText(file_, 0x0018, 0x1100, c.stored);
        } else {
            Remove(file_, 0x0018, 0x1100);
            SetText(file_, 0x0028, 0x0030, L"0.7\\0.7");
            CDicomTag columns(0x0028, 0x0011, L"US", L"512", L"ISO_IR 100");
            file_.InsertOrUpdateTag(&columns);
        }
        EXPECT_NE(Find(Layout(), c.shown), nullptr) << (c.stored ? "stored" : "computed");
    }
}

TEST_F(OverlayLayout, ModalitiesAndDeviceLines)
{
    SetText(file_, 0x0008, 0x0060, L"ct");  // case counts: no CT lines
    auto lower = Texts(Layout());
    EXPECT_EQ(std::count_if(lower.begin(), lower.end(), [](const std::wstring& t) { return t.rfind(L"kV", 0) == 0; }), 0);

    SetText(file_, 0x0008, 0x0060, L"MR");
    // MR with a repetition time of 2000 shows it as tr, and the CT lines such as kV are gone.
    SetText(file_, 0x0018, 0x0080, L"2000");
    auto mr = Layout();
    EXPECT_NE(Find(mr, L"tr: 2000 ms"), nullptr);
    EXPECT_EQ(Find(mr, L"kV: 120"), nullptr);

    SetText(file_, 0x0008, 0x1090, L"A VERY LONG MODEL NAME X");  // 18 + 24 > 30 characters
    auto longer = Texts(Layout());
    EXPECT_EQ(std::count(longer.begin(), longer.end(), std::wstring(L"A VERY LONG MODEL NAME X")), 2);

    // Only a birth date: the patient line is the date alone; without sex, name and date.
    Remove(file_, 0x0010, 0x0040);
    // The birth date follows the name in place of the sex; removing the name as well leaves the
    // date alone.
    SetText(file_, 0x0010, 0x0030, L"19700101");
    const std::wstring birth = FormatDicomDate(L"19700101");
    EXPECT_NE(Find(Layout(), L"CompressedSamples CT1, " + birth), nullptr);
    Remove(file_, 0x0010, 0x0010);
    EXPECT_NE(Find(Layout(), birth), nullptr);

    // Any case of US suppresses every text, unlike CT, where case counts.
    for (const wchar_t* us : {L"US", L"us", L"Us"}) {
        SetText(file_, 0x0008, 0x0060, us);
        EXPECT_TRUE(Layout().empty()) << "ultrasound";
        EXPECT_TRUE(IsUltrasound(file_));
    }
}

TEST_F(OverlayLayout, WithoutOrientationThePatientLineStartsAtTheTop)
{
    // Without image orientation no A, R, P, L labels are placed, so the patient line starts at row
    // 0.
    Remove(file_, 0x0020, 0x0037);
    Remove(file_, 0x0008, 0x0021);  // no series date: the study date
    auto placed = Layout();
    EXPECT_EQ(Find(placed, L"CompressedSamples CT1, O")->y, 0);
    EXPECT_NE(Find(placed, FormatDicomDate(L"20040119")), nullptr);
    EXPECT_EQ(Find(placed, L"A"), nullptr);
}

}  // namespace
