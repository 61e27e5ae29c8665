// Text values of pydicom's character-set samples: decoded by us and by pydicom,
// and encoded again by us for pydicom to read back.
#include "dataset/CharacterSet.h"
#include "dataset/PathDateTimeHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One sample text value as the script reports it. File, tag and VR stay as given; charset, bytes
// and pydicomText are hex-decoded. Bytes is the value as stored, and pydicomText is pydicom's
// decoding of it as UTF-8, read here through Utf8ToWide.
struct SampleValue {
    std::string file, tag, vr, charset, bytes, pydicomText;
};

const std::string Script = std::string(KESTROVA_SOURCE_DIR) + "/tests/dataset/charset_values.py";

// Reads two hex digits per byte, so "41e9" gives 'A' then 0xE9. A last odd digit is ignored, and
// std::stoi throws on a pair that is not hex.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Writes two lowercase digits per byte, high nibble first: byte 0xE9 becomes "e9". This is the
// form FromHex reads back.
std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs the script under Debian's interpreter; its output split into lines of
// tab-separated fields.
std::vector<std::vector<std::string>> RunScript(const std::string& arguments)
{
    std::vector<std::vector<std::string>> rows;
    // If the pipe cannot be opened, no rows are returned, and the size assertions in the tests
    // then fail.
    FILE* pipe = popen(("/usr/bin/python3 " + Script + " " + arguments).c_str(), "r");
    if (!pipe)
        return rows;
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // A line without a tab gives one field. A trailing tab gives an empty last field.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

std::vector<SampleValue> PydicomValues()
{
    std::vector<SampleValue> values;
    // Rows without exactly six fields are dropped, so other lines of the script's output do not
    // become sample values.
    for (const auto& f : RunScript(PYDICOM_DATA_DIR "/charset_files"))
        if (f.size() == 6)
            values.push_back({f[0], f[1], f[2], FromHex(f[3]), FromHex(f[4]), FromHex(f[5])});
    return values;
}

// Strips the trailing spaces and NULs that pad values to even length, so only the text is
// compared.
std::wstring TrimEnd(std::wstring s)
{
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\0'))
        s.pop_back();
    return s;
}

// pydicom drops empty trailing name groups; we keep the '=' the value holds.
std::wstring Expected(const SampleValue& v)
{
    std::wstring expected = Utf8ToWide(v.pydicomText);
    const std::wstring stored = TrimEnd(Utf8ToWide(v.bytes));
    // Adds one '=' for each trailing '=' of the trimmed stored value. For stored "A==", pydicom's
    // "A" becomes the expected "A==".
    for (size_t i = stored.size(); i > 0 && stored[i - 1] == L'='; --i)
        expected += L'=';
    return expected;
}

// Drops trailing '=' on both sides of the round-trip comparison, since we keep them and pydicom
// drops them.
std::wstring WithoutTrailingEquals(std::wstring s)
{
    while (!s.empty() && s.back() == L'=')
        s.pop_back();
    return s;
}

class CharacterSetSamples : public ::testing::Test {
protected:
    // The script runs once for the whole suite, and both tests read the same vector. It is created
    // here and deleted in TearDownTestSuite.
    static void SetUpTestSuite() { values_ = new std::vector<SampleValue>(PydicomValues()); }
    static void TearDownTestSuite() { delete values_; }
    static std::vector<SampleValue>* values_;
};

std::vector<SampleValue>* CharacterSetSamples::values_ = nullptr;

} // namespace

TEST_F(CharacterSetSamples, TextValuesDecodeAsPydicomDecodesThem)
{
    // More than 100 values shows that the script ran and found the samples. Otherwise every later
    // check would pass on nothing.
    ASSERT_GT(values_->size(), 100u) << "pydicom gave no sample values";
    std::set<std::string> files;
    for (const auto& v : *values_) {
        files.insert(v.file);
        const std::wstring ours = TrimEnd(DecodeText(v.bytes.c_str(), Utf8ToWide(v.charset)));
        EXPECT_EQ(ours, Expected(v)) << v.file << " (" << v.tag << ")";
    }
    // The values must come from at least 17 distinct sample files, not from a few.
    EXPECT_GE(files.size(), 17u);
}

TEST_F(CharacterSetSamples, EncodedValuesReadBackInPydicom)
{
    ASSERT_GT(values_->size(), 100u) << "pydicom gave no sample values";
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestrova-charset-XXXXXX";
    // mkstemp creates the file under a unique name and replaces the X's in path. The descriptor is
    // closed, and the file is written again through ofstream.
    const int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    close(fd);
    {
        std::ofstream out(path);
        for (const auto& v : *values_) {
            const std::wstring charset = Utf8ToWide(v.charset);
            const std::wstring text = TrimEnd(DecodeText(v.bytes.c_str(), charset));
            // EncodeText returns a malloc'd buffer, so it is freed with std::free. A null result
            // stops the test at the next assertion.
            std::unique_ptr<char, decltype(&std::free)> bytes(EncodeText(text, charset), &std::free);
            ASSERT_NE(bytes, nullptr);
            // Each line holds the VR, the character set in hex and our encoded bytes in hex, and
            // the script decodes them with pydicom.
            out << v.vr << '\t' << ToHex(v.charset) << '\t' << ToHex(bytes.get()) << '\n';
        }
    }
    const auto decoded = RunScript("--decode " + path);
    std::remove(path.c_str());
    // The script answers one row per line in input order, so row i pairs with (*values_)[i].
    ASSERT_EQ(decoded.size(), values_->size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        const auto& v = (*values_)[i];
        EXPECT_EQ(WithoutTrailingEquals(Utf8ToWide(FromHex(decoded[i][0]))),
                  WithoutTrailingEquals(Utf8ToWide(v.pydicomText)))
            << v.file << " (" << v.tag << ")";
    }
}
