#include "cli/TbbWorkerLimit.h"

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "dataset/AddressSpaceRoom.h"

namespace {

// How long the start of the workers may take before the run goes on with those that came.
constexpr std::chrono::seconds kStartWait{2};

// Starts TBB's workers, as many as `workers`: a task for each thread of the arena, each holding its
// thread until every thread has come (or the wait is over), so that every worker must be started for
// them. The workers that came, which are certainly started; 0 when the first start failed.
std::size_t StartWorkers(std::size_t workers)
{
    std::mutex mutex;
    std::vector<std::thread::id> came;  // the workers that came, each once
    std::atomic<std::size_t> count{0};
    const std::thread::id caller = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    try {
        came.reserve(workers);
        tbb::parallel_for(
            std::size_t(0), workers + 1, std::size_t(1),
            [&](std::size_t) {
                if (const std::thread::id self = std::this_thread::get_id(); self != caller) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (std::find(came.begin(), came.end(), self) == came.end()) {
                        came.push_back(self);
                        count.store(came.size());
                    }
                }
                while (count.load() < workers && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
            },
            tbb::simple_partitioner());
    } catch (...) {
        return 0;  // the calling thread could not start the first worker
    }
    return count.load();
}

}  // namespace

void LimitTbbWorkers()
{
    if (!AddressSpaceLimited()) return;
    // Held for the life of the process (see the header): never destroyed, never unreachable.
    [[maybe_unused]] static const tbb::global_control* allowed = nullptr;
    [[maybe_unused]] static const tbb::global_control* fewer = nullptr;
    try {
        const int cores = tbb::info::default_concurrency();
        const auto stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
        const std::size_t workers =
            ThreadsWithinRoom(ThreadAddressSpace(stack), cores > 1 ? std::size_t(cores - 1) : 0, 2);
        allowed = new tbb::global_control(tbb::global_control::max_allowed_parallelism, workers + 1);
        if (workers == 0) return;
        // Fewer, when not all of them could be started.
        if (const std::size_t started = StartWorkers(workers); started < workers)
            fewer = new tbb::global_control(tbb::global_control::max_allowed_parallelism, started + 1);
    } catch (const std::bad_alloc&) {
        // Too little room for TBB's own records: the first parallel loop fails the same way, in a file's
        // work, which names the file.
    }
}
