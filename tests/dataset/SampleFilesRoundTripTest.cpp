// pydicom's sample files through the reader and the writer: every file that
// dcmdump reads is read, written back in every native encoding and judged by
// pydicom; the size functions equal the bytes the writer writes.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using fixtures::TempDir;

namespace {

// Pixel data counts as encapsulated when it has child items, even under a native syntax, or when
// the transfer syntax is not native. With no (7FE0,0010) the answer is false.
bool HasEncapsulatedPixelData(CDicomHeader& set)
{
    const CDicomTag* pixels = set.FindTag(0x7FE0, 0x0010);
    return pixels && (!pixels->children.empty() || !set.IsNativeTransferSyntax());
}

void SetSyntax(CDicomHeader& set, const char* uid)
{
    CDicomTag syntax(0x0002, 0x0010, uid);
    // UID values must have even length. "1.2.840.10008.1.2" has 17 characters and becomes 18
    // before PutTag stores it.
    syntax.PadToEvenLength();
    set.PutTag(&syntax);
}

bool WriteTo(CDicomHeader& set, const std::string& file)
{
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = set.WriteFile(out);
    // WriteFile runs first, so the stream is always closed. fclose's result is checked too,
    // because buffered bytes are only flushed at close and a late write error shows there.
    return std::fclose(out) == 0 && ok;
}

// Bytes the writer produces for one element in the data set's current encoding.
uint64_t WrittenSize(CDicomHeader& set, CDicomTag* tag)
{
    // The element is written alone into memory and its byte count is taken after fclose, when
    // open_memstream's size is final. A stream that cannot open or a failed write gives 0, which
    // shows up as a mismatch against any nonzero measured size.
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    if (!out)
        return 0;
    const bool ok = set.WriteElement(out, tag);
    std::fclose(out);
    std::free(buffer);
    return ok ? size : 0;
}

// Saves a bool on construction and restores it on destruction. Each recursion level of
// CheckNestedSizes puts back its own caller's setting on every way out.
class ScopedExplicit {
public:
    ScopedExplicit(bool& flag, bool value) : flag(flag), saved(flag) { flag = value; }
    ~ScopedExplicit() { flag = saved; }

private:
    bool& flag;
    bool saved;
};

// Compares the size functions with the writer for the elements below a sequence.
void CheckNestedSizes(CDicomHeader& set, CDicomTag* sequence, const std::string& where, int& mismatches)
{
    // The contents of a sequence laid out as UN are measured and written as implicit VR; any other
    // sequence keeps the current setting.
    ScopedExplicit contents(set.explicitVR, set.LayoutVR(sequence) == L"UN" ? false : set.explicitVR);
    for (auto& child : sequence->children) {
        // Items (group 0xFFFE) are not measured themselves; only their contents are compared, by
        // recursing into them.
        if (child->group == 0xFFFE) {
            CheckNestedSizes(set, child.get(), where, mismatches);
            continue;
        }
        const uint64_t written = WrittenSize(set, child.get());
        const uint64_t measured = set.EncodedElementSize(child.get());
        // Every mismatch is counted, but only the first ten are reported. With the count at 9 the
        // tenth is still reported; after that only the final EXPECT_EQ sees the total.
        if (written != measured && mismatches++ < 10)
            ADD_FAILURE() << where << " nested (" << std::hex << child->group << "," << child->element
                          << ") written " << std::dec << written << " measured " << measured;
        // The children of (7FE0,0010) are fragments, so the check does not descend into them.
        if (!child->children.empty() && !(child->group == 0x7FE0 && child->element == 0x0010))
            CheckNestedSizes(set, child.get(), where, mismatches);
    }
}

}  // namespace

TEST(SampleFiles, EveryFileDcmdumpReadsIsRead)
{
    const std::vector<std::string> files = fixtures::SamplesDcmdumpReads();
    ASSERT_GT(files.size(), 150u);
    for (const std::string& file : files) {
        CDicomHeader set;
        // Each file must pass both a full read and a header-only read.
        EXPECT_TRUE(set.OpenFile(file)) << file;
        CDicomHeader header;
        EXPECT_TRUE(header.OpenHeaderOnly(file, true)) << file;
    }
}

TEST(SampleFiles, SizeFunctionsEqualTheBytesWrittenInEveryEncoding)
{
    struct Encoding {
        const char* name;
        bool part10;
        bool explicitVR;
        bool little;
    };
    const Encoding encodings[] = {{"explicit little", true, true, true},
                                  {"implicit little", true, false, true},
                                  {"explicit big", true, true, false},
                                  {"NEMA2", false, false, true}};
    int mismatches = 0;
    for (const std::string& file : fixtures::SamplesDcmdumpReads()) {
        CDicomHeader set;
        ASSERT_TRUE(set.OpenFile(file)) << file;
        for (const Encoding& e : encodings) {
            // The flags are set directly on the one set read, with no conversion, so the same
            // values are laid out in four encodings in turn.
            set.hasPart10Header = e.part10;
            set.explicitVR = e.explicitVR;
            set.littleEndian = e.little;
            const std::string where = file + " " + e.name;
            for (size_t i = 0; i < set.GetTagCount(); ++i) {
                CDicomTag* tag = set.GetTagAt(i);
                const uint64_t written = WrittenSize(set, tag);
                const uint64_t size = set.ElementSize(tag);
                if (written != size && mismatches++ < 10)
                    ADD_FAILURE() << where << " (" << std::hex << tag->group << "," << tag->element << ") written "
                                  << std::dec << written << " ElementSize " << size;
                // Pixel data is checked against ElementSize only, not against EncodedElementSize.
                if (!(tag->group == 0x7FE0 && tag->element == 0x0010)) {
                    const uint64_t encoded = set.EncodedElementSize(tag);
                    if (written != encoded && mismatches++ < 10)
                        ADD_FAILURE() << where << " (" << std::hex << tag->group << "," << tag->element
                                      << ") written " << std::dec << written << " EncodedElementSize " << encoded;
                }
                if (!tag->children.empty())
                    CheckNestedSizes(set, tag, where, mismatches);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(SampleFiles, WrittenInEveryEncodingPydicomReadsTheSameValuesAndPixels)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    enum Mode { ExplicitLittle, ImplicitLittle, ExplicitBig, Nema2, Part10 };
    const char* const names[] = {"el", "il", "eb", "nema2", "p10"};
    std::string manifest;
    int index = 0;
    for (const std::string& file : fixtures::SamplesDcmdumpReads()) {
        // Each mode reads the file afresh, because the conversions change the data set they run
        // on.
        for (int mode = ExplicitLittle; mode <= Part10; ++mode) {
            CDicomHeader set;
            ASSERT_TRUE(set.OpenFile(file)) << file;
            // Found before any conversion, so the test sees the pixel data as it was read.
            const bool encapsulated = HasEncapsulatedPixelData(set);
            // Encapsulated pixel data exists only in explicit VR little endian.
            if (encapsulated && mode != ExplicitLittle && mode != Part10)
                continue;
            switch (mode) {
            case ExplicitLittle:
                set.EnsurePart10Header();
                // Encapsulated data keeps its own syntax here, and only the Part 10 header is
                // ensured.
                if (!encapsulated)
                    SetSyntax(set, "1.2.840.10008.1.2.1");
                break;
            case ImplicitLittle:
                set.EnsurePart10Header();
                SetSyntax(set, "1.2.840.10008.1.2");
                break;
            case ExplicitBig:
                set.ConvertToBigEndian();
                break;
            case Nema2:
                set.ConvertToNema2();
                break;
            // Only ensures a Part 10 header and leaves the transfer syntax as read.
            case Part10:
                set.EnsurePart10Header();
                break;
            }
            // A sample made of command elements keeps next to nothing once they are dropped.
            size_t kept = 0;
            // Groups 0x0000 and 0x0002 are both left out of the count.
            for (size_t i = 0; i < set.GetTagCount(); ++i)
                kept += set.GetTagAt(i)->group > 0x0002 ? 1 : 0;
            if (kept < 2)
                continue;
            // Only data sets holding (0004,1220) have their offsets fixed.
            if (set.FindTag(0x0004, 0x1220)) {
                // Record offsets are file positions, which change with the encoding. They are measured
                // on the elements as written, so the group lengths the writer will keep (all of them
                // after the big-endian conversion) are brought up to date first, as the commands do.
                set.ApplyTransferSyntaxFlags();
                // Each run of equal group numbers adds one entry. A group that shows up again
                // later is listed again and updated once more.
                std::vector<uint16_t> groups;
                for (size_t i = 0; i < set.GetTagCount(); ++i)
                    if (groups.empty() || groups.back() != set.GetTagAt(i)->group)
                        groups.push_back(set.GetTagAt(i)->group);
                for (uint16_t group : groups)
                    set.UpdateGroupLength(group);
                set.FixDicomdirOffsets();
            }
            // index grows across all files and modes, so every output name is unique. Each
            // manifest line pairs a sample with its output, separated by a tab.
            const std::string out = dir.File(std::to_string(index++) + "_" + names[mode] + ".dcm");
            ASSERT_TRUE(WriteTo(set, out)) << out;
            manifest += file + "\t" + out + "\n";
        }
    }
    const std::string list = dir.Write("manifest.txt", std::vector<uint8_t>(manifest.begin(), manifest.end()));
    const std::string script = std::string(KESTROVA_SOURCE_DIR) + "/tests/dataset/compare_with_pydicom.py";
    // stderr is merged into the output, and echo appends the script's exit status, so the output
    // can be searched for "exit=0".
    const std::string output = fixtures::RunCommand("cd '" + dir.path + "' && /usr/bin/python3 '" + script + "' '" +
                                                    list + "' 2>&1; echo \"exit=$?\"");
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
    EXPECT_NE(output.find(" 0 problems"), std::string::npos) << output;
    // dcmtk reads every output without an error too.
    const std::string errors = fixtures::RunCommand("cd '" + dir.path + "' && ls *.dcm | xargs dcmdump 2>&1 >/dev/null | grep -a '^E:'");
    EXPECT_EQ(errors, "");
}
