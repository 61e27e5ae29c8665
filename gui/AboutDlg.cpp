/*
 * Builds the about box in dialog units: an optional icon, two text lines, and an OK button that is
 * both the default and the Escape button.
 */
#include "gui/AboutDlg.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "gui/FollowHeldKeys.h"
#include "gui/KestrovaGUIDlg.h"

CAboutDlg::CAboutDlg(wxWindow* parent, const wxIcon& icon, MCHeldKeys& keys)
    : wxDialog(parent, wxID_ANY, "About KestrovaGUI")
{
    // Positions in dialog units, like the main dialog.
    const auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto size = [this](int width, int height) { return ConvertDialogToPixels(wxSize(width, height)); };
    // 199 by 79 dialog units, turned into pixels from the dialog's font.
    SetClientSize(size(199, 79));
    // Without a valid icon no bitmap is made, but the text still starts at x 42, leaving the
    // icon's room empty.
    if (icon.IsOk())
        new wxStaticBitmap(this, wxID_ANY, icon, at(14, 14));
    new wxStaticText(this, wxID_ANY, "KestrovaGUI, Version 1.3.0", at(42, 14), size(150, 8));
    new wxStaticText(this, wxID_ANY, kNoticeLine, at(42, 26), size(150, 8));
    auto* ok = new wxButton(this, wxID_OK, "OK", at(142, 58), size(50, 14));
    ok->SetDefault();
    SetEscapeId(wxID_OK);
    FollowHeldKeys(*this, keys);
}
