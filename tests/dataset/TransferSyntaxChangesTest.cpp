// Transfer-syntax flags, Part 10 headers, big endian, NEMA2, length forms and
// the file meta group.

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomTag7FE0.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The VR is set only when one is given, and value bytes only for a non-empty string, so an empty
// value gives a tag with no value bytes; the tag lives on the stack and its address goes to
// PutTag.
void Put(CDicomHeader& set, uint16_t group, uint16_t element, const std::string& value, const wchar_t* vr = nullptr)
{
    CDicomTag tag(group, element);
    if (vr)
        tag.SetVR(vr);
    if (!value.empty())
        tag.ReplaceValueBytes(value.data(), uint32_t(value.size()));
    set.PutTag(&tag);
}

// Trailing NUL and space padding is stripped, so "1.2.3\0" and "1.2.3" compare equal. An absent
// element or one with no value bytes gives an empty string.
std::string Text(const CDicomHeader& set, uint16_t group, uint16_t element)
{
    const CDicomTag* tag = set.FindTag(group, element);
    if (!tag || !tag->value.bytes)
        return std::string();
    std::string text(reinterpret_cast<char*>(tag->value.bytes), tag->GetLength());
    while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The two bytes are read as little endian, so 0x10 0x00 gives 16. -1 stands for an absent element
// or any length other than 2, and can never equal a real unsigned short.
int UShort(const CDicomHeader& set, uint16_t group, uint16_t element)
{
    const CDicomTag* tag = set.FindTag(group, element);
    return tag && tag->GetLength() == 2 ? tag->value.bytes[0] | (tag->value.bytes[1] << 8) : -1;
}

}  // namespace

TEST(TransferSyntaxChanges, FlagsFollowTheTransferSyntax)
{
    struct Case {
        std::string uid;
        bool explicitVR;
        bool little;
    };
    const Case cases[] = {{"1.2.840.10008.1.2.4.70", true, true},
                          {"1.2.840.10008.1.2.2", true, false},
                          {std::string("1.2.840.10008.1.2.1\0", 20), true, true},
                          {"1.2.840.10008.1.20", false, true},
                          {"1.2.840.10008.1.2", false, true},
                          {"1.2.3.4", false, true}};
    for (const Case& c : cases) {
        CDicomHeader set;
        // Both flags start as the opposite of the expected result, so a call that left them
        // untouched fails every case.
        set.explicitVR = !c.explicitVR;
        set.littleEndian = !c.little;
        Put(set, 0x0002, 0x0010, c.uid);
        set.ApplyTransferSyntaxFlags();
        EXPECT_EQ(set.explicitVR, c.explicitVR) << c.uid;
        EXPECT_EQ(set.littleEndian, c.little) << c.uid;
    }
}

TEST(TransferSyntaxChanges, EnsurePart10HeaderNamesTheFormReadAndKeepsTheInstance)
{
    CDicomHeader implicitSet;
    implicitSet.explicitVR = false;
    Put(implicitSet, 0x0008, 0x0018, "1.2.3.4.5");
    Put(implicitSet, 0x0028, 0x0100, std::string("\x10\x00", 2), L"US");
    // explicitVR is false and there is no SOP Class. The header is expected to name implicit
    // little endian, copy (0008,0018) into (0002,0003), fall back to the class UID checked below,
    // and add the DICM magic.
    implicitSet.EnsurePart10Header();
    EXPECT_TRUE(implicitSet.hasPart10Header);
    EXPECT_EQ(Text(implicitSet, 0x0002, 0x0010), "1.2.840.10008.1.2");
    EXPECT_EQ(Text(implicitSet, 0x0002, 0x0003), "1.2.3.4.5");
    EXPECT_EQ(Text(implicitSet, 0x0002, 0x0002), "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(Text(implicitSet, 0x0002, 0x0013), "Quillmoor V3.0");
    // Bits Stored takes the Bits Allocated value and High Bit is one less, so 16 gives 16 and 15.
    EXPECT_EQ(UShort(implicitSet, 0x0028, 0x0101), 16);
    EXPECT_EQ(UShort(implicitSet, 0x0028, 0x0102), 15);
    EXPECT_EQ(std::string(implicitSet.magic), "DICM");
    // A Part 10 data set is left alone, even without meta elements.
    const size_t count = implicitSet.GetTagCount();
    // hasPart10Header is now set, so this second call must add no tags.
    implicitSet.EnsurePart10Header();
    EXPECT_EQ(implicitSet.GetTagCount(), count);

    CDicomHeader big;
    big.littleEndian = false;
    Put(big, 0x0028, 0x0100, std::string("\x08\x00", 2), L"US");
    Put(big, 0x0028, 0x0102, std::string("\x05\x00", 2), L"US");
    // littleEndian false makes the syntax explicit big endian and forces explicitVR on. With no
    // (0008,0018), a new instance UID is made. The existing High Bit of 5 stays, although Bits
    // Allocated 8 would give 7.
    big.EnsurePart10Header();
    EXPECT_EQ(Text(big, 0x0002, 0x0010), "1.2.840.10008.1.2.2");
    EXPECT_TRUE(big.explicitVR);
    EXPECT_FALSE(Text(big, 0x0002, 0x0003).empty());  // a new instance UID
    EXPECT_EQ(UShort(big, 0x0028, 0x0102), 5);         // an existing High Bit stays

    CDicomHeader noBits;
    // With no Bits Allocated there is nothing to derive Bits Stored from.
    noBits.EnsurePart10Header();
    EXPECT_EQ(noBits.FindTag(0x0028, 0x0101), nullptr);

    CDicomHeader converted;
    Put(converted, 0x0028, 0x0100, std::string("\x10\x00", 2), L"US");
    // Unlike EnsurePart10Header, this conversion is expected to add no Bits Stored from Bits
    // Allocated, while still naming explicit big endian and clearing littleEndian.
    converted.ConvertToBigEndian();
    EXPECT_EQ(converted.FindTag(0x0028, 0x0101), nullptr);
    EXPECT_EQ(Text(converted, 0x0002, 0x0010), "1.2.840.10008.1.2.2");
    EXPECT_FALSE(converted.littleEndian);
}

TEST(TransferSyntaxChanges, Nema2DropsTheMetaGroupAndKeepsNativeColourLabels)
{
    // The lambda builds a Part 10 set with three samples per pixel, a YBR_FULL_422 label and a
    // small OB pixel element. (0002,0010) is put after EnsurePart10Header has built the meta
    // group.
    auto image = [](const char* syntax) {
        auto set = std::make_unique<CDicomHeader>();
        set->EnsurePart10Header();
        Put(*set, 0x0002, 0x0010, syntax);
        Put(*set, 0x0028, 0x0002, std::string("\x03\x00", 2), L"US");
        Put(*set, 0x0028, 0x0004, "YBR_FULL_422");
        Put(*set, 0x7FE0, 0x0010, "pixels", L"OB");
        return set;
    };
    auto native = image("1.2.840.10008.1.2.1");
    // Native samples are written as they are stored, so the colour label stays, while the meta
    // group, the Part 10 flag and explicit VR all go.
    native->ConvertToNema2();
    EXPECT_FALSE(native->hasPart10Header);
    EXPECT_FALSE(native->explicitVR);
    EXPECT_EQ(native->FindTag(0x0002, 0x0010), nullptr);
    EXPECT_EQ(Text(*native, 0x0028, 0x0004), "YBR_FULL_422");

    // Frames decoded from JPEG or from big endian are written back as RGB
    // samples (decoding may already have dropped the encoded element).
    auto decoded = image("1.2.840.10008.1.2.4.50");
    decoded->RemoveTagAt(decoded->FindTagIndex(0x7FE0, 0x0010));
    decoded->ConvertToNema2();
    EXPECT_EQ(Text(*decoded, 0x0028, 0x0004), "RGB");
    // The compression label must read NONE once the frames are written uncompressed.
    EXPECT_STREQ(decoded->compressionLabel, "NONE");
    auto big = image("1.2.840.10008.1.2.2");
    // The flags are applied first, so the set says big endian before the conversion, as it would
    // after reading such a file.
    big->ApplyTransferSyntaxFlags();
    big->ConvertToNema2();
    EXPECT_EQ(Text(*big, 0x0028, 0x0004), "RGB");
}

TEST(TransferSyntaxChanges, LengthFormsAndTheMetaGroup)
{
    CDicomHeader set;
    set.explicitVR = false;
    // 70000 bytes is more than a 16-bit length can hold (at most 65535), so this element must keep
    // longLength.
    Put(set, 0x0010, 0x4000, std::string(70000, 'x'), L"LT");
    Put(set, 0x0010, 0x0020, "ID42");
    CDicomTag* id = set.FindTag(0x0010, 0x0020);
    // The 4-byte length is moved into the long field, as an implicit read would leave it. The
    // explicit form must move it back to shortLength, and ToImplicitLengths must move it out
    // again.
    id->value.longLength = id->value.shortLength;
    id->value.shortLength = 0;
    set.ConvertLengthsToExplicit(set.Tags());
    EXPECT_EQ(set.FindTag(0x0010, 0x4000)->value.longLength, 70000u);
    EXPECT_EQ(id->value.shortLength, 4u);
    EXPECT_EQ(id->value.longLength, 0u);
    set.ToImplicitLengths(set.Tags());
    EXPECT_EQ(id->value.longLength, 4u);
    EXPECT_EQ(id->value.shortLength, 0u);

    CDicomHeader meta;
    meta.BuildFileMetaGroup("1.2.840.10008.1.2.1", "1.2.3", "4.5.6");
    // Building a second time must replace the group and not append to it: there must be exactly
    // eight elements, each once, and the second syntax.
    meta.BuildFileMetaGroup("1.2.840.10008.1.2", "1.2.3", "4.5.6");
    // The meta elements are expected in ascending element order, starting with the group length.
    const uint16_t expected[] = {0x0000, 0x0001, 0x0002, 0x0003, 0x0010, 0x0012, 0x0013, 0x0016};
    ASSERT_EQ(meta.GetTagCount(), std::size(expected));
    for (size_t i = 0; i < meta.GetTagCount(); ++i)
        EXPECT_EQ(meta.GetTagAt(i)->element, expected[i]);
    EXPECT_EQ(Text(meta, 0x0002, 0x0010), "1.2.840.10008.1.2");
    EXPECT_EQ(meta.FindTag(0x0002, 0x0001)->value.longLength, 2u);
    EXPECT_EQ(meta.FindTag(0x0002, 0x0016)->GetLength(), 10u);
}

// A DICOMDIR has no SOP Class/Instance of its own: the new meta group keeps the
// directory's from the old one, whichever conversion builds it.
TEST(TransferSyntaxChanges, ADirectoryKeepsItsMediaStorageClassAndInstance)
{
    const std::string path = std::string(PYDICOM_DATA_DIR) + "/test_files/dicomdirtests/DICOMDIR";
    for (const bool bigEndian : {true, false}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "Part 10 header");
        CDicomHeader set;
        ASSERT_TRUE(set.OpenFile(path));
        // The DICOMDIR has no SOP Class UID of its own, which the rest of the loop depends on.
        ASSERT_EQ(set.FindTag(0x0008, 0x0016), nullptr);
        const std::string instance = Text(set, 0x0002, 0x0003);
        ASSERT_FALSE(instance.empty());
        if (bigEndian) {
            set.ConvertToBigEndian();
            EXPECT_EQ(Text(set, 0x0002, 0x0010), "1.2.840.10008.1.2.2");
        } else {
            set.hasPart10Header = false;  // a data set read with its meta group but no preamble
            set.MakePart10(L"1.2.840.10008.1.2.1");
            EXPECT_EQ(Text(set, 0x0002, 0x0010), "1.2.840.10008.1.2.1");
        }
        // With no (0008,0016) to take from, the class and the instance must come from the meta
        // group read with the file.
        EXPECT_EQ(Text(set, 0x0002, 0x0002), "1.2.840.10008.1.3.10");
        EXPECT_EQ(Text(set, 0x0002, 0x0003), instance);
        // The conversion must not write the directory's class into the data set itself.
        EXPECT_EQ(set.FindTag(0x0008, 0x0016), nullptr);
    }

    // The data set's own values win over an old meta group's.
    CDicomHeader own;
    Put(own, 0x0002, 0x0002, "1.2.840.10008.1.3.10");
    Put(own, 0x0002, 0x0003, "1.2.3.99");
    Put(own, 0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.4");
    Put(own, 0x0008, 0x0018, "1.2.3.4");
    // (0008,0016) and (0008,0018) must replace the old (0002,0002) and (0002,0003) values.
    own.ConvertToBigEndian();
    EXPECT_EQ(Text(own, 0x0002, 0x0002), "1.2.840.10008.5.1.4.1.1.4");
    EXPECT_EQ(Text(own, 0x0002, 0x0003), "1.2.3.4");
}

// Command elements (groups 0000 and 0001) are not part of a stored data set:
// every change of encoding that builds or drops a meta group drops them too.
TEST(TransferSyntaxChanges, ChangesOfEncodingDropCommandElements)
{
    enum Change { Part10, BigEndian, Nema2 };
    for (const Change change : {Part10, BigEndian, Nema2}) {
        SCOPED_TRACE(change);
        CDicomHeader set;
        // Command elements go in out of order, with a group 0001 element as well, beside a meta
        // group, an instance UID and a patient name.
        Put(set, 0x0000, 0x0100, std::string("\x01\x00", 2), L"US");
        Put(set, 0x0000, 0x0000, std::string("\x0A\x00\x00\x00", 4), L"UL");
        Put(set, 0x0001, 0x0001, "command data", L"LO");
        Put(set, 0x0002, 0x0010, std::string("1.2.840.10008.1.2.1\0", 20));
        Put(set, 0x0008, 0x0018, "1.2.3.4");
        Put(set, 0x0010, 0x0010, "Doe^Jane");
        // The flag is cleared so that EnsurePart10Header builds a new meta group instead of
        // leaving the set alone.
        set.hasPart10Header = false;
        switch (change) {
        case Part10: set.EnsurePart10Header(); break;
        case BigEndian: set.ConvertToBigEndian(); break;
        case Nema2: set.ConvertToNema2(); break;
        }
        ASSERT_GT(set.GetTagCount(), 0u);
        // After the Part 10 or big endian change the meta group should come first. After NEMA2
        // that group is dropped as well, so the lowest group left is 0008.
        EXPECT_GE(set.GetTagAt(0)->group, change == Nema2 ? 0x0008 : 0x0002);
        EXPECT_EQ(Text(set, 0x0010, 0x0010), "Doe^Jane");
    }
}
