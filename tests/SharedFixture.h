#pragma once
// A fixture folder made once per test run and shared by every test process of both builds, for fixtures
// that do not depend on the program under test (files made by pydicom, dcmtk, GDCM or ffmpeg): every
// gtest case is a process of its own, and would otherwise make the same files again. The folder is in
// the cache named by KESTROVA_TEST_CACHE (else test-cache/ in the build folder), under fixtures/, named
// after the fixture and a hash of the scripts that make it, so that a changed script makes it anew. It is
// made under an exclusive lock, and a stamp written last tells that it is whole. Tests copy what they
// write beside, and never change the shared folder.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

inline std::filesystem::path TestCacheFolder()
{
    const char* cache = std::getenv("KESTROVA_TEST_CACHE");
    return cache != nullptr && *cache != '\0' ? std::filesystem::path(cache)
                                              : std::filesystem::path(KESTROVA_BINARY_DIR) / "test-cache";
}

// The folder of fixture `name`, which `make` fills (true when it did) the first time it is asked for;
// `scripts` (paths) are the files whose text makes it. Empty when it could not be made.
inline std::filesystem::path SharedFixture(const std::string& name, const std::vector<std::string>& scripts,
                                           const std::function<bool(const std::filesystem::path&)>& make)
{
    namespace fs = std::filesystem;
    std::uint64_t hash = 1469598103934665603ull;
    for (const std::string& script : scripts) {
        std::ifstream in(script, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (const unsigned char c : text + '\0')
            hash = (hash ^ c) * 1099511628211ull;
    }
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
