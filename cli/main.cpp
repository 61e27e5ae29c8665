// Entry of the kestrova program: usage hint, parse, UID roots from uidroot.txt, run the actions.

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/OptionTable.h"
#include "cli/RunActions.h"
#include "cli/TbbWorkerLimit.h"
#include "cli/UidRootsFile.h"

namespace {

// Fixed allocator thresholds. By default the C library adapts them to the blocks freed, and after a
// block larger than its largest adaptive threshold (a coded file of more than 32 MiB) has been freed
// it keeps mapping, faulting in and unmapping every frame-sized buffer and trimming the heap after
// each few frames, which doubles the cost of a frame. Blocks up to 32 MiB (frames, pictures) come
// from the heap and stay there for the next frame; larger ones (whole files) are mapped and given
// back when freed.
void FixAllocatorThresholds()
{
    constexpr int kMapFrom = 32 << 20;
    constexpr int kKeepFree = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, kMapFrom);
    mallopt(M_TRIM_THRESHOLD, kKeepFree);
}

}  // namespace

int main(int argc, char** argv)
{
    FixAllocatorThresholds();
    // A write beyond the file-size limit then fails with EFBIG and fails that file alone, as a full disk
    // does, instead of killing the run.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc <= 1) {
        ConsoleWrite("The program requires arguments\r\nfor help, run: kestrova -h\r\nor: kestrova -H\r\n");
        return 0;
    }
    // Under an address-space limit, the worker threads that fit, started while the room is free.
    LimitTbbWorkers();

    std::unique_ptr<CommandLine> commandLine(new (std::nothrow) CommandLine);
    if (!commandLine) {
        ConsoleWrite("Memory allocation error\r\n");
        return 1;
    }
    BuildOptionTable(*commandLine);
    commandLine->parsed = commandLine->ParseCommandLine(argc, argv);
    if (!commandLine->parsed) {
        std::fflush(stdout);
        return 1;
    }

    LoadUidRoots("uidroot.txt");
    RunActions(*commandLine);
    std::fflush(stdout);
    return 0;
}
