/*
 * Finds kestrova and the help file by testing candidate paths built from the dialog's folder, the
 * current folder and the absolute entries of PATH, runs a program through posix_spawn with its
 * standard output on a pipe read to the end, and turns the program's bytes and wait status into
 * box text. KestrovaSearchFolders supplies the one folder order that FindKestrovaProgram,
 * FindProgramOnPath and MissingKestrovaMessage share, so the message lists exactly the folders
 * that were tried. HelpFileFolders plays the same part for FindHelpFile and
 * MissingHelpFileMessage.
 */
#include "gui/CommandRunner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "gui/SpawnHelpers.h"

// Passed to posix_spawn so the child gets the dialog's own environment.
extern char** environ;

namespace {

std::string JoinPath(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    // A slash is added only when missing: "/usr/bin" and "/usr/bin/" both give
    // "/usr/bin/kestrova".
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

bool IsExecutableFile(const std::string& path)
{
    struct stat info {};
    // The regular-file test matters because a directory with its search bit set would also pass
    // access(X_OK).
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The folders the help file is looked for in, in their order.
std::vector<std::string> HelpFileFolders(const std::string& programFolder, const std::string& currentFolder)
{
    std::vector<std::string> folders;
    for (const std::string& folder : {programFolder, currentFolder})
        if (!folder.empty() && (folders.empty() || folders.front() != folder))
            folders.push_back(folder);
    return folders;
}

bool IsRegularFile(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Closes the descriptors it holds when it goes out of scope.
struct MCPipe {
    int ends[2] = {-1, -1};
    // Closing whatever is still open here means no return after pipe2 leaks a descriptor.
    ~MCPipe()
    {
        for (int end : ends)
            if (end >= 0)
                close(end);
    }
    void CloseEnd(int index)
    {
        close(ends[index]);
        // Marked closed so the destructor does not close the same number again, possibly after it
        // has been reused.
        ends[index] = -1;
    }
};

// Length of the valid UTF-8 sequence at `position`, or 0 when the bytes there are none (overlong forms,
// surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(const std::string& bytes, size_t position)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(position);
    size_t length = 0;
    // These are the bounds on the second byte, narrowed per lead byte. E0 needs A0 or more (no
    // overlong), ED at most 9F (no surrogates: ED A0 80 is U+D800 and fails), F0 needs 90 or more,
    // and F4 at most 8F (nothing above U+10FFFF).
    unsigned int low = 0x80;
    unsigned int high = 0xBF;
    if (first < 0x80)
        return 1;
    // C0 and C1 could only start overlong forms. Stray continuation bytes 80–BF and the bytes
    // F5–FF reach the else and give 0.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0)
            low = 0xA0;
        if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0)
            low = 0x90;
        if (first == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the buffer counts as invalid, so its bytes are shown as
    // Latin-1.
    if (position + length > bytes.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(position + i);
        const unsigned int min = i == 1 ? low : 0x80;
        const unsigned int max = i == 1 ? high : 0xBF;
        if (next < min || next > max)
            return 0;
    }
    return length;
}

}  // namespace

std::vector<std::string> KestrovaSearchFolders(const std::string& programFolder, const char* pathVariable)
{
    std::vector<std::string> folders;
    if (!programFolder.empty() && programFolder.front() == '/')
        folders.push_back(programFolder);
    const std::string_view path = pathVariable != nullptr ? pathVariable : "";
    size_t start = 0;
    // With <=, a final empty entry is still visited and then skipped. For "/bin::.", only "/bin"
    // is kept; the empty entry and "." are dropped as not absolute.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string folder(path.substr(start, end - start));
        if (!folder.empty() && folder.front() == '/')
            folders.push_back(folder);
        // At the last entry, end equals the size, so start goes past it and the loop stops.
        start = end + 1;
    }
    return folders;
}

namespace {

std::string FindProgramIn(const std::vector<std::string>& folders, const std::string& name)
{
    for (const std::string& folder : folders) {
        const std::string candidate = JoinPath(folder, name);
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return {};
}

}  // namespace

std::string FindKestrovaProgram(const std::string& programFolder, const char* pathVariable)
{
    return FindProgramIn(KestrovaSearchFolders(programFolder, pathVariable), "kestrova");
}

std::string FindProgramOnPath(const std::string& name, const char* pathVariable)
{
    // An empty program folder leaves only the absolute folders of PATH.
    return FindProgramIn(KestrovaSearchFolders(std::string(), pathVariable), name);
}

std::string MissingKestrovaMessage(const std::string& programFolder, const char* pathVariable)
{
    const std::vector<std::string> folders = KestrovaSearchFolders(programFolder, pathVariable);
    if (folders.empty())
        return "No kestrova program was found: the dialog has no folder of its own and PATH has no absolute "
               "folder.";
    std::string message = "No kestrova program was found. Looked in:";
    for (const std::string& folder : folders)
        message += "\n  " + folder;
    return message;
}

std::string ProgramEndMessage(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        if (WEXITSTATUS(waitStatus) == 0)
            return {};
        return "kestrova ended with exit status " + std::to_string(WEXITSTATUS(waitStatus)) + ".";
    }
    if (WIFSIGNALED(waitStatus)) {
        const int signal = WTERMSIG(waitStatus);
        const char* name = strsignal(signal);
        const std::string named = name != nullptr ? std::string(" (") + name + ")" : std::string();
        return "kestrova was ended by signal " + std::to_string(signal) + named + ".";
    }
    // A status that is neither an exit nor a signal gives no message.
    return {};
}

bool RunProgramForOutput(const std::string& program, const std::vector<std::string>& arguments,
                         std::string& output)
{
    output.clear();
    MCPipe pipeEnds;
    // Both ends close on exec, so the child holds only the write end that dup2 gives it as
    // standard output, and read sees end of file once the child exits.
    if (pipe2(pipeEnds.ends, O_CLOEXEC) != 0)
        return false;

    MCSpawnActions spawnActions;
    // The program gets end of file at once on standard input instead of sharing the dialog's
    // input.
    posix_spawn_file_actions_addopen(&spawnActions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawnActions.actions, pipeEnds.ends[1], STDOUT_FILENO);

    MCSpawnAttributes spawnAttributes;
    MCArgumentVector argv(program, arguments);

    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &spawnActions.actions, &spawnAttributes.attributes, argv.data(),
                    environ) != 0)
        return false;
    // The parent's own write end must be closed, or read would never return 0.
    pipeEnds.CloseEnd(1);

    char buffer[65536];
    for (;;) {
        const ssize_t count = read(pipeEnds.ends[0], buffer, sizeof buffer);
        if (count > 0)
            output.append(buffer, static_cast<size_t>(count));
        else if (count == 0 || errno != EINTR)
            break;
    }
    pipeEnds.CloseEnd(0);
    int status = 0;
    // The child is reaped so it does not linger; its status is dropped and true is still returned.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

bool IsStandardErrorLine(const std::string& line)
{
    // rfind from position 0 is a prefix test.
    return line.rfind("kestrova: ", 0) == 0;
}

std::string OutputToDisplayText(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size());
    size_t position = 0;
    while (position < bytes.size()) {
        // Only a CR directly before an LF is dropped; a lone CR is kept.
        if (bytes[position] == '\r' && position + 1 < bytes.size() && bytes[position + 1] == '\n') {
            ++position;
            continue;
        }
        const size_t length = Utf8SequenceLength(bytes, position);
        if (length > 0) {
            text.append(bytes, position, length);
            position += length;
            continue;
        }
        const auto latin1 = static_cast<unsigned char>(bytes[position]);
        // A byte is written as a two-byte sequence: 0xE9 gives C3 A9, which is é.
        text += static_cast<char>(0xC0 | (latin1 >> 6));
        text += static_cast<char>(0x80 | (latin1 & 0x3F));
        ++position;
    }
    return text;
}

std::string FindHelpFile(const std::string& programFolder, const std::string& currentFolder)
{
    for (const std::string& folder : HelpFileFolders(programFolder, currentFolder)) {
        const std::string candidate = JoinPath(folder, kHelpFileName);
        // Only being a regular file is checked here; whether it can be opened shows up later.
        if (IsRegularFile(candidate))
            return candidate;
    }
    return {};
}

std::string MissingHelpFileMessage(const std::string& programFolder, const std::string& currentFolder)
{
    std::string message = std::string("The help file ") + kHelpFileName + " was not found. Looked in:";
    for (const std::string& folder : HelpFileFolders(programFolder, currentFolder))
        message += "\n  " + folder;
    return message;
}

std::string UnopenedHelpFileMessage(const std::string& path, const std::string& reason)
{
    return "The help file " + path + " could not be opened: " + reason + ".";
}
