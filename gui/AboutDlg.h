#pragma once
// The about box, reached from the dialog's context menu. It follows the keys the dialog follows, as its
// message boxes do.

#include <wx/dialog.h>

class MCHeldKeys;
class wxIcon;

class CAboutDlg : public wxDialog {
public:
    CAboutDlg(wxWindow* parent, const wxIcon& icon, MCHeldKeys& keys);
};
