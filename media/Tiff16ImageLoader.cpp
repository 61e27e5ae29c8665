#include <cstring>
#include <new>
#include <vector>

#include "dataset/ValueByteOrder.h"
#include "imaging/MCImage.h"
#include "imaging/PictureFileLoader.h"
#include "media/ImageImportLoaders.h"

namespace {

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;

std::uint16_t U16(const std::uint8_t* p) { return ReadUInt16(p, true); }
std::uint32_t U32(const std::uint8_t* p) { return ReadUInt32(p, true); }

struct Entry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    const std::uint8_t* field = nullptr;  // the 4-byte value field of the entry
    bool present = false;

    // The single value of a SHORT or LONG entry.
    std::uint32_t Value() const { return type == kTypeShort ? U16(field) : U32(field); }
};

// The values of a SHORT or LONG entry: in its value field when they fit in 4 bytes,
// else at the offset it holds. False when they do not lie in the file.
bool ReadValues(const std::vector<std::uint8_t>& file, const Entry& e, std::vector<std::uint32_t>& values)
{
    if (e.type != kTypeShort && e.type != kTypeLong) return false;
    const std::uint64_t unit = e.type == kTypeShort ? 2 : 4;
    const std::uint64_t bytes = unit * e.count;
    const std::uint8_t* at = e.field;
    if (bytes > 4) {
        const std::uint64_t offset = U32(e.field);
        if (offset > file.size() || bytes > file.size() - offset) return false;
        at = file.data() + offset;
    }
    values.resize(e.count);
    for (std::uint32_t i = 0; i < e.count; ++i)
        values[i] = unit == 2 ? U16(at + 2 * i) : U32(at + 4 * i);
    return true;
}

// The offset of the samples when the strips lie one after the other and hold at least
// `needed` bytes, else 0 (strips that need reassembling go to the general loader).
std::uint64_t ContiguousSamples(const std::vector<std::uint8_t>& file, const Entry& offsets, const Entry& counts,
                                std::uint64_t needed)
{
    if (offsets.count == 0) return 0;
    std::vector<std::uint32_t> starts, lengths;
    if (!ReadValues(file, offsets, starts)) return 0;
    if (!counts.present) {
        // Without byte counts only a single strip can be taken as it stands.
        return offsets.count == 1 ? starts[0] : 0;
    }
    if (counts.count != offsets.count || !ReadValues(file, counts, lengths)) return 0;
    std::uint64_t next = starts[0], total = 0;
    for (std::uint32_t i = 0; i < starts.size() && total < needed; ++i) {
        if (starts[i] != next) return 0;
        next += lengths[i];
        total += lengths[i];
    }
    return total >= needed ? starts[0] : 0;
}

}  // namespace

std::unique_ptr<MCImage> LoadTiff16Image(const std::string& path)
{
    std::vector<std::uint8_t> file;
    if (!ReadPictureFileBytes(path, file) || file.size() < 8) return nullptr;
    const std::uint8_t* d = file.data();
    if (d[0] != 'I' || d[1] != 'I' || U16(d + 2) != 42) return nullptr;
    const std::uint64_t directory = U32(d + 4);
    if (directory == 0 || directory > file.size() - 2) return nullptr;
    const std::uint32_t entries = U16(d + directory);
    // The entries and the next directory's offset after them.
    if (entries == 0 || directory + 2 + 12ull * entries + 4 > file.size()) return nullptr;

    std::uint32_t width = 0, height = 0, bits = 16, compression = 1, samples = 1, sampleFormat = 1;
    bool photometricSeen = false;
    std::uint32_t photometric = 0;
    Entry offsets, counts;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = d + directory + 2 + 12ull * i;
        const Entry entry{U16(e + 2), U32(e + 4), e + 8, true};
        switch (U16(e)) {
        case 256: width = entry.Value(); break;
        case 257: height = entry.Value(); break;
        case 258: bits = entry.Value(); break;
        case 259: compression = entry.Value(); break;
        case 262:
            photometric = entry.Value();
            photometricSeen = true;
            break;
        case 273: offsets = entry; break;
        case 277: samples = entry.Value(); break;
        case 279: counts = entry; break;
        case 339: sampleFormat = entry.Value(); break;
        default: break;
        }
    }
    // Only unsigned integer samples are read here: signed or floating-point ones would
    // come out as other values.
    if (width == 0 || height == 0 || bits != 16 || compression != 1 || samples != 1 || !photometricSeen ||
        photometric > 1 || sampleFormat != 1)
        return nullptr;
    const std::uint64_t needed = 2ull * width * height;
    const std::uint64_t start = ContiguousSamples(file, offsets, counts, needed);
    if (start == 0 || start > file.size() || needed > file.size() - start) return nullptr;

    try {
        std::vector<std::uint16_t> samplesOut(std::uint64_t(width) * height);
        const std::uint8_t* p = d + start;
        // White-is-zero samples are turned over: the file is written as MONOCHROME2.
        const std::uint16_t flip = photometric == 0 ? 0xFFFF : 0;
        for (std::uint64_t i = 0; i < samplesOut.size(); ++i)
            samplesOut[i] = std::uint16_t(U16(p + 2 * i) ^ flip);
        auto image = std::make_unique<MCImage>(samplesOut.data(), width, height, 16, 0, 0, 0, 0, 0);
        return image->bitmap ? std::move(image) : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
