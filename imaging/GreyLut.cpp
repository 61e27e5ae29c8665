#include "imaging/GreyLut.h"

#include <mutex>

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
    // One thread, once per process (tens of milliseconds): callers that wait
    // on the one-time initialisation may be pool workers themselves.
    std::uint8_t* out = greyLutStorage;
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            const double rg = gw[g] + rw[r];
            // Every term is non-negative, so only the top needs limiting.
            for (int b = 0; b < 256; ++b) {
                const int v = static_cast<int>((rg + bw[b]) + 0.5);
                out[b] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
            out += 256;
        }
    }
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
