#include "imaging/GreyLut.h"

#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace {
alignas(64) std::uint8_t greyLutStorage[GreyLutSize];
std::once_flag greyLutOnce;
std::atomic<unsigned> greyLutBuilds{0};

void FillGreyLut()
{
    // The same products as R * 0.299 etc. computed per entry, summed in the
    // same order, so the table is identical to the direct formula.
    double rw[256], gw[256], bw[256];
    for (int i = 0; i < 256; ++i) {
        rw[i] = i * 0.299;
        gw[i] = i * 0.587;
        bw[i] = i * 0.114;
    }
    // Isolated: while this thread waits for the loop it must not pick up an
    // outer task that could itself wait on the one-time initialisation.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<int>(0, 256), [&](const tbb::blocked_range<int>& rows) {
            for (int r = rows.begin(); r != rows.end(); ++r) {
                std::uint8_t* out = greyLutStorage + (std::size_t(r) << 16);
                for (int g = 0; g < 256; ++g) {
                    const double rg = gw[g] + rw[r];
                    for (int b = 0; b < 256; ++b) {
                        const double v = (rg + bw[b]) + 0.5;
                        *out++ = static_cast<std::uint8_t>(v >= 255.0 ? 255 : (v <= 0.0 ? 0 : int(v)));
                    }
                }
            }
        });
    });
    greyLutBuilds.fetch_add(1, std::memory_order_relaxed);
    GreyLutBuilt.store(true, std::memory_order_release);
}
}  // namespace

const std::uint8_t (&GreyLut)[GreyLutSize] = greyLutStorage;
std::atomic<bool> GreyLutBuilt{false};

void BuildGreyLut()
{
    if (GreyLutBuilt.load(std::memory_order_acquire)) return;
    std::call_once(greyLutOnce, FillGreyLut);
}

unsigned GreyLutBuildCount()
{
    return greyLutBuilds.load(std::memory_order_relaxed);
}
