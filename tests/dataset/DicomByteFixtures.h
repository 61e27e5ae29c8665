#pragma once
// Builders of DICOM byte streams for reader and writer tests, temporary
// folders, and the list of pydicom's sample files.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace fixtures {

// Appends DICOM fields in one byte order and VR form.
class Bytes {
public:
    Bytes(bool explicitVR = true, bool little = true) : explicitVR(explicitVR), little(little) {}

    std::vector<uint8_t> data;
    bool explicitVR;
    bool little;

    Bytes& U16(uint16_t v)
    {
        if (little) { data.push_back(uint8_t(v)); data.push_back(uint8_t(v >> 8)); }
        else { data.push_back(uint8_t(v >> 8)); data.push_back(uint8_t(v)); }
        return *this;
    }
    Bytes& U32(uint32_t v)
    {
        if (little) { U16(uint16_t(v)); U16(uint16_t(v >> 16)); }
        else { U16(uint16_t(v >> 16)); U16(uint16_t(v)); }
        return *this;
    }
    Bytes& Raw(const std::string& s)
    {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Raw(const std::vector<uint8_t>& v)
    {
        data.insert(data.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& Tag(uint16_t g, uint16_t e) { return U16(g).U16(e); }

    static bool IsLong(const std::string& vr)
    {
        return vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UN" || vr == "UT" || vr == "UC" ||
               vr == "UR" || vr == "OD" || vr == "OL";
    }
    // Element header in the builder's form; length 0xFFFFFFFF for undefined.
    Bytes& Header(uint16_t g, uint16_t e, const std::string& vr, uint32_t length)
    {
        Tag(g, e);
        if (!explicitVR || g == 0xFFFE)
            return U32(length);
        Raw(vr);
        if (IsLong(vr))
            return U16(0).U32(length);
        return U16(uint16_t(length));
    }
    // A whole element with a text or byte value (no padding added).
    Bytes& Element(uint16_t g, uint16_t e, const std::string& vr, const std::string& value)
    {
        return Header(g, e, vr, uint32_t(value.size())).Raw(value);
    }
    Bytes& US(uint16_t g, uint16_t e, uint16_t v) { return Header(g, e, "US", 2).U16(v); }
    Bytes& Item(uint32_t length) { return Tag(0xFFFE, 0xE000).U32(length); }
    Bytes& ItemEnd() { return Tag(0xFFFE, 0xE00D).U32(0); }
    Bytes& SequenceEnd() { return Tag(0xFFFE, 0xE0DD).U32(0); }

    // 128 zero bytes, "DICM" and a meta group (explicit VR little endian).
    Bytes& Part10(const std::string& transferSyntax)
    {
        data.insert(data.end(), 128, 0);
        Raw("DICM");
        Bytes meta(true, true);
        std::string ts = transferSyntax;
        if (ts.size() % 2)
            ts.push_back('\0');
        meta.Element(0x0002, 0x0010, "UI", ts);
        Bytes group(true, true);
        group.Header(0x0002, 0x0000, "UL", 4).U32(uint32_t(meta.data.size()));
        Raw(group.data).Raw(meta.data);
        return *this;
    }
    // A few plain elements so that a data set reaches the reader's minimum count.
    Bytes& Patient()
    {
        return Element(0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26))
            .Element(0x0008, 0x0018, "UI", std::string("1.2.3.4.5.6\0", 12))
            .Element(0x0008, 0x0060, "CS", "OT")
            .Element(0x0010, 0x0010, "PN", "Doe^Jane")
            .Element(0x0010, 0x0020, "LO", "ID42")
            .Element(0x0020, 0x000D, "UI", std::string("1.2.3.4\0", 8));
    }
};

// A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrova-w4-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()))
            path = buffer.data();
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::string file = File(name);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }

    std::string path;
};

inline std::vector<uint8_t> ReadBytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Standard output of a command run without a shell-visible input.
inline std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Every regular file under pydicom's data folder, sorted.
inline std::vector<std::string> AllPydicomFiles()
{
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(PYDICOM_DATA_DIR, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The sample files that dcmdump reads without an error. One dcmdump run
// takes them all and names each file it fails on.
inline std::vector<std::string> SamplesDcmdumpReads()
{
    static std::vector<std::string> cached;
    if (!cached.empty())
        return cached;
    const std::vector<std::string> files = AllPydicomFiles();
    TempDir dir;
    std::string list;
    for (const std::string& file : files)
        list += file + "\n";
    const std::string listFile = dir.Write("list", std::vector<uint8_t>(list.begin(), list.end()));
    const std::string errors = RunCommand("xargs -d '\\n' dcmdump < '" + listFile + "' 2>&1 >/dev/null");
    const std::string marker = "reading file: ";
    std::vector<std::string> failed;
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find('\n', start);
        if (end == std::string::npos)
            end = errors.size();
        const std::string line = errors.substr(start, end - start);
        const size_t at = line.find(marker);
        if (line.rfind("E: dcmdump:", 0) == 0 && at != std::string::npos)
            failed.push_back(line.substr(at + marker.size()));
        start = end + 1;
    }
    for (const std::string& file : files)
        if (std::find(failed.begin(), failed.end(), file) == failed.end())
            cached.push_back(file);
    return cached;
}

}  // namespace fixtures
