/*
 * Exercises the element and VR classes directly, without reading files. CDicomVR guesses a VR from
 * raw value bytes and classifies VR strings. CDicomTag pads values by VR and keeps a length in
 * either a 16-bit or a 32-bit field. It also holds children whose parent pointers must stay
 * consistent through sorted inserts, copies and comparisons. Trees nested 100000 levels deep check
 * that copy, compare and destruction complete. CDicomTag7FE0 keeps native pixel data as separate
 * malloc'd fragments with their sizes, and its copies, alone or inside a sequence, must duplicate
 * each buffer.
 */
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the VR guess on the given bytes and returns guessedVR. longForm is passed through
// unchanged; as the cases below show, true turns plain text into UT and a leading control byte
// into OB.
std::wstring Guess(const std::string& bytes, bool longForm = false)
{
    CDicomVR vr;
    vr.GuessFromValue(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                      longForm);
    return vr.guessedVR;
}

TEST(DicomVR, GuessesFromValueBytes)
{
    // Each row pairs value bytes with the VR guessed from them at short length. Eight digits give
    // DA only when they form an accepted date, else CS. Four bytes with the high bit in the last
    // byte give SL rather than UL. Plain upper-case text moves from CS to LO, ST and LT as it
    // grows, and falls back to CS at 10240 bytes, as does an empty value.
    const struct {
        std::string bytes;
        const wchar_t* vr;
    } cases[] = {
        {"012Y", L"AS"},
        {"0128", L"IS"},
        {std::string("\x00\x80\x00\x00", 4), L"UL"},
        {std::string("\x00\x00\x00\x80", 4), L"SL"},
        {std::string("\xFF\xFF", 2), L"SS"},
        {std::string("\x01\x00", 2), L"US"},
        {"20240115", L"DA"},
        {"21240115", L"CS"},
        {"20241315", L"CS"},
        {"2024011 ", L"IS"},
        {std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8), L"FD"},
        {"1.2.840.10008.1.2", L"UI"},
        {"1.5\\2.5", L"DS"},
        {"12:30:00.5", L"TM"},
        {"Smith^John", L"PN"},
        {"12:30:00", L"CS"},
        {"Doe^Jane", L"CS"},
        {"123000", L"TM"},
        {"2024.01.15", L"DT"},
        {"PATIENT NAME XYZ", L"CS"},
        {"A LONGER TEXT THAN SIXTEEN", L"LO"},
        {std::string(65, 'A'), L"ST"},
        {std::string(1024, 'A'), L"LT"},
        {std::string(10240, 'A'), L"CS"},
        {"", L"CS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Guess(c.bytes), c.vr) << c.bytes.size() << " bytes: " << c.bytes.substr(0, 20);
    CDicomVR undefinedLength;
    undefinedLength.GuessFromValue(nullptr, 0xFFFFFFFFu, true);
    EXPECT_EQ(undefinedLength.guessedVR, L"SQ");  // an empty sequence of undefined length
    EXPECT_EQ(Guess("plain text", true), L"UT");
    EXPECT_EQ(Guess(std::string("\x01text", 5), true), L"OB");
}

TEST(DicomVR, LongLengthVrsAndFamilies)
{
    for (const wchar_t* vr : {L"", L"OB", L"OW", L"OF", L"SQ", L"UN", L"UC", L"UT", L"UR", L"OD", L"OL", L"OV",
                              L"SV", L"UV"})
        EXPECT_TRUE(IsLongLengthVR(vr)) << std::wstring(vr).size();
    // A lower-case "ob" is rejected, so IsLongLengthVR compares the VR as given.
    for (const wchar_t* vr : {L"ob", L"US", L"LO", L"DA", L"PN", L"AT"})
        EXPECT_FALSE(IsLongLengthVR(vr));
    EXPECT_TRUE(CDicomVR::IsText(L""));
    EXPECT_TRUE(CDicomVR::IsText(L"UN"));
    EXPECT_TRUE(CDicomVR::IsText(L"us"));  // compared as given
    EXPECT_FALSE(CDicomVR::IsText(L"US"));
    EXPECT_TRUE(CDicomVR::IsInteger(L"ul"));  // compared upper-cased
    EXPECT_TRUE(CDicomVR::IsFloat(L"OF"));
    EXPECT_FALSE(CDicomVR::IsNumeric(L"AT"));
}

TEST(DicomTag, ElementWithChildrenIsASequence)
{
    CDicomTag tag(0x0009, 0x1010);
    tag.vr.vr = L"LO";
    EXPECT_EQ(tag.GetVR(), L"LO");
    // Once the element has a child, GetVR reports SQ whatever VR was stored before.
    tag.AddChild(new CDicomTag(0xFFFE, 0xE000));
    EXPECT_EQ(tag.GetVR(), L"SQ");
    // AddChild sets the child's parent to the adding element.
    EXPECT_EQ(tag.children[0]->parent, &tag);
}

TEST(DicomTag, GuessIsMadeOnceAndCached)
{
    CDicomTag tag;
    tag.group = 0x0009;
    tag.element = 0x1010;
    tag.SetValueBytes(4, "0128");
    // Without a VR the value sits in the long length, which the guess reads as long text.
    ASSERT_EQ(tag.value.longLength, 4u);
    tag.value.shortLength = 4;  // as an implicit-VR reader may keep it
    tag.value.longLength = 0;
    // With the length in the short field, "0128" is guessed as IS, as in the guess table.
    EXPECT_EQ(tag.GetVR(), L"IS");
    tag.SetValueBytes(10, "Smith^John");
    EXPECT_EQ(tag.GetVR(), L"IS");  // changing the value does not refresh the guess
}

// One padding case: the tag number, the bytes given, the bytes expected after padding, and whether
// the 32-bit length field must hold the result.
struct PadCase {
    uint16_t group, element;
    std::string bytes;
    std::string padded;
    bool longForm;
};

TEST(DicomTag, PadsValuesByVr)
{
    // Odd lengths are padded to even: text with a space, UIDs and OB with a zero byte. US bytes
    // are kept as given, and an element unknown to the dictionary gets a space and the 32-bit
    // length.
    const PadCase cases[] = {
        {0x0008, 0x0020, "2024011", "2024011 ", false},           // DA, 7 bytes
        {0x0008, 0x0020, "20240115-20", "20240115-20 ", false},   // DA, 11 bytes: never cut
        {0x0008, 0x0018, "1.2.3", std::string("1.2.3\0", 6), false},  // UI
        {0x0008, 0x0070, "ACME1", "ACME1 ", false},               // LO
        {0x0002, 0x0001, "abc", std::string("abc\0", 4), true},   // OB moves to the long length
        {0x0028, 0x0010, "abc", "abc", false},                    // US: nothing
        {0x0008, 0x0016, "1.2", std::string("1.2\0", 4), false},
        {0x0009, 0x0010, "abc", "abc ", true},                    // unknown tag: space, long length
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        CDicomTag tag(c.group, c.element, static_cast<uint32_t>(c.bytes.size()), c.bytes.data());
        ASSERT_EQ(tag.GetLength(), c.padded.size());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(tag.value.bytes), tag.GetLength()), c.padded);
        EXPECT_EQ(tag.value.longLength != 0, c.longForm);
        // At most one of the two length fields is non-zero after construction.
        EXPECT_TRUE(tag.value.shortLength == 0 || tag.value.longLength == 0);
    }
}

TEST(DicomTag, LengthForms)
{
    const std::vector<char> big(65536, 'A');
    // 65536 bytes do not fit the 16-bit field, so the length goes to the 32-bit one.
    CDicomTag name(0x0010, 0x0010, static_cast<uint32_t>(big.size()), big.data());
    EXPECT_EQ(name.value.longLength, 65536u);
    EXPECT_EQ(name.value.shortLength, 0);

    // An odd short length of 0xFFFF grows into the long field.
    CDicomTag odd(0x0010, 0x0010, 0xFFFF, big.data());
    EXPECT_EQ(odd.value.longLength, 0x10000u);
    EXPECT_EQ(odd.value.shortLength, 0);
    EXPECT_EQ(odd.value.bytes[0xFFFF], ' ');

    // Item elements (FFFE,E000) keep their length in the 32-bit field even when it is small.
    CDicomTag item(0xFFFE, 0xE000, 4, "abcd");
    EXPECT_EQ(item.value.longLength, 4u);
    EXPECT_TRUE(item.NeedsLongLength());

    CDicomTag lo(0x0008, 0x0070, 4, "ACME");
    EXPECT_EQ(lo.value.shortLength, 4);
    lo.SetLength(0x12345);
    EXPECT_EQ(lo.value.longLength, 0x12345u);
    EXPECT_EQ(lo.value.shortLength, 0);  // the other field is zeroed
    lo.SetLength(0xFFFFFFFFu);
    // The undefined length 0xFFFFFFFF is stored as it is, not padded.
    EXPECT_EQ(lo.GetLength(), 0xFFFFFFFFu);
}

TEST(DicomTag, ValueSettersKeepOrDropAsDocumented)
{
    CDicomTag tag(0x0008, 0x0070, 4, "ACME");
    // A zero length or a null source leaves the value unchanged, still 4 bytes.
    tag.SetValueBytes(0, "x");
    tag.SetValueBytes(3, nullptr);
    EXPECT_EQ(tag.GetLength(), 4u);
    EXPECT_FALSE(tag.ReplaceValueBytes(nullptr, 3));
    EXPECT_EQ(tag.GetLength(), 4u);
    EXPECT_TRUE(tag.ReplaceValueBytes("XY", 2));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tag.value.bytes), 2), "XY");

    // Null text gives no buffer and length 0; the five characters of ACME1 are padded to 6.
    CDicomTag empty(0x0008, 0x0070, static_cast<const char*>(nullptr));
    EXPECT_EQ(empty.GetLength(), 0u);
    EXPECT_EQ(empty.value.bytes, nullptr);
    CDicomTag text(0x0008, 0x0070, "ACME1");
    EXPECT_EQ(text.GetLength(), 6u);
}

// A heap element with a text value, held by the caller until it is released into a parent.
std::unique_ptr<CDicomTag> Element(uint16_t group, uint16_t element, const char* text)
{
    return std::make_unique<CDicomTag>(group, element, text);
}

TEST(DicomTag, InsertChildSortedKeepsTagOrder)
{
    CDicomTag item(0xFFFE, 0xE000);
    item.AddChild(Element(0x0008, 0x0016, "1.2").release());
    item.AddChild(Element(0x0008, 0x0030, "120000").release());
    auto date = Element(0x0008, 0x0020, "20240115");
    // InsertChildSorted stores a copy at the position given by group and element, here between
    // 0016 and 0030.
    EXPECT_TRUE(item.InsertChildSorted(date.get()));
    ASSERT_EQ(item.children.size(), 3u);
    EXPECT_EQ(item.children[1]->element, 0x0020);
    EXPECT_EQ(item.children[1]->parent, &item);
    EXPECT_NE(item.children[1].get(), date.get());  // a copy, the source is not kept

    auto second = Element(0x0008, 0x0020, "20250101");
    // A second element with the same tag replaces the first in place, so the count stays 3.
    EXPECT_TRUE(item.InsertChildSorted(second.get()));
    ASSERT_EQ(item.children.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(item.children[1]->value.bytes), 8), "20250101");
    EXPECT_EQ(item.children[1]->parent, &item);

    auto last = Element(0x0010, 0x0010, "Doe^Jane");
    item.InsertChildSorted(last.get());
    EXPECT_EQ(item.children.back()->group, 0x0010);
    // A null element is refused with false.
    EXPECT_FALSE(item.InsertChildSorted(nullptr));
}

// Builds (0008,1140) and releases each item into it with AddChild.
std::unique_ptr<CDicomTag> Sequence(std::vector<std::unique_ptr<CDicomTag>> items)
{
    auto sequence = std::make_unique<CDicomTag>(0x0008, 0x1140);
    for (auto& i : items)
        sequence->AddChild(i.release());
    return sequence;
}

// One item (FFFE,E000) holding a single (0008,1155) element with the given UID text.
std::unique_ptr<CDicomTag> Item(const char* uid)
{
    auto item = std::make_unique<CDicomTag>(0xFFFE, 0xE000);
    item->AddChild(Element(0x0008, 0x1155, uid).release());
    return item;
}

TEST(DicomTag, IsEqualComparesDeeply)
{
    std::vector<std::unique_ptr<CDicomTag>> a, b;
    a.push_back(Item("1.2.3"));
    a.push_back(Item("1.2.4"));
    b.push_back(Item("1.2.4"));
    b.push_back(Item("1.2.3"));
    auto first = Sequence(std::move(a));
    auto swapped = Sequence(std::move(b));
    // The same items in another order are not equal, because children are compared by position.
    EXPECT_FALSE(first->IsEqual(swapped.get()));

    CDicomTag copy(*first);
    EXPECT_TRUE(first->IsEqual(&copy));
    copy.name = L"Another name";
    // The name is not part of the comparison.
    EXPECT_TRUE(first->IsEqual(&copy));
    // Index 4 of "1.2.4" in the second item turns it into "1.2.9", which the comparison must
    // notice.
    copy.children[1]->children[0]->value.bytes[4] = '9';
    EXPECT_FALSE(first->IsEqual(&copy));
    EXPECT_FALSE(first->IsEqual(nullptr));
}

TEST(DicomTag, CopyIsDeepAndParentsPointIntoTheCopy)
{
    std::vector<std::unique_ptr<CDicomTag>> items;
    items.push_back(Item("1.2.3"));
    auto source = Sequence(std::move(items));
    CDicomTag holder(0xFFFE, 0xE000);
    CDicomTag* target = new CDicomTag(0x0010, 0x0010, "Old^Value");
    holder.AddChild(target);

    target->CopyFrom(source.get());
    EXPECT_EQ(target->parent, &holder);  // the inserter's parent is kept
    EXPECT_EQ(target->group, 0x0008);
    EXPECT_EQ(target->name, source->name);
    ASSERT_EQ(target->children.size(), 1u);
    // Children of the copy point back to the copy at each level, and values have their own
    // buffers.
    EXPECT_EQ(target->children[0]->parent, target);
    EXPECT_EQ(target->children[0]->children[0]->parent, target->children[0].get());
    EXPECT_NE(target->children[0]->children[0]->value.bytes, source->children[0]->children[0]->value.bytes);

    CDicomTag fresh(*target);
    // A copy-constructed element has no parent.
    EXPECT_EQ(fresh.parent, nullptr);
    EXPECT_TRUE(fresh.IsEqual(source.get()));

    // Copying an element from its own subtree must not read freed memory.
    CDicomTag* inner = target->children[0].get();
    // inner belongs to target's subtree, which CopyFrom replaces; afterwards target holds the item
    // and its single (0008,1155) child.
    target->CopyFrom(inner);
    EXPECT_EQ(target->group, 0xFFFE);
    ASSERT_EQ(target->children.size(), 1u);
    EXPECT_EQ(target->children[0]->element, 0x1155);
}

TEST(DicomTag, DeepNestingNeedsNoCallStack)
{
    // Far deeper than any file reader allows; copy, compare and destruction
    // must not recurse per level.
    constexpr int depth = 100000;
    auto root = std::make_unique<CDicomTag>(0x0008, 0x1140);
    CDicomTag* node = root.get();
    for (int i = 0; i < depth; ++i) {
        // Levels alternate between item and sequence tags and end in one UID element.
        auto* child = new CDicomTag(i % 2 ? 0x0008 : 0xFFFE, i % 2 ? 0x1140 : 0xE000);
        node->AddChild(child);
        node = child;
    }
    node->AddChild(new CDicomTag(0x0008, 0x1155, "1.2.3"));

    CDicomTag copy(*root);
    EXPECT_TRUE(root->IsEqual(&copy));
    CDicomTag* walk = &copy;
    // Walking the copy down the same depth reaches the leaf, whose parent is the copied node.
    for (int i = 0; i < depth; ++i)
        walk = walk->children[0].get();
    EXPECT_EQ(walk->children[0]->element, 0x1155);
    EXPECT_EQ(walk->children[0]->parent, walk);
    // The original is destroyed by reset and the copy emptied by Clear, both across all 100000
    // levels.
    root.reset();
    copy.Clear();
    EXPECT_TRUE(copy.children.empty());
}

TEST(DicomTag7FE0, CopyFragmentsCopiesEveryBuffer)
{
    CDicomTag7FE0 source(0x7FE0, 0x0010);
    // A new pixel data element starts with VR OW.
    EXPECT_EQ(source.vr.vr, L"OW");
    for (int i = 1; i <= 3; ++i) {
        auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(i) * 10));
        std::memset(block, i, static_cast<size_t>(i) * 10);
        source.AddFragment(block, i * 10);
    }
    CDicomTag7FE0 copy;
    ASSERT_TRUE(copy.CopyFragments(&source));
    ASSERT_EQ(copy.buffers.size(), 3u);
    ASSERT_EQ(copy.sizes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Each copied buffer is a different allocation with the same size and bytes.
        EXPECT_NE(copy.buffers[i], source.buffers[i]);
        EXPECT_EQ(copy.sizes[i], source.sizes[i]);
        EXPECT_EQ(std::memcmp(copy.buffers[i], source.buffers[i], static_cast<size_t>(copy.sizes[i])), 0);
    }
    EXPECT_EQ(copy.group, 0x7FE0);
    // A null source returns false and leaves the copy with no buffers.
    EXPECT_FALSE(copy.CopyFragments(nullptr));
    EXPECT_TRUE(copy.buffers.empty());

    // A pixel-data element nested in a sequence keeps its class and buffers in copies.
    CDicomTag item(0xFFFE, 0xE000);
    auto* nested = new CDicomTag7FE0(0x7FE0, 0x0010);
    nested->AddFragment(static_cast<unsigned char*>(std::calloc(4, 1)), 4);
    item.AddChild(nested);
    // Copying the item must keep the nested child a CDicomTag7FE0 with its fragment size of 4,
    // which dynamic_cast checks.
    CDicomTag itemCopy(item);
    auto* copiedPixels = dynamic_cast<CDicomTag7FE0*>(itemCopy.children[0].get());
    ASSERT_NE(copiedPixels, nullptr);
    EXPECT_EQ(copiedPixels->sizes, std::vector<int32_t>{4});
}

}  // namespace
