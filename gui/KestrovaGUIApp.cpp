// The application object of KestrovaGUI: it shows the dialog modally and ends when the dialog closes.

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/stdpaths.h>

#include <cstdio>

#include "gui/KestrovaGUIDlg.h"

class CKestrovaGUIApp : public wxApp {
public:
    bool OnInit() override
    {
        if (!wxApp::OnInit())
            return false;
        SetVendorName("Quillmoor");
        SetAppName(wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetName());
        {
            CKestrovaGUIDlg dialog(nullptr);
            dialog.ShowModal();
        }
        // No main loop: the program ends with the dialog.
        return false;
    }
};

wxIMPLEMENT_APP_NO_MAIN(CKestrovaGUIApp);

// wxEntry would turn the false of OnInit into a failed exit status; closing the dialog is a normal end.
// Only a toolkit that cannot start (no display) fails.
int main(int argc, char** argv)
{
    wxApp::SetInstance(new CKestrovaGUIApp);
    if (!wxEntryStart(argc, argv)) {
        std::fputs("KestrovaGUI: cannot open the display\n", stderr);
        return 1;
    }
    wxTheApp->CallOnInit();
    wxEntryCleanup();
    return 0;
}
