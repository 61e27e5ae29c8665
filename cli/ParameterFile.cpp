/*
 * Reads the program's small text files within limits on size and file type, and splits parameter
 * files into rows of fields. OpenForReading checks the file before any byte is read.
 * ReadNumberedTextLines then reads 64 KiB blocks, ends lines at CR, LF or CR LF, and checks the
 * limits again as it goes. ReadTextLines drops the line numbers, and ReadParameterFile splits each
 * line into fields.
 */
#include "cli/ParameterFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "dataset/FileDescriptor.h"
#include "dataset/InputFile.h"

namespace {

std::FILE* OpenForReading(const std::string& path, const TextLimits& limits, TextRefusal& why)
{
    // The reason starts as Unreadable, so a failed open, fstat or fdopen reports that without
    // setting it; only success sets None.
    why = TextRefusal::Unreadable;
    // Non-blocking open, so a FIFO of that name cannot stop the program before it is refused (or, when
    // any kind of file is taken, read as empty rather than waited on).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    // The size is checked here, before any read, only for a regular file; any other file is
    // bounded by the byte count in the reading loop.
    if (limits.regularFileOnly && !S_ISREG(info.st_mode)) {
        why = TextRefusal::NotRegularFile;
        ::close(fd);
        return nullptr;
    }
    if (limits.maxBytes != 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limits.maxBytes) {
        why = TextRefusal::TooLarge;
        ::close(fd);
        return nullptr;
    }
    // From here the FILE owns the descriptor; it is closed by hand only when fdopen fails.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr)
        ::close(fd);
    else
        why = TextRefusal::None;
    return file;
}

}  // namespace

std::optional<std::vector<TextLine>> ReadNumberedTextLines(const std::string& path, const TextLimits& limits,
                                                           TextRefusal* why)
{
    TextRefusal refusal = TextRefusal::None;
    // The unique_ptr closes the file on every return, including each refusal inside the loop.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenForReading(path, limits, refusal), &std::fclose);
    const auto refuse = [&](TextRefusal reason) -> std::optional<std::vector<TextLine>> {
        if (why != nullptr)
            *why = reason;
        return std::nullopt;
    };
    if (!file)
        return refuse(refusal == TextRefusal::None ? TextRefusal::Unreadable : refusal);
    std::vector<TextLine> lines;
    std::string current;
    std::size_t number = 1;
    bool afterCarriageReturn = false;
    char buffer[65536];
    std::size_t count = 0;
    std::size_t total = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        // A file that grows while it is read is held to the same bound.
        total += count;
        if (limits.maxBytes != 0 && total > limits.maxBytes)
            return refuse(TextRefusal::TooLarge);
        for (std::size_t i = 0; i < count; ++i) {
            const char c = buffer[i];
            if (c == '\0')
                return refuse(TextRefusal::NotText);
            // The flag outlives each block, so a CR at the end of one 64 KiB block and the LF at
            // the start of the next still end one line.
            if (c == '\n' && afterCarriageReturn) {
                afterCarriageReturn = false;  // the LF of a CR LF pair ends no second line
                continue;
            }
            afterCarriageReturn = c == '\r';
            if (c == '\r' || c == '\n') {
                if (!current.empty())
                    lines.push_back({number, std::move(current)});
                current.clear();
                ++number;
                // The check follows each line, so a file is refused as soon as the line over the
                // limit ends, and the rest is not read.
                if (limits.maxLines != 0 && lines.size() > limits.maxLines)
                    return refuse(TextRefusal::TooLarge);
            } else {
                current.push_back(c);
                // With a limit of 10, the eleventh byte of a line refuses the file.
                if (limits.maxLineLength != 0 && current.size() > limits.maxLineLength)
                    return refuse(TextRefusal::TooLarge);
            }
        }
    }
    if (std::ferror(file.get()))
        return refuse(TextRefusal::Unreadable);  // a folder, or a read error: nothing usable
    // A last line without an ending is kept with the number it would have had.
    if (!current.empty())
        lines.push_back({number, std::move(current)});
    if (limits.maxLines != 0 && lines.size() > limits.maxLines)
        return refuse(TextRefusal::TooLarge);
    if (why != nullptr)
        *why = TextRefusal::None;
    return lines;
}

std::optional<std::vector<std::string>> ReadTextLines(const std::string& path, const TextLimits& limits,
                                                      TextRefusal* why)
{
    auto numbered = ReadNumberedTextLines(path, limits, why);
    if (!numbered)
        return std::nullopt;
    std::vector<std::string> lines;
    lines.reserve(numbered->size());
    for (TextLine& line : *numbered)
        lines.push_back(std::move(line.text));
    return lines;
}

std::string ParameterFileRefusalText(TextRefusal why, const std::string& path)
{
    switch (why) {
    case TextRefusal::None: return {};
    case TextRefusal::Unreadable: {
        std::string reason;
        // The path is opened again only to learn the system's reason; an empty path gives -1, no
        // reason, and so no text.
        const CFileDescriptor opened(path.empty() ? -1 : OpenInputFile(path, reason));
        return opened.Get() < 0 && !reason.empty() ? "could not be read: " + reason : std::string();
    }
    case TextRefusal::NotRegularFile: return "is not a regular file";
    case TextRefusal::TooLarge: return "is larger than 16 MB";
    case TextRefusal::NotText: return "is not a text file (it holds NUL bytes)";
    }
    return {};
}

std::string IgnoredRowNote(const std::string& path, std::size_t line, const std::string& reason)
{
    return "kestrova: the parameter file " + path + ", line " + std::to_string(line) + ": " + reason +
           "; that row is ignored";
}

std::vector<ParameterRow> ReadParameterFile(const std::string& path, TextRefusal* why)
{
    std::vector<ParameterRow> rows;
    TextLimits limits;
    limits.regularFileOnly = true;
    limits.maxBytes = kMaxParameterFileBytes;
    const auto lines = ReadNumberedTextLines(path, limits, why);
    if (!lines)
        return rows;
    static constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    for (const TextLine& line : *lines) {
        std::string_view text = line.text;
        if (line.number == 1 && text.substr(0, kUtf8Mark.size()) == kUtf8Mark)
            text.remove_prefix(kUtf8Mark.size());
        ParameterRow row{line.number, {}};
        std::wstring field;
        for (const char c : text) {
            // Empty fields are skipped, so "0010  0010\tPN" gives three fields.
            if (c == ' ' || c == '\t') {
                if (!field.empty())
                    row.fields.push_back(std::move(field));
                field.clear();
            } else {
                // Going through unsigned char keeps bytes 0x80..0xFF positive: 0xE9 becomes
                // U+00E9, and FieldBytes gives back 0xE9.
                field.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
            }
        }
        if (!field.empty())
            row.fields.push_back(std::move(field));
        // A line of only blanks was kept as a line but gives no field and so no row.
        if (!row.fields.empty())
            rows.push_back(std::move(row));
    }
    return rows;
}
