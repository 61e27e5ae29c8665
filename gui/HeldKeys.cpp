#include "gui/HeldKeys.h"

namespace {

// How far apart a release and the next press may be stamped and still be one repeat of a held key: the
// display may read its clock once for each of the pair.
constexpr uint32_t kRepeatPairMilliseconds = 1;

}  // namespace

void MCHeldKeys::Forget(const std::function<bool(int key)>& stillDown)
{
    std::erase_if(m_keys, [&](const auto& entry) { return !entry.second.down || !stillDown(entry.first); });
}

bool MCHeldKeys::Press(int key, uint32_t stamp)
{
    SKey& state = m_keys[key];
    // The display's clock wraps: the difference is taken in its own 32 bits.
    const bool repeated =
        state.down || (state.releasedAt && static_cast<uint32_t>(stamp - *state.releasedAt) <= kRepeatPairMilliseconds);
    state.down = true;
    state.releasedAt.reset();
    return !repeated;
}

void MCHeldKeys::Release(int key, uint32_t stamp)
{
    SKey& state = m_keys[key];
    state.down = false;
    state.releasedAt = stamp;
}

void MCHeldKeys::Hold(int key)
{
    SKey& state = m_keys[key];
    state.down = true;
    state.releasedAt.reset();
}
