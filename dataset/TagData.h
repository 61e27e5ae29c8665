#pragma once
// The value of one data element: its two length forms and its bytes.

#include <cstdint>

class CTagData {
public:
    CTagData() = default;
    virtual ~CTagData();
    CTagData(const CTagData&) = delete;
    CTagData& operator=(const CTagData&) = delete;

    // The length in use: the long length when non-zero, else the short length.
    uint32_t GetLength() const { return longLength != 0 ? longLength : shortLength; }
    bool IsUndefinedLength() const { return longLength == 0xFFFFFFFFu; }

    // Frees the bytes and zeroes both lengths.
    void Release();
    // Replaces the bytes with a block of the C allocator (ownership passes here);
    // the lengths are not touched.
    void AdoptBytes(unsigned char* block);

    // Odd length: one byte appended, the length field in use grows (a short
    // length of 0xFFFF moves to the long field). False when the block cannot
    // grow; the value is then dropped (both lengths 0).
    bool PadToEven(unsigned char byte);
    // As PadToEven, after moving a non-zero short length to the long field.
    // Nothing for an undefined length.
    bool PadToEvenLong(unsigned char byte);

    // At most one of the two is non-zero; 0xFFFFFFFF in longLength = undefined.
    uint16_t shortLength = 0;
    uint32_t longLength = 0;
    // C-allocator block of exactly GetLength() bytes, or null.
    unsigned char* bytes = nullptr;
};
