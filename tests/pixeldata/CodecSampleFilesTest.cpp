// pydicom's JPEG 2000 and JPEG-LS sample files loaded through the frame pipeline (all
// frames, and one frame on demand) give the pixels pydicom (through GDCM) gives.

#include "pixeldata/DicomFile.h"

#include "CodecTestSupport.h"
#include "FrameImageSamples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The reference samples of one frame in the order frameimages::Samples lists them.
std::vector<uint32_t> ReferenceFrame(const pyfixture::Bytes& raw, const codectest::Sample& s, uint32_t frame)
{
    const uint64_t size = s.FrameSize();
    std::vector<uint32_t> out;
    if (raw.size() < (frame + 1) * size)
        return out;
    const uint8_t* p = raw.data() + frame * size;
    if (s.bits == 8) {
        out.assign(p, p + size);
    } else {
        for (uint64_t i = 0; i + 1 < size; i += 2) {
            uint16_t v;
            std::memcpy(&v, p + i, 2);
            out.push_back(v);
        }
    }
    return out;
}

TEST(CodecSampleFiles, LoadAsPydicomDecodes)
{
    pyfixture::TempFolder dir;
    ASSERT_TRUE(dir.Ok());
    int j2k = 0, jls = 0;
    for (const codectest::Sample& s : codectest::WriteSamples(dir)) {
        if (s.name.rfind("dcmcjpls_", 0) == 0)
            continue; // streams without a file of their own
        SCOPED_TRACE(s.name);
        const std::string path = std::string(PYDICOM_DATA_DIR) + "/test_files/" + s.name + ".dcm";
        CDicomFile all, single;
        ASSERT_TRUE(all.LoadFile(path, true));
        ASSERT_TRUE(single.LoadFile(path, false));
        if (s.frames == 0) {
            // GDCM cannot decode it either: a zero frame, or none, but no failure.
            continue;
        }
        const pyfixture::Bytes raw = pyfixture::ReadBytes(dir / (s.name + ".raw"));
        for (uint32_t i = 0; i < s.frames; ++i) {
            const std::vector<uint32_t> want = ReferenceFrame(raw, s, i);
            EXPECT_EQ(frameimages::Samples(all.GetFrame(i)), want) << "frame " << i;
            EXPECT_EQ(frameimages::Samples(single.GetFrame(i)), want) << "frame " << i << " on demand";
        }
        (s.codec == "j2k" ? j2k : jls)++;
    }
    EXPECT_GE(j2k, 6);
    EXPECT_GE(jls, 1);
}

} // namespace
