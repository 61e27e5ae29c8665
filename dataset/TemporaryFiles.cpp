#include "dataset/TemporaryFiles.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <atomic>
#include <mutex>

#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace {

// Plain storage the handler can read without allocating or locking. A slot is free (0), being filled
// or emptied (1), or names a live temporary file (2).
constexpr int kSlots = 256;
constexpr int kCleanups = 4;

struct TemporarySlot {
    std::atomic<int> state{0};
    char path[PATH_MAX] = {};
};

// The signals that end a run with its temporary files removed. SIGPIPE is among them: a reader of the
// console that goes away (`| head -1`) ends the run as an interrupt does.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

TemporarySlot g_slots[kSlots];
std::atomic<void (*)()> g_cleanups[kCleanups];
std::once_flag g_installed;
std::atomic<int> g_creating{0};   // creations between their first step and their registration
std::atomic<bool> g_ending{false};  // a handler runs: no creation starts any more

void RemoveOnSignal(int signalNumber)
{
    g_ending.store(true);
    // Creations under way on other threads finish registering (they hold these signals off until then).
    for (int wait = 0; g_creating.load() > 0 && wait < 200; ++wait) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (TemporarySlot& slot : g_slots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
    for (auto& cleanup : g_cleanups)
        if (void (*call)() = cleanup.load())
            call();
    // End the way the signal would have ended the process.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Registers a temporary file by its path (copied); a ticket, or -1 when every slot is taken.
int RegisterTemporaryFile(const char* path)
{
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_slots[i].path, path, length + 1);
            g_slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

// A run whose last file ends while a handler cleans up on another thread ends by the signal, not with
// its normal status: the handler's raise ends the process while this waits.
void WaitForSignalCleanup()
{
    while (g_ending.load())
        ::pause();
}

}  // namespace

void InstallSignalCleanup()
{
    std::call_once(g_installed, [] {
        std::atexit(WaitForSignalCleanup);
        struct sigaction action {};
        action.sa_handler = RemoveOnSignal;
        sigemptyset(&action.sa_mask);
        for (int signalNumber : kCleanupSignals) {
            struct sigaction previous {};
            // A signal the caller chose to ignore stays ignored.
            if (::sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
                continue;
            ::sigaction(signalNumber, &action, nullptr);
        }
    });
}

int CreateTemporaryFile(char* pattern, int& ticket)
{
    InstallSignalCleanup();
    ticket = -1;
    // The cleanup signals wait on this thread until the file is registered: a handler running here
    // between the creation and the registration would neither know the file nor see it registered.
    sigset_t cleanupSignals, previous;
    sigemptyset(&cleanupSignals);
    for (int signalNumber : kCleanupSignals)
        sigaddset(&cleanupSignals, signalNumber);
    ::pthread_sigmask(SIG_BLOCK, &cleanupSignals, &previous);
    int fd = -1;
    errno = EINTR;
    // Once a handler runs, a creation fails before it counts: the handler waits only for those under way.
    if (!g_ending.load()) {
        ++g_creating;
        if (!g_ending.load()) {
            fd = ::mkstemp(pattern);
            if (fd >= 0)
                ticket = RegisterTemporaryFile(pattern);
        }
        --g_creating;
    }
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return fd;
}

void ForgetTemporaryFile(int ticket)
{
    if (ticket < 0 || ticket >= kSlots)
        return;
    g_slots[ticket].state.store(1);
    g_slots[ticket].path[0] = '\0';
    g_slots[ticket].state.store(0);
}

void AddSignalCleanup(void (*cleanup)())
{
    InstallSignalCleanup();
    for (auto& slot : g_cleanups)
        if (slot.load() == cleanup)
            return;
    for (auto& slot : g_cleanups) {
        void (*expected)() = nullptr;
        if (slot.compare_exchange_strong(expected, cleanup))
            return;
    }
}
