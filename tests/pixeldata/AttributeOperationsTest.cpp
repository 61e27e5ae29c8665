#include "pixeldata/AttributeOperations.h"

#include <gtest/gtest.h>

#include "PixelDataTestSupport.h"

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
