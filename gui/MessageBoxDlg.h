#pragma once
// The dialog's message boxes: a text beside an icon, and OK, or Yes and No. A key held down since before
// the box opened does not answer it: the box follows the keys the dialog follows, and takes the presses the
// keyboard repeats for none.

#include <wx/dialog.h>

class MCHeldKeys;
class wxString;

class CMessageBoxDlg : public wxDialog {
public:
    // An error has OK. A question has Yes and No; No is the default, and what Escape and the close box
    // answer: ShowModal gives wxID_YES for Yes only.
    enum class Kind { Error, Question };
    // `keys` are those the dialog follows; the box goes on following them while it is open.
    CMessageBoxDlg(wxWindow* parent, Kind kind, const wxString& text, const wxString& caption, MCHeldKeys& keys);
};
