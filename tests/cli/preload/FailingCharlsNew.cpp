// Preloaded into the program by a test: every operator new that the JPEG-LS library calls for at least
// KESTROVA_FAIL_CHARLS_NEW_FROM bytes fails, as when its memory runs out; every other allocation goes on
// as usual. The library's own buffers are a few lines of an image, so no address-space limit reaches
// them alone: the frames around them run out first. The tables it builds when it is loaded must not
// fail (the loader would end the program): the size given lies above them.

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::size_t FailFrom()
{
    static const std::size_t from = [] {
        const char* value = std::getenv("KESTROVA_FAIL_CHARLS_NEW_FROM");
        return value != nullptr && *value != 0 ? std::size_t(std::strtoull(value, nullptr, 10)) : SIZE_MAX;
    }();
    return from;
}

bool CalledFromCharls(const void* caller)
{
    Dl_info info;
    return ::dladdr(caller, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "libcharls");
}

void* Allocate(std::size_t size, const void* caller)
{
    if (size >= FailFrom() && CalledFromCharls(caller))
        throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size)
{
    return Allocate(size, __builtin_return_address(0));
}

void* operator new[](std::size_t size)
{
    return Allocate(size, __builtin_return_address(0));
}
