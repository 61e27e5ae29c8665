/*
 * Checks the element container of a DICOM header through its public calls only. Elements are put
 * as copies, adopted by pointer, merged in batches or removed, while the tests watch four things:
 * unsigned (group, element) order, (gggg,0000) group lengths summed again after each change,
 * cached values such as rows and ultrasound regions, and nested item and sequence lengths. The
 * later tests cover re-encoding text when the specific character set (0008,0005) changes, copying
 * a data set, Clear and path splitting.
 */
#include "dataset/DicomHeader.h"

#include "dataset/CharacterSet.h"
#include "dataset/PathDateTimeHelpers.h"

#include "DataSetTestBuilders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace testbuild;

namespace {

// Puts a copy of tag and deletes the caller's object.
void Put(CDicomHeader& set, CDicomTag* tag)
{
    // The unique_ptr deletes the builder's element when this helper returns, so this only passes
    // if PutTag stores its own copy. An ASSERT failure returns from this helper, not from the
    // calling test.
    std::unique_ptr<CDicomTag> owned(tag);
    ASSERT_TRUE(set.PutTag(owned.get()));
}

std::vector<uint32_t> Keys(const CDicomHeader& set)
{
    std::vector<uint32_t> keys;
    // Packs each element into one 32-bit key, group in the high half, so a comparison with an
    // expected list checks the order of the whole set at once.
    for (const auto& tag : set.Tags())
        keys.push_back((static_cast<uint32_t>(tag->group) << 16) | tag->element);
    return keys;
}

} // namespace

// Pins the defaults a fresh header starts with. Clear and construction from nullptr are checked
// against some of the same values further down.
TEST(DicomHeader, NewDataSetState)
{
    CDicomHeader set;
    EXPECT_EQ(set.GetTagCount(), 0u);
    EXPECT_FALSE(set.hasPart10Header);
    EXPECT_TRUE(set.explicitVR);
    EXPECT_TRUE(set.littleEndian);
    EXPECT_TRUE(set.writeGroupLengths);
    EXPECT_EQ(set.lossyQuality, 96);
    EXPECT_EQ(set.windowCentre, 127);
    EXPECT_EQ(set.widthHigh, 511);
    EXPECT_DOUBLE_EQ(set.rescaleSlope, 1.0);
}

TEST(DicomHeader, PutReplacesInPlaceAndInsertsInUnsignedOrder)
{
    CDicomHeader set;
    Put(set, Text(0x0008, 0x0005, L"CS", "ISO_IR 100"));
    Put(set, Text(0x0010, 0x0020, L"LO", "ID1"));
    Put(set, Text(0x0010, 0x0010, L"PN", "A^B"));
    // Putting three elements adds two group-length elements, (0008,0000) and (0010,0000), so five
    // keys are expected, each group length ahead of its own group.
    EXPECT_EQ(Keys(set), (std::vector<uint32_t>{0x00080000, 0x00080005, 0x00100000, 0x00100010, 0x00100020}));

    CDicomTag* stored = set.FindTag(0x0010, 0x0010);
    Put(set, Text(0x0010, 0x0010, L"PN", "C^D"));
    // Putting an element that is already present overwrites the stored object, so a pointer taken
    // before the put still points at the live element.
    EXPECT_EQ(set.FindTag(0x0010, 0x0010), stored);
    // The three-character PN value comes back padded with a space to an even length.
    EXPECT_EQ(ValueBytes(stored), "C^D ");
    EXPECT_EQ(set.GetTagCount(), 5u);

    Put(set, Text(0x0029, 0x1010, L"LO", "x"));
    Put(set, Text(0x0029, 0xFFF0, L"LO", "y"));
    Put(set, Text(0x0029, 0x8000, L"LO", "z"));
    const auto keys = Keys(set);
    // The keys are compared as unsigned, so 0x8000 and 0xFFF0 sort after 0x1010. A signed 16-bit
    // compare would put them first.
    EXPECT_EQ(std::vector<uint32_t>(keys.end() - 3, keys.end()),
              (std::vector<uint32_t>{0x00291010, 0x00298000, 0x0029FFF0}));
}

TEST(DicomHeader, GroupLengthFollowsEveryChange)
{
    CDicomHeader set;
    Put(set, Text(0x0008, 0x0016, L"UI", "1.2.840.10008.5.1.4.1.1.7"));
    Put(set, Text(0x0008, 0x0060, L"CS", "OT"));
    // Each explicit VR element with a short header costs 8 header bytes plus its even-padded
    // value: the 25-character UID pads to 26, giving 34, and "OT" gives 10, so 44.
    EXPECT_EQ(ValueU32(set.FindTag(0x0008, 0x0000)), 44u);

    // A group length that is put is stored as given and triggers nothing.
    Put(set, U32(0x0008, 0x0000, 7));
    EXPECT_EQ(ValueU32(set.FindTag(0x0008, 0x0000)), 7u);

    ASSERT_TRUE(set.RemoveTagAt(set.FindTagIndex(0x0008, 0x0060)));
    // With (0008,0060) gone only the UID's 34 bytes remain. Removal recomputes the length even
    // though 7 had been put by hand just before.
    EXPECT_EQ(ValueU32(set.FindTag(0x0008, 0x0000)), 34u);
    ASSERT_TRUE(set.RemoveTagAt(set.FindTagIndex(0x0008, 0x0016)));
    EXPECT_EQ(set.GetTagCount(), 0u) << "the last element of a group takes its group length along";
    // Once the set is empty, index 0 is out of range and the removal reports failure instead of
    // acting.
    EXPECT_FALSE(set.RemoveTagAt(0));
}

TEST(DicomHeader, BatchChangesKeepOrderGroupLengthsAndTheCache)
{
    CDicomHeader set;
    Put(set, Text(0x0008, 0x0060, L"CS", "OT"));
    Put(set, Text(0x0010, 0x0010, L"PN", "A^B"));
    Put(set, U16(0x0028, 0x0010, 64));
    CDicomHeader rows;
    // The source set writes no group lengths, so the merges below have to produce (gggg,0000) in
    // the target themselves.
    rows.SetWriteGroupLengths(false);
    for (CDicomTag* tag : {Text(0x0008, 0x0050, L"SH", "ACC1"), Text(0x0010, 0x0010, L"PN", "C^D"),
                           Text(0x0010, 0x0020, L"LO", "ID"), U16(0x0028, 0x0010, 256), U16(0x0028, 0x0011, 128),
                           Text(0x0011, 0x1000, L"LO", "v")}) {
        std::unique_ptr<CDicomTag> owned(tag);
        rows.InsertOrUpdateTag(owned.get());
    }
    // Inserted: only what was missing, in order, each group length summed anew, the cache told.
    set.InsertMissingTags(rows);
    EXPECT_EQ(Keys(set), (std::vector<uint32_t>{0x00080000, 0x00080050, 0x00080060, 0x00100000, 0x00100010,
                                                0x00100020, 0x00110000, 0x00111000, 0x00280000, 0x00280010,
                                                0x00280011}));
    EXPECT_EQ(ValueBytes(set.FindTag(0x0010, 0x0010)), "A^B ");
    // Group 0008 holds SH "ACC1" (8+4) and CS "OT" (8+2), so 22. Group 0010 holds "A^B " (8+4) and
    // "ID" (8+2), so 22. Group 0028 holds two US values of 8+2 each, so 20.
    EXPECT_EQ(ValueU32(set.FindTag(0x0008, 0x0000)), 22u);
    EXPECT_EQ(ValueU32(set.FindTag(0x0010, 0x0000)), 22u);
    EXPECT_EQ(ValueU32(set.FindTag(0x0028, 0x0000)), 20u);
    // Rows stays 64 because the existing (0028,0010) was not overwritten, while columns, which was
    // missing, reaches the cached value.
    EXPECT_EQ(set.rows, 64);
    EXPECT_EQ(set.columns, 128);

    // Replaced: only what is there.
    CDicomTag* name = set.FindTag(0x0010, 0x0010);
    // Overwrites only the elements the target already has. The pointer check below shows the
    // stored object is kept, and the count shows nothing was added.
    set.ReplacePresentTags(rows);
    EXPECT_EQ(set.FindTag(0x0010, 0x0010), name);
    EXPECT_EQ(ValueBytes(name), "C^D ");
    EXPECT_EQ(set.rows, 256);
    EXPECT_EQ(set.GetTagCount(), 11u);

    // Removed: every named element, group lengths with them.
    set.RemoveNamedTags(rows);
    EXPECT_EQ(Keys(set), (std::vector<uint32_t>{0x00080000, 0x00080060}));
    EXPECT_EQ(ValueU32(set.FindTag(0x0008, 0x0000)), 10u);
}

TEST(DicomHeader, PutWithoutRefreshLeavesTheCache)
{
    CDicomHeader set;
    std::unique_ptr<CDicomTag> rows(U16(0x0028, 0x0010, 256));
    // Stores the element and its group length (8+2 = 10) but leaves the cached rows value at 0.
    // Only a refreshing PutTag updates it.
    set.PutTagWithoutRefresh(rows.get());
    EXPECT_EQ(set.rows, 0);
    EXPECT_EQ(ValueU32(set.FindTag(0x0028, 0x0000)), 10u);
    set.PutTag(rows.get());
    EXPECT_EQ(set.rows, 256);
    // A null element is rejected by all three entry points.
    EXPECT_FALSE(set.PutTag(nullptr));
    EXPECT_FALSE(set.PutTagWithoutRefresh(nullptr));
    EXPECT_FALSE(set.AdoptTag(nullptr));
}

TEST(DicomHeader, PutPixelDataCopiesTheFrames)
{
    CDicomHeader set;
    CDicomTag7FE0* source = NativePixels({100, 100, 100});
    ASSERT_TRUE(set.PutTag(source));
    delete source;
    auto* stored = dynamic_cast<CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->buffers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stored->sizes[i], 100);
        // Each frame ends in a byte that differs from frame to frame, so a copy that shuffled or
        // shared frames would fail here.
        EXPECT_EQ(stored->buffers[i][99], i + 1);
    }
    // Three 100-byte frames are 300 bytes of value. Adding a 12-byte long explicit header gives
    // 312.
    EXPECT_EQ(ValueU32(set.FindTag(0x7FE0, 0x0000)), 312u);

    // Replacing the element part keeps the stored frames.
    std::unique_ptr<CDicomTag> plain(Bytes(0x7FE0, 0x0010, L"OB", {}));
    // An ordinary OB element put over stored pixel data changes the element's VR but keeps the
    // frames already held.
    set.PutTag(plain.get());
    EXPECT_EQ(stored->buffers.size(), 3u);
    EXPECT_EQ(stored->vr.vr, L"OB");

    // Without refresh a plain copy is made, still of the pixel-data class.
    CDicomHeader other;
    std::unique_ptr<CDicomTag> raw(Bytes(0x7FE0, 0x0010, L"OW", {1, 2, 3, 4}));
    // Even without refresh, a plain element of (7FE0,0010) is stored as the pixel-data class, so
    // later code can count on that type for this tag.
    other.PutTagWithoutRefresh(raw.get());
    EXPECT_NE(dynamic_cast<CDicomTag7FE0*>(other.FindTag(0x7FE0, 0x0010)), nullptr);
}

TEST(DicomHeader, AdoptPixelData)
{
    CDicomHeader set;
    Put(set, U16(0x0028, 0x0010, 2));
    CDicomTag7FE0* first = NativePixels({8});
    ASSERT_TRUE(set.AdoptTag(first));
    EXPECT_EQ(set.FindTag(0x7FE0, 0x0010), first);
    // Adopting the pointer that is already stored must not free or duplicate it. The frame count
    // below confirms the object is intact.
    EXPECT_TRUE(set.AdoptTag(first)) << "adopting the stored element again changes nothing";
    EXPECT_EQ(set.FindTag(0x7FE0, 0x0010), first);
    EXPECT_EQ(first->buffers.size(), 1u);

    CDicomTag7FE0* second = NativePixels({4, 4});
    ASSERT_TRUE(set.AdoptTag(second));
    EXPECT_EQ(set.FindTag(0x7FE0, 0x0010), second);
    // The four elements are (0028,0000), (0028,0010), (7FE0,0000) and (7FE0,0010). The first
    // adopted object was replaced, not kept alongside.
    EXPECT_EQ(set.GetTagCount(), 4u);
    // Two 4-byte frames give 8 bytes, plus a 12-byte header, so 20.
    EXPECT_EQ(ValueU32(set.FindTag(0x7FE0, 0x0000)), 20u);

    // A plain element of that tag is stored as the pixel-data class.
    ASSERT_TRUE(set.AdoptTag(Bytes(0x7FE0, 0x0010, L"OB", {9, 9})));
    auto* stored = dynamic_cast<CDicomTag7FE0*>(set.FindTag(0x7FE0, 0x0010));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(ValueBytes(stored), std::string("\x09\x09", 2));
}

TEST(DicomHeader, PutOfTheStoredElementItselfKeepsIt)
{
    CDicomHeader set;
    set.AdoptTag(NativePixels({6, 6}));
    CDicomTag* stored = set.FindTag(0x7FE0, 0x0010);
    // Putting the stored object onto itself must leave both the object and its two frames in
    // place, with or without refresh.
    ASSERT_TRUE(set.PutTag(stored));
    ASSERT_TRUE(set.PutTagWithoutRefresh(stored));
    EXPECT_EQ(set.FindTag(0x7FE0, 0x0010), stored);
    EXPECT_EQ(static_cast<CDicomTag7FE0*>(stored)->buffers.size(), 2u);

    // An element put from inside the element it replaces.
    Put(set, WithItems(Sequence(0x0008, 0x1140), {Item({WithItems(Sequence(0x0008, 0x1140), {Item({})})})}));
    CDicomTag* nested = set.FindTag(0x0008, 0x1140)->children[0]->children[0].get();
    ASSERT_TRUE(set.PutTag(nested));
    EXPECT_EQ(set.FindTag(0x0008, 0x1140)->children.size(), 1u);
    // Afterwards the top level holds the former inner sequence: one item with no children.
    EXPECT_TRUE(set.FindTag(0x0008, 0x1140)->children[0]->children.empty());
}

TEST(DicomHeader, AdoptAnElementOwnedByASequence)
{
    CDicomHeader set;
    CDicomTag* sequence = WithItems(Sequence(0x0008, 0x1140), {Item({Text(0x0008, 0x1150, L"UI", "1.2")})});
    Put(set, sequence);
    CDicomTag* nested = set.FindTag(0x0008, 0x1140)->children[0]->children[0].get();
    // Adopting an element that lives inside an item moves it to the top level, clears its parent
    // link and removes it from the item.
    ASSERT_TRUE(set.AdoptTag(nested));
    EXPECT_EQ(set.FindTag(0x0008, 0x1150), nested);
    EXPECT_EQ(nested->parent, nullptr);
    EXPECT_TRUE(set.FindTag(0x0008, 0x1140)->children[0]->children.empty());
}

TEST(DicomHeader, CopyOfADataSet)
{
    CDicomHeader source;
    source.SetFilePath("/data/a.dcm");
    source.fileKind = 2;
    source.lossyQuality = 80;
    source.preamble[0] = 'P';
    Put(source, Text(0x0002, 0x0010, L"UI", "1.2.840.10008.1.2.1"));
    Put(source, U16(0x0028, 0x0010, 4));
    source.AdoptTag(NativePixels({16}));

    CDicomHeader copy(&source);
    EXPECT_EQ(copy.fullPath, "/data/a.dcm");
    // The copy takes path, settings, preamble and cached rows and frame count from the source, but
    // fileKind and loadedImplicit are not carried over.
    EXPECT_EQ(copy.fileKind, 0);
    EXPECT_EQ(copy.lossyQuality, 80);
    EXPECT_EQ(copy.preamble[0], 'P');
    EXPECT_EQ(copy.rows, 4);
    EXPECT_EQ(copy.numberOfFrames, 1);
    EXPECT_FALSE(copy.loadedImplicit);
    auto* pixel = dynamic_cast<CDicomTag7FE0*>(copy.FindTag(0x7FE0, 0x0010));
    ASSERT_NE(pixel, nullptr);
    // Pixel data is copied as the element only: its frame buffers stay empty in the copy.
    EXPECT_TRUE(pixel->buffers.empty());
    // The elements are copies rather than shared pointers.
    EXPECT_NE(copy.GetTagAt(0), source.GetTagAt(0));

    // A null source gives a header with the same defaults as a fresh one.
    CDicomHeader empty(nullptr);
    EXPECT_EQ(empty.GetTagCount(), 0u);
    EXPECT_EQ(empty.windowWidth, 256);
    // Each data set has its own lock.
    std::lock_guard<std::mutex> one(source.dataMutex);
    std::lock_guard<std::mutex> two(copy.dataMutex);
}

TEST(DicomHeader, SetFilePath)
{
    CDicomHeader set;
    set.SetFilePath("a.dcm");
    // A bare file name is placed in the current folder, and the full path joins the two.
    EXPECT_EQ(set.folder, GetCurrentFolder());
    EXPECT_EQ(set.fileName, "a.dcm");
    EXPECT_EQ(set.fullPath, GetCurrentFolder() + "a.dcm");
    // For a path ending in a separator, the test expects folder and file name both to be the whole
    // path.
    set.SetFilePath("/x/");
    EXPECT_EQ(set.folder, "/x/");
    EXPECT_EQ(set.fileName, "/x/");
    set.SetFilePath("/x/y/b.dcm");
    EXPECT_EQ(set.folder, "/x/y/");
    EXPECT_EQ(set.fileName, "b.dcm");
    set.SetFilePath("");
    EXPECT_TRUE(set.fullPath.empty() && set.folder.empty() && set.fileName.empty());
}

TEST(DicomHeader, ClearEmptiesEverything)
{
    CDicomHeader set;
    Put(set, Text(0x0010, 0x0010, L"PN", "A^B"));
    set.preamble[5] = 1;
    set.lossyQuality = 50;
    set.explicitVR = false;
    set.loadedImplicit = true;
    set.fileBuffer = static_cast<uint8_t*>(std::malloc(16));
    set.fileSize = 16;
    // Clear drops the elements, zeroes the preamble, resets settings to their defaults and leaves
    // fileBuffer null.
    set.Clear();
    EXPECT_EQ(set.GetTagAt(0), nullptr);
    EXPECT_EQ(set.preamble[5], 0);
    EXPECT_EQ(set.lossyQuality, 96);
    EXPECT_TRUE(set.explicitVR);
    EXPECT_TRUE(set.loadedImplicit) << "Clear leaves the length form of a read alone";
    EXPECT_EQ(set.fileBuffer, nullptr);
    EXPECT_EQ(set.windowCentre, 127);
}

namespace {

std::string Latin1(const std::wstring& text)
{
    // EncodeText hands back a buffer that the caller frees with std::free. Building the string
    // stops at the first zero byte.
    char* bytes = EncodeText(text, L"ISO_IR 100");
    std::string result(bytes);
    std::free(bytes);
    return result;
}

std::string Utf8(const std::wstring& text)
{
    char* bytes = EncodeText(text, L"ISO_IR 192");
    std::string result(bytes);
    std::free(bytes);
    return result;
}

} // namespace

TEST(DicomHeader, NewCharacterSetReencodesWholeTextValues)
{
    // A 300-character LT with leading spaces and accented letters, a short PN,
    // and a sequence with one item in the data set's set and one with its own.
    std::wstring note = L"  Befund: ";
    while (note.size() < 300)
        note += L"\u00e9\u00e8\u00fc ";
    // Cutting to exactly 300 characters can end the note on a space, which makes the trimming in
    // the expected value below matter.
    note.resize(300);
    const std::wstring name = L"M\u00fcller^J\u00fcrgen";

    CDicomHeader set;
    Put(set, Text(0x0008, 0x0005, L"CS", "ISO_IR 100"));
    Put(set, Text(0x0010, 0x0010, L"PN", Latin1(name)));
    Put(set, Text(0x0010, 0x4000, L"LT", Latin1(note)));
    Put(set, Text(0x0020, 0x000D, L"UI", "1.2.3"));
    CDicomTag* sequence = WithItems(
        Sequence(0x0008, 0x1110, 0),
        {Item({Text(0x0008, 0x1150, L"UI", "1.2"), Text(0x0008, 0x1155, L"LO", Latin1(L"\u00e9t\u00e9"))}, 0),
         Item({Text(0x0008, 0x0005, L"CS", "ISO_IR 144"), Text(0x0008, 0x1155, L"LO", "\xc0\xc1")}, 0)});
    Put(set, sequence);
    // Brings the lengths of the sequence and its items up to date before the character set
    // changes, so the later length checks start from a consistent state.
    set.RecomputeLengthsUpward(set.FindTag(0x0008, 0x1110));
    const std::string uidBefore = ValueBytes(set.FindTag(0x0020, 0x000D));

    Put(set, Text(0x0008, 0x0005, L"CS", "ISO_IR 192"));

    // The expected value drops trailing spaces but keeps leading ones, is encoded in the new set,
    // and gets a space pad when its byte count is odd.
    std::string expectedNote = Utf8(note.substr(0, note.find_last_not_of(L' ') + 1));
    if (expectedNote.size() % 2)
        expectedNote += ' ';
    EXPECT_EQ(ValueBytes(set.FindTag(0x0010, 0x4000)), expectedNote) << "the whole value, leading spaces kept";
    std::string expectedName = Utf8(name);
    if (expectedName.size() % 2)
        expectedName += ' ';
    EXPECT_EQ(ValueBytes(set.FindTag(0x0010, 0x0010)), expectedName);
    // UI is not a text type that gets re-encoded, so its bytes stay the same.
    EXPECT_EQ(ValueBytes(set.FindTag(0x0020, 0x000D)), uidBefore);

    const CDicomTag* stored = set.FindTag(0x0008, 0x1110);
    EXPECT_EQ(ValueBytes(stored->children[0]->children[1].get()), Utf8(L"\u00e9t\u00e9") + " ");
    // The second item carries its own (0008,0005), so its values keep their bytes, while the first
    // item follows the data set's new set.
    EXPECT_EQ(ValueBytes(stored->children[1]->children[1].get()), "\xc0\xc1") << "the item keeps its own set";

    // Lengths and group lengths follow the longer values.
    EXPECT_EQ(stored->GetLength(), set.ElementSize(stored->children[0].get()) +
                                       set.ElementSize(stored->children[1].get()));
    uint32_t group10 = 0;
    for (const auto& tag : set.Tags()) {
        if (tag->group == 0x0010 && tag->element != 0)
            group10 += set.ElementSize(tag.get());
    }
    EXPECT_EQ(ValueU32(set.FindTag(0x0010, 0x0000)), group10);
    uint32_t group08 = 0;
    for (const auto& tag : set.Tags()) {
        if (tag->group == 0x0008 && tag->element != 0)
            group08 += set.ElementSize(tag.get());
    }
    EXPECT_EQ(ValueU32(set.FindTag(0x0008, 0x0000)), group08);

    // Putting the same set again re-encodes nothing.
    const std::string lt = ValueBytes(set.FindTag(0x0010, 0x4000));
    // Putting the same set again leaves every byte unchanged, so the values are not converted a
    // second time.
    Put(set, Text(0x0008, 0x0005, L"CS", "ISO_IR 192"));
    EXPECT_EQ(ValueBytes(set.FindTag(0x0010, 0x4000)), lt);
}

TEST(DicomHeader, UnlimitedCharactersAreReencodedToo)
{
    CDicomHeader set;
    Put(set, Text(0x0008, 0x0005, L"CS", "ISO_IR 100"));
    // UC values are converted along with the other text types when the set changes.
    Put(set, Text(0x0008, 0x0119, L"UC", Latin1(L"\u00e9")));
    Put(set, Text(0x0008, 0x0005, L"CS", "ISO_IR 192"));
    EXPECT_EQ(ValueBytes(set.FindTag(0x0008, 0x0119)), Utf8(L"\u00e9"));
}

namespace {

CDicomTag* UsRegionsSequence(int count)
{
    CDicomTag* sequence = Sequence(0x0018, 0x6011);
    for (int i = 0; i < count; ++i)
        WithItems(sequence, {Item({U32(0x0018, 0x6018, 10u * i), U32(0x0018, 0x601A, 20)})});
    return sequence;
}

} // namespace

TEST(DicomHeader, UltrasoundRegionsFollowTheirSequence)
{
    CDicomHeader set;
    Put(set, Text(0x0008, 0x0060, L"CS", "US"));
    Put(set, UsRegionsSequence(2));
    ASSERT_EQ(set.usRegions.size(), 2u);
    // minX0 of the second region comes from item 1's value 10.
    EXPECT_EQ(set.usRegions[1]->minX0, 10u);
    EXPECT_EQ(set.usRegions[0]->sourceItem, nullptr) << "regions keep no pointer into the elements";

    Put(set, UsRegionsSequence(3));
    EXPECT_EQ(set.usRegions.size(), 3u);
    // Regions are rebuilt when the sequence is put, adopted or removed, and when the set is
    // copied, so their count always follows the current item count.
    set.AdoptTag(UsRegionsSequence(1));
    EXPECT_EQ(set.usRegions.size(), 1u);
    ASSERT_TRUE(set.RemoveTagAt(set.FindTagIndex(0x0018, 0x6011)));
    EXPECT_TRUE(set.usRegions.empty());

    Put(set, UsRegionsSequence(2));
    CDicomHeader copy(&set);
    EXPECT_EQ(copy.usRegions.size(), 2u);
}

TEST(DicomHeader, UltrasoundFileFollowedByCTFileLeavesNoRegions)
{
    // One object reads a US file and then a CT file: every read starts with Clear.
    CDicomHeader set;
    Put(set, Text(0x0008, 0x0060, L"CS", "US"));
    Put(set, UsRegionsSequence(2));
    ASSERT_EQ(set.usRegions.size(), 2u);

    set.Clear();
    EXPECT_TRUE(set.usRegions.empty());
    Put(set, Text(0x0008, 0x0060, L"CS", "CT"));
    // With Clear having emptied the regions and the modality now CT, building regions yields none.
    BuildUsRegions(set.usRegions, set);
    EXPECT_TRUE(set.usRegions.empty());
}

TEST(DicomHeader, RecomputeLengthsUpward)
{
    CDicomHeader set;
    CDicomTag* inner = WithItems(Sequence(0x0040, 0xA730, 0), {Item({Text(0x0040, 0xA160, L"UT", "abcd")}, 0)});
    Put(set, WithItems(Sequence(0x0040, 0xA730, 0), {Item({inner}, 0)}));
    CDicomTag* outer = set.FindTag(0x0040, 0xA730);
    CDicomTag* innerStored = outer->children[0]->children[0].get();
    CDicomTag* text = innerStored->children[0]->children[0].get();
    // Making the UT value 6 bytes longer means every enclosing length must grow.
    text->SetValueBytes(10, "abcdefghij");
    set.RecomputeLengthsUpward(innerStored->children[0].get());
    // Tracing the lengths upward: the item holds UT with a 12-byte header plus 10 bytes, so 22.
    // The inner sequence is an 8-byte item header plus 22, so 30. The outer item adds a 12-byte SQ
    // header, so 42. The outer sequence adds an 8-byte item header, so 50. The group length adds
    // another 12-byte header, so 62.
    EXPECT_EQ(innerStored->children[0]->GetLength(), 22u);
    EXPECT_EQ(innerStored->GetLength(), 30u);
    EXPECT_EQ(outer->children[0]->GetLength(), 42u);
    EXPECT_EQ(outer->GetLength(), 50u);
    EXPECT_EQ(ValueU32(set.FindTag(0x0040, 0x0000)), 62u);
}

TEST(DicomHeader, RecomputeLengthsInsideAnUnSequenceUsesImplicitHeaders)
{
    CDicomHeader set;
    CDicomTag* un = WithItems(Bytes(0x0009, 0x1010, L"UN", {}), {Item({Bytes(0x0009, 0x1011, L"OB", {1, 2})}, 0)});
    // An undefined length on the UN element makes its contents count as implicit VR.
    un->value.longLength = 0xFFFFFFFFu;
    Put(set, un);
    CDicomTag* item = set.FindTag(0x0009, 0x1010)->children[0].get();
    set.RecomputeLengthsUpward(item);
    // The 2-byte OB value plus an 8-byte implicit header gives 10. The header's own explicitVR
    // setting stays unchanged.
    EXPECT_EQ(item->GetLength(), 10u) << "8-byte implicit header, not the explicit 12";
    EXPECT_TRUE(set.explicitVR);
}

TEST(DicomHeader, ItemGroupLengthIsRefreshedUnlessTheItemStartsWithAnotherElementOfTheGroup)
{
    CDicomHeader set;
    Put(set, WithItems(Sequence(0x0008, 0x1140),
                       {Item({Text(0x0008, 0x1150, L"UI", "1.2"), U32(0x0008, 0x0000, 99)}),
                        Item({U32(0x0008, 0x0000, 99), Text(0x0008, 0x1150, L"UI", "1.2")})}));
    const CDicomTag* sequence = set.FindTag(0x0008, 0x1140);
    // In the first item the group length comes after another element of group 0008, so its
    // hand-set 99 is kept.
    EXPECT_EQ(ValueU32(sequence->children[0]->children[1].get()), 99u);
    // In the second item the group length comes first, so it is recomputed: the UI "1.2" pads to
    // 4, plus 8 header bytes, gives 12.
    EXPECT_EQ(ValueU32(sequence->children[1]->children[0].get()), 12u);
}
