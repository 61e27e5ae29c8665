#pragma once
// The one dialog of KestrovaGUI: pick an action, a folder or file and the options, run kestrova and read
// what it printed.

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <chrono>
#include <memory>
#include <optional>

#include "gui/CommandBuilder.h"
#include "gui/HeldKeys.h"
#include "gui/RunningProgram.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxCloseEvent;
class wxCommandEvent;
class wxContextMenuEvent;
class wxFileConfig;
class wxHyperlinkCtrl;
class wxStaticText;
class wxTextCtrl;

// Control ids, as the dialog's template numbers them.
enum : int {
    IDC_PROCEED = 1000,
    IDC_PATH = 1001,
    IDC_SELECT_FOLDER = 1002,
    IDC_SELECT_FILE = 1003,
    IDC_ACTION = 1004,
    IDC_PARAMETER_FILE = 1005,
    IDC_SELECT_PARAMETER_FILE = 1006,
    IDC_PARAMETER_LABEL = 1007,
    IDC_INCLUDE_SUBFOLDERS = 1008,
    IDC_IMAGE_TYPE_LABEL = 1009,
    IDC_IMAGE_TYPE = 1010,
    IDC_OUTPUT = 1017,
    IDC_LINK = 1018,
    IDC_HELP_BUTTON = 1019,
    IDC_PATH_LABEL = 1020,
    IDC_OVERWRITE = 1021,
    IDC_DICOMDIR_AT_PARENT = 1022,
    IDC_BURN_IN = 1023,
    IDC_ONE_PER_FOLDER = 1024,
    IDM_ABOUTBOX = 0x0010,
};

// The maker's notice and address, as "kestrova -c" prints them.
inline constexpr char kNoticeLine[] = "Copyright (c) Quillmoor. All rights reserved.";
inline constexpr char kWebAddress[] = "https://kestrova.example/";

class CKestrovaGUIDlg : public wxDialog {
public:
    // `programFolder` is where the dialog looks for kestrova and its help file first, and the default
    // folder of the parameter-file picker: the executable's own folder unless a caller says otherwise.
    explicit CKestrovaGUIDlg(wxWindow* parent, const wxString& programFolder = wxString());
    ~CKestrovaGUIDlg() override;

    // Data exchange: true copies the controls into the members, false the members into the controls.
    void UpdateData(bool saveAndValidate);

    void OnSelchangeAction();
    void OnSelchangeImageType();
    void OnSelectFolder();
    void OnSelectFile();
    void OnSelectParameterFile();
    void OnProceed();
    void OnHelpButton();
    // Starts the command and returns; its output is appended to the box as it arrives, and the controls
    // that build a command stay off until it ends.
    void RunCommandAndShowOutput(const MCBuiltCommand& command);
    bool IsCommandRunning() const { return m_program.IsRunning(); }

    // Members as the last exchange left them.
    wxString m_exeName;  // full path of the kestrova to run; empty when there is none
    wxString m_lastFolder;
    wxString m_parameterFolder;
    int m_action = 0;
    wxString m_output;
    wxString m_path;
    int m_includeSubfolders = 0;
    wxString m_parameterFile;
    int m_overwrite = 0;
    int m_dicomdirAtParent = 0;
    int m_imageType = 0;
    int m_burnIn = 0;
    int m_onePerFolder = 0;

    wxHyperlinkCtrl* m_link = nullptr;
    wxChoice* m_actionCombo = nullptr;
    wxChoice* m_imageTypeCombo = nullptr;

protected:
    // The pickers and the message boxes; tests replace them. The folder picker returns the chosen folder,
    // the file picker the chosen file (it opens in `startFolder` with `startName` selected); both return
    // nothing when cancelled. ConfirmEndRun asks whether closing may end the command still running.
    virtual std::optional<wxString> ChooseFolder(const wxString& startFolder);
    virtual std::optional<wxString> ChooseFile(const wxString& startFolder, const wxString& startName,
                                               const wxString& filter);
    virtual void ShowErrorMessage(const wxString& text);
    virtual bool ConfirmEndRun();

private:
    void CreateControls();
    wxString ReadSetting(const wxString& key, const wxString& fallback) const;
    void WriteSetting(const wxString& key, const wxString& value);
    void OnContextMenu(wxContextMenuEvent& event);
    // Runs the file picker for the path in `box` (a member the exchange fills) and, when a file was chosen,
    // puts it in `box` and stores its folder in `storedFolder` and under `settingKey`.
    void PickFile(wxString& box, wxString& storedFolder, const wxString& settingKey, const wxString& filter);
    void OnPollTimer();
    void OnExitButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    bool MayCloseWhileRunning();
    void EnableCommandControls(bool enable);
    // Appends one piece of text to the box; marked text is what the program wrote on standard error or
    // the dialog's own word on how it ended.
    void AppendOutput(const wxString& text, bool marked);

    wxString m_programFolder;
    wxIcon m_hIcon;
    std::unique_ptr<wxFileConfig> m_config;
    wxString m_configFile;
    wxString m_missingKestrova;  // what the box says when there is no kestrova
    MCRunningProgram m_program;
    wxTimer m_pollTimer;
    // A press of Proceed: when the dialog took it and, for a click, when the display says it was made.
    struct SProceedPress {
        std::chrono::steady_clock::time_point taken;
        std::optional<unsigned long> stamp;  // the display's clock, in milliseconds
    };
    std::optional<SProceedPress> m_lastPress;
    std::optional<unsigned long> m_clickStamp;  // of the click on Proceed being handled now
    MCHeldKeys m_heldKeys;  // the keys pressed on Proceed, and Escape pressed anywhere, not yet let go

    wxStaticText* m_pathLabel = nullptr;
    wxTextCtrl* m_pathEdit = nullptr;
    wxButton* m_selectFolder = nullptr;
    wxButton* m_selectFile = nullptr;
    wxCheckBox* m_includeSubfoldersBox = nullptr;
    wxTextCtrl* m_parameterEdit = nullptr;
    wxCheckBox* m_overwriteBox = nullptr;
    wxStaticText* m_parameterLabel = nullptr;
    wxButton* m_selectParameterFile = nullptr;
    wxCheckBox* m_dicomdirAtParentBox = nullptr;
    wxStaticText* m_imageTypeLabel = nullptr;
    wxCheckBox* m_burnInBox = nullptr;
    wxCheckBox* m_onePerFolderBox = nullptr;
    wxTextCtrl* m_outputEdit = nullptr;
    wxButton* m_proceed = nullptr;
    wxWindow* m_focusBeforeRun = nullptr;  // the control that had the focus when the running command started
};

// What Proceed reads, and what it reads while a command runs.
inline constexpr char kProceedLabel[] = "Proceed";
inline constexpr char kRunningLabel[] = "Running...";

// The mark put before each line the program wrote on standard error.
inline constexpr char kStandardErrorMark[] = "stderr: ";
