#include "cli/ParameterFile.h"

#include <cstdio>
#include <memory>

std::optional<std::vector<std::string>> ReadTextLines(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return std::nullopt;
    std::vector<std::string> lines;
    std::string current;
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        for (std::size_t i = 0; i < count; ++i) {
            const char c = buffer[i];
            if (c == '\r' || c == '\n') {
                if (!current.empty())
                    lines.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(c);
            }
        }
    }
    if (std::ferror(file.get()))
        return std::nullopt;  // a folder, or a read error: nothing usable
    if (!current.empty())
        lines.push_back(std::move(current));
    return lines;
}

std::vector<std::vector<std::wstring>> ReadParameterFile(const std::string& path)
{
    std::vector<std::vector<std::wstring>> rows;
    const auto lines = ReadTextLines(path);
    if (!lines)
        return rows;
    for (const std::string& line : *lines) {
        std::vector<std::wstring> fields;
        std::wstring field;
        for (const char c : line) {
            if (c == ' ' || c == '\t') {
                if (!field.empty())
                    fields.push_back(std::move(field));
                field.clear();
            } else {
                field.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
            }
        }
        if (!field.empty())
            fields.push_back(std::move(field));
        if (!fields.empty())
            rows.push_back(std::move(fields));
    }
    return rows;
}
