#pragma once
// The about box, reached from the dialog's context menu.

#include <wx/dialog.h>

class wxIcon;

class CAboutDlg : public wxDialog {
public:
    CAboutDlg(wxWindow* parent, const wxIcon& icon);
};
