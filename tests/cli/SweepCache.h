#pragma once
// The folder the sweeps make their inputs and keep their verdicts in, once for every share of them: the one
// KESTROVA_TEST_CACHE names (which both builds then share), else one in the build folder.

#include <cstdlib>
#include <string>

inline std::string SweepCacheFolder()
{
    const char* named = std::getenv("KESTROVA_TEST_CACHE");
    return named != nullptr && *named != '\0' ? std::string(named) : std::string(KESTROVA_BINARY_DIR) + "/test-cache";
}
