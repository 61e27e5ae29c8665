#pragma once
// One DICOM data element: tag, dictionary name, VR, value bytes and, for
// sequences and items, the owned child elements.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataset/DicomVR.h"
#include "dataset/TagData.h"

class CDicomTag {
public:
    // The empty element: tag (0000,0000), no name, VR, value, children or parent.
    CDicomTag();
    // The empty element with the tag set, then VR and name from the dictionary.
    CDicomTag(uint16_t group, uint16_t element);
    // As (group, element), then a copy of the bytes stored (and padded) when
    // bytes is not null and length is not 0.
    CDicomTag(uint16_t group, uint16_t element, uint32_t length, const void* bytes);
    // Value parsed from text by the given VR (numbers) or encoded through the
    // character set (texts); the VR becomes vrText upper-cased. For AT, OB, OW
    // and SQ the element stays empty with tag (0000,0000).
    CDicomTag(uint16_t group, uint16_t element, const std::wstring& vrText,
              const std::wstring& valueText, const std::wstring& charset);
    // Text value in the dictionary VR, encoded through the character set.
    CDicomTag(uint16_t group, uint16_t element, const std::wstring& valueText,
              const std::wstring& charset);
    // Dictionary VR and name; the bytes of a NUL-terminated narrow text.
    CDicomTag(uint16_t group, uint16_t element, const char* text);
    // Deep copy (CopyFrom); the copy has no parent.
    CDicomTag(const CDicomTag& source);
    CDicomTag& operator=(const CDicomTag&) = delete;
    // Releases the value and every descendant (without recursion).
    virtual ~CDicomTag();

    // Puts the element into the empty state without releasing anything.
    void Reset();
    // Releases the value bytes and deletes every descendant, then Reset.
    void Clear();
    // Deep copy of tag, name, VRs, value offset, lengths, bytes and children.
    // The element keeps its own parent: whoever inserts it sets that. A null
    // source only clears.
    void CopyFrom(const CDicomTag* source);

    // Copies the bytes in as the new value; nothing changes when length is 0,
    // bytes is null or the copy cannot be allocated.
    void SetValueBytes(uint32_t length, const void* bytes);
    // Drops the old value, then stores a copy; false for null/0 (nothing
    // changed) or when the copy cannot be allocated (the element is then empty).
    bool ReplaceValueBytes(const void* bytes, uint32_t length);
    // Writes n into the long length when NeedsLongLength holds or n > 0xFFFF,
    // else into the short length; the other field becomes 0. 0xFFFFFFFF marks
    // an undefined length. The bytes are not touched.
    void SetLength(uint32_t n);
    uint32_t GetLength() const { return value.GetLength(); }
    bool NeedsLongLength() const;

    // Stores the text upper-cased as the VR; the guessed VR is not touched.
    void SetVR(const std::wstring& vrText);
    // "SQ" with children, else the VR, else a VR guessed once from the value.
    std::wstring GetVR();
    // The VR, else the cached guessed VR, as it stands (no guess is made).
    const std::wstring& GetEffectiveVR() const { return vr.GetEffective(); }
    // The VR the value bytes are read by: the stored one, or for a value stored as UN (by a writer
    // that knew no VR for it) the dictionary's, whose encoding its bytes hold.
    std::wstring GetValueVR() const;
    // The stored name, else the dictionary name of the (folded) tag.
    std::wstring GetName() const;
    // (gggg,0010-00FF) of a private group.
    bool IsPrivateCreator() const;
    // VR and name from the dictionary with group folding; false when it has none.
    bool LookupVR();
    bool LookupName();

    // Takes ownership of child; false for null.
    bool AddChild(CDicomTag* child);
    // Copies source in among the children in tag order, overwriting a child
    // with the same tag; false only for a null source.
    bool InsertChildSorted(const CDicomTag* source);
    // Deep equality of tag, effective VR, length, children and value bytes
    // (the stored name is not compared).
    bool IsEqual(const CDicomTag* other) const;
    // Pads or resizes the value to even length according to the effective VR.
    void PadToEvenLength();

    // --- Values as text and numbers ---
    // New zero-filled C-allocator block of length + 1 bytes holding the value;
    // null when it cannot be allocated. The caller frees it.
    char* GetValueCopy() const;
    // The value copy converted with the system code page.
    std::wstring GetValueText() const;
    // The value bytes as stored, less the trailing spaces and NULs that pad them; empty for none.
    std::string GetUnpaddedBytes() const;
    // Display text of the value, text values decoded through charset.
    std::wstring GetValueString(const std::wstring& charset) const;
    // Short text of numeric values for burnt-in annotations; empty otherwise.
    std::wstring GetDisplayValue() const;
    int32_t GetInt() const;
    int32_t GetUInt() const;
    double GetDouble() const;
    int32_t GetIntFromText() const;
    double GetDoubleFromText() const;

    uint16_t group = 0;
    uint16_t element = 0;
    std::wstring name;
    std::vector<std::unique_ptr<CDicomTag>> children;
    CDicomVR vr;
    CTagData value;
    CDicomTag* parent = nullptr;  // not owned; null for a top-level element
    int64_t valueOffset = 0;      // offset of the value in the file read from

protected:
    // Stores a copy of length bytes as the value (length form by
    // NeedsLongLength before the change), then pads. False when the copy
    // cannot be allocated; the old value is then kept.
    bool StoreValue(const void* bytes, uint32_t length);
    // Looks up VR and name, then stores the text encoded through the
    // character set (trimmed unless nothing would be left), padded.
    void StoreTextValue(const std::wstring& valueText, const std::wstring& charset);
    // Builds a fresh element of the same class holding a deep copy of this
    // element's own data (not its children).
    virtual CDicomTag* CloneShallow() const;
    // Copies the element's own data (not its children) from source.
    void CopyOwnData(const CDicomTag& source);
    // Appends deep copies of source's descendants to target (no recursion).
    static void CopyDescendants(const CDicomTag& source, CDicomTag& target);
};

// Integer parse of IS or DS text (may cut the text in place).
int32_t ParseIntText(char* text);
// Decimal parse of DS text (may cut the text in place).
double ParseDecimalText(char* text);
