/*
 * Builds, copies, compares and frees DICOM data elements and their trees of child elements. The
 * tag constructors set group and element, then take the VR and name from the data dictionary (with
 * group folding) before any value is stored, because StoreValue's choice of length field and
 * PadToEvenLength both read the VR. Each element owns its children through unique_ptr and keeps a
 * non-owning pointer to its parent. Deep copy, deletion and comparison walk the tree with explicit
 * stacks, not recursion. CloneShallow is virtual, so copying a tree keeps each node's class, such
 * as CDicomTag7FE0.
 */
#include "dataset/DicomTag.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <utility>

#include "dataset/DicomDictionary.h"

namespace {

using ChildList = std::vector<std::unique_ptr<CDicomTag>>;

// Deletes a whole subtree without recursion, however deep the nesting.
void DeleteChildren(ChildList& list)
{
    // Each popped node hands its children to pending before it is destroyed at the end of the
    // iteration, so its own destructor finds an empty child list and nothing recurses.
    ChildList pending = std::move(list);
    // A moved-from vector is only left in a valid state; clear makes the caller's list certainly
    // empty.
    list.clear();
    while (!pending.empty()) {
        std::unique_ptr<CDicomTag> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children)
            pending.push_back(std::move(child));
        node->children.clear();
    }
}

}  // namespace

CDicomTag::CDicomTag() = default;

CDicomTag::CDicomTag(uint16_t group_, uint16_t element_) : group(group_), element(element_)
{
    // Element 0 is the group length: LookupVR and LookupName give it UL and "Group Length" without
    // asking the dictionary.
    if (element == 0) {
        LookupVR();
        LookupName();
        return;
    }
    // LookupVR and LookupName from one look-up: every element read is made here.
    std::wstring foundVr;
    std::wstring foundName;
    // One dictionary call fetches both; an empty result leaves that member as it was, which is
    // empty on a new element.
    DataDictionary().GetVRAndName(CDicomDictionary::FoldGroup(group), element, foundVr, foundName);
    if (!foundVr.empty())
        SetVR(foundVr);
    if (!foundName.empty())
        name = std::move(foundName);
}

CDicomTag::CDicomTag(uint16_t group_, uint16_t element_, uint32_t length, const void* bytes)
    : CDicomTag(group_, element_)
{
    // A null or zero-length input leaves the element with no value, and unlike the text
    // constructor no padding step runs.
    if (bytes != nullptr && length != 0)
        StoreValue(bytes, length);
}

CDicomTag::CDicomTag(uint16_t group_, uint16_t element_, const char* text) : CDicomTag(group_, element_)
{
    // Empty text still runs the padding step, which works from the dictionary VR set by the
    // delegated constructor.
    if (text != nullptr && text[0] != '\0')
        StoreValue(text, static_cast<uint32_t>(std::strlen(text)));
    else
        PadToEvenLength();
}

CDicomTag::CDicomTag(const CDicomTag& source)
{
    // The members start at their defaults, so CopyFrom keeps a null parent and the copy is
    // detached.
    CopyFrom(&source);
}

CDicomTag::~CDicomTag()
{
    Clear();
}

void CDicomTag::Reset()
{
    // Frees anything still held, so a misuse on a filled element cannot leak.
    value.Release();
    DeleteChildren(children);
    group = 0;
    element = 0;
    name.clear();
    vr.vr.clear();
    vr.guessedVR.clear();
    parent = nullptr;
    valueOffset = 0;
}

void CDicomTag::Clear()
{
    Reset();
}

void CDicomTag::CopyOwnData(const CDicomTag& source)
{
    group = source.group;
    element = source.element;
    name = source.name;
    vr = source.vr;
    valueOffset = source.valueOffset;
    // The element's own bytes are released first, so copying over a filled element does not leak
    // them.
    value.Release();
    value.shortLength = source.value.shortLength;
    value.longLength = source.value.longLength;
    const uint32_t length = source.GetLength();
    // An undefined length keeps its length fields but gets no bytes. On a failed allocation both
    // lengths drop to 0, so the length never claims bytes that are not there.
    if (source.value.bytes != nullptr && length != 0 && !source.value.IsUndefinedLength()) {
        auto* block = static_cast<unsigned char*>(std::malloc(length));
        if (block == nullptr) {
            value.shortLength = 0;
            value.longLength = 0;
        } else {
            std::memcpy(block, source.value.bytes, length);
            value.bytes = block;
        }
    }
}

CDicomTag* CDicomTag::CloneShallow() const
{
    // Subclasses override this to build an object of their own class, so tree copies keep each
    // node's type.
    auto* copy = new CDicomTag();
    copy->CopyOwnData(*this);
    return copy;
}

void CDicomTag::CopyDescendants(const CDicomTag& source, CDicomTag& target)
{
    // Level by level from an explicit stack: nesting depth costs no call stack.
    std::vector<std::pair<const CDicomTag*, CDicomTag*>> pending{{&source, &target}};
    while (!pending.empty()) {
        // Each popped pair is an original node and its copy. Its children's copies are pushed, so
        // their own children are copied later, depth first, while each child list keeps the source
        // order.
        auto [from, to] = pending.back();
        pending.pop_back();
        to->children.reserve(from->children.size());
        for (const auto& child : from->children) {
            CDicomTag* copy = child->CloneShallow();
            copy->parent = to;
            to->children.emplace_back(copy);
            pending.emplace_back(child.get(), copy);
        }
    }
}

void CDicomTag::CopyFrom(const CDicomTag* source)
{
    // Copying onto itself is a no-op; without this, Clear would destroy the source.
    if (source == this)
        return;
    CDicomTag* const ownParent = parent;
    if (source == nullptr) {
        Clear();
        parent = ownParent;
        return;
    }
    // Build the whole copy first: the source may live inside this element.
    CDicomTag holder;
    holder.CopyOwnData(*source);
    CopyDescendants(*source, holder);

    Clear();
    group = holder.group;
    element = holder.element;
    name = std::move(holder.name);
    vr = std::move(holder.vr);
    valueOffset = holder.valueOffset;
    // Swapping leaves holder with the value fields Clear left here, so its destructor does not
    // free the bytes now owned by this element.
    std::swap(value.shortLength, holder.value.shortLength);
    std::swap(value.longLength, holder.value.longLength);
    std::swap(value.bytes, holder.value.bytes);
    children = std::move(holder.children);
    holder.children.clear();
    // The moved children still point at holder and must be re-pointed here before holder is
    // destroyed.
    for (auto& child : children)
        child->parent = this;
    // Clear nulled the parent; the element's place in its own tree is restored.
    parent = ownParent;
}

bool CDicomTag::StoreValue(const void* bytes, uint32_t length)
{
    // The length field is chosen from the old length and the current VR, before the new bytes
    // arrive; for example, any value over 0xFFFF bytes always takes the long length.
    const bool longForm = NeedsLongLength() || length > 0xFFFF;
    // A zero length still allocates one byte, so the value always holds a non-null block.
    auto* block = static_cast<unsigned char*>(std::malloc(length == 0 ? 1 : length));
    if (block == nullptr)
        return false;
    std::memcpy(block, bytes, length);
    // The old value is released only after the new block exists, so a failed allocation keeps it
    // intact.
    value.Release();
    value.bytes = block;
    if (longForm)
        value.longLength = length;
    else
        value.shortLength = static_cast<uint16_t>(length);
    // Padding may add a byte or move the length between the short and long fields.
    PadToEvenLength();
    return true;
}

void CDicomTag::SetValueBytes(uint32_t length, const void* bytes)
{
    // Null or empty input is ignored silently; the old value stays.
    if (length == 0 || bytes == nullptr)
        return;
    StoreValue(bytes, length);
}

bool CDicomTag::ReplaceValueBytes(const void* bytes, uint32_t length)
{
    if (bytes == nullptr || length == 0)
        return false;
    // Released before storing, so if the allocation fails the element is left with no value at
    // all.
    value.Release();
    return StoreValue(bytes, length);
}

void CDicomTag::SetLength(uint32_t n)
{
    // Example: n = 0x12345 needs more than 16 bits and goes to longLength; n = 10 goes to
    // shortLength unless group FFFE, the current length or the VR calls for the long form.
    if (NeedsLongLength() || n > 0xFFFF) {
        value.longLength = n;
        value.shortLength = 0;
    } else {
        value.shortLength = static_cast<uint16_t>(n);
        value.longLength = 0;
    }
}

bool CDicomTag::NeedsLongLength() const
{
    // Group FFFE elements (items and delimiters) always use the 32-bit length.
    if (group == 0xFFFE)
        return true;
    if (GetLength() > 0xFFFF)
        return true;
    return IsLongLengthVR(GetEffectiveVR());
}

void CDicomTag::SetVR(const std::wstring& vrText)
{
    // For example, "ob" is stored as "OB".
    std::wstring upper = vrText;
    for (auto& c : upper)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    vr.vr = std::move(upper);
}

std::wstring CDicomTag::GetVR()
{
    // Any element with children reports SQ, whatever VR is stored.
    if (!children.empty())
        return L"SQ";
    if (!vr.vr.empty())
        return vr.vr;
    // The guess is made once and cached in guessedVR; later changes to the value do not alter it
    // until Reset clears it.
    if (vr.guessedVR.empty()) {
        // A private creator names its block in text: LO, whatever its bytes look like.
        if (IsPrivateCreator())
            vr.guessedVR = L"LO";
        else
            vr.GuessFromValue(value.bytes, GetLength(), value.longLength != 0);
    }
    return vr.guessedVR;
}

bool CDicomTag::IsPrivateCreator() const
{
    // Odd groups other than 0001, 0003, 0005, 0007 and FFFF are private; 0010-00FF reserve their blocks.
    const bool privateGroup = (group & 1) != 0 && group > 0x0008 && group != 0xFFFF;
    // Example: (0029,0010) is a creator; (0029,1010) is not, because its element is above 00FF,
    // and neither is (0007,0010), because its group is not above 0008.
    return privateGroup && element >= 0x0010 && element <= 0x00FF;
}

std::wstring CDicomTag::GetName() const
{
    if (!name.empty())
        return name;
    // The dictionary name is returned but not cached, as the method is const.
    return DataDictionary().GetName(CDicomDictionary::FoldGroup(group), element);
}

bool CDicomTag::LookupVR()
{
    if (element == 0) {
        vr.vr = L"UL";
        return true;
    }
    const std::wstring found = DataDictionary().GetVR(CDicomDictionary::FoldGroup(group), element);
    // With no dictionary entry, the VR is left unchanged and false is returned.
    if (found.empty())
        return false;
    SetVR(found);
    return true;
}

bool CDicomTag::LookupName()
{
    if (element == 0) {
        name = L"Group Length";
        return true;
    }
    std::wstring found = DataDictionary().GetName(CDicomDictionary::FoldGroup(group), element);
    if (found.empty())
        return false;
    name = std::move(found);
    return true;
}

bool CDicomTag::AddChild(CDicomTag* child)
{
    if (child == nullptr)
        return false;
    // A child with neither a stored nor a guessed VR gets GetVR's answer stored as its VR: SQ if
    // it has children, else a guess from its value. Duplicate tags are not checked, and the child
    // is always appended at the end.
    if (child->GetEffectiveVR().empty())
        child->SetVR(child->GetVR());
    child->parent = this;
    children.emplace_back(child);
    return true;
}

bool CDicomTag::InsertChildSorted(const CDicomTag* source)
{
    if (source == nullptr)
        return false;
    size_t pos = 0;
    // This assumes the children are already sorted by group, then element. Example: with children
    // (0010,0010) and (0010,0030) and source (0010,0020), pos becomes 1 and the copy goes between
    // them.
    while (pos < children.size() && children[pos]->group < source->group)
        ++pos;
    while (pos < children.size() && children[pos]->group == source->group &&
           children[pos]->element < source->element)
        ++pos;
    if (pos < children.size() && children[pos]->group == source->group &&
        children[pos]->element == source->element) {
        // A child with the same tag is overwritten in place; the child object and its position are
        // kept.
        children[pos]->CopyFrom(source);
        children[pos]->parent = this;
        return true;
    }
    // The source is deep-copied, never taken over; the caller keeps ownership of it.
    std::unique_ptr<CDicomTag> copy(source->CloneShallow());
    CopyDescendants(*source, *copy);
    copy->parent = this;
    children.insert(children.begin() + static_cast<std::ptrdiff_t>(pos), std::move(copy));
    return true;
}

bool CDicomTag::IsEqual(const CDicomTag* other) const
{
    // Compared pair by pair from an explicit stack: nesting depth costs no stack.
    std::vector<std::pair<const CDicomTag*, const CDicomTag*>> pending{{this, other}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        // A null other gives false.
        if (b == nullptr)
            return false;
        if (a->group != b->group || a->element != b->element)
            return false;
        if (a->GetEffectiveVR() != b->GetEffectiveVR())
            return false;
        const uint32_t length = a->GetLength();
        if (length != b->GetLength())
            return false;
        if (a->children.size() != b->children.size())
            return false;
        // Undefined-length values (0xFFFFFFFF) are not compared byte by byte, and the bytes are
        // compared only when both elements hold them.
        if (length != 0 && length != 0xFFFFFFFFu && a->value.bytes != nullptr && b->value.bytes != nullptr &&
            std::memcmp(a->value.bytes, b->value.bytes, length) != 0)
            return false;
        // Children are paired by index, so the same children in another order compare unequal.
        for (size_t i = 0; i < a->children.size(); ++i)
            pending.emplace_back(a->children[i].get(), b->children[i].get());
    }
    return true;
}

void CDicomTag::PadToEvenLength()
{
    const std::wstring& vrText = GetEffectiveVR();
    // Every value read comes here: the two letters are compared in place.
    const auto e = [&vrText](const wchar_t (&code)[3]) {
        return vrText.size() == 2 && vrText[0] == code[0] && vrText[1] == code[1];
    };
    // AT and UI are padded with NUL, OB and OW through the long-length padding, text VRs and an
    // unknown VR with a space; every other VR is left as it is.
    if (e(L"AT") || e(L"UI")) {
        value.PadToEven(0x00);
    } else if (e(L"OB") || e(L"OW")) {
        value.PadToEvenLong(0x00);
    } else if (e(L"UN") || e(L"SQ")) {
        // UN and SQ take the 32-bit length: for example, a short length of 6 becomes longLength 6
        // with shortLength 0.
        if (value.shortLength != 0) {
            value.longLength = value.shortLength;
            value.shortLength = 0;
        }
    } else if (vrText.empty() || e(L"AE") || e(L"AS") || e(L"CS") || e(L"DA") || e(L"DS") || e(L"DT") ||
               e(L"IS") || e(L"LO") || e(L"LT") || e(L"OF") || e(L"PN") || e(L"SH") || e(L"ST") || e(L"TM") ||
               e(L"UC") || e(L"UR") || e(L"UT")) {
        // DA included: an odd date is padded with a space, never cut.
        value.PadToEven(0x20);
    }
}
