/*
 * Checks which key presses MCHeldKeys counts as new by replaying a script of key events per case
 * and comparing the results with the expected list. NewPresses gives each case a fresh MCHeldKeys.
 * It turns 'd' into Press and keeps its answer, 'u' into Release, 'h' into Hold, and anything else
 * into Forget. The cases cover repeats with no release, release and press pairs stamped alike or
 * close together, the wrap of the display's clock, a second key, focus changes, and a key found
 * already held.
 */
#include "gui/HeldKeys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One thing that happens to the control: a key goes down or up at a display time, the focus comes while
// the keyboard holds `key` down (0: none), or `key` is found held down with no press seen.
struct KeyEvent {
    char what;  // 'd' down, 'u' up, 'f' focus, 'h' held
    int key;
    // Unsigned 32-bit, so the display's time can wrap past 0xFFFFFFFF to 0, as the wrap case
    // needs.
    uint32_t stamp;
};

// Which of the presses count as new ones, in order.
std::vector<bool> NewPresses(const std::vector<KeyEvent>& events)
{
    MCHeldKeys keys;
    std::vector<bool> counted;
    for (const KeyEvent& event : events) {
        // Only 'd' events add to the result, so its length equals the number of presses in the
        // case: four in the first one.
        if (event.what == 'd')
            counted.push_back(keys.Press(event.key, event.stamp));
        else if (event.what == 'u')
            keys.Release(event.key, event.stamp);
        else if (event.what == 'h')
            keys.Hold(event.key);
        else
            keys.Forget([&event](int key) { return key == event.key; });
    }
    return counted;
}

constexpr int kEnter = 13;
constexpr int kSpace = 32;

TEST(HeldKeys, RepeatsOfAHeldKeyAreNoNewPresses)
{
    struct Case {
        std::string name;
        std::vector<KeyEvent> events;
        std::vector<bool> counted;
    };
    // In the wrap case, the press at 0 follows the release at 0xFFFFFFFF by one millisecond in
    // unsigned arithmetic, so it is expected as false. The press at 90 comes 50 ms after the
    // release at 40 and is expected as true.
    const Case cases[] = {
        {"presses with no release between them, then a press after the release",
         {{'d', kEnter, 100}, {'d', kEnter, 760}, {'d', kEnter, 800}, {'u', kEnter, 820}, {'d', kEnter, 900}},
         {true, false, false, true}},
        {"release and press pairs stamped alike or a millisecond apart, then a press of the hand",
         {{'d', kEnter, 100}, {'u', kEnter, 760}, {'d', kEnter, 760}, {'u', kEnter, 800}, {'d', kEnter, 801},
          {'u', kEnter, 830}, {'d', kEnter, 832}},
         {true, false, false, true}},
        {"a pair across the wrap of the display's clock",
         {{'d', kEnter, 0xFFFFFF00u}, {'u', kEnter, 0xFFFFFFFFu}, {'d', kEnter, 0}, {'u', kEnter, 40}, {'d', kEnter, 90}},
         {true, false, true}},
        {"another key pressed while one is held",
         {{'d', kEnter, 100}, {'d', kSpace, 150}, {'d', kEnter, 760}, {'d', kSpace, 790}},
         {true, true, false, false}},
        {"a key let go while another control had the focus",
         {{'d', kSpace, 100}, {'f', 0, 0}, {'d', kSpace, 2000}, {'d', kSpace, 2660}},
         {true, true, false}},
        {"a key held on while another control had the focus, then let go and pressed",
         {{'d', kEnter, 100}, {'d', kSpace, 150}, {'u', kSpace, 200}, {'f', kEnter, 0}, {'d', kEnter, 760},
          {'d', kSpace, 780}, {'u', kEnter, 800}, {'d', kEnter, 900}},
         {true, true, false, true, true}},
        {"a key down on the keyboard that the control never saw go down",
         {{'f', kEnter, 0}, {'d', kEnter, 100}, {'d', kEnter, 760}},
         {true, false}},
        {"a key found held down (it chose a menu's item), its repeats, then a press after the release",
         {{'h', kEnter, 0}, {'d', kEnter, 760}, {'d', kEnter, 800}, {'u', kEnter, 820}, {'d', kEnter, 900}},
         {false, false, true}},
    };
    // A failure is labelled with the case's name.
    for (const Case& item : cases)
        EXPECT_EQ(NewPresses(item.events), item.counted) << item.name;
}

}  // namespace
