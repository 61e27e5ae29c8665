// Text values of pydicom's character-set samples, decoded by us and by pydicom.
#include "dataset/CharacterSet.h"
#include "dataset/PathDateTimeHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct SampleValue {
    std::string file, tag, charset, bytes, pydicomText;
};

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<SampleValue> PydicomValues()
{
    const std::string command = std::string("/usr/bin/python3 ") + KESTROVA_SOURCE_DIR +
                                "/tests/dataset/charset_values.py " PYDICOM_DATA_DIR "/charset_files";
    std::vector<SampleValue> values;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return values;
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
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t'))
            fields.push_back(field);
        if (fields.size() == 4)
            fields.push_back("");
        if (fields.size() != 5)
            continue;
        values.push_back({fields[0], fields[1], FromHex(fields[2]), FromHex(fields[3]), FromHex(fields[4])});
    }
    return values;
}

std::wstring TrimEnd(std::wstring s)
{
    while (!s.empty() && (s.back() == L' ' || s.back() == L'\0'))
        s.pop_back();
    return s;
}

} // namespace

TEST(CharacterSetSamples, TextValuesDecodeAsPydicomDecodesThem)
{
    const auto values = PydicomValues();
    ASSERT_GT(values.size(), 100u) << "pydicom gave no sample values";
    std::set<std::string> files;
    for (const auto& v : values) {
        files.insert(v.file);
        const std::wstring charset = Utf8ToWide(v.charset);
        const std::wstring ours = TrimEnd(DecodeText(v.bytes.c_str(), charset));
        // pydicom drops empty trailing name groups; we keep the '=' the value holds.
        std::wstring expected = Utf8ToWide(v.pydicomText);
        const std::wstring stored = TrimEnd(Utf8ToWide(v.bytes));
        for (size_t i = stored.size(); i > 0 && stored[i - 1] == L'='; --i)
            expected += L'=';
        EXPECT_EQ(ours, expected) << v.file << " (" << v.tag << ")";
    }
    EXPECT_GE(files.size(), 17u);
}
