// Image-plane attributes of the data set: padding value, orientation, side
// letters, planar configuration, VOI LUT, stored spacing and thickness.

#include "dataset/DicomHeader.h"

#include "DataSetTestBuilders.h"

#include <gtest/gtest.h>

#include <memory>

using namespace testbuild;

namespace {

// Put frees the built tag when it returns, so it suits only a PutTag that keeps no pointer to its
// argument.
void Put(CDicomHeader& set, CDicomTag* tag)
{
    std::unique_ptr<CDicomTag> owned(tag);
    set.PutTag(owned.get());
}

} // namespace

TEST(ImagePlane, PixelPaddingValue)
{
    // The stored bytes are 0xF830, which is 63536 unsigned and -2000 as a signed 16-bit value; the
    // cases expect -2000 for CT with representation 1 and for an SS value, and 63536 otherwise.
    const struct {
        const char* modality;
        uint16_t representation;
        const wchar_t* vr;
        int32_t expected;
    } cases[] = {{"CT", 1, L"US", -2000}, {"MR", 1, L"US", 63536}, {"CT", 0, L"US", 63536}, {"MR", 0, L"SS", -2000}};
    for (const auto& c : cases) {
        CDicomHeader set;
        Put(set, Text(0x0008, 0x0060, L"CS", c.modality));
        Put(set, U16(0x0028, 0x0103, c.representation));
        Put(set, U16(0x0028, 0x0120, 0xF830, c.vr));
        // The case's VR is set again on the element held by the set, not only on the built one.
        set.FindTag(0x0028, 0x0120)->SetVR(c.vr);
        int32_t value = 0;
        EXPECT_TRUE(set.GetPixelPaddingValue(value));
        EXPECT_EQ(value, c.expected) << c.modality << c.representation;
    }
    CDicomHeader ob;
    Put(ob, Bytes(0x0028, 0x0120, L"OB", {1, 0, 1, 0}));
    int32_t value = 0;
    // OB bytes {1,0,1,0}, read little-endian as 32 bits, give 0x00010001.
    EXPECT_TRUE(ob.GetPixelPaddingValue(value));
    EXPECT_EQ(value, 0x00010001);
    CDicomHeader odd;
    Put(odd, Bytes(0x0028, 0x0120, L"UN", {1, 2, 3}));
    odd.FindTag(0x0028, 0x0120)->value.longLength = 3; // as read, unpadded
    // A length of 3 fits neither a 16-bit nor a 32-bit value, and the read is expected to fail.
    EXPECT_FALSE(odd.GetPixelPaddingValue(value));
    CDicomHeader none;
    EXPECT_FALSE(none.GetPixelPaddingValue(value));
}

TEST(ImagePlane, ImageOrientation)
{
    // Exactly six values are needed: five or seven fail, a trailing backslash still leaves six,
    // and empty text fails.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"1\\0\\0\\0\\1\\0", true}, {"1\\0\\0\\0\\1", false}, {"1\\0\\0\\0\\1\\0\\0", false},
                 {"1\\0\\0\\0\\1\\0\\", true}, {"", false}};
    for (const auto& c : cases) {
        CDicomHeader set;
        Put(set, Text(0x0020, 0x0037, L"DS", c.text));
        double v[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(set.ParseImageOrientation(0, v[0], v[1], v[2], v[3], v[4], v[5]), c.ok) << c.text;
        if (c.ok) {
            // The checks cover the row x value and the last two column values.
            EXPECT_EQ(v[0], 1.0);
            EXPECT_EQ(v[4], 1.0);
            EXPECT_EQ(v[5], 0.0);
        }
    }
}

TEST(ImagePlane, OrientationLabels)
{
    const struct {
        const char* text;
        std::array<std::wstring, 4> labels;
    } cases[] = {
        {"1\\0\\0\\0\\1\\0", {L"R", L"L", L"A", L"P"}},
        {"1\\0\\0\\0\\0\\-1", {L"R", L"L", L"H", L"F"}},
        {"0\\1\\0\\0\\0\\-1", {L"A", L"P", L"H", L"F"}},
        {"0.7071\\0.7071\\0\\0\\0\\-1", {L"RA", L"LP", L"H", L"F"}},
        {"0.98\\0.19\\0\\0\\0\\-1", {L"R", L"L", L"H", L"F"}},
    };
    for (const auto& c : cases) {
        CDicomHeader set;
        Put(set, Text(0x0020, 0x0037, L"DS", c.text));
        std::array<std::wstring, 4> labels;
        EXPECT_TRUE(set.GetOrientationLabels(0, labels));
        EXPECT_EQ(labels, c.labels) << c.text;
    }

    // Without (0020,0037), Patient Orientation "L\PF" is used: L and PF become the second and
    // fourth labels, and their opposites R and AH come before them.
    CDicomHeader patient;
    Put(patient, Text(0x0020, 0x0020, L"CS", "L\\PF"));
    std::array<std::wstring, 4> labels;
    EXPECT_TRUE(patient.GetOrientationLabels(0, labels));
    EXPECT_EQ(labels, (std::array<std::wstring, 4>{L"R", L"L", L"AH", L"PF"}));

    // A failed call must leave the caller's labels as they were.
    CDicomHeader none;
    labels = {L"x", L"x", L"x", L"x"};
    EXPECT_FALSE(none.GetOrientationLabels(0, labels));
    EXPECT_EQ(labels[0], L"x");
}

// The orientation comes from shared functional groups (5200,9229) through (0020,930F) to
// (0020,9302); with two per-frame items, frame 1 resolves and frame 2 fails.
TEST(ImagePlane, SharedFunctionalGroupOrientation)
{
    CDicomHeader set;
    CDicomTag* perFrame = Sequence(0x5200, 0x9230);
    for (int i = 0; i < 2; ++i)
        WithItems(perFrame, {Item({Text(0x0020, 0x9157, L"UL", "1234")})});
    Put(set, WithItems(Sequence(0x5200, 0x9229),
                       {Item({WithItems(Sequence(0x0020, 0x930F),
                                        {Item({Text(0x0020, 0x9302, L"FD", "0\\1\\0\\0\\0\\-1")})})})}));
    Put(set, perFrame);
    std::array<std::wstring, 4> labels;
    EXPECT_TRUE(set.GetOrientationLabels(1, labels));
    EXPECT_EQ(labels[0], L"A");
    EXPECT_FALSE(set.GetOrientationLabels(2, labels)) << "no per-frame item for frame 2";
}

// Value 2 is refused and adds no element; value 1 both writes (0028,0006) and sets the member.
TEST(ImagePlane, PlanarConfiguration)
{
    CDicomHeader set;
    EXPECT_FALSE(set.SetPlanarConfiguration(2));
    EXPECT_EQ(set.FindTag(0x0028, 0x0006), nullptr);
    EXPECT_TRUE(set.SetPlanarConfiguration(1));
    EXPECT_EQ(set.FindTag(0x0028, 0x0006)->GetInt(), 1);
    EXPECT_EQ(set.planarConfiguration, 1);
}

// The descriptor bytes, read little-endian, give 256 entries, a first mapped value of 0xFC00
// (-1024 when signed) and 16 bits; 512 bytes of 0xFF make 256 entries of 65535.
TEST(ImagePlane, VoiLut)
{
    CDicomHeader set;
    Put(set, WithItems(Sequence(0x0028, 0x3010), {Item({U16(0x0028, 0x3002, 256)})}));
    EXPECT_FALSE(set.HasVoiLut()) << "a descriptor of 2 bytes and no data";

    CDicomHeader full;
    Put(full, WithItems(Sequence(0x0028, 0x3010),
                        {Item({Bytes(0x0028, 0x3002, L"SS", {0, 1, 0x00, 0xFC, 16, 0}),
                               Bytes(0x0028, 0x3006, L"OW", std::vector<uint8_t>(512, 0xFF))})}));
    EXPECT_TRUE(full.HasVoiLut());
    std::vector<int32_t> entries;
    int32_t first = 0;
    EXPECT_TRUE(full.GetVoiLut(0, entries, first));
    EXPECT_EQ(first, -1024);
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries[0], 65535);
    // Only one LUT item exists, so index 1 fails.
    EXPECT_FALSE(full.GetVoiLut(1, entries, first));
}

TEST(ImagePlane, StoredSpacingAndThickness)
{
    CDicomHeader dx;
    Put(dx, Text(0x0008, 0x0060, L"CS", "DX"));
    Put(dx, Text(0x0028, 0x0030, L"DS", "0.2\\0.3"));
    // For DX, Pixel Spacing (0028,0030) alone leaves the spacing at 0.
    dx.ReadPixelSpacing();
    EXPECT_EQ(dx.pixelSpacingX, 0.0) << "projection images read only the imager spacing";
    Put(dx, Text(0x0018, 0x1164, L"DS", "0.2\\0.3"));
    dx.ReadPixelSpacing();
    // From Imager Pixel Spacing "0.2\0.3", the second value becomes X and the first becomes Y.
    EXPECT_DOUBLE_EQ(dx.pixelSpacingX, 0.3);
    EXPECT_DOUBLE_EQ(dx.pixelSpacingY, 0.2);

    CDicomHeader ct;
    Put(ct, Text(0x0018, 0x0050, L"DS", "2.5"));
    ct.ReadSliceThickness();
    EXPECT_DOUBLE_EQ(ct.sliceThickness, 2.5);
}
