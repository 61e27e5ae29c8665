#include "gui/KestrovaGUIDlg.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/hyperlink.h>
#include <wx/menu.h>
#include <wx/process.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "gui/AboutDlg.h"
#include "gui/ActionLayout.h"
#include "gui/CommandRunner.h"
#include "gui/FileNames.h"
#include "gui/MessageBoxDlg.h"

namespace {

std::string ToUtf8(const wxString& text)
{
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

wxString FromUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

wxString ExecutableFolder()
{
    return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
}

wxString WithTrailingSlash(wxString folder)
{
    if (!folder.empty() && !folder.EndsWith("/"))
        folder += "/";
    return folder;
}

// Where the file picker opens for the text of a path box: an absolute path opens in its folder with its
// name selected (the folder itself when it names one); anything else opens in `storedFolder` with the
// bare name. The toolkit takes no path in the name.
void FilePickerStart(const wxString& current, const wxString& storedFolder, wxString& folder, wxString& name)
{
    folder = storedFolder;
    name.clear();
    if (current.empty())
        return;
    if (current.StartsWith("/") && wxDirExists(current)) {
        folder = current;
        return;
    }
    const wxFileName file(current);
    name = file.GetFullName();
    if (current.StartsWith("/"))
        folder = file.GetPath();
}

// A program started for the dialog and left to run: says how it ended, then goes.
class CEndedProcess : public wxProcess {
public:
    explicit CEndedProcess(std::function<void(int status)> ended) : m_ended(std::move(ended)) {}
    void OnTerminate(int, int status) override
    {
        m_ended(status);
        delete this;
    }

private:
    std::function<void(int status)> m_ended;
};

// Whether `key` is down on the keyboard now. Only an X display is asked; elsewhere every key is taken as
// let go (the toolkit there repeats a held key itself, and only for the window that has the focus).
bool KeyIsDown(int key)
{
    return wxGetDisplayInfo().type == wxDisplayX11 && wxGetKeyState(static_cast<wxKeyCode>(key));
}

// How often the output of a running command is looked at.
constexpr int kPollMilliseconds = 25;

// The double-click time of the desktop, or the usual one when it says none.
std::chrono::milliseconds DoubleClickTime()
{
    const int metric = wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC);
    return std::chrono::milliseconds(metric > 0 ? metric : 500);
}

// Whether `later` came within the double-click time of `earlier`. Two clicks are timed as the display
// stamped them, as the desktop times a double click, so a dialog slow to take them does not pull them
// apart; a press with no stamp (a key) is timed by when the dialog took it.
template <typename Press>
bool WithinDoubleClickTime(const Press& earlier, const Press& later)
{
    if (earlier.stamp && later.stamp) {
        // The display's clock counts 32-bit milliseconds and wraps.
        const auto apart = static_cast<uint32_t>(*later.stamp - *earlier.stamp);
        return std::chrono::milliseconds(apart) < DoubleClickTime();
    }
    return later.taken - earlier.taken < DoubleClickTime();
}

}  // namespace

CKestrovaGUIDlg::CKestrovaGUIDlg(wxWindow* parent, const wxString& programFolder)
    : wxDialog(parent, wxID_ANY, "Kestrova GUI", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER | wxCLOSE_BOX | wxMINIMIZE_BOX),
      m_programFolder(programFolder.empty() ? ExecutableFolder() : programFolder)
{
    const char* path = std::getenv("PATH");
    m_exeName = FromUtf8(FindKestrovaProgram(ToUtf8(m_programFolder), path));
    if (m_exeName.empty())
        m_missingKestrova = FromUtf8(MissingKestrovaMessage(ToUtf8(m_programFolder), path));

    // Settings live in the user's configuration folder: <config>/Quillmoor/<program name>.conf.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    const wxString appName = wxTheApp != nullptr ? wxTheApp->GetAppName() : wxString("KestrovaGUI");
    m_configFile = wxStandardPaths::Get().GetUserConfigDir() + "/Quillmoor/" + appName + ".conf";
    m_config = std::make_unique<wxFileConfig>(appName, "Quillmoor", m_configFile, wxString(),
                                              wxCONFIG_USE_LOCAL_FILE);
    // Folder names are stored as they are: one holding "$HOME" must come back unchanged.
    m_config->SetExpandEnvVars(false);

    m_hIcon = wxArtProvider::GetIcon(wxART_EXECUTABLE_FILE, wxART_FRAME_ICON);
    CreateControls();

    // What OnInitDialog does once the controls exist.
    UpdateData(false);
    if (m_hIcon.IsOk())
        SetIcon(m_hIcon);
    m_lastFolder = ReadSetting("Settings/Last Folder", wxString());
    m_parameterFolder = ReadSetting("Settings/Parameter Folder", WithTrailingSlash(m_programFolder));
    OnSelchangeAction();
    Bind(wxEVT_CONTEXT_MENU, &CKestrovaGUIDlg::OnContextMenu, this);
    m_pollTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnPollTimer(); });
    Bind(wxEVT_CLOSE_WINDOW, &CKestrovaGUIDlg::OnClose, this);
}

// A command still running is ended with the dialog (m_program's destructor waits for it).
CKestrovaGUIDlg::~CKestrovaGUIDlg()
{
    m_pollTimer.Stop();
}

void CKestrovaGUIDlg::CreateControls()
{
    // The controls stand where the template puts them, in dialog units; the dialog does not re-lay them
    // out when it is resized.
    const auto at = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto size = [this](int width, int height) { return ConvertDialogToPixels(wxSize(width, height)); };
    SetClientSize(size(321, 344));

    new wxStaticText(this, wxID_ANY, "Action:", at(7, 7), size(227, 8));
    wxArrayString actions;
    for (std::string_view name : kActionNames)
        actions.Add(wxString::FromUTF8(name.data(), name.size()));
    m_actionCombo = new wxChoice(this, IDC_ACTION, at(7, 20), wxSize(size(307, 14).x, -1), actions);
    m_pathLabel = new wxStaticText(this, IDC_PATH_LABEL, "Folder or File:", at(7, 38), size(245, 8));
    m_pathEdit = new wxTextCtrl(this, IDC_PATH, wxString(), at(7, 50), size(307, 13));
    m_selectFolder = new wxButton(this, IDC_SELECT_FOLDER, "Select Folder...", at(7, 67), size(69, 14));
    m_selectFile = new wxButton(this, IDC_SELECT_FILE, "Select File...", at(79, 67), size(69, 14));
    new wxStaticBox(this, wxID_ANY, "Parameters", at(7, 90), size(307, 91));
    // GTK draws a check box's mark and text wider than the template allows: a box is never narrower than
    // what it needs, or its text would be cut.
    const auto checkBox = [&](int id, const char* text, int x, int y, int width, int height) {
        auto* box = new wxCheckBox(this, id, text, at(x, y), size(width, height));
        const wxSize best = box->GetBestSize();
        box->SetSize(std::max(best.x, size(width, height).x), std::max(best.y, size(width, height).y));
        return box;
    };
    m_includeSubfoldersBox = checkBox(IDC_INCLUDE_SUBFOLDERS, "Include subfolders", 14, 106, 75, 10);
    m_overwriteBox = checkBox(IDC_OVERWRITE, "Overwrite existing files", 202, 106, 89, 10);
    m_burnInBox = checkBox(IDC_BURN_IN, "Burn-in Annotations", 202, 106, 79, 10);
    m_parameterLabel = new wxStaticText(this, IDC_PARAMETER_LABEL, "Parameter File:", at(14, 123), size(50, 8));
    m_imageTypeLabel = new wxStaticText(this, IDC_IMAGE_TYPE_LABEL, "Type of exported images", at(14, 123),
                                        size(81, 8));
    m_dicomdirAtParentBox =
        checkBox(IDC_DICOMDIR_AT_PARENT, "Create the DICOMDIR at the parent of the selected folder (one level up)",
                 14, 123, 293, 10);
    m_onePerFolderBox = checkBox(IDC_ONE_PER_FOLDER, "One DICOM file per folder", 14, 123, 99, 10);
    m_parameterEdit = new wxTextCtrl(this, IDC_PARAMETER_FILE, wxString(), at(14, 135), size(293, 13));
    wxArrayString types;
    for (std::string_view word : kImageTypeWords)
        types.Add(wxString::FromUTF8(word.data(), word.size()));
    m_imageTypeCombo = new wxChoice(this, IDC_IMAGE_TYPE, at(14, 135), wxSize(size(80, 14).x, -1), types);
    m_selectParameterFile = new wxButton(this, IDC_SELECT_PARAMETER_FILE, "Select File...", at(14, 152),
                                         size(69, 14));
    new wxStaticText(this, wxID_ANY, "Output", at(7, 188), size(24, 8));
    m_outputEdit = new wxTextCtrl(this, IDC_OUTPUT, wxString(), at(7, 199), size(307, 90),
                                  wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL);
    m_proceed = new wxButton(this, IDC_PROCEED, kProceedLabel, at(159, 297), size(50, 14));
    auto* exit = new wxButton(this, wxID_CANCEL, "Exit", at(212, 297), size(50, 14));
    auto* help = new wxButton(this, IDC_HELP_BUTTON, "Help...", at(264, 297), size(50, 14));
    new wxStaticBox(this, wxID_ANY, wxString(), at(7, 320), size(307, 17));
    // The notice ends where the template ends it, right before the link; it grows to the left when the
    // font needs more room than the template gives.
    auto* notice = new wxStaticText(this, wxID_ANY, kNoticeLine, at(36, 324), size(135, 11),
                                    wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    const int noticeRight = at(36 + 135, 0).x;
    const int noticeWidth = std::max(notice->GetBestSize().x, size(135, 11).x);
    notice->SetSize(std::max(at(9, 0).x, noticeRight - noticeWidth), at(0, 324).y, noticeWidth, size(135, 11).y);
    m_link = new wxHyperlinkCtrl(this, IDC_LINK, kWebAddress, kWebAddress, at(175, 322), wxDefaultSize);

    m_actionCombo->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeAction(); });
    m_imageTypeCombo->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnSelchangeImageType(); });
    m_selectFolder->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectFolder(); });
    m_selectFile->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectFile(); });
    m_selectParameterFile->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSelectParameterFile(); });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnProceed(); }, IDC_PROCEED);
    // GTK reports a click on the button while it handles the mouse button's release: the release's stamp
    // holds for that click only.
    m_proceed->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
        m_clickStamp = static_cast<unsigned long>(event.GetTimestamp());
        CallAfter([this] { m_clickStamp.reset(); });
        event.Skip();
    });
    // A key held down on a button is one press: the presses the keyboard repeats never reach the button,
    // or each would press it again. On Proceed one later than the double-click time would start another
    // run; on a button that opens a box (a message, the question before ending a run, a picker) each
    // repeat would answer the box and then open it again. Every key is held to this, so that none that
    // presses a button is missed.
    for (wxButton* button : {m_proceed, exit, help, m_selectFolder, m_selectFile, m_selectParameterFile}) {
        button->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
            if (m_heldKeys.Press(event.GetKeyCode(), static_cast<uint32_t>(event.GetTimestamp())))
                event.Skip();
        });
        // A key let go while another window had the focus was not seen going up. One held on meanwhile, in
        // a box the dialog opened say, is held still: its repeats go on being none.
        button->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
            m_heldKeys.Forget(KeyIsDown);
            event.Skip();
        });
    }
    // Escape held down is one press too: during a run its repeats would each ask again whether to end the
    // run, or answer that question themselves. Every key press comes here first, wherever the focus is.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() != WXK_ESCAPE ||
            m_heldKeys.Press(WXK_ESCAPE, static_cast<uint32_t>(event.GetTimestamp())))
            event.Skip();
    });
    // A key goes up on the control that has the focus, so every control says so.
    for (wxWindow* child : GetChildren()) {
        child->Bind(wxEVT_KEY_UP, [this](wxKeyEvent& event) {
            m_heldKeys.Release(event.GetKeyCode(), static_cast<uint32_t>(event.GetTimestamp()));
            event.Skip();
        });
    }
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        if (event.GetActive())
            m_heldKeys.Forget(KeyIsDown);
        event.Skip();
    });
    Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnHelpButton(); }, IDC_HELP_BUTTON);
    Bind(wxEVT_BUTTON, &CKestrovaGUIDlg::OnExitButton, this, wxID_CANCEL);
    SetEscapeId(wxID_CANCEL);
}

void CKestrovaGUIDlg::UpdateData(bool saveAndValidate)
{
    const auto exchangeCheck = [saveAndValidate](wxCheckBox* box, int& value) {
        if (saveAndValidate)
            value = box->GetValue() ? 1 : 0;
        else
            box->SetValue(value != 0);
    };
    const auto exchangeText = [saveAndValidate](wxTextCtrl* edit, wxString& value) {
        if (saveAndValidate)
            value = edit->GetValue();
        else
            edit->ChangeValue(value);
    };
    const auto exchangeChoice = [saveAndValidate](wxChoice* choice, int& value) {
        if (saveAndValidate)
            value = choice->GetSelection();
        else
            choice->SetSelection(value);
    };
    exchangeChoice(m_actionCombo, m_action);
    exchangeText(m_outputEdit, m_output);
    exchangeText(m_pathEdit, m_path);
    exchangeCheck(m_includeSubfoldersBox, m_includeSubfolders);
    exchangeText(m_parameterEdit, m_parameterFile);
    exchangeCheck(m_overwriteBox, m_overwrite);
    exchangeCheck(m_dicomdirAtParentBox, m_dicomdirAtParent);
    exchangeChoice(m_imageTypeCombo, m_imageType);
    exchangeCheck(m_burnInBox, m_burnIn);
    exchangeCheck(m_onePerFolderBox, m_onePerFolder);
}

void CKestrovaGUIDlg::OnSelchangeAction()
{
    UpdateData(true);
    const MCActionLayout* layout = FindActionLayout(m_action);
    if (layout == nullptr)
        return;
    m_pathLabel->Enable(layout->pathEnabled);
    m_pathEdit->Enable(layout->pathEnabled);
    m_selectFolder->Enable(layout->pathEnabled);
    m_selectFile->Enable(layout->selectFileEnabled);
    m_includeSubfoldersBox->Show(layout->includeSubfolders);
    m_overwriteBox->Show(layout->overwrite);
    m_dicomdirAtParentBox->Show(layout->dicomdirAtParent);
    m_parameterLabel->Show(layout->parameter);
    m_parameterEdit->Show(layout->parameter);
    m_selectParameterFile->Show(layout->parameter);
    m_imageTypeLabel->Show(layout->imageType);
    m_imageTypeCombo->Show(layout->imageType);
    m_burnInBox->Show(layout->burnIn);
    m_onePerFolderBox->Show(layout->onePerFolder);
    m_imageTypeLabel->SetLabel("Type of exported images");
}

void CKestrovaGUIDlg::OnSelchangeImageType()
{
    UpdateData(true);
}

// Every picker reads the controls first, so a tick or a text changed since the last exchange is not
// undone when the members are written back.
// A folder is stored only when something was chosen, and it is the folder of what was chosen: a cancelled
// picker, or the folder a chooser happened to show, says nothing about where the user's files are.
void CKestrovaGUIDlg::OnSelectFolder()
{
    UpdateData(true);
    const wxString start = m_path.empty() ? m_lastFolder : m_path;
    const std::optional<wxString> chosen = ChooseFolder(start);
    if (!chosen)
        return;
    m_path = WithTrailingSlash(*chosen);
    m_lastFolder = m_path;
    WriteSetting("Settings/Last Folder", m_lastFolder);
    UpdateData(false);
}

void CKestrovaGUIDlg::OnSelectFile()
{
    // GTK matches filters case-sensitively: "*" is every file.
    PickFile(m_path, m_lastFolder, "Settings/Last Folder", "All Files (*)|*");
}

void CKestrovaGUIDlg::OnSelectParameterFile()
{
    PickFile(m_parameterFile, m_parameterFolder, "Settings/Parameter Folder", "Text Files (*.txt)|*.txt;*.TXT");
}

void CKestrovaGUIDlg::PickFile(wxString& box, wxString& storedFolder, const wxString& settingKey,
                               const wxString& filter)
{
    UpdateData(true);
    wxString folder;
    wxString name;
    FilePickerStart(box, storedFolder, folder, name);
    const std::optional<wxString> chosen = ChooseFile(folder, name, filter);
    if (!chosen)
        return;
    box = *chosen;
    storedFolder = wxFileName(*chosen).GetPath();
    WriteSetting(settingKey, storedFolder);
    UpdateData(false);
}

void CKestrovaGUIDlg::OnProceed()
{
    // The second press of a double click must not run the command again, even when the run it started
    // has already ended; nor a third one, so each press counts from the one before, also a press made
    // while a run goes on (Proceed stays on for that alone).
    const SProceedPress press{std::chrono::steady_clock::now(), m_clickStamp};
    const bool pressedJustBefore = m_lastPress && WithinDoubleClickTime(*m_lastPress, press);
    m_lastPress = press;
    if (IsCommandRunning() || pressedJustBefore)
        return;
    // The box keeps the last run's output until a new command replaces it: a press that only gets a
    // message must not take that away.
    UpdateData(true);

    MCDialogState state;
    state.action = m_action;
    state.path = FileNameBytes(m_path);
    state.parameterFile = FileNameBytes(m_parameterFile);
    state.typeWord = ToUtf8(m_imageTypeCombo->GetStringSelection());
    state.includeSubfolders = m_includeSubfolders != 0;
    state.overwrite = m_overwrite != 0;
    state.onePerFolder = m_onePerFolder != 0;
    state.burnIn = m_burnIn != 0;
    state.dicomdirAtParent = m_dicomdirAtParent != 0;

    const MCBuiltCommand command = BuildCommand(state);
    if (command.kind == MCBuiltCommand::Kind::Message)
        ShowErrorMessage(FromUtf8(command.message));
    else if (command.kind == MCBuiltCommand::Kind::Run)
        RunCommandAndShowOutput(command);
}

void CKestrovaGUIDlg::RunCommandAndShowOutput(const MCBuiltCommand& command)
{
    if (IsCommandRunning())
        return;
    // The command is shown as kestrova's own lines are, which name the same files: a name that is not
    // UTF-8 reads the same in both.
    m_output = FromUtf8(OutputToDisplayText(command.text + "\n\n"));
    UpdateData(false);
    if (m_exeName.empty()) {
        AppendOutput(m_missingKestrova + "\n", true);
        return;
    }
    std::string error;
    if (!m_program.Start(ToUtf8(m_exeName), command.arguments, error)) {
        AppendOutput(FromUtf8("kestrova could not be started: " + ToUtf8(m_exeName) + ": " + error + "\n"), true);
        return;
    }
    EnableCommandControls(false);
    m_pollTimer.Start(kPollMilliseconds);
}

void CKestrovaGUIDlg::OnPollTimer()
{
    // Lines in a row of one kind go to the box at once: a run of many files appends a few times a poll,
    // not once a line.
    wxString pending;
    bool pendingMarked = false;
    const bool ended = m_program.Poll([&](const std::string& line) {
        const bool standardError = IsStandardErrorLine(line);
        if (standardError != pendingMarked && !pending.empty()) {
            AppendOutput(pending, pendingMarked);
            pending.clear();
        }
        pendingMarked = standardError;
        const wxString text = FromUtf8(OutputToDisplayText(line));
        pending += standardError ? kStandardErrorMark + text : text;
    });
    if (!pending.empty())
        AppendOutput(pending, pendingMarked);
    if (!ended)
        return;
    m_pollTimer.Stop();
    const std::string end = ProgramEndMessage(m_program.WaitStatus());
    if (!end.empty()) {
        // The last line of the program may have had no newline.
        const wxString shown = m_outputEdit->GetValue();
        AppendOutput((shown.EndsWith("\n") ? "" : "\n") + FromUtf8(end) + "\n", true);
    }
    EnableCommandControls(true);
}

void CKestrovaGUIDlg::AppendOutput(const wxString& text, bool marked)
{
    if (marked)
        m_outputEdit->SetDefaultStyle(wxTextAttr(*wxRED));
    m_outputEdit->AppendText(text);
    if (marked)
        m_outputEdit->SetDefaultStyle(wxTextAttr());
}

void CKestrovaGUIDlg::EnableCommandControls(bool enable)
{
    // Proceed stays on: a press during the run starts nothing but still counts as one of a burst, which
    // a control turned off would never see.
    const std::initializer_list<wxWindow*> controls{
        m_actionCombo, m_pathLabel, m_pathEdit, m_selectFolder, m_selectFile,
        m_includeSubfoldersBox, m_overwriteBox, m_dicomdirAtParentBox, m_parameterLabel, m_parameterEdit,
        m_selectParameterFile, m_imageTypeLabel, m_imageTypeCombo, m_burnInBox, m_onePerFolderBox};
    if (!enable) {
        // A control turned off keeps GTK's focus but no key reaches the dialog through it, so Escape would
        // do nothing during the run. The output box takes the focus for the run; it goes back once the run
        // has ended.
        wxWindow* focused = FindFocus();
        m_focusBeforeRun = std::find(controls.begin(), controls.end(), focused) != controls.end() ? focused : nullptr;
        if (m_focusBeforeRun != nullptr)
            m_outputEdit->SetFocus();
    }
    for (wxWindow* control : controls)
        control->Enable(enable);
    // Proceed says that a run goes on, and so that a press now starts nothing.
    m_proceed->SetLabel(enable ? kProceedLabel : kRunningLabel);
    if (!enable)
        return;
    // The action decides which path controls are on.
    OnSelchangeAction();
    if (m_focusBeforeRun != nullptr && FindFocus() == m_outputEdit && m_focusBeforeRun->IsEnabled())
        m_focusBeforeRun->SetFocus();
    m_focusBeforeRun = nullptr;
}

// Exit, Escape and the window's close box all come here: closing while a command runs asks first, then
// ends the command and waits for it.
bool CKestrovaGUIDlg::MayCloseWhileRunning()
{
    if (!IsCommandRunning())
        return true;
    if (!ConfirmEndRun())
        return false;
    m_pollTimer.Stop();
    m_program.Stop();
    EnableCommandControls(true);
    return true;
}

void CKestrovaGUIDlg::OnExitButton(wxCommandEvent& event)
{
    if (MayCloseWhileRunning())
        event.Skip();
}

void CKestrovaGUIDlg::OnClose(wxCloseEvent& event)
{
    if (event.CanVeto() && !MayCloseWhileRunning()) {
        event.Veto();
        return;
    }
    event.Skip();
}

void CKestrovaGUIDlg::OnHelpButton()
{
    const std::string programFolder = ToUtf8(m_programFolder);
    const std::string currentFolder = ToUtf8(wxGetCwd());
    const std::string help = FindHelpFile(programFolder, currentFolder);
    if (help.empty()) {
        ShowErrorMessage(FromUtf8(MissingHelpFileMessage(programFolder, currentFolder)));
        return;
    }
    const std::string opener = FindProgramOnPath(kFileOpenerName, std::getenv("PATH"));
    if (opener.empty()) {
        ShowErrorMessage(FromUtf8(UnopenedHelpFileMessage(
            help, std::string("there is no ") + kFileOpenerName + " in PATH to open it")));
        return;
    }
    // The opener may fail only after it has looked for a viewer; the dialog goes on meanwhile and says so
    // then, unless it has been closed.
    const wxWeakRef<CKestrovaGUIDlg> dialog(this);
    auto* process = new CEndedProcess([dialog, help, opener](int status) {
        if (status != 0 && dialog)
            dialog->ShowErrorMessage(FromUtf8(UnopenedHelpFileMessage(
                help, opener + " ended with exit status " + std::to_string(status))));
    });
    const char* arguments[] = {opener.c_str(), help.c_str(), nullptr};
    if (wxExecute(arguments, wxEXEC_ASYNC, process) <= 0) {
        delete process;
        ShowErrorMessage(FromUtf8(UnopenedHelpFileMessage(help, opener + " could not be started")));
    }
}

void CKestrovaGUIDlg::OnContextMenu(wxContextMenuEvent&)
{
    // GTK gives a dialog no window menu, so the about box is offered here.
    wxMenu menu;
    menu.Append(IDM_ABOUTBOX, "&About KestrovaGUI...");
    if (GetPopupMenuSelectionFromUser(menu) != IDM_ABOUTBOX)
        return;
    // The key that chose the item in the menu may be held down still: its repeats must not close the box
    // and then press the control that has the focus.
    for (const int key : {WXK_RETURN, WXK_NUMPAD_ENTER, WXK_SPACE}) {
        if (KeyIsDown(key))
            m_heldKeys.Hold(key);
    }
    CAboutDlg about(this, m_hIcon, m_heldKeys);
    about.ShowModal();
}

std::optional<wxString> CKestrovaGUIDlg::ChooseFolder(const wxString& startFolder)
{
    wxDirDialog dialog(this, "Select folder:", startFolder, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return AcceptedFileName(dialog).value_or(dialog.GetPath());
}

std::optional<wxString> CKestrovaGUIDlg::ChooseFile(const wxString& startFolder, const wxString& startName,
                                                    const wxString& filter)
{
    wxFileDialog dialog(this, wxFileSelectorPromptStr, startFolder, startName, filter,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return std::nullopt;
    return AcceptedFileName(dialog).value_or(dialog.GetPath());
}

void CKestrovaGUIDlg::ShowErrorMessage(const wxString& text)
{
    // A key held down on Proceed goes on being held in the box: its repeats must not answer the box, and
    // so must not bring Proceed the focus back for the next of them to press it again.
    CMessageBoxDlg box(this, CMessageBoxDlg::Kind::Error, text, "KestrovaGUI", m_heldKeys);
    box.ShowModal();
}

bool CKestrovaGUIDlg::ConfirmEndRun()
{
    // Asked by Escape, perhaps held down: its repeats must not answer.
    CMessageBoxDlg box(this, CMessageBoxDlg::Kind::Question, "kestrova is still running. End it and close?",
                       "KestrovaGUI", m_heldKeys);
    return box.ShowModal() == wxID_YES;
}

wxString CKestrovaGUIDlg::ReadSetting(const wxString& key, const wxString& fallback) const
{
    return m_config->Read(key, fallback);
}

void CKestrovaGUIDlg::WriteSetting(const wxString& key, const wxString& value)
{
    // The configuration folder may not exist yet on a fresh account.
    wxFileName::Mkdir(wxFileName(m_configFile).GetPath(), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    m_config->Write(key, value);
    m_config->Flush();
}
