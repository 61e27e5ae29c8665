#pragma once
// A box the dialog opens follows the keys the dialog follows: a key held down since before the box opened
// does not answer it, nor does any press the keyboard repeats.

class MCHeldKeys;
class wxDialog;

// Binds `box` to `keys`, which it goes on following while it is open. Call once its controls exist.
void FollowHeldKeys(wxDialog& box, MCHeldKeys& keys);
