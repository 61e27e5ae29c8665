#pragma once

#include <cstdint>
#include <string>

// Roots of newly generated UIDs. Built-in defaults are set at start-up
// (ProcessObjects.cpp); the command line may replace them from uidroot.txt
// before any action runs.
extern std::wstring StudyUidRoot;    // "1.2.300.80421356.72310.1.2"
extern std::wstring SeriesUidRoot;   // "1.2.300.80421356.72310.1.3"
extern std::wstring InstanceUidRoot; // "1.2.300.80421356.72310.1.4"; used for an empty root

// Longest UID text; the callers' buffers hold it with its terminating NUL.
constexpr std::size_t MaxUidLength = 63;

// CRC-32 over the host address, the root file system's id and the processor's
// identification; computed once per process.
uint32_t MachineHash();

// Writes a new UID to out: root "." hash "." process id "." time "." counter,
// at most 63 characters. The counter is always kept whole, so UIDs of one run
// never repeat; when the root leaves too little room the hash, process id and
// time are shortened first, and only a root that leaves no room for the
// counter at all is cut.
void GenerateUID(char out[64], std::wstring root);
// The same within maxLength characters (at most 63), for a caller that appends
// to the UID. When the hash, process id and time do not all fit, what is kept
// of them is their low-order digits, which tell one run from the next.
void GenerateUID(char out[64], std::wstring root, std::size_t maxLength);
