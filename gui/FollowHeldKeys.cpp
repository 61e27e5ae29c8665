#include "gui/FollowHeldKeys.h"

#include <wx/dialog.h>

#include <cstdint>

#include "gui/HeldKeys.h"

void FollowHeldKeys(wxDialog& box, MCHeldKeys& keys)
{
    // Every key press in the box comes here before a button or the box takes it (Escape closes the box
    // from here); a release reaches the control that has the focus.
    box.Bind(wxEVT_CHAR_HOOK, [&keys](wxKeyEvent& event) {
        if (keys.Press(event.GetKeyCode(), static_cast<uint32_t>(event.GetTimestamp())))
            event.Skip();
    });
    const auto release = [&keys](wxKeyEvent& event) {
        keys.Release(event.GetKeyCode(), static_cast<uint32_t>(event.GetTimestamp()));
        event.Skip();
    };
    box.Bind(wxEVT_KEY_UP, release);
    for (wxWindow* child : box.GetChildren())
        child->Bind(wxEVT_KEY_UP, release);
}
