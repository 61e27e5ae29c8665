#include "gui/MessageBoxDlg.h"

#include <wx/artprov.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <cstdint>

#include "gui/HeldKeys.h"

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
    if (question) {
        SetAffirmativeId(wxID_YES);
        SetEscapeId(wxID_NO);
    }

    // Every key press in the box comes here before a button or the box takes it (Escape closes the box
    // from here); a release reaches the control that has the focus.
    Bind(wxEVT_CHAR_HOOK, [&keys](wxKeyEvent& event) {
        if (keys.Press(event.GetKeyCode(), static_cast<uint32_t>(event.GetTimestamp())))
            event.Skip();
    });
    const auto release = [&keys](wxKeyEvent& event) {
        keys.Release(event.GetKeyCode(), static_cast<uint32_t>(event.GetTimestamp()));
        event.Skip();
    };
    Bind(wxEVT_KEY_UP, release);
    for (wxWindow* child : GetChildren())
        child->Bind(wxEVT_KEY_UP, release);
}
