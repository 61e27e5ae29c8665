// Entry of the kestrova program: usage hint, parse, UID roots from uidroot.txt, run the actions.

#include <csignal>
#include <cstdio>
#include <memory>
#include <new>

#include "cli/AllocatorSettings.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/OptionTable.h"
#include "cli/RunActions.h"
#include "cli/TbbWorkerLimit.h"
#include "cli/UidRootsFile.h"

int main(int argc, char** argv)
{
    // A write beyond the file-size limit then fails with EFBIG and fails that file alone, as a full disk
    // does, instead of killing the run.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc <= 1) {
        ConsoleWrite("The program requires arguments\r\nfor help, run: kestrova -h\r\nor: kestrova -H\r\n");
        return 0;
    }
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

    // No thread has started yet: the exports' frames, decoded on every core, share one arena.
    if (RunExportsFrames(*commandLine)) KeepOneAllocatorArena();
    // Under an address-space limit, the worker threads that fit, started while the room is free.
    LimitTbbWorkers();
    LoadUidRoots("uidroot.txt");
    RunActions(*commandLine);
    std::fflush(stdout);
    return 0;
}
