#pragma once
// The program's temporary files and folders, removed when the process is ended by SIGINT, SIGTERM or
// SIGHUP while they exist: an interrupted run leaves no hidden half-written file behind. The handlers
// are installed on first use; each removes what is registered and then ends the process the way the
// signal would have.

// Registers a temporary file by its path (copied); returns a ticket for ForgetTemporaryFile, or -1 when
// every slot is taken (the file is then only removed by its writer).
int RegisterTemporaryFile(const char* path);

// The file is gone or renamed to its final name: a signal no longer removes it.
void ForgetTemporaryFile(int ticket);

// A function the handlers also call before the process ends (for temporary folders with many files);
// it must only use async-signal-safe calls. At most a few are kept; registering one twice adds it once.
void AddSignalCleanup(void (*cleanup)());

// The handlers for SIGINT, SIGTERM and SIGHUP; called by the functions above, idempotent.
void InstallSignalCleanup();
