/*
 * Owns the byte block of one element value and keeps it in step with the two length fields. Values
 * can be freed, can adopt a new block, or can be padded from an odd length to an even one by
 * appending one byte.
 */
#include "dataset/TagData.h"

#include <cstdlib>

CTagData::~CTagData()
{
    Release();
}

void CTagData::Release()
{
    std::free(bytes);
    bytes = nullptr;
    shortLength = 0;
    longLength = 0;
}

void CTagData::AdoptBytes(unsigned char* block)
{
    // Adopting the block already held must not free it under itself.
    if (block != bytes)
        std::free(bytes);
    bytes = block;
}

bool CTagData::PadToEven(unsigned char byte)
{
    if (IsUndefinedLength())
        return true;
    const uint32_t length = GetLength();
    if ((length & 1u) == 0)
        return true;
    // A length without bytes gets a zero-filled block: nothing uninitialised is kept.
    auto* grown = static_cast<unsigned char*>(
        bytes != nullptr ? std::realloc(bytes, static_cast<size_t>(length) + 1)
                         : std::calloc(static_cast<size_t>(length) + 1, 1));
    if (grown == nullptr) {
        Release();
        return false;
    }
    bytes = grown;
    bytes[length] = byte;
    if (shortLength != 0) {
        // 0xFFFF + 1 no longer fits the 16-bit field, so the length 0x10000 moves to the long
        // field.
        if (shortLength == 0xFFFF) {
            shortLength = 0;
            longLength = 0x10000;
        } else {
            ++shortLength;
        }
    } else {
        ++longLength;
    }
    return true;
}

bool CTagData::PadToEvenLong(unsigned char byte)
{
    if (IsUndefinedLength())
        return true;
    // Moving the short length first leaves the padded length in the long field: a short length of
    // 7 becomes a long length of 8.
    if (shortLength != 0) {
        longLength = shortLength;
        shortLength = 0;
    }
    return PadToEven(byte);
}
