// Process-wide table from an R, G, B triple to its grey level, so that colour
// to grey conversions cost one read per pixel. Built once, by the first
// conversion that reads it (not by frames that never become grey), then read-only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr std::size_t GreyLutSize = 256u * 256u * 256u;

// Entry R * 65536 + G * 256 + B; valid once BuildGreyLut has returned.
extern const std::uint8_t (&GreyLut)[GreyLutSize];
extern std::atomic<bool> GreyLutBuilt;

// Fills the table on first call; concurrent callers wait until it is complete.
void BuildGreyLut();

// How many times the table was filled in this process (1 once built).
unsigned GreyLutBuildCount();

inline std::uint8_t GreyOf(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return GreyLut[(std::size_t(r) << 16) | (std::size_t(g) << 8) | b];
}
