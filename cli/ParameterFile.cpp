#include "cli/ParameterFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

std::FILE* OpenForReading(const std::string& path, bool regularFileOnly)
{
    if (!regularFileOnly)
        return std::fopen(path.c_str(), "rb");
    // Non-blocking open, so a FIFO of that name cannot stop the program before it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr)
        ::close(fd);
    return file;
}

}  // namespace

std::optional<std::vector<std::string>> ReadTextLines(const std::string& path, const TextLimits& limits)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path, limits.regularFileOnly),
                                                        &std::fclose);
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
                if (limits.maxLines != 0 && lines.size() > limits.maxLines)
                    return std::nullopt;
            } else {
                current.push_back(c);
                if (limits.maxLineLength != 0 && current.size() > limits.maxLineLength)
                    return std::nullopt;
            }
        }
    }
    if (std::ferror(file.get()))
        return std::nullopt;  // a folder, or a read error: nothing usable
    if (!current.empty())
        lines.push_back(std::move(current));
    if (limits.maxLines != 0 && lines.size() > limits.maxLines)
        return std::nullopt;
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
