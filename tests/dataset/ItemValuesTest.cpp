// Values that other readers take for sequences though the file gives them no SQ: a UN value (implicit VR
// little endian inside, whatever the data set's form) and a private value read in implicit VR, whose
// bytes begin with an item. They are read as items, written back as they were, and a value that only
// looks like items is kept as bytes with the data set saying so.

#include "DicomByteFixtures.h"

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using fixtures::Bytes;
using fixtures::TempDir;

namespace {

// Items of defined length in implicit VR little endian: a name, then a nested sequence whose item holds
// an ID.
std::vector<uint8_t> ItemList()
{
    Bytes inner(false, true);
    inner.Element(0x0010, 0x0020, "LO", "DEEP-ID ");
    Bytes nested(false, true);
    nested.Item(uint32_t(inner.data.size())).Raw(inner.data);
    Bytes content(false, true);
    content.Element(0x0010, 0x0010, "PN", "Hidden^Name ");
    content.Header(0x0008, 0x1110, "SQ", uint32_t(nested.data.size())).Raw(nested.data);
    Bytes items(false, true);
    items.Item(uint32_t(content.data.size())).Raw(content.data);
    return items.data;
}

struct Form {
    const char* name;
    const char* syntax;  // null: a bare data set
    bool explicitVR;
    bool little;
};

// A data set with the item list in (0008,1120) as UN (explicit forms) or in the private (0009,1001)
// (implicit forms), and the value `odd` after it in (0009,1002) as UN or private.
std::vector<uint8_t> File(const Form& form, const std::vector<uint8_t>& odd)
{
    Bytes b(form.explicitVR, form.little);
    if (form.syntax != nullptr)
        b.Part10(form.syntax);
    b.Element(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26))
        .Element(0x0008, 0x0018, "UI", std::string("1.2.3.4.5.6\0", 12))
        .Element(0x0008, 0x0060, "CS", "OT");
    const std::vector<uint8_t> items = ItemList();
    if (form.explicitVR)
        b.Header(0x0008, 0x1120, "UN", uint32_t(items.size())).Raw(items);
    b.Element(0x0009, 0x0010, "LO", "KESTROVA");
    if (!form.explicitVR)
        b.Header(0x0009, 0x1001, "UN", uint32_t(items.size())).Raw(items);
    b.Header(0x0009, 0x1002, "UN", uint32_t(odd.size())).Raw(odd);
    b.Element(0x0010, 0x0010, "PN", "Doe^Jane").Element(0x0010, 0x0020, "LO", "ID42");
    b.Element(0x0020, 0x0010, "SH", "STUDY1");
    return b.data;
}

const Form kForms[] = {
    {"explicit little endian", "1.2.840.10008.1.2.1", true, true},
    {"explicit big endian", "1.2.840.10008.1.2.2", true, false},
    {"implicit little endian", "1.2.840.10008.1.2", false, true},
    {"bare implicit data set", nullptr, false, true},
};

std::string WriteBack(CDicomHeader& set, const std::string& file)
{
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr)
        return {};
    const bool ok = set.WriteFile(out);
    std::fclose(out);
    const std::vector<uint8_t> bytes = fixtures::ReadBytes(file);
    return ok ? std::string(bytes.begin(), bytes.end()) : std::string();
}

}  // namespace

TEST(ItemValues, AreReadAsSequencesAtEveryDepthAndWrittenBackAsTheyWere)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<uint8_t> plain = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string file = dir.Write("in.dcm", File(form, plain));
        CDicomHeader set;
        ASSERT_TRUE(set.OpenFile(file));
        EXPECT_FALSE(set.holdsUnreadItemList);
        const CDicomTag* holder = set.FindTag(form.explicitVR ? 0x0008 : 0x0009, form.explicitVR ? 0x1120 : 0x1001);
        ASSERT_NE(holder, nullptr);
        ASSERT_EQ(holder->children.size(), 1u);
        const CDicomTag* item = holder->children[0].get();
        ASSERT_EQ(item->children.size(), 2u);
        EXPECT_EQ(item->children[0]->GetValueText(), L"Hidden^Name ");
        const CDicomTag* nested = item->children[1].get();
        ASSERT_EQ(nested->children.size(), 1u);
        ASSERT_EQ(nested->children[0]->children.size(), 1u);
        EXPECT_EQ(nested->children[0]->children[0]->GetValueText(), L"DEEP-ID ");
        // Bytes that are no items stay a value.
        const CDicomTag* odd = set.FindTag(0x0009, 0x1002);
        ASSERT_NE(odd, nullptr);
        EXPECT_TRUE(odd->children.empty());
        EXPECT_EQ(odd->GetLength(), plain.size());
        // Nothing was changed, so nothing changes.
        const std::vector<uint8_t> input = fixtures::ReadBytes(file);
        EXPECT_EQ(WriteBack(set, dir.File("out.dcm")), std::string(input.begin(), input.end()));
    }
}

TEST(ItemValues, ThatAreNoWellFormedItemListStayBytesAndAreFlagged)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::vector<uint8_t> overlong = ItemList();
    overlong[4] = static_cast<uint8_t>(overlong[4] + 2);  // the item claims two bytes more than it has
    std::vector<uint8_t> stray = ItemList();
    stray.insert(stray.end(), {0x10, 0x00, 0x10, 0x00});  // an element header after the last item
    const std::vector<uint8_t> cases[] = {overlong, stray};
    for (const Form& form : kForms) {
        for (const std::vector<uint8_t>& value : cases) {
            SCOPED_TRACE(form.name);
            const std::string file = dir.Write("in.dcm", File(form, value));
            CDicomHeader set;
            ASSERT_TRUE(set.OpenFile(file));
            EXPECT_TRUE(set.holdsUnreadItemList);
            const CDicomTag* odd = set.FindTag(0x0009, 0x1002);
            ASSERT_NE(odd, nullptr);
            EXPECT_TRUE(odd->children.empty());
            EXPECT_EQ(odd->GetLength(), value.size());
            // The elements after it are read as usual.
            const CDicomTag* study = set.FindTag(0x0020, 0x0010);
            ASSERT_NE(study, nullptr);
            EXPECT_EQ(study->GetValueText(), L"STUDY1");
        }
    }
}
