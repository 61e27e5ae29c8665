#include "dataset/AddressSpaceRoom.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace {

// The address space mapped now, from the kernel's own count (VmSize, in kB); 0 when it cannot be read.
uint64_t MappedBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "VmSize:") == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}

// The allocator's arena of a thread: 64 MiB of address space, reserved first as 128 MiB to align it.
constexpr uint64_t kArenaReservation = uint64_t(128) << 20;

}  // namespace

bool AddressSpaceLimited()
{
    struct rlimit space {};
    return ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY;
}

uint64_t AddressSpaceRoom()
{
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<uint64_t>::max();
    const uint64_t mapped = MappedBytes();
    return space.rlim_cur > mapped ? space.rlim_cur - mapped : 0;
}

uint64_t ThreadAddressSpace(uint64_t stackBytes)
{
    return stackBytes + kArenaReservation;
}

std::size_t ThreadsWithinRoom(uint64_t threadBytes, std::size_t wanted, unsigned share)
{
    const uint64_t room = AddressSpaceRoom();
    if (room == std::numeric_limits<uint64_t>::max()) return wanted;
    return std::size_t(std::min<uint64_t>(wanted, room / std::max(1u, share) / std::max<uint64_t>(threadBytes, 1)));
}
