#pragma once
// The dialog's message box: a text beside the error icon, and OK. A key held down since before the box
// opened does not answer it: the box follows the keys of the control the key went down on, and takes the
// presses the keyboard repeats for none.

#include <wx/dialog.h>

class MCHeldKeys;
class wxString;

class CMessageBoxDlg : public wxDialog {
public:
    // `keys` are those of the control that had the focus; the box goes on following them while it is open.
    CMessageBoxDlg(wxWindow* parent, const wxString& text, const wxString& caption, MCHeldKeys& keys);
};
