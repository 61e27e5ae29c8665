// The read that leaves native pixel data unread, on every pydicom sample: it accepts exactly the files the
// full read accepts, and lists the same elements with the same values, the pixel data's aside.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/HeaderTextDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The export text of every top-level element but the pixel data.
std::string ListingWithoutPixelData(CDicomHeader& dataSet)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    if (out == nullptr)
        return "(no memory stream)";
    for (std::size_t i = 0; i < dataSet.GetTagCount(); ++i) {
        CDicomTag* tag = dataSet.GetTagAt(i);
        if (tag->group != 0x7FE0 || tag->element != 0x0010)
            DumpElementText(out, &dataSet, tag, -1, L"ISO_IR 100");
    }
    std::fclose(out);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

TEST(DicomHeaderWithoutPixelData, ListsWhatTheFullReadListsOnEverySample)
{
    const std::vector<std::string> files = fixtures::AllPydicomFiles();
    ASSERT_FALSE(files.empty());
    int skipped = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        CDicomHeader full;
        CDicomHeader light;
        const bool fullRead = full.OpenFile(file);
        ASSERT_EQ(light.OpenWithoutPixelData(file), fullRead);
        if (!fullRead)
            continue;
        EXPECT_EQ(light.GetTagCount(), full.GetTagCount());
        EXPECT_TRUE(ListingWithoutPixelData(light) == ListingWithoutPixelData(full));
        EXPECT_EQ(light.explicitVR, full.explicitVR);
        EXPECT_EQ(light.littleEndian, full.littleEndian);
        EXPECT_EQ(light.rows, full.rows);
        const CDicomTag* pixels = light.FindTag(0x7FE0, 0x0010);
        if (pixels != nullptr && pixels->children.empty() && full.FindTag(0x7FE0, 0x0010)->GetLength() != 0) {
            EXPECT_EQ(pixels->GetLength(), 0u);  // native pixel data: kept, its bytes never read
            ++skipped;
        }
    }
    EXPECT_GT(skipped, 20);
}

// Cut files and absurd pixel data lengths end in a clean failure or a data set, never a fault (run under
// the sanitizers); a failed read leaves nothing behind.
TEST(DicomHeaderWithoutPixelData, HostileFilesFailCleanly)
{
    const std::vector<uint8_t> source =
        fixtures::ReadBytes(std::string(PYDICOM_DATA_DIR) + "/test_files/CT_small.dcm");
    const std::vector<uint8_t> marker = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0};
    const auto found = std::search(source.begin(), source.end(), marker.begin(), marker.end());
    ASSERT_NE(found, source.end());
    const std::size_t lengthAt = std::size_t(found - source.begin()) + 8;

    std::vector<std::vector<uint8_t>> cases;
    for (std::size_t cut : {std::size_t(0), std::size_t(100), std::size_t(300), lengthAt, lengthAt + 4, lengthAt + 9,
                            source.size() / 2, source.size() - 1})
        cases.emplace_back(source.begin(), source.begin() + long(std::min(cut, source.size())));
    for (uint32_t length : {0u, 1u, 3u, 0x100u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        std::vector<uint8_t> bytes = source;
        for (int i = 0; i < 4; ++i)
            bytes[lengthAt + std::size_t(i)] = uint8_t(length >> (8 * i));
        cases.push_back(bytes);
    }
    for (const std::vector<uint8_t>& bytes : cases) {
        FILE* in = fmemopen(const_cast<uint8_t*>(bytes.data()), std::max<std::size_t>(bytes.size(), 1), "rb");
        ASSERT_NE(in, nullptr);
        CDicomHeader dataSet;
        const bool ok = !bytes.empty() && dataSet.ReadWithoutPixelData(in);
        std::fclose(in);
        if (!ok)
            EXPECT_EQ(dataSet.GetTagCount(), 0u);
        else
            EXPECT_TRUE(!ListingWithoutPixelData(dataSet).empty());
    }
}

}  // namespace
