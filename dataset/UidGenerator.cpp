#include "dataset/UidGenerator.h"

#include "dataset/PathDateTimeHelpers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Last component of the next UID; starts at 1 and only grows.
std::atomic<uint32_t> UidCounter{1};

uint32_t Crc32(const unsigned char* bytes, size_t n)
{
    static const auto table = [] {
        struct Table { uint32_t v[256]; } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    uint32_t r = 0; // no initial or final inversion
    for (size_t i = 0; i < n; ++i)
        r = (r >> 8) ^ table.v[(r ^ bytes[i]) & 0xFF];
    return r;
}

void FirstIPv4Address(unsigned char out[4])
{
    const unsigned char none[4] = {1, 0, 0, 0};
    std::memcpy(out, none, 4);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        std::memcpy(out, &in->sin_addr, 4); // network order, as stored
        break;
    }
    freeifaddrs(list);
}

uint32_t VolumeSerial()
{
    struct statvfs st {};
    if (statvfs("/", &st) == 0 && static_cast<uint32_t>(st.f_fsid) != 0)
        return static_cast<uint32_t>(st.f_fsid);
    std::ifstream id("/etc/machine-id");
    std::string hex;
    if (id >> hex && hex.size() >= 8)
        return static_cast<uint32_t>(std::strtoul(hex.substr(0, 8).c_str(), nullptr, 16));
    return 0;
}

struct ProcessorId {
    uint32_t type = 0;
    uint16_t level = 0;
    uint16_t revision = 0;
};

ProcessorId Processor()
{
    ProcessorId id;
#if defined(__x86_64__) || defined(__i386__)
    id.type = 8664; // x86-64 processor architecture code
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        unsigned family = (eax >> 8) & 0xF;
        unsigned model = (eax >> 4) & 0xF;
        if (family == 0xF)
            family += (eax >> 20) & 0xFF;
        if (family == 0x6 || family >= 0xF)
            model |= ((eax >> 16) & 0xF) << 4;
        id.level = static_cast<uint16_t>(family);
        id.revision = static_cast<uint16_t>((model << 8) | (eax & 0xF));
    }
#endif
    return id;
}

uint32_t ComputeMachineHash()
{
    unsigned char bytes[16];
    FirstIPv4Address(bytes);
    const uint32_t serial = VolumeSerial();
    const ProcessorId cpu = Processor();
    auto putLE = [&](int at, uint32_t v, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    putLE(4, serial, 4);
    putLE(8, cpu.level, 2);
    putLE(10, cpu.revision, 2);
    putLE(12, cpu.type, 4);
    return Crc32(bytes, sizeof bytes);
}

uint32_t NonNegative32(long long v)
{
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(v));
    return s < 0 ? 0u - static_cast<uint32_t>(s) : static_cast<uint32_t>(s);
}

void DropTrailingDots(std::string& s)
{
    while (!s.empty() && s.back() == '.')
        s.pop_back();
}

} // namespace

uint32_t MachineHash()
{
    static const uint32_t hash = ComputeMachineHash();
    return hash;
}

void GenerateUID(char out[64], std::wstring root)
{
    GenerateUID(out, std::move(root), MaxUidLength);
}

void GenerateUID(char out[64], std::wstring root, std::size_t maxLength)
{
    out[0] = '\0';
    const size_t limit = std::min(maxLength, MaxUidLength);
    const uint32_t h = MachineHash();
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

    const uint32_t pid = NonNegative32(getpid());
    const uint32_t seconds = NonNegative32(std::time(nullptr));
    const size_t room = limit - counterLength - uid.size();
    char parts[40];
    std::snprintf(parts, sizeof parts, ".%u.%u.%u", h, pid, seconds);
    if (std::strlen(parts) <= room) {
        uid += parts;
    } else if (room >= 2) {
        // Too little room for all three: one component of the low-order
        // digits of the time and the process id, which differ between runs
        // (the hash is the same on every run of this machine). Printed as a
        // number, so it never starts with a zero.
        uint64_t modulus = 1;
        for (size_t digit = 0; digit + 1 < room && digit < 18; ++digit)
            modulus *= 10;
        const uint64_t stamp = (uint64_t(seconds) * 4194304u + pid) % modulus;
        char text[24];
        std::snprintf(text, sizeof text, ".%llu", static_cast<unsigned long long>(stamp));
        uid += text;
    }
    uid += counter;
    std::memcpy(out, uid.c_str(), uid.size() + 1);
}
