// TBB's workers under an address-space limit: parallel work runs to its end whatever room the limit
// leaves for thread stacks when it runs. TBB starts most of its workers from inside workers started
// before, where a start that fails ends the process; so it is allowed only the workers that fit, started
// at once, and never starts one later.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "PeakMemoryRun.h"
#include "cli/TbbWorkerLimit.h"

namespace {

constexpr uint64_t kMegabyte = uint64_t(1) << 20;

// Limits the address space to `room` bytes beyond what is mapped, limits TBB's workers as the program
// does at start-up, then takes all the room but `left` bytes (work that fills the memory), runs a
// parallel loop and ends the process: 0 when the loop ran to its end.
[[noreturn]] void RunParallelLoopUnderLimit(uint64_t room, uint64_t left)
{
    std::ifstream status("/proc/self/status");
    uint64_t mapped = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) mapped = std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
    rlimit space{};
    space.rlim_cur = space.rlim_max = mapped + room;
    if (mapped == 0 || ::setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(2);
    LimitTbbWorkers();
    std::vector<void*> taken;
    for (void* block; (block = ::mmap(nullptr, kMegabyte, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) != MAP_FAILED;)
        taken.push_back(block);
    for (uint64_t given = 0; given < left && !taken.empty(); given += kMegabyte) {
        ::munmap(taken.back(), kMegabyte);
        taken.pop_back();
    }
    std::atomic<long> sum{0};
    tbb::parallel_for(0, 2000, [&](int i) {
        sum += i;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    std::_Exit(sum == 1999000 ? 0 : 1);
}

}  // namespace

// Each case in a process of its own: TBB starts its workers once per process. Room for a few stacks of
// 4 MB at start-up, not for every worker: TBB gets none. Room for two workers at start-up, and for one
// stack when the loop runs: the two were started at start-up, and none is started when the loop runs.
TEST(TbbWorkerLimitDeathTest, ParallelWorkEndsWhateverRoomIsLeftForStacks)
{
    if (!kAddressLimitWorks) GTEST_SKIP() << "no address-space limit under AddressSanitizer";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunParallelLoopUnderLimit(20 * kMegabyte, 20 * kMegabyte), ::testing::ExitedWithCode(0), "")
        << "few stacks fit";
    EXPECT_EXIT(RunParallelLoopUnderLimit(600 * kMegabyte, 6 * kMegabyte), ::testing::ExitedWithCode(0), "")
        << "two workers fit at start-up, one stack when the loop runs";
}
