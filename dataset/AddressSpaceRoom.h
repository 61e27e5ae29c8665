#pragma once
// What an address-space limit (`ulimit -v`) leaves the process. Under such a limit every thread costs
// address space whether it does much or not: its stack, and the allocator arena of its own that it
// reserves (64 MiB) once it allocates. The numbers here size the process's threads and work to it.

#include <cstddef>
#include <cstdint>

// True when the process runs under an address-space limit.
bool AddressSpaceLimited();

// The bytes the limit leaves beyond the address space mapped now (0 when none); UINT64_MAX without a limit.
uint64_t AddressSpaceRoom();

// The address space one more thread may take: its stack of stackBytes and its allocator arena,
// reserved at twice its size for a moment while it is aligned.
uint64_t ThreadAddressSpace(uint64_t stackBytes);

// How many threads of threadBytes each, at most `wanted`, fit in `share` of the room (the room divided
// by share); `wanted` without a limit.
std::size_t ThreadsWithinRoom(uint64_t threadBytes, std::size_t wanted, unsigned share);
