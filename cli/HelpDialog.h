#pragma once
// The help dialog ("-H") and the version message box ("-C"). They are shown only when a display is
// present, by a module loaded on demand so that no other run loads a GUI library; without a display, or
// when the module cannot show them, the same text goes to standard output and nothing waits.

#include <string>

// Shows the text in the scrolling read-only dialog until the user closes it.
void ShowHelpDialog(const std::string& text);

// Shows the text in an information message box with an OK button.
void ShowMessageBox(const std::string& text, const std::string& caption);

// The module's file name; it lives next to the executable.
inline constexpr char kDialogModuleName[] = "libkestrova_dialogs.so";

// Entry points of the module (C linkage, looked up by name). They return 0 when the window was shown.
extern "C" {
using KestrovaShowTextDialogFn = int (*)(const char* utf8Text);
using KestrovaShowMessageBoxFn = int (*)(const char* utf8Text, const char* utf8Caption);
}
