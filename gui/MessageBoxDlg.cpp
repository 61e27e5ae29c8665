/*
 * Builds a modal message box: an error or question icon beside the text, and below a separator
 * either OK or Yes and No. The dialog is sized to fit and centred on its parent. It then follows
 * the caller's held keys through FollowHeldKeys.
 */
#include "gui/MessageBoxDlg.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "gui/FollowHeldKeys.h"

CMessageBoxDlg::CMessageBoxDlg(wxWindow* parent, Kind kind, const wxString& text, const wxString& caption,
                               MCHeldKeys& keys)
    : wxDialog(parent, wxID_ANY, caption)
{
    const bool question = kind == Kind::Question;
    auto* message = new wxBoxSizer(wxHORIZONTAL);
    const wxBitmap icon = wxArtProvider::GetBitmap(question ? wxART_QUESTION : wxART_ERROR, wxART_MESSAGE_BOX);
    message->Add(new wxStaticBitmap(this, wxID_ANY, icon), 0, wxALL, FromDIP(12));
    message->Add(CreateTextSizer(text), 1, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, FromDIP(12));
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(message, 1, wxEXPAND);
    box->Add(CreateSeparatedButtonSizer(question ? wxYES_NO | wxNO_DEFAULT : wxOK), 0, wxEXPAND | wxALL, FromDIP(12));
    SetSizerAndFit(box);
    CentreOnParent();
    // wxNO_DEFAULT above already makes No the focused default. These calls also make Yes the
    // affirmative answer and No the answer to Escape and the close box.
    if (question) {
        SetAffirmativeId(wxID_YES);
        SetEscapeId(wxID_NO);
    }

    FollowHeldKeys(*this, keys);
}
