#pragma once
// The environment the tests give the programs they start: their own, less the names asked, and in a
// sanitizer build with LeakSanitizer off. Every kestrova run of the suite would otherwise pay a leak scan
// at its end (most of a short run's cost); the test programs keep theirs, and the leak-check test runs
// kestrova over every command with the check on. A python check passes its environment on to the
// programs it starts, so they go without the scan too.

#include <string>
#include <vector>

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakCheckBuild = true;
#else
constexpr bool kLeakCheckBuild = false;
#endif

// "NAME=VALUE" entries. leakCheck: the child runs LeakSanitizer whatever this process's options say.
inline std::vector<std::string> ChildEnvironment(const std::vector<std::string>& unset = {}, bool leakCheck = false)
{
    const std::string leakFlag = leakCheck ? "detect_leaks=1" : "detect_leaks=0";
    std::vector<std::string> environment;
    bool sanitizerOptions = false;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        bool drop = false;
        for (const std::string& name : unset)
            drop = drop || text.compare(0, name.size() + 1, name + "=") == 0;
        if (drop)
            continue;
        if (kLeakCheckBuild && text.rfind("ASAN_OPTIONS=", 0) == 0) {
            // The last setting of a flag wins.
            text += (text.size() > 13 ? ":" : "") + leakFlag;
            sanitizerOptions = true;
        }
        environment.push_back(std::move(text));
    }
    if (kLeakCheckBuild && !sanitizerOptions)
        environment.push_back("ASAN_OPTIONS=" + leakFlag);
    return environment;
}

// Pointers into `environment` for posix_spawn and exec, ended by a null pointer.
inline std::vector<char*> EnvironmentPointers(std::vector<std::string>& environment)
{
    std::vector<char*> pointers;
    for (std::string& text : environment)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}
