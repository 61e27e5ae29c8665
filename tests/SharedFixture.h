#pragma once
// A fixture folder made once per test run and shared by every test process of both builds, for fixtures
// that do not depend on the program under test (files made by pydicom, dcmtk, GDCM or ffmpeg): every
// gtest case is a process of its own, and would otherwise make the same files again. The folder is in
// the cache named by KESTROVA_TEST_CACHE (else test-cache/ in the build folder), under fixtures/, named
// after the fixture and a digest of all that makes it: the scripts and every script beside them (the
// helpers they import), the arguments they are given, and the installed tools, libraries and Python
// packages that make the files (MakersFingerprint), so that a kept cache never hands a fixture made by
// another script, with other arguments or by other versions. It is made under an exclusive lock, and a
// stamp written last tells that it is whole. Tests copy what they write beside, and never change the
// shared folder.

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <string>
#include <vector>

inline std::filesystem::path TestCacheFolder()
{
    const char* cache = std::getenv("KESTROVA_TEST_CACHE");
    return cache != nullptr && *cache != '\0' ? std::filesystem::path(cache)
                                              : std::filesystem::path(KESTROVA_BINARY_DIR) / "test-cache";
}

// Each file's real path, size and modification time: a new version of a tool, library or package
// changes one of them. Read once per process: a few hundred stat calls, no program started.
inline const std::string& MakersFingerprint()
{
    static const std::string fingerprint = [] {
        std::vector<std::string> paths;
        const auto matching = [&paths](const std::string& pattern) {
            glob_t found{};
            if (::glob(pattern.c_str(), 0, nullptr, &found) == 0)
                for (size_t i = 0; i < found.gl_pathc; ++i) paths.emplace_back(found.gl_pathv[i]);
            ::globfree(&found);
        };
        for (const char* tool : {"python3", "dcmdump", "dcmconv", "dcmcjpeg", "dcmdjpeg", "dcmcjpls", "dcmdjpls",
                                 "dcmcrle", "dcmdrle", "dcmj2pnm", "gdcmconv", "gdcminfo", "ffmpeg", "ffprobe"})
            for (const char* folder : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) matching(std::string(folder) + tool);
        for (const char* folder : {"/usr/lib/x86_64-linux-gnu/", "/lib/x86_64-linux-gnu/", "/usr/lib/"})
            for (const char* library : {"libdcm*.so*", "libijg*.so*", "libof*.so*", "libgdcm*.so*", "libcharls*.so*",
                                        "libCharLS*.so*", "libopenjp2*.so*", "libav*.so*", "libsw*.so*",
                                        "libx264*.so*", "libx265*.so*", "libjpeg*.so*", "libpng*.so*"})
                matching(std::string(folder) + library);
        for (const char* folder : {"/usr/lib/python3/dist-packages/", "/usr/local/lib/python3*/dist-packages/",
                                   "/usr/lib/python3*/site-packages/"})
            for (const char* package : {"pydicom", "numpy", "PIL", "gdcm"})
                for (const char* part : {"/__init__.py", ".py", "-*-info"})
                    matching(std::string(folder) + package + part);
        std::string text;
        for (const std::string& path : paths) {
            struct stat status{};
            std::error_code error;
            const std::filesystem::path real = std::filesystem::canonical(path, error);
            if (::stat(path.c_str(), &status) == 0)
                text += (error ? path : real.string()) + " " + std::to_string(status.st_size) + " " +
                        std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + "\n";
        }
        return text;
    }();
    return fingerprint;
}

// The folder of fixture `name`, which `make` fills (true when it did) the first time it is asked for;
// `scripts` (paths) are the scripts that make it, `arguments` all that they are given. Empty when it could
// not be made.
inline std::filesystem::path SharedFixture(const std::string& name, const std::vector<std::string>& scripts,
                                           const std::vector<std::string>& arguments,
                                           const std::function<bool(const std::filesystem::path&)>& make)
{
    namespace fs = std::filesystem;
    std::uint64_t hash = 1469598103934665603ull;
    const auto add = [&hash](const std::string& text) {
        for (const unsigned char c : text + '\0')
            hash = (hash ^ c) * 1099511628211ull;
    };
    // The scripts, then every script beside them (in name order), which they may import.
    std::set<fs::path> beside;
    for (const std::string& script : scripts) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(script).parent_path(), error))
            if (entry.path().extension() == ".py") beside.insert(entry.path());
    }
    std::vector<fs::path> read(scripts.begin(), scripts.end());
    read.insert(read.end(), beside.begin(), beside.end());
    for (const fs::path& script : read) {
        std::ifstream in(script, std::ios::binary);
        add(script.filename().string());
        add({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }
    for (const std::string& argument : arguments) add(argument);
    add(MakersFingerprint());
    char key[32];
    std::snprintf(key, sizeof key, "-%016llx", static_cast<unsigned long long>(hash));
    const fs::path fixtures = TestCacheFolder() / "fixtures";
    const fs::path folder = fixtures / (name + key);
    const fs::path stamp = folder / ".made";
    std::error_code error;
    fs::create_directories(fixtures, error);
    const int lock = ::open((folder.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0)
            ::close(lock);
        return {};
    }
    bool whole = fs::exists(stamp, error);
    if (!whole) {
        // What a process that failed or was killed half-way left is made again.
        fs::remove_all(folder, error);
        whole = fs::create_directories(folder, error) && make(folder);
        if (whole)
            whole = static_cast<bool>(std::ofstream(stamp) << "made\n");
    }
    ::close(lock);  // and with it the lock
    return whole ? folder : fs::path();
}

// Copies the fixture's files (not its stamp) into `target`, which exists.
inline bool CopyFixture(const std::filesystem::path& fixture, const std::filesystem::path& target)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fixture, error)) {
        if (entry.path().filename() == ".made")
            continue;
        fs::copy(entry.path(), target / entry.path().filename(), fs::copy_options::recursive, error);
        if (error)
            return false;
    }
    return !error;
}
