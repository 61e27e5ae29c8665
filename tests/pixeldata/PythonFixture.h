#pragma once
// A private temporary folder, and running Debian's python3 (with pydicom, numpy and
// gdcm) on a script of the test folder, for tests whose references come from the
// independent readers.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ChildEnvironment.h"

namespace pyfixture {

using Bytes = std::vector<uint8_t>;

// Made with mkdtemp under the temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        std::string dir = (std::filesystem::temp_directory_path() / "kestrova-test-XXXXXX").string();
        if (mkdtemp(dir.data()))
            path_ = dir;
    }
    ~TempFolder()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Ok() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

inline bool WriteBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

inline std::string ReadText(const std::string& path)
{
    const Bytes b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// Runs /usr/bin/python3 <tests/pixeldata/script> args..., standard output and error
// into log. True when it exited with 0.
inline bool RunPythonScript(const std::string& script, const std::vector<std::string>& args,
                            const std::string& log)
{
    const std::string scriptPath = std::string(KESTROVA_SOURCE_DIR) + "/tests/pixeldata/" + script;
    std::vector<std::string> storage{"/usr/bin/python3", scriptPath};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = ChildEnvironment();
    std::vector<char*> envp = EnvironmentPointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace pyfixture
