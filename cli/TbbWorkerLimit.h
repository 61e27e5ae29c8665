#pragma once
// TBB's worker threads under an address-space limit (`ulimit -v`). TBB starts its workers when work
// first asks for them, most of them from inside workers started before, and a start that fails there
// (no address space left for a stack) ends the process. So under a limit TBB is allowed only the
// workers whose stacks and arenas fit in half the room, and they are all started at once, while the
// room is still free: TBB never starts another later, and work it has no worker for runs on the thread
// that asks for it. Without a limit nothing changes.

// Called once, at start-up, before any parallel work. The limit stays for the life of the process:
// lifting it would let TBB start the workers it was denied, at exit, where a failed start ends it.
void LimitTbbWorkers();
