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

// Writes a new UID to out: root "." run digits "." counter, at most 63
// characters. The run digits are drawn once per process from the system's
// random source (up to 30, as many as the root leaves room for), so runs do
// not repeat each other's UIDs; the counter is always kept whole, so UIDs of
// one run never repeat. Only a root that leaves no room for the counter at
// all is cut.
void GenerateUID(char out[64], std::wstring root);
// The same within maxLength characters (at most 63), for a caller that appends
// to the UID: fewer run digits when the room is shorter.
void GenerateUID(char out[64], std::wstring root, std::size_t maxLength);
