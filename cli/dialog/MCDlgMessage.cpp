// The console program's windows: the help dialog and the version message box. Built as a module of its
// own and loaded only by the runs that show one of them.

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/HelpDialog.h"

namespace {

// A modal dialog with a long read-only text that scrolls both ways, and a Close button.
class MCDlgMessage : public wxDialog {
public:
    explicit MCDlgMessage(const wxString& text)
        : wxDialog(nullptr, wxID_ANY, "Orvel Kestrova", wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
    {
        // Sizes are given in dialog units, as the layout was designed: 300 x 300, text 286 x 265.
        auto* edit = new wxTextCtrl(this, 1000, text, wxDefaultPosition, ConvertDialogToPixels(wxSize(286, 265)),
                                    wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL | wxVSCROLL);
        auto* close = new wxButton(this, wxID_CANCEL, "Close", wxDefaultPosition,
                                   ConvertDialogToPixels(wxSize(50, 14)));
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(edit, 1, wxEXPAND | wxALL, ConvertDialogToPixels(wxSize(7, 0)).x);
        column->Add(close, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, ConvertDialogToPixels(wxSize(7, 0)).x);
        SetSizerAndFit(column);
        // Close, Escape, the window's close command and Enter all end the dialog.
        SetEscapeId(wxID_CANCEL);
        SetAffirmativeId(wxID_CANCEL);
        close->SetDefault();
        close->SetFocus();
    }
};

// CR LF pairs of the console texts become the toolkit's line breaks.
wxString ToDisplayText(const char* utf8)
{
    std::string text(utf8 != nullptr ? utf8 : "");
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    return wxString::FromUTF8(out.c_str());
}

// True when the Wayland socket the environment names accepts a connection.
bool WaylandDisplayReachable()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    std::string path = name;
    if (path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0')
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address {};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool reachable = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return reachable;
}

// True when the X display the environment names opens.
bool X11DisplayReachable()
{
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay(display);
    return true;
}

// The toolkit aborts the process when it cannot open a display after it has begun to start, so a
// display is tried first and the toolkit is never started without one.
bool DisplayReachable()
{
    return WaylandDisplayReachable() || X11DisplayReachable();
}

// Starts the toolkit once, on the first window of the run, and shuts it down at exit.
class ToolkitSession {
public:
    ToolkitSession()
    {
        wxApp::SetInstance(new wxApp());
        static char name[] = "kestrova";
        static char* arguments[] = {name, nullptr};
        int count = 1;
        started_ = wxEntryStart(count, arguments);
        if (started_ && wxTheApp != nullptr)
            started_ = wxTheApp->CallOnInit();
    }
    ~ToolkitSession()
    {
        if (started_ && wxTheApp != nullptr)
            wxTheApp->OnExit();
        wxEntryCleanup();
    }
    ToolkitSession(const ToolkitSession&) = delete;
    ToolkitSession& operator=(const ToolkitSession&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

bool ToolkitStarted()
{
    static const bool reachable = DisplayReachable();
    if (!reachable)
        return false;
    static ToolkitSession session;
    return session.started();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int KestrovaShowTextDialog(const char* utf8Text)
{
    if (!ToolkitStarted())
        return 1;
    {
        MCDlgMessage dialog(ToDisplayText(utf8Text));
        dialog.ShowModal();
    }
    return 0;
}

extern "C" __attribute__((visibility("default"))) int KestrovaShowMessageBox(const char* utf8Text,
                                                                               const char* utf8Caption)
{
    if (!ToolkitStarted())
        return 1;
    wxMessageBox(ToDisplayText(utf8Text), ToDisplayText(utf8Caption), wxOK | wxICON_INFORMATION);
    return 0;
}
