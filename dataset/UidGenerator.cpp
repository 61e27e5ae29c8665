#include "dataset/UidGenerator.h"

#include "dataset/PathDateTimeHelpers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/random.h>
#include <utility>

namespace {

// Last component of the next UID; starts at 1 and only grows.
std::atomic<uint32_t> UidCounter{1};

// Digits of the run: drawn once from the system's random source, so that no two runs share them
// whatever their process ids and clock readings (containers start every run as process 1). The first
// is never 0, so any leading part of them is a valid UID component. 30 digits are about 100 bits.
constexpr size_t RunDigitCount = 30;

const std::string& RunDigits()
{
    static const std::string digits = [] {
        std::string text;
        unsigned char pool[64];
        std::random_device fallback;
        while (text.size() < RunDigitCount) {
            ssize_t got = getrandom(pool, sizeof pool, 0);
            if (got <= 0) {
                // No getrandom (an old kernel): the library's own source of entropy instead.
                for (unsigned char& byte : pool)
                    byte = static_cast<unsigned char>(fallback());
                got = sizeof pool;
            }
            for (ssize_t i = 0; i < got && text.size() < RunDigitCount; ++i) {
                // 250 is the largest multiple of 10 a byte holds: every digit equally likely.
                if (pool[i] >= 250 || (text.empty() && pool[i] % 10 == 0))
                    continue;
                text.push_back(static_cast<char>('0' + pool[i] % 10));
            }
        }
        return text;
    }();
    return digits;
}

void DropTrailingDots(std::string& s)
{
    while (!s.empty() && s.back() == '.')
        s.pop_back();
}

} // namespace

void GenerateUID(char out[64], std::wstring root)
{
    GenerateUID(out, std::move(root), MaxUidLength);
}

void GenerateUID(char out[64], std::wstring root, std::size_t maxLength)
{
    out[0] = '\0';
    const size_t limit = std::min(maxLength, MaxUidLength);
    const uint32_t n = UidCounter.fetch_add(1, std::memory_order_relaxed);

    std::string uid;
    if (char* utf8 = Utf16ToUtf8(root.empty() ? InstanceUidRoot : root)) {
        uid = utf8;
        std::free(utf8);
    }
    DropTrailingDots(uid);

    char counter[16];
    std::snprintf(counter, sizeof counter, ".%u", n);
    const size_t counterLength = std::strlen(counter);

    // The counter is what keeps UIDs of one run apart, so it is never cut:
    // a root that leaves no room for it is shortened instead.
    if (uid.size() + counterLength > limit) {
        uid.resize(limit > counterLength ? limit - counterLength : 0);
        DropTrailingDots(uid);
    }
    if (uid.empty())
        uid.push_back('1');  // a UID cannot begin with its separator
    if (uid.size() + counterLength > limit) {
        std::memcpy(out, counter + 1, counterLength);
        return;
    }

    // What is left between root and counter holds the run's digits, as many as fit.
    const size_t room = limit - counterLength - uid.size();
    if (room >= 2) {
        uid += '.';
        uid.append(RunDigits(), 0, std::min(room - 1, RunDigitCount));
    }
    uid += counter;
    std::memcpy(out, uid.c_str(), uid.size() + 1);
}
