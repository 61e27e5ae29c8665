#pragma once
// Tells a key's own press from the presses the keyboard repeats while the key is held down. A held key
// comes as presses with no release between them, or, where the display cannot tell a repeat from a
// release, as release and press pairs that the display stamps at the same moment: no hand lets a key go
// and presses it again within a millisecond.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

class MCHeldKeys {
public:
    // The control has just taken the focus: a key released while another control had it was not seen
    // going up, so its next press is a new one. A key this control saw go down that `stillDown` says is
    // down on the keyboard now has been held all along: its presses are still repeats.
    void Forget(const std::function<bool(int key)>& stillDown);

    // A press of `key` stamped `stamp` (the display's clock in milliseconds): true when it is a new press,
    // false when the keyboard repeats a key held down.
    bool Press(int key, uint32_t stamp);

    void Release(int key, uint32_t stamp);

    // `key` is down on the keyboard though the control saw no press of it (it pressed an item of a menu,
    // whose keys the control does not see): its presses are repeats until it goes up.
    void Hold(int key);

private:
    struct SKey {
        bool down = false;
        std::optional<uint32_t> releasedAt;  // stamp of the last release, until the next press
    };
    std::map<int, SKey> m_keys;
};
