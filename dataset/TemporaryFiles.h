#pragma once
// The program's temporary files and folders, removed when the process is ended by SIGINT, SIGTERM,
// SIGHUP or SIGPIPE while they exist: an interrupted run leaves no hidden half-written file behind. The
// handlers are installed on first use; each removes what is registered and then ends the process the way
// the signal would have.

// Creates a temporary file from a mkstemp pattern (its "XXXXXX" replaced in place) and registers it, as
// one step a signal cannot split: the handler waits for creations under way, and none starts once it
// runs. Returns the open descriptor (-1 with errno on failure) and the ticket for ForgetTemporaryFile
// (-1 when every slot is taken: the file is then only removed by its writer).
int CreateTemporaryFile(char* pattern, int& ticket);

// The file is gone or renamed to its final name: a signal no longer removes it.
void ForgetTemporaryFile(int ticket);

// A function the handlers also call before the process ends (for temporary folders with many files);
// it must only use async-signal-safe calls. At most a few are kept; registering one twice adds it once.
void AddSignalCleanup(void (*cleanup)());

// The handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE (a signal the caller ignores stays ignored);
// called by the functions above, idempotent.
void InstallSignalCleanup();
