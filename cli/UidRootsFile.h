#pragma once
// uidroot.txt: three lines of digits and full stops that replace the study, series and instance UID
// roots for the whole run.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dataset/UidGenerator.h"

// A new UID ends in "." and a counter of up to 10 digits that is never cut; a root that leaves less room
// would be cut itself, and UIDs made from different roots could then meet.
inline constexpr std::size_t kMaxUidRootLength = MaxUidLength - 11;

// The three roots (study, series, instance) when the non-empty lines of the file are acceptable:
// exactly three, only "0".."9" and ".", none longer than kMaxUidRootLength.
std::optional<std::array<std::string, 3>> ParseUidRoots(const std::vector<std::string>& lines);

// Replaces StudyUidRoot, SeriesUidRoot and InstanceUidRoot from the file when it is acceptable; leaves
// all three as they are otherwise. Says nothing either way.
void LoadUidRoots(const std::string& path);
