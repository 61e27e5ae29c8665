#pragma once
// Runs kestrova from a small Python process (peak_memory.py) and reads back how it ended, its peak
// resident memory, its minor page faults and its processor time: a child started from the test itself
// would inherit the test's own peak.

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "PythonCheck.h"

struct PeakRun {
    int exitCode = -1;  // minus the signal number when a signal ended the run
    long peakKilobytes = 0;
    long minorFaults = 0;   // pages the run touched for the first time (or again, once given back)
    double cpuSeconds = 0;  // user and system time of every thread
    std::string text;   // standard output, then standard error
};

// Under AddressSanitizer the shadow memory needs far more address space than any limit a test sets.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitWorks = false;
#else
constexpr bool kAddressLimitWorks = true;
#endif

// limitKilobytes: the address-space limit of the run, as `ulimit -v` sets it (0 or no working limit: none).
inline PeakRun RunKestrovaPeak(const std::string& folder, const std::vector<std::string>& args,
                               long limitKilobytes = 0)
{
    std::vector<std::string> all{folder, std::to_string(kAddressLimitWorks ? limitKilobytes : 0),
                                 std::string(KESTROVA_BINARY_DIR) + "/cli/kestrova"};
    all.insert(all.end(), args.begin(), args.end());
    PeakRun result;
    std::istringstream lines(RunPythonCheck(std::string(KESTROVA_SOURCE_DIR) + "/tests/cli/peak_memory.py", all));
    lines >> result.exitCode >> result.peakKilobytes >> result.minorFaults >> result.cpuSeconds;
    lines.ignore(1);
    result.text.assign(std::istreambuf_iterator<char>(lines), {});
    return result;
}
