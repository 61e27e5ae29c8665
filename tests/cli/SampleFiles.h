#pragma once
// pydicom's sample files, and files made from them, for the tests of the batch commands.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline const std::filesystem::path kPydicomFiles = std::filesystem::path(PYDICOM_DATA_DIR);
inline const std::filesystem::path kPydicomTestFiles = kPydicomFiles / "test_files";

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that reads as a data set but whose frames cannot be decoded: Bits Stored (20) is more than
// Bits Allocated (16).
inline std::string UndecodableFile()
{
    std::string file = ReadBytes(kPydicomTestFiles / "MR_small.dcm");
    const std::string bitsStored("\x28\x00\x01\x01US\x02\x00\x10\x00", 10);
    const std::size_t at = file.find(bitsStored);
    if (at != std::string::npos)
        file[at + 8] = 20;
    return file;
}

// The same explicit VR little endian data set without its native pixel data element: a file that
// describes an image but holds no pixels.
inline std::string WithoutPixelData(std::string file)
{
    const std::size_t at = file.rfind(std::string("\xE0\x7F\x10\x00OW\0\0", 8));
    if (at == std::string::npos || at + 12 > file.size())
        return {};
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | static_cast<uint8_t>(file[at + 8 + i]);
    return at + 12 + length > file.size() ? std::string() : file.erase(at, 12 + length);
}

enum class FragmentDamage { Garble, Truncate, Drop };

// A copy of an encapsulated file (explicit VR little endian data set) with fragment `index` damaged:
// its first bytes zeroed, cut to half its length, or its item removed. Empty when the file has no such
// fragment.
inline std::string WithDamagedFragment(std::string file, std::size_t index, FragmentDamage damage)
{
    const auto u32 = [&file](std::size_t at) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(file[at + i]);
        return v;
    };
    // (7FE0,0010), OB or OW, of undefined length.
    const std::string item("\xFE\xFF\x00\xE0", 4);
    std::size_t at = file.rfind(std::string("\xE0\x7F\x10\x00", 4));
    if (at == std::string::npos || file.compare(at + 6, 6, std::string("\x00\x00\xFF\xFF\xFF\xFF", 6)) != 0)
        return {};
    at += 12;
    // Item 0 is the offset table; fragment k is item k + 1.
    for (std::size_t k = 0; k <= index; ++k) {
        if (file.compare(at, 4, item) != 0 || at + 8 + u32(at + 4) > file.size())
            return {};
        at += 8 + u32(at + 4);
    }
    const uint32_t length = file.compare(at, 4, item) == 0 && at + 8 <= file.size() ? u32(at + 4) : 0;
    if (length < 64 || at + 8 + length > file.size())
        return {};
    switch (damage) {
    case FragmentDamage::Garble:
        file.replace(at + 8, 64, 64, '\0');
        break;
    case FragmentDamage::Truncate: {
        const uint32_t kept = length / 2 & ~1u;
        for (int i = 0; i < 4; ++i)
            file[at + 4 + i] = static_cast<char>(kept >> (8 * i));
        file.erase(at + 8 + kept, length - kept);
        break;
    }
    case FragmentDamage::Drop:
        file.erase(at, 8 + length);
        break;
    }
    return file;
}
