#pragma once
// pydicom's sample files, and files made from them, for the tests of the batch commands.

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
