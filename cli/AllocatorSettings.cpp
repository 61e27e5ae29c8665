/*
 * Picks out runs that export pictures or video, and sets the C library allocator for them: one
 * arena shared by every thread, and fixed map and trim thresholds.
 */
#include "cli/AllocatorSettings.h"

#include <malloc.h>

#include "cli/CommandLine.h"

bool RunExportsFrames(const CommandLine& commandLine)
{
    for (const ParsedSwitch& action : commandLine.actions) {
        const std::string& text = action.switchText;
        // Only a two-character switch whose second character is one of these letters counts, so
        // "-i" matches while any longer switch text does not.
        if (text.size() == 2 && (text[1] == 'i' || text[1] == 'I' || text[1] == 'e' || text[1] == 'E')) return true;
    }
    return false;
}

void KeepOneAllocatorArena()
{
    mallopt(M_ARENA_MAX, 1);
}

void FixFrameAllocatorThresholds()
{
    // 32 << 20 is 32 MiB and 256 << 20 is 256 MiB; both fit in an int, which mallopt takes.
    constexpr int kMapFrom = 32 << 20;
    constexpr int kKeepFree = 256 << 20;
    mallopt(M_MMAP_THRESHOLD, kMapFrom);
    mallopt(M_TRIM_THRESHOLD, kKeepFree);
}
