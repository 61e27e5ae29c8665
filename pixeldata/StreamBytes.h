#pragma once
// A coded stream as the readers of its own headers walk it: its length, and the bytes they ask for,
// wherever the stream lies. A header reader skips the segments before its header by their lengths, so
// a stream left in a file or spread over fragments is read only where the reader looks.

#include <cstdint>

class CStreamBytes {
public:
    virtual ~CStreamBytes() = default;

    virtual uint64_t Length() const = 0;
    // count bytes from offset; null when they reach past the stream's end or cannot be had (then
    // Unreadable is true). The bytes stay valid until the next call.
    virtual const uint8_t* At(uint64_t offset, uint64_t count) = 0;
    // True once bytes within the stream could not be had (the file they lie in changed): what a reader
    // then made of the stream says nothing of it.
    bool Unreadable() const { return unreadable_; }

protected:
    bool unreadable_ = false;
};

// A stream held whole in one block of memory.
class CStreamBlock final : public CStreamBytes {
public:
    CStreamBlock(const uint8_t* bytes, uint64_t length) : bytes_(bytes), length_(bytes ? length : 0) {}

    uint64_t Length() const override { return length_; }
    const uint8_t* At(uint64_t offset, uint64_t count) override
    {
        return offset <= length_ && count <= length_ - offset ? bytes_ + offset : nullptr;
    }

private:
    const uint8_t* bytes_;
    uint64_t length_;
};
