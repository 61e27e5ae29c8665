/* Preloaded into the program by tests: the first read of the file KESTROVA_CHANGE_FILE that begins at
 * byte KESTROVA_CHANGE_AT first writes the byte found there back in place, so that the file changes
 * while that read is under way, as another process writing into it would make it change: its size and
 * inode stay, its modification and change times move. Every other read goes on untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*PreadFunction)(int, void*, size_t, off_t);

static atomic_int changed;

static PreadFunction NextPread(const char* name)
{
    return (PreadFunction)dlsym(RTLD_NEXT, name);
}

static void ChangeBeforeRead(PreadFunction next, int descriptor, off_t offset)
{
    const char* path = getenv("KESTROVA_CHANGE_FILE");
    const char* at = getenv("KESTROVA_CHANGE_AT");
    if (atomic_load(&changed) || !path || !at || !next || offset != (off_t)strtoll(at, NULL, 10))
        return;
    struct stat read, named;
    if (fstat(descriptor, &read) != 0 || stat(path, &named) != 0 || read.st_dev != named.st_dev ||
        read.st_ino != named.st_ino || atomic_exchange(&changed, 1))
        return;
    unsigned char byte = 0;
    const int out = open(path, O_RDWR | O_CLOEXEC);
    if (out < 0)
        return;
    if (next(out, &byte, 1, offset) == 1 && pwrite(out, &byte, 1, offset) != 1)
        abort();
    close(out);
}

ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset)
{
    const PreadFunction next = NextPread("pread");
    ChangeBeforeRead(next, descriptor, offset);
    return next(descriptor, buffer, count, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t count, off_t offset)
{
    const PreadFunction next = NextPread("pread64");
    ChangeBeforeRead(next, descriptor, offset);
    return next(descriptor, buffer, count, offset);
}
