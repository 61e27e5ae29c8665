// Smallest and Largest Image Pixel Value as the frame range reads them.

#include <gtest/gtest.h>

#include "PixelDataTestSupport.h"
#include "pixeldata/DicomFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Limit {
    uint16_t element;
    const wchar_t* vr;
    Bytes bytes;
};

// Reads both limits of a data set holding these elements; -999 marks "false".
std::pair<int, int> Limits(const std::vector<Limit>& elements, uint16_t pixelRepresentation = 0)
{
    CDicomFile file;
    pixeltest::PutU16(file, 0x0028, 0x0103, pixelRepresentation);
    for (const Limit& l : elements) pixeltest::PutBytes(file, 0x0028, l.element, l.vr, l.bytes);
    int smallest = -999, largest = -999;
    if (!file.GetSmallestPixelValue(smallest)) smallest = -999;
    if (!file.GetLargestPixelValue(largest)) largest = -999;
    return {smallest, largest};
}

TEST(PixelValueLimits, ReadByVrWithFallbackToTheValidRange)
{
    // Two bytes under another VR: signed for the smallest, unsigned for the largest.
    EXPECT_EQ(Limits({{0x0106, L"OB", {0xFF, 0xFF}}, {0x0107, L"OB", {0xFF, 0xFF}}}), std::make_pair(-1, 65535));
    EXPECT_EQ(Limits({{0x0106, L"US", {0xFE, 0xFF}}, {0x0107, L"US", {0xFE, 0xFF}}}),
              std::make_pair(65534, 65534));
    EXPECT_EQ(Limits({{0x0106, L"SS", {0xFE, 0xFF}}, {0x0107, L"SS", {0x10, 0x00}}}, 1), std::make_pair(-2, 16));
    EXPECT_EQ(Limits({{0x0106, L"OB", {0xFE, 0xFF, 0xFF, 0xFF}}, {0x0107, L"OB", {0, 0, 1, 0}}}),
              std::make_pair(-2, 65536));
    // Without the image values the valid range stands in.
    EXPECT_EQ(Limits({{0x0104, L"US", {5, 0}}, {0x0105, L"US", {9, 0}}}), std::make_pair(5, 9));
    EXPECT_EQ(Limits({{0x0104, L"US", {5, 0}}, {0x0106, L"US", {7, 0}}}), std::make_pair(7, -999));
}

TEST(PixelValueLimits, ValuesTooShortOrOfOddLengthAreNotRead)
{
    EXPECT_EQ(Limits({}), std::make_pair(-999, -999));
    // Empty type-3 values, as anonymisers leave them, and a lone byte.
    EXPECT_EQ(Limits({{0x0106, L"US", {}}, {0x0107, L"SS", {}}}), std::make_pair(-999, -999));
    EXPECT_EQ(Limits({{0x0106, L"UN", {1}}, {0x0107, L"UN", {1, 2, 3}}}), std::make_pair(-999, -999));
}

}  // namespace
