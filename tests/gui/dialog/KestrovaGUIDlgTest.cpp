// The real dialog on a virtual display of its own: layout, data exchange, pickers, settings, and commands
// run through "Proceed" compared with the same command run in a terminal.

#include "gui/KestrovaGUIDlg.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/eventfilter.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/hyperlink.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/AboutDlg.h"
#include "gui/CommandRunner.h"
#include "gui/TempFolder.h"
#include "gui/dialog/VirtualDisplay.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgramFolder = std::string(KESTROVA_BINARY_DIR) + "/cli";
std::string g_configHome;  // XDG_CONFIG_HOME of this test run, set by main
std::vector<std::string> g_assertions;  // the toolkit's assertion messages, recorded by main's handler
// The double-click time the desktop of this test run says, set by main: longer than the usual half second.
constexpr int kDoubleClickMilliseconds = 1000;

// The modal dialog open now, as the toolkit reports it (a native file dialog is no top-level window).
wxDialog* g_modal = nullptr;
class CModalWatch : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        g_modal = dialog;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { g_modal = nullptr; }
};

// The dialog with its pickers and message box answered by the test.
class CTestDlg : public CKestrovaGUIDlg {
public:
    explicit CTestDlg(const std::string& programFolder = kProgramFolder)
        : CKestrovaGUIDlg(nullptr, wxString::FromUTF8(programFolder))
    {
        Show();
        Pump();
    }
    ~CTestDlg() override { Hide(); }

    // Lets GTK handle what is pending; with `frames`, also waits for that many repaints.
    static void Pump(int frames = 0)
    {
        for (int i = 0; i < 5 + frames; ++i) {
            wxTheApp->Yield(true);
            if (i >= 5)
                usleep(20000);
        }
    }

    template <typename T>
    T* Control(int id)
    {
        auto* control = dynamic_cast<T*>(FindWindow(id));
        EXPECT_NE(control, nullptr) << id;
        return control;
    }

    // What a user does: choose an entry, press a button.
    void ChooseAction(int action)
    {
        m_actionCombo->SetSelection(action);
        wxCommandEvent event(wxEVT_CHOICE, IDC_ACTION);
        event.SetEventObject(m_actionCombo);
        event.SetInt(action);
        m_actionCombo->GetEventHandler()->ProcessEvent(event);
    }
    void Press(int id)
    {
        wxWindow* button = FindWindow(id);
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
    }
    // Presses "Proceed" and lets the dialog run the command to its end.
    void Proceed()
    {
        Press(IDC_PROCEED);
        WaitForTheRun();
    }
    void WaitForTheRun()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (IsCommandRunning() && std::chrono::steady_clock::now() < deadline)
            Pump(1);
        EXPECT_FALSE(IsCommandRunning());
        Pump();
    }
    void Tick(int id, bool ticked) { Control<wxCheckBox>(id)->SetValue(ticked); }
    void Type(int id, const std::string& text) { Control<wxTextCtrl>(id)->ChangeValue(wxString::FromUTF8(text)); }
    std::string Output() { return Control<wxTextCtrl>(IDC_OUTPUT)->GetValue().utf8_string(); }

    // A look at the dialog as it stands, kept with the build.
    void TakeScreenshot(const std::string& name)
    {
        Raise();
        Refresh();
        Update();
        Pump(25);
        std::filesystem::create_directories(GUI_SCREENSHOT_DIR);
        const std::string screenshot = std::string(GUI_SCREENSHOT_DIR) + "/" + name + ".png";
        std::filesystem::remove(screenshot);
        EXPECT_EQ(std::system(("import -window root '" + screenshot + "'").c_str()), 0);
        EXPECT_TRUE(std::filesystem::exists(screenshot));
    }

    std::optional<wxString> folderAnswer;
    std::optional<wxString> fileAnswer;
    wxString startSeen;
    wxString startNameSeen;
    std::vector<std::string> messages;
    bool realFilePicker = false;  // the toolkit's own file dialog instead of the answers above
    bool realFolderPicker = false;  // the toolkit's own folder dialog instead of the answer above
    bool realMessageBox = false;  // the dialog's own message box, besides noting the message
    bool realQuestion = false;  // the dialog's own question whether to end a run, besides counting it
    bool endRunAnswer = false;
    int endRunQuestions = 0;

protected:
    std::optional<wxString> ChooseFolder(const wxString& startFolder) override
    {
        if (realFolderPicker)
            return CKestrovaGUIDlg::ChooseFolder(startFolder);
        startSeen = startFolder;
        return folderAnswer;
    }
    std::optional<wxString> ChooseFile(const wxString& startFolder, const wxString& startName,
                                       const wxString& filter) override
    {
        if (realFilePicker)
            return CKestrovaGUIDlg::ChooseFile(startFolder, startName, filter);
        startSeen = startFolder;
        startNameSeen = startName;
        return fileAnswer;
    }
    void ShowErrorMessage(const wxString& text) override
    {
        messages.push_back(text.utf8_string());
        if (realMessageBox)
            CKestrovaGUIDlg::ShowErrorMessage(text);
    }
    bool ConfirmEndRun() override
    {
        ++endRunQuestions;
        return realQuestion ? CKestrovaGUIDlg::ConfirmEndRun() : endRunAnswer;
    }
};

// A copy of the sample files in a folder whose name holds a space, or in `name`.
std::string CopyExamples(const std::string& parent, const std::string& name = "My Images")
{
    const std::string folder = parent + "/" + name;
    fs::create_directories(folder);
    for (const char* name : {"mono8.dcm", "mono16.dcm", "rgb.dcm"})
        fs::copy_file(std::string(KESTROVA_SOURCE_DIR) + "/examples/" + name, folder + "/" + name);
    return folder;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The lines of a run's output, sorted (files may be reported in any order), with the time taken blanked.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> ComparableLines(const std::string& text)
{
    std::vector<std::string> lines = Lines(text);
    for (std::string& line : lines)
        if (line.rfind("Finished in ", 0) == 0)
            line = "Finished in";
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// kestrova with `arguments` as the shell runs it, under an alarm.
std::string KestrovaShellCommand(const std::vector<std::string>& arguments)
{
    std::string command = "timeout 120 " + Quoted(kProgramFolder + "/kestrova");
    for (const std::string& argument : arguments)
        command.append(" ").append(Quoted(argument));
    return command;
}

// Runs kestrova under the shell with `redirections` (standard input empty) and an alarm.
void RunKestrovaInAShell(const std::vector<std::string>& arguments, const std::string& redirections)
{
    const std::string command = KestrovaShellCommand(arguments) + " " + redirections + " </dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// What terminals show for kestrova run by the shell once with each of `runs`, all at once: each run's
// standard output, then its standard error with each line marked as the dialog marks it (the comparisons
// sort the lines).
std::vector<std::string> RunInTerminals(const std::vector<std::vector<std::string>>& runs)
{
    TempFolder streams;
    std::string script;
    for (size_t run = 0; run < runs.size(); ++run) {
        const std::string name = streams.path() + "/" + std::to_string(run);
        script += "(" + KestrovaShellCommand(runs[run]) + " >" + Quoted(name + ".out") + " 2>" +
                  Quoted(name + ".err") + " </dev/null; echo $? >" + Quoted(name + ".status") + ") &\n";
    }
    std::ofstream(streams.path() + "/runs.sh") << script << "wait\n";
    EXPECT_EQ(std::system(("sh " + Quoted(streams.path() + "/runs.sh")).c_str()), 0);
    std::vector<std::string> texts;
    for (size_t run = 0; run < runs.size(); ++run) {
        const std::string name = streams.path() + "/" + std::to_string(run);
        EXPECT_EQ(ReadFile(name + ".status"), "0\n") << KestrovaShellCommand(runs[run]);
        std::string text = ReadFile(name + ".out");
        std::istringstream errors(ReadFile(name + ".err"));
        for (std::string line; std::getline(errors, line);)
            text.append(kStandardErrorMark).append(line).append("\n");
        texts.push_back(text);
    }
    return texts;
}

// Expected layout per action: path controls, "Select File...", then shown or hidden: subfolders,
// overwrite, DICOMDIR at parent, parameter file controls, type controls, burn-in, one file per folder.
const char* const kLayouts[20] = {
    "EESSHSHHH", "EESSHSHHH", "EESSHHHHH", "EESHHHHHS", "EESHHHHHH", "EESHHHSSH", "EESHHHHSH",
    "EDSHSHHHH", "EDSHHHHHH", "EESHHHHHH", "EESSHHHHH", "EESSHHHHH", "EESSHHHHH", "EESSHHHHH",
    "EESSHHHHH", "EESSHHHHH", "EESSHHHHH", "EESHHHHHH", "DDHHHHHHH", "DDHHHHHHH",
};

std::string LayoutOf(CTestDlg& dialog)
{
    const auto enabled = [&](std::initializer_list<int> ids) {
        bool all = true;
        bool none = true;
        for (int id : ids) {
            all = all && dialog.FindWindow(id)->IsEnabled();
            none = none && !dialog.FindWindow(id)->IsEnabled();
        }
        return all ? 'E' : none ? 'D' : '?';
    };
    const auto shown = [&](std::initializer_list<int> ids) {
        bool all = true;
        bool none = true;
        for (int id : ids) {
            all = all && dialog.FindWindow(id)->IsShown();
            none = none && !dialog.FindWindow(id)->IsShown();
        }
        return all ? 'S' : none ? 'H' : '?';
    };
    std::string layout;
    layout += enabled({IDC_PATH_LABEL, IDC_PATH, IDC_SELECT_FOLDER});
    layout += enabled({IDC_SELECT_FILE});
    layout += shown({IDC_INCLUDE_SUBFOLDERS});
    layout += shown({IDC_OVERWRITE});
    layout += shown({IDC_DICOMDIR_AT_PARENT});
    layout += shown({IDC_PARAMETER_LABEL, IDC_PARAMETER_FILE, IDC_SELECT_PARAMETER_FILE});
    layout += shown({IDC_IMAGE_TYPE_LABEL, IDC_IMAGE_TYPE});
    layout += shown({IDC_BURN_IN});
    layout += shown({IDC_ONE_PER_FOLDER});
    return layout;
}

TEST(KestrovaGUIDlg, StartsOnTheFirstActionWithJpegAndClearBoxes)
{
    CTestDlg dialog;
    EXPECT_EQ(dialog.m_actionCombo->GetSelection(), 0);
    EXPECT_EQ(dialog.m_actionCombo->GetCount(), 20u);
    EXPECT_EQ(dialog.m_actionCombo->GetStringSelection(), "Anonymize DICOM files");
    EXPECT_EQ(dialog.m_imageTypeCombo->GetStringSelection(), "jpeg");
    for (int id : {IDC_INCLUDE_SUBFOLDERS, IDC_OVERWRITE, IDC_DICOMDIR_AT_PARENT, IDC_BURN_IN, IDC_ONE_PER_FOLDER})
        EXPECT_FALSE(dialog.Control<wxCheckBox>(id)->GetValue()) << id;
    EXPECT_EQ(LayoutOf(dialog), kLayouts[0]);
    EXPECT_EQ(dialog.m_exeName, kProgramFolder + "/kestrova");
    EXPECT_EQ(dialog.m_parameterFolder, kProgramFolder + "/");
    EXPECT_EQ(dialog.m_link->GetURL(), kWebAddress);
}

TEST(KestrovaGUIDlg, AboutBoxNamesTheProgramVersionAndNotice)
{
    CTestDlg dialog;
    MCHeldKeys keys;
    CAboutDlg about(&dialog, wxIcon(), keys);
    EXPECT_EQ(about.GetTitle(), "About KestrovaGUI");
    std::vector<wxString> texts;
    for (wxWindow* child : about.GetChildren())
        texts.push_back(child->GetLabel());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "KestrovaGUI, Version 1.3.0"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), kNoticeLine), texts.end());
    EXPECT_NE(about.FindWindow(wxID_OK), nullptr);
}

TEST(KestrovaGUIDlg, EachActionLaysOutItsControlsAndHiddenTicksStay)
{
    CTestDlg dialog;
    dialog.ChooseAction(14);
    dialog.Tick(IDC_OVERWRITE, true);
    dialog.Tick(IDC_INCLUDE_SUBFOLDERS, true);
    // Every order of actions gives the same layout: walk forwards, then backwards.
    for (int pass = 0; pass < 2; ++pass) {
        for (int step = 0; step < 20; ++step) {
            const int action = pass == 0 ? step : 19 - step;
            dialog.ChooseAction(action);
            EXPECT_EQ(LayoutOf(dialog), kLayouts[action]) << "action " << action;
            EXPECT_EQ(dialog.m_action, action);
        }
    }
    for (int action : {0, 5, 7, 18}) {
        dialog.ChooseAction(action);
        dialog.TakeScreenshot("dialog_action_" + std::to_string(action));
    }
    // Hidden under 18, the ticks are still there under 14.
    dialog.ChooseAction(18);
    dialog.ChooseAction(14);
    EXPECT_TRUE(dialog.Control<wxCheckBox>(IDC_OVERWRITE)->GetValue());
    EXPECT_TRUE(dialog.Control<wxCheckBox>(IDC_INCLUDE_SUBFOLDERS)->GetValue());
    // "Select File..." is off for the DICOMDIR and the merge, and back on after them.
    dialog.ChooseAction(7);
    EXPECT_FALSE(dialog.FindWindow(IDC_SELECT_FILE)->IsEnabled());
    dialog.ChooseAction(8);
    EXPECT_FALSE(dialog.FindWindow(IDC_SELECT_FILE)->IsEnabled());
    dialog.ChooseAction(9);
    EXPECT_TRUE(dialog.FindWindow(IDC_SELECT_FILE)->IsEnabled());
}

TEST(KestrovaGUIDlg, PickersKeepWhatWasChangedBeforeThemAndStoreTheirFolders)
{
    TempFolder folder;
    {
        CTestDlg dialog;
        dialog.ChooseAction(14);
        // Changed since the last exchange, then a picker runs: nothing of it is undone.
        dialog.Tick(IDC_OVERWRITE, true);
        dialog.Tick(IDC_INCLUDE_SUBFOLDERS, true);
        dialog.folderAnswer = wxString::FromUTF8(folder.path() + "/R&D data");
        dialog.Press(IDC_SELECT_FOLDER);
        EXPECT_TRUE(dialog.Control<wxCheckBox>(IDC_OVERWRITE)->GetValue());
        EXPECT_TRUE(dialog.Control<wxCheckBox>(IDC_INCLUDE_SUBFOLDERS)->GetValue());
        EXPECT_EQ(dialog.Control<wxTextCtrl>(IDC_PATH)->GetValue().utf8_string(), folder.path() + "/R&D data/");

        // A cancelled file picker changes no control.
        dialog.Tick(IDC_OVERWRITE, false);
        dialog.Press(IDC_SELECT_FILE);
        EXPECT_FALSE(dialog.Control<wxCheckBox>(IDC_OVERWRITE)->GetValue());
        EXPECT_EQ(dialog.Control<wxTextCtrl>(IDC_PATH)->GetValue().utf8_string(), folder.path() + "/R&D data/");

        dialog.ChooseAction(0);
        dialog.Type(IDC_PATH, "/typed/");
        dialog.fileAnswer = "/srv/$HOME images/my params.txt";
        dialog.Press(IDC_SELECT_PARAMETER_FILE);
        EXPECT_EQ(dialog.startSeen, kProgramFolder + "/");
        EXPECT_EQ(dialog.Control<wxTextCtrl>(IDC_PARAMETER_FILE)->GetValue(), "/srv/$HOME images/my params.txt");
        EXPECT_EQ(dialog.Control<wxTextCtrl>(IDC_PATH)->GetValue(), "/typed/");
    }
    EXPECT_TRUE(fs::exists(g_configHome + "/Quillmoor/" + wxTheApp->GetAppName().utf8_string() + ".conf"));

    // The next start reads what the pickers wrote; the folder picker starts there when the path is empty.
    CTestDlg next;
    EXPECT_EQ(next.m_lastFolder.utf8_string(), folder.path() + "/R&D data/");
    EXPECT_EQ(next.m_parameterFolder, "/srv/$HOME images");
    next.Press(IDC_SELECT_FOLDER);
    EXPECT_EQ(next.startSeen.utf8_string(), folder.path() + "/R&D data/");
}

// Acts on the toolkit's own file (or folder) picker once it is open and has shown its folder, and cancels
// it should it still be open some seconds later, so that a test fails instead of hanging.
template <typename Picker>
class CPickerDriver {
public:
    explicit CPickerDriver(std::function<void(Picker&)> act) : m_act(std::move(act))
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        m_timer.Start(100);
    }
    ~CPickerDriver() { m_timer.Stop(); }
    bool acted = false;

private:
    void Tick()
    {
        auto* picker = dynamic_cast<Picker*>(g_modal);
        if (picker == nullptr)
            return;
        // GTK reads the folder and selects the file after the dialog shows.
        ++m_ticks;
        if (!acted && (m_ticks >= 30 || (m_ticks >= 5 && !picker->GetPath().empty()))) {
            acted = true;
            m_act(*picker);
        } else if (m_ticks >= 150) {
            ADD_FAILURE() << "the file picker stayed open";
            picker->EndModal(wxID_CANCEL);
        }
    }
    std::function<void(Picker&)> m_act;
    wxTimer m_timer;
    int m_ticks = 0;
};
using CFilePickerDriver = CPickerDriver<wxFileDialog>;

std::string WithoutTrailingSlash(std::string folder)
{
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// The toolkit's picker opens in the folder of the path in the box with its file selected, never sees a
// path in the file name, and stores nothing when cancelled.
TEST(KestrovaGUIDlg, FilePickersOpenAtTheBoxesFolderAndNameAndCancelStoresNothing)
{
    TempFolder folder;
    const std::string images = folder.path() + "/In Here";
    const std::string parameters = folder.path() + "/R&D params";
    fs::create_directories(images);
    fs::create_directories(parameters);
    std::ofstream(images + "/a b.dcm") << "x";
    std::ofstream(parameters + "/p q.txt") << "x";
    struct Case {
        int button;
        int box;
        std::string text;
        std::string folder;    // the picker opens here
        std::optional<std::string> selected;  // with this file selected (a folder: GTK selects its first file)
    };
    const Case cases[] = {
        {IDC_SELECT_FILE, IDC_PATH, images + "/a b.dcm", images, images + "/a b.dcm"},
        {IDC_SELECT_PARAMETER_FILE, IDC_PARAMETER_FILE, parameters + "/p q.txt", parameters, parameters + "/p q.txt"},
        {IDC_SELECT_FILE, IDC_PATH, images + "/", images, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        g_assertions.clear();
        wxString openedIn;
        wxString selected;
        wxString storedFolder;
        wxString storedParameterFolder;
        {
            CTestDlg dialog;
            // Stored folders elsewhere: the box's own folder wins over them.
            dialog.m_lastFolder = wxString::FromUTF8(folder.path());
            dialog.m_parameterFolder = wxString::FromUTF8(folder.path());
            dialog.realFilePicker = true;
            dialog.Type(item.box, item.text);
            CFilePickerDriver driver([&](wxFileDialog& picker) {
                openedIn = picker.GetDirectory();
                selected = picker.GetPath();
                picker.EndModal(wxID_CANCEL);
            });
            dialog.Press(item.button);
            EXPECT_TRUE(driver.acted);
            EXPECT_EQ(dialog.Control<wxTextCtrl>(item.box)->GetValue().utf8_string(), item.text);
            storedFolder = dialog.m_lastFolder;
            storedParameterFolder = dialog.m_parameterFolder;
        }
        EXPECT_EQ(g_assertions, std::vector<std::string>{});
        EXPECT_EQ(WithoutTrailingSlash(openedIn.utf8_string()), item.folder);
        if (item.selected) {
            EXPECT_EQ(selected.utf8_string(), *item.selected);
        }
        EXPECT_EQ(storedFolder.utf8_string(), folder.path());
        EXPECT_EQ(storedParameterFolder.utf8_string(), folder.path());
    }
}

// What is stored is the folder of the chosen file: one typed into the location bar is not in the folder
// the chooser shows. A cancel keeps the folder another picker stored, even while none was read at start.
TEST(KestrovaGUIDlg, FilePickerStoresTheChosenFilesFolderOnly)
{
    TempFolder folder;
    const std::string shown = folder.path() + "/shown";
    const std::string other = folder.path() + "/other place";
    fs::create_directories(shown);
    fs::create_directories(other);
    std::ofstream(shown + "/x.dcm") << "x";
    std::ofstream(other + "/typed.dcm") << "x";
    const std::string configFile = g_configHome + "/Quillmoor/" + wxTheApp->GetAppName().utf8_string() + ".conf";
    fs::remove(configFile);
    {
        CTestDlg dialog;
        ASSERT_EQ(dialog.m_lastFolder, "");
        dialog.folderAnswer = wxString::FromUTF8(shown);
        dialog.Press(IDC_SELECT_FOLDER);
        dialog.realFilePicker = true;
        CFilePickerDriver driver([](wxFileDialog& picker) { picker.EndModal(wxID_CANCEL); });
        dialog.Press(IDC_SELECT_FILE);
        EXPECT_TRUE(driver.acted);
    }
    EXPECT_EQ(CTestDlg().m_lastFolder.utf8_string(), shown + "/");

    CTestDlg dialog;
    dialog.realFilePicker = true;
    dialog.Type(IDC_PATH, shown + "/x.dcm");
    // A user opens the location bar (Ctrl+L), types a file of another folder and presses Enter.
    CFilePickerDriver driver([&](wxFileDialog& picker) {
        picker.Raise();
        const std::string keys = "xdotool search --sync --onlyvisible --name '^Select a file$' windowfocus --sync "
                                 "&& xdotool key ctrl+l && xdotool type --delay 20 " +
                                 Quoted(other + "/typed.dcm") + " && xdotool key Return";
        EXPECT_EQ(std::system(keys.c_str()), 0);
    });
    dialog.Press(IDC_SELECT_FILE);
    EXPECT_TRUE(driver.acted);
    EXPECT_EQ(dialog.Control<wxTextCtrl>(IDC_PATH)->GetValue().utf8_string(), other + "/typed.dcm");
    EXPECT_EQ(dialog.m_lastFolder.utf8_string(), other);
    EXPECT_EQ(CTestDlg().m_lastFolder.utf8_string(), other);
}

// A press that only gets a message runs nothing and leaves the last run's output in the box.
TEST(KestrovaGUIDlg, MissingChoicesShowTheirMessageAndRunNothing)
{
    struct Case {
        int action;
        std::string path;
        std::string message;
    };
    const Case cases[] = {{14, "", "Please select a folder or a file first"},
                          {1, "/data/", "Please select a parameter file first"}};
    for (const Case& item : cases) {
        CTestDlg dialog;
        dialog.ChooseAction(item.action);
        dialog.Type(IDC_PATH, item.path);
        dialog.Type(IDC_OUTPUT, "the last run's output\n");
        dialog.Press(IDC_PROCEED);
        EXPECT_EQ(dialog.messages, std::vector<std::string>{item.message});
        EXPECT_EQ(dialog.Output(), "the last run's output\n");
        EXPECT_FALSE(dialog.IsCommandRunning());
    }
}

// A stand-in kestrova in `folder` that notes each run in "runs" and then does what `body` says.
std::string WriteStandIn(const std::string& folder, const std::string& body)
{
    const std::string path = folder + "/kestrova";
    std::ofstream(path) << "#!/bin/sh\necho $$ >> " << Quoted(folder + "/runs") << "\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Whether each line of the box begins in red, first line first.
std::vector<bool> RedLines(CTestDlg& dialog)
{
    auto* box = dialog.Control<wxTextCtrl>(IDC_OUTPUT);
    const wxString text = box->GetValue();
    std::vector<bool> red;
    for (size_t start = 0; start < text.size();) {
        wxTextAttr style;
        EXPECT_TRUE(box->GetStyle(static_cast<long>(start), style));
        red.push_back(style.HasTextColour() && style.GetTextColour() == *wxRED);
        const size_t newline = text.find('\n', start);
        start = newline == wxString::npos ? text.size() : newline + 1;
    }
    return red;
}

// Which lines of a box's text the dialog must show red: those marked as standard error, and its own word
// on how kestrova ended (the command in the first line begins with "kestrova " too).
std::vector<bool> MarkedLines(const std::string& text)
{
    std::vector<bool> marked;
    for (const std::string& line : Lines(text))
        marked.push_back(line.rfind(kStandardErrorMark, 0) == 0 ||
                         (!marked.empty() && line.rfind("kestrova ", 0) == 0));
    return marked;
}

// Standard error shows, marked and in red, among the output; an end that is no exit with status 0 is said.
TEST(KestrovaGUIDlg, StandardErrorAndHowKestrovaEndedShowInTheBox)
{
    struct Case {
        const char* body;
        std::string shown;  // after the command and the empty line
    };
    const Case cases[] = {
        {"printf 'Finished in 0.00 sec\\n'; printf 'kestrova: /d/a.dcm: not a DICOM file\\n' >&2; exit 3\n",
         "Finished in 0.00 sec\nstderr: kestrova: /d/a.dcm: not a DICOM file\nkestrova ended with exit status 3.\n"},
        {"printf '/d/a.dcm done\\n'; kill -SEGV $$\n",
         "/d/a.dcm done\nkestrova was ended by signal 11 (Segmentation fault).\n"},
        // Not UTF-8 and no last newline on standard error; status 0 adds nothing.
        {"printf 'kestrova: caf\\351\\nkestrova: half' >&2\n",
         "stderr: kestrova: caf\xc3\xa9\nstderr: kestrova: half"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.body);
        TempFolder folder;
        CTestDlg dialog;
        dialog.m_exeName = wxString::FromUTF8(WriteStandIn(folder.path(), item.body));
        dialog.ChooseAction(18);
        dialog.Proceed();
        EXPECT_EQ(dialog.Output(), "kestrova -c\n\n" + item.shown);
        EXPECT_EQ(RedLines(dialog), MarkedLines(dialog.Output()));
    }
}

// No kestrova beside the dialog nor on PATH: the box says so and where it looked.
TEST(KestrovaGUIDlg, NoKestrovaSaysWhereItWasLookedFor)
{
    TempFolder folder;
    const std::string own = folder.path() + "/own";
    const std::string bin = folder.path() + "/bin";
    fs::create_directories(own);
    fs::create_directories(bin);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (bin + ":relative").c_str(), 1);
    CTestDlg dialog(own);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(dialog.m_exeName, "");
    dialog.Type(IDC_OUTPUT, "from before");
    dialog.ChooseAction(18);
    dialog.Proceed();
    EXPECT_EQ(dialog.Output(),
              "kestrova -c\n\nNo kestrova program was found. Looked in:\n  " + own + "\n  " + bin + "\n");
    EXPECT_TRUE(dialog.FindWindow(IDC_PROCEED)->IsEnabled());
}

// A slow stand-in: prints a line, then waits for the test's "go" file (at most a minute, should the test be
// lost) and prints another.
std::string WriteSlowStandIn(const std::string& folder)
{
    return WriteStandIn(folder, "printf 'first\\n'\ni=0\nwhile [ ! -e " + Quoted(folder + "/go") +
                                    " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\nprintf 'last\\n'\n");
}

// Pumps until the box holds `text` or some seconds have passed.
void WaitForOutput(CTestDlg& dialog, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dialog.Output() != text && std::chrono::steady_clock::now() < deadline)
        CTestDlg::Pump(1);
    EXPECT_EQ(dialog.Output(), text);
}

// Starts the slow stand-in under the dialog's real end-run question, Proceed holding the focus, and waits
// until the run is under way.
void StartASlowRunThatAsksBeforeItEnds(CTestDlg& dialog, const TempFolder& folder)
{
    dialog.realQuestion = true;
    dialog.m_exeName = wxString::FromUTF8(WriteSlowStandIn(folder.path()));
    dialog.ChooseAction(18);
    dialog.FindWindow(IDC_PROCEED)->SetFocus();
    dialog.Press(IDC_PROCEED);
    WaitForOutput(dialog, "kestrova -c\n\nfirst\n");
}

// While a command runs the dialog goes on: the box is cleared at once and fills as lines arrive, the
// controls that build a command are off, and Proceed, still on, reads "Running..." and starts nothing: a
// double click runs it once.
TEST(KestrovaGUIDlg, ACommandRunsWhileTheDialogStaysResponsive)
{
    TempFolder folder;
    CTestDlg dialog;
    dialog.m_exeName = wxString::FromUTF8(WriteSlowStandIn(folder.path()));
    dialog.ChooseAction(18);
    dialog.Type(IDC_OUTPUT, "the previous run's output");
    dialog.FindWindow(IDC_PROCEED)->SetFocus();
    dialog.Press(IDC_PROCEED);
    dialog.Press(IDC_PROCEED);
    WaitForOutput(dialog, "kestrova -c\n\nfirst\n");
    EXPECT_TRUE(dialog.IsCommandRunning());
    for (int id : {IDC_ACTION, IDC_PATH, IDC_SELECT_FOLDER, IDC_SELECT_FILE, IDC_INCLUDE_SUBFOLDERS,
                   IDC_PARAMETER_FILE, IDC_SELECT_PARAMETER_FILE, IDC_IMAGE_TYPE, IDC_OVERWRITE})
        EXPECT_FALSE(dialog.FindWindow(id)->IsEnabled()) << id;
    for (int id : {int{IDC_PROCEED}, int{wxID_CANCEL}, int{IDC_HELP_BUTTON}, int{IDC_OUTPUT}})
        EXPECT_TRUE(dialog.FindWindow(id)->IsEnabled()) << id;
    EXPECT_EQ(wxWindow::FindFocus(), dialog.FindWindow(IDC_PROCEED));
    EXPECT_EQ(dialog.FindWindow(IDC_PROCEED)->GetLabel().utf8_string(), "Running...");
    dialog.TakeScreenshot("dialog_running");

    std::ofstream(folder.path() + "/go") << "";
    dialog.WaitForTheRun();
    EXPECT_EQ(dialog.Output(), "kestrova -c\n\nfirst\nlast\n");
    EXPECT_EQ(Lines(ReadFile(folder.path() + "/runs")).size(), 1u);
    // Back on as the action lays them out: the version takes no path. The focus stayed on Proceed.
    EXPECT_TRUE(dialog.FindWindow(IDC_PROCEED)->IsEnabled());
    EXPECT_EQ(dialog.FindWindow(IDC_PROCEED)->GetLabel().utf8_string(), "Proceed");
    EXPECT_EQ(wxWindow::FindFocus(), dialog.FindWindow(IDC_PROCEED));
    EXPECT_EQ(LayoutOf(dialog), kLayouts[18]);
    dialog.ChooseAction(0);
    EXPECT_EQ(LayoutOf(dialog), kLayouts[0]);
    EXPECT_TRUE(dialog.FindWindow(IDC_INCLUDE_SUBFOLDERS)->IsEnabled());
}

// Exit or the close box during a run asks first; "no" leaves the run and the dialog alone, "yes" ends
// the command, waits for it and closes.
TEST(KestrovaGUIDlg, ClosingDuringARunAsksThenEndsTheCommand)
{
    TempFolder folder;
    CTestDlg dialog;
    dialog.m_exeName = wxString::FromUTF8(WriteSlowStandIn(folder.path()));
    dialog.ChooseAction(18);
    dialog.Press(IDC_PROCEED);
    WaitForOutput(dialog, "kestrova -c\n\nfirst\n");
    const pid_t child = std::stoi(ReadFile(folder.path() + "/runs"));

    dialog.Press(wxID_CANCEL);
    EXPECT_FALSE(dialog.Close());  // the close box: vetoed
    EXPECT_EQ(dialog.endRunQuestions, 2);
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_TRUE(dialog.IsCommandRunning());
    EXPECT_EQ(kill(child, 0), 0);

    dialog.endRunAnswer = true;
    dialog.Press(wxID_CANCEL);
    EXPECT_EQ(dialog.endRunQuestions, 3);
    EXPECT_FALSE(dialog.IsCommandRunning());
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_NE(kill(child, 0), 0);  // ended and waited for
    EXPECT_EQ(dialog.Output().find("last"), std::string::npos);
}

// Acts on the display as a person would, with xdotool; should the display never get where xdotool waits
// for it to be, the test fails instead of hanging.
void Xdotool(const std::string& arguments)
{
    EXPECT_EQ(std::system(("timeout 60 xdotool " + arguments).c_str()), 0) << arguments;
}

// Gives the keyboard focus to the window called `title`. The display has no window manager: the test moves
// the focus as one would, to a box when it opens and back to the dialog when it closes.
void FocusTheWindow(const std::string& title)
{
    Xdotool("search --sync --onlyvisible --name '^" + title + "$' windowfocus --sync");
}

// Gives the dialog's window the display's keyboard focus.
void FocusTheDialogWindow(CTestDlg& dialog)
{
    dialog.Raise();
    CTestDlg::Pump();
    FocusTheWindow("Kestrova GUI");
    CTestDlg::Pump();
}

// Presses `key` on the keyboard, in the dialog's window as the display sees it, and lets GTK take it.
void PressKey(CTestDlg& dialog, const std::string& key)
{
    FocusTheDialogWindow(dialog);
    Xdotool("key " + key);
    CTestDlg::Pump(10);
}

void PressEscape(CTestDlg& dialog)
{
    PressKey(dialog, "Escape");
}

// Escape during a run asks as Exit does wherever the focus was when the run started, also on a choice,
// which the run turns off: "no" leaves the run alone, "yes" ends it and closes.
TEST(KestrovaGUIDlg, EscapeDuringARunAsksWhereverTheFocusIs)
{
    for (const int focused : {int{IDC_PROCEED}, int{IDC_ACTION}, int{IDC_OUTPUT}}) {
        SCOPED_TRACE(focused);
        TempFolder folder;
        CTestDlg dialog;
        dialog.m_exeName = wxString::FromUTF8(WriteSlowStandIn(folder.path()));
        dialog.ChooseAction(18);
        dialog.FindWindow(focused)->SetFocus();
        CTestDlg::Pump();
        ASSERT_EQ(wxWindow::FindFocus(), dialog.FindWindow(focused));
        dialog.Press(IDC_PROCEED);
        WaitForOutput(dialog, "kestrova -c\n\nfirst\n");

        PressEscape(dialog);
        EXPECT_EQ(dialog.endRunQuestions, 1);
        EXPECT_TRUE(dialog.IsShown());
        EXPECT_TRUE(dialog.IsCommandRunning());

        dialog.endRunAnswer = true;
        PressEscape(dialog);
        EXPECT_EQ(dialog.endRunQuestions, 2);
        EXPECT_FALSE(dialog.IsCommandRunning());
        EXPECT_FALSE(dialog.IsShown());
    }
}

// What the program wrote on its two streams shows in the order it wrote it, however fast it writes them in
// turn, also when the dialog first looks after the program has ended.
TEST(KestrovaGUIDlg, StandardErrorLinesStandWhereTheyWereWritten)
{
    TempFolder folder;
    const std::string done = folder.path() + "/done";
    CTestDlg dialog;
    dialog.m_exeName = wxString::FromUTF8(WriteStandIn(
        folder.path(), "i=0; while [ $i -lt 500 ]; do printf '/d/%d.dcm done\\n' $i; "
                       "printf 'kestrova: /d/%d.dcm: not written\\n' $i >&2; i=$((i+1)); done\n"
                       "printf 'Finished in 0.00 sec\\n'; : > " + Quoted(done) + "\n"));
    dialog.ChooseAction(18);
    dialog.Press(IDC_PROCEED);
    // No event is handled meanwhile: the dialog's timer cannot look before the end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    dialog.WaitForTheRun();
    std::string expected = "kestrova -c\n\n";
    for (int i = 0; i < 500; ++i) {
        const std::string name = "/d/" + std::to_string(i) + ".dcm";
        expected += name + " done\nstderr: kestrova: " + name + ": not written\n";
    }
    EXPECT_EQ(dialog.Output(), expected + "Finished in 0.00 sec\n");
    EXPECT_EQ(RedLines(dialog), MarkedLines(dialog.Output()));
}

// A function of the toolkit's libraries, which are already loaded, found by name; `allFound` is cleared
// when it is not there.
template <typename Function>
Function ToolkitFunction(const char* name, bool& allFound)
{
    void* found = dlsym(RTLD_DEFAULT, name);
    EXPECT_NE(found, nullptr) << name;
    allFound = allFound && found != nullptr;
    return reinterpret_cast<Function>(found);
}

// A click on a control as GTK takes it from the display, made at the display's time `stamp`: the pointer
// enters the control's own input window, and the first button goes down and up there. It takes the way
// input from the display takes through GTK (a control turned off gets none), but the machine's clock has
// no say in when it was made. GTK's library is already loaded: its functions are looked up there, and its
// event records are declared as GTK 3 lays them out, which its own readers confirm.
void ClickAsTheDisplaySends(wxWindow* control, uint32_t stamp)
{
    struct ButtonRecord {
        int type;
        void* window;
        int8_t sendEvent;
        uint32_t time;
        double x, y;
        double* axes;
        unsigned state;
        unsigned button;
        void* device;
        double xRoot, yRoot;
    };
    struct CrossingRecord {
        int type;
        void* window;
        int8_t sendEvent;
        void* subwindow;
        uint32_t time;
        double x, y, xRoot, yRoot;
        int mode;
        int detail;
        int focus;
        unsigned state;
    };
    enum { kButtonPress = 4, kButtonRelease = 7, kEnterNotify = 10, kNotifyNonlinear = 3, kButton1Mask = 1 << 8 };
    bool allFound = true;
    const auto newEvent = ToolkitFunction<void* (*)(int)>("gdk_event_new", allFound);
    const auto freeEvent = ToolkitFunction<void (*)(void*)>("gdk_event_free", allFound);
    const auto setDevice = ToolkitFunction<void (*)(void*, void*)>("gdk_event_set_device", allFound);
    const auto setSourceDevice = ToolkitFunction<void (*)(void*, void*)>("gdk_event_set_source_device", allFound);
    const auto eventTime = ToolkitFunction<uint32_t (*)(const void*)>("gdk_event_get_time", allFound);
    const auto eventWindow = ToolkitFunction<void* (*)(const void*)>("gdk_event_get_window", allFound);
    const auto eventCoords = ToolkitFunction<int (*)(const void*, double*, double*)>("gdk_event_get_coords", allFound);
    const auto handle = ToolkitFunction<void (*)(void*)>("gtk_main_do_event", allFound);
    const auto display = ToolkitFunction<void* (*)()>("gdk_display_get_default", allFound);
    const auto seat = ToolkitFunction<void* (*)(void*)>("gdk_display_get_default_seat", allFound);
    const auto seatPointer = ToolkitFunction<void* (*)(void*)>("gdk_seat_get_pointer", allFound);
    const auto buttonWindow = ToolkitFunction<void* (*)(void*)>("gtk_button_get_event_window", allFound);
    const auto reference = ToolkitFunction<void* (*)(void*)>("g_object_ref", allFound);
    if (!allFound)
        return;
    void* window = buttonWindow(control->GetHandle());
    void* pointer = seatPointer(seat(display()));
    ASSERT_TRUE(window != nullptr && pointer != nullptr);
    const double x = control->GetSize().x / 2.0;
    const double y = control->GetSize().y / 2.0;

    for (const int type : {kEnterNotify, kButtonPress, kButtonRelease}) {
        void* event = newEvent(type);
        if (type == kEnterNotify) {
            auto* crossing = static_cast<CrossingRecord*>(event);
            crossing->window = reference(window);  // the event owns a reference to its window
            crossing->time = stamp;
            crossing->x = x;
            crossing->y = y;
            crossing->detail = kNotifyNonlinear;
        } else {
            auto* button = static_cast<ButtonRecord*>(event);
            button->window = reference(window);
            button->time = stamp;
            button->x = x;
            button->y = y;
            button->button = 1;
            button->state = type == kButtonRelease ? kButton1Mask : 0;
        }
        setDevice(event, pointer);
        setSourceDevice(event, pointer);
        double readX = 0;
        double readY = 0;
        const bool laidOut = eventTime(event) == stamp && eventWindow(event) == window &&
                             eventCoords(event, &readX, &readY) && readX == x && readY == y;
        EXPECT_TRUE(laidOut) << "GTK lays out its event records otherwise";
        if (laidOut)
            handle(event);
        freeEvent(event);
    }
}

// A dialog on the version action, the focus on Proceed, with a stand-in kestrova that prints one line and
// notes each run.
struct CQuickRuns {
    CQuickRuns()
    {
        dialog.m_exeName = wxString::FromUTF8(WriteStandIn(folder.path(), "printf 'done\\n'\n"));
        dialog.ChooseAction(18);
        proceed->SetFocus();
        CTestDlg::Pump();
    }
    size_t Runs() const { return Lines(ReadFile(folder.path() + "/runs")).size(); }

    TempFolder folder;
    CTestDlg dialog;
    wxWindow* const proceed = dialog.FindWindow(IDC_PROCEED);
};

// A click on Proceed within the desktop's double-click time of the click before it starts no run, however
// many come in a row and even when the run has already ended; a click after that time starts one. The
// display stamps the clicks 600 ms apart: each past the usual half second, so the desktop's own time is the
// one that counts, and together far past it. A key press is timed by when the dialog takes it, and a
// click's stamp counts for that click alone: a key press long enough after the last click starts a run.
TEST(KestrovaGUIDlg, APressWithinTheDoubleClickTimeOfTheLastPressStartsNoRun)
{
    ASSERT_EQ(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC), kDoubleClickMilliseconds);
    CQuickRuns quick;
    CTestDlg& dialog = quick.dialog;
    wxWindow* proceed = quick.proceed;
    uint32_t stamp = 5000000;  // any time of the display
    ClickAsTheDisplaySends(proceed, stamp);
    dialog.WaitForTheRun();
    ASSERT_EQ(quick.Runs(), 1u);

    for (int click = 0; click < 3; ++click) {
        SCOPED_TRACE(click);
        stamp += 600;
        ClickAsTheDisplaySends(proceed, stamp);
        dialog.WaitForTheRun();
        EXPECT_EQ(quick.Runs(), 1u);
        EXPECT_EQ(dialog.Output(), "kestrova -c\n\ndone\n");
    }

    stamp += kDoubleClickMilliseconds + 50;
    ClickAsTheDisplaySends(proceed, stamp);
    const auto lastClickTaken = std::chrono::steady_clock::now();
    dialog.WaitForTheRun();
    EXPECT_EQ(quick.Runs(), 2u);
    EXPECT_EQ(dialog.Output(), "kestrova -c\n\ndone\n");

    std::this_thread::sleep_until(lastClickTaken + std::chrono::milliseconds(kDoubleClickMilliseconds + 200));
    ASSERT_EQ(wxWindow::FindFocus(), proceed);
    PressKey(dialog, "space");
    dialog.WaitForTheRun();
    EXPECT_EQ(quick.Runs(), 3u);
}

// Sets the desktop's double-click time while the dialog runs, as a settings daemon would, and sets it back
// when it goes. The toolkit's library is already loaded; its functions are looked up there.
class CDoubleClickTime {
public:
    explicit CDoubleClickTime(int milliseconds) { Set(milliseconds); }
    ~CDoubleClickTime() { Set(kDoubleClickMilliseconds); }
    CDoubleClickTime(const CDoubleClickTime&) = delete;
    CDoubleClickTime& operator=(const CDoubleClickTime&) = delete;

private:
    static void Set(int milliseconds)
    {
        using SettingsFunction = void* (*)();
        using SetFunction = void (*)(void*, const char*, ...);
        const auto settings = reinterpret_cast<SettingsFunction>(dlsym(RTLD_DEFAULT, "gtk_settings_get_default"));
        const auto set = reinterpret_cast<SetFunction>(dlsym(RTLD_DEFAULT, "g_object_set"));
        ASSERT_TRUE(settings != nullptr && set != nullptr);
        set(settings(), "gtk-double-click-time", milliseconds, nullptr);
        ASSERT_EQ(wxSystemSettings::GetMetric(wxSYS_DCLICK_MSEC), milliseconds);
    }
};

// Three clicks on Proceed 250 ms apart as the display stamps them, each within the double-click time (the
// toolkit's usual 400 ms) of the one before and the last past it from the first, start one run wherever
// the end of that run falls among them: before the second click, between the second and the third, or
// after the third. The dialog takes each click long past the double-click time of the one before, as on a
// busy machine: only the display's times say that they came quickly.
TEST(KestrovaGUIDlg, ThreeQuickClicksOnProceedStartOneRun)
{
    const CDoubleClickTime desktop(400);
    const uint32_t first = 7000000;  // any time of the display
    for (const int endsBefore : {1, 2, 3}) {  // the click the run ends before; 3 is after the last
        SCOPED_TRACE(endsBefore < 3 ? "the run ends before click " + std::to_string(endsBefore + 1)
                                    : std::string("the run ends after the last click"));
        TempFolder folder;
        const std::string go = folder.path() + "/go";
        CTestDlg dialog;
        // A stand-in that ends once the test says so (or after a minute, should the test be lost).
        dialog.m_exeName = wxString::FromUTF8(WriteStandIn(
            folder.path(), "i=0\nwhile [ ! -e " + Quoted(go) + " ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n"
                           "printf 'done\\n'\n"));
        dialog.ChooseAction(18);
        int taken = 0;
        wxWindow* proceed = dialog.FindWindow(IDC_PROCEED);
        proceed->Bind(wxEVT_BUTTON, [&taken](wxCommandEvent& event) {
            ++taken;
            event.Skip();
        });
        const auto endTheRun = [&] {
            std::ofstream(go) << "";
            dialog.WaitForTheRun();
        };
        for (int click = 0; click < 3; ++click) {
            if (click == endsBefore)
                endTheRun();
            if (click > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
            ClickAsTheDisplaySends(proceed, first + 250 * static_cast<uint32_t>(click));
            CTestDlg::Pump();
            if (click == 0) {
                EXPECT_TRUE(dialog.IsCommandRunning());
            }
        }
        endTheRun();
        EXPECT_EQ(taken, 3);  // a click during the run reaches the dialog too
        EXPECT_EQ(Lines(ReadFile(folder.path() + "/runs")).size(), 1u);
        EXPECT_EQ(dialog.Output(), "kestrova -c\n\ndone\n");
    }
}

// A short double-click time, so that the tests wait little past it.
constexpr int kShortDoubleClickMilliseconds = 100;
// How long after a press the test waits to be past the double-click time: the test and the dialog do not
// read the clock at the same moment.
constexpr std::chrono::milliseconds kPastTheDoubleClickTime(kShortDoubleClickMilliseconds + 50);

// What reached Proceed and when the dialog took it: presses and releases of keys, and presses of the button;
// and how many key presses any window of the program had.
class CProceedWatch : public wxEventFilter {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    explicit CProceedWatch(wxWindow* proceed) : m_proceed(proceed) { wxEvtHandler::AddFilter(this); }
    ~CProceedWatch() override { wxEvtHandler::RemoveFilter(this); }
    CProceedWatch(const CProceedWatch&) = delete;
    CProceedWatch& operator=(const CProceedWatch&) = delete;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventObject() == m_proceed) {
            const TimePoint now = std::chrono::steady_clock::now();
            if (event.GetEventType() == wxEVT_KEY_DOWN)
                keyPresses.push_back(now);
            else if (event.GetEventType() == wxEVT_KEY_UP)
                ++keyReleases;
            else if (event.GetEventType() == wxEVT_BUTTON)
                buttonPresses.push_back(now);
        }
        if (event.GetEventType() == wxEVT_CHAR_HOOK)
            ++keyPressesAnywhere;
        return Event_Skip;
    }

    std::vector<TimePoint> keyPresses;
    int keyReleases = 0;
    std::vector<TimePoint> buttonPresses;
    int keyPressesAnywhere = 0;

private:
    wxWindow* m_proceed;
};

// Pumps until `done` holds, or fails after some seconds.
void PumpUntil(const std::function<bool()>& done, const std::string& what)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        CTestDlg::Pump(1);
    EXPECT_TRUE(done()) << what;
}

// How the display repeats a key held down (delay before the first repeat, then the time between repeats,
// in milliseconds), set as "xset r rate" sets it, and set back when this goes.
class CKeyRepeat {
public:
    CKeyRepeat(unsigned delay, unsigned interval)
    {
        bool allFound = true;
        const auto display = ToolkitFunction<void* (*)()>("gdk_display_get_default", allFound);
        const auto xDisplay = ToolkitFunction<void* (*)(void*)>("gdk_x11_display_get_xdisplay", allFound);
        m_get = ToolkitFunction<int (*)(void*, unsigned, unsigned*, unsigned*)>("XkbGetAutoRepeatRate", allFound);
        m_set = ToolkitFunction<int (*)(void*, unsigned, unsigned, unsigned)>("XkbSetAutoRepeatRate", allFound);
        m_sync = ToolkitFunction<int (*)(void*, int)>("XSync", allFound);
        if (!allFound)
            return;
        m_display = xDisplay(display());
        EXPECT_TRUE(m_get(m_display, kCoreKeyboard, &m_delay, &m_interval));
        Set(delay, interval);
    }
    ~CKeyRepeat() { Set(m_delay, m_interval); }
    CKeyRepeat(const CKeyRepeat&) = delete;
    CKeyRepeat& operator=(const CKeyRepeat&) = delete;

private:
    static constexpr unsigned kCoreKeyboard = 0x100;
    void Set(unsigned delay, unsigned interval)
    {
        if (m_display == nullptr)
            return;
        EXPECT_TRUE(m_set(m_display, kCoreKeyboard, delay, interval));
        m_sync(m_display, 0);
        unsigned setDelay = 0;
        unsigned setInterval = 0;
        EXPECT_TRUE(m_get(m_display, kCoreKeyboard, &setDelay, &setInterval));
        EXPECT_EQ(setDelay, delay);
        EXPECT_EQ(setInterval, interval);
    }
    void* m_display = nullptr;
    unsigned m_delay = 0;
    unsigned m_interval = 0;
    int (*m_get)(void*, unsigned, unsigned*, unsigned*) = nullptr;
    int (*m_set)(void*, unsigned, unsigned, unsigned) = nullptr;
    int (*m_sync)(void*, int) = nullptr;
};

// A key going down (or up) as GTK takes it from the display, stamped `stamp`: GTK hands it to the control
// that has the dialog's focus. The event record is declared as GTK 3 lays it out, which its own readers
// confirm.
void KeyAsTheDisplaySends(wxWindow* dialog, const std::string& key, bool down, uint32_t stamp)
{
    struct KeyRecord {
        int type;
        void* window;
        int8_t sendEvent;
        uint32_t time;
        unsigned state;
        unsigned keyval;
        int length;
        char* string;
        uint16_t hardwareKeycode;
        uint8_t group;
    };
    struct KeymapKey {
        unsigned keycode;
        int group;
        int level;
    };
    enum { kKeyPress = 8, kKeyRelease = 9 };
    bool allFound = true;
    const auto newEvent = ToolkitFunction<void* (*)(int)>("gdk_event_new", allFound);
    const auto freeEvent = ToolkitFunction<void (*)(void*)>("gdk_event_free", allFound);
    const auto setDevice = ToolkitFunction<void (*)(void*, void*)>("gdk_event_set_device", allFound);
    const auto eventTime = ToolkitFunction<uint32_t (*)(const void*)>("gdk_event_get_time", allFound);
    const auto eventWindow = ToolkitFunction<void* (*)(const void*)>("gdk_event_get_window", allFound);
    const auto eventKeyval = ToolkitFunction<int (*)(const void*, unsigned*)>("gdk_event_get_keyval", allFound);
    const auto eventKeycode = ToolkitFunction<int (*)(const void*, uint16_t*)>("gdk_event_get_keycode", allFound);
    const auto handle = ToolkitFunction<void (*)(void*)>("gtk_main_do_event", allFound);
    const auto display = ToolkitFunction<void* (*)()>("gdk_display_get_default", allFound);
    const auto seat = ToolkitFunction<void* (*)(void*)>("gdk_display_get_default_seat", allFound);
    const auto seatKeyboard = ToolkitFunction<void* (*)(void*)>("gdk_seat_get_keyboard", allFound);
    const auto keymap = ToolkitFunction<void* (*)(void*)>("gdk_keymap_get_for_display", allFound);
    const auto keymapEntries =
        ToolkitFunction<int (*)(void*, unsigned, KeymapKey**, int*)>("gdk_keymap_get_entries_for_keyval", allFound);
    const auto keyvalFromName = ToolkitFunction<unsigned (*)(const char*)>("gdk_keyval_from_name", allFound);
    const auto widgetWindow = ToolkitFunction<void* (*)(void*)>("gtk_widget_get_window", allFound);
    const auto reference = ToolkitFunction<void* (*)(void*)>("g_object_ref", allFound);
    const auto release = ToolkitFunction<void (*)(void*)>("g_free", allFound);
    if (!allFound)
        return;
    const unsigned keyval = keyvalFromName(key.c_str());
    KeymapKey* entries = nullptr;
    int count = 0;
    ASSERT_TRUE(keymapEntries(keymap(display()), keyval, &entries, &count) && count > 0) << key;
    const KeymapKey entry = entries[0];
    release(entries);
    void* window = widgetWindow(dialog->GetHandle());
    ASSERT_NE(window, nullptr);

    void* event = newEvent(down ? kKeyPress : kKeyRelease);
    auto* record = static_cast<KeyRecord*>(event);
    record->window = reference(window);  // the event owns a reference to its window
    record->time = stamp;
    record->keyval = keyval;
    record->hardwareKeycode = static_cast<uint16_t>(entry.keycode);
    record->group = static_cast<uint8_t>(entry.group);
    setDevice(event, seatKeyboard(seat(display())));
    unsigned readKeyval = 0;
    uint16_t readKeycode = 0;
    const bool laidOut = eventTime(event) == stamp && eventWindow(event) == window &&
                         eventKeyval(event, &readKeyval) && readKeyval == keyval &&
                         eventKeycode(event, &readKeycode) && readKeycode == entry.keycode;
    EXPECT_TRUE(laidOut) << "GTK lays out its event records otherwise";
    if (laidOut)
        handle(event);
    freeEvent(event);
}

// A keyboard whose key the test holds down on the dialog.
class CKeyboard {
public:
    virtual ~CKeyboard() = default;
    virtual void Down(const std::string& key) = 0;
    // Holds the key until the keyboard has repeated it on Proceed at `time` or later.
    virtual void HoldUntil(const std::string& key, std::chrono::steady_clock::time_point time) = 0;
    virtual void Up(const std::string& key) = 0;
};

// The display's own keyboard, driven with xdotool: a key held down comes as presses with no release
// between them, at the repeat rate set here.
class CDisplayKeyboard final : public CKeyboard {
public:
    // The display repeats a key held down `delay` milliseconds after its press, then every `interval`.
    CDisplayKeyboard(CTestDlg& dialog, CProceedWatch& watch, unsigned delay, unsigned interval)
        : m_watch(watch), m_repeat(delay, interval)
    {
        FocusTheDialogWindow(dialog);
    }
    // A key left down would repeat into every later test.
    ~CDisplayKeyboard() override
    {
        if (!m_down.empty())
            Up(m_down);
    }
    void Down(const std::string& key) override
    {
        Xdotool("keydown " + key);
        m_down = key;
    }
    void HoldUntil(const std::string&, std::chrono::steady_clock::time_point time) override
    {
        PumpUntil([&] { return !m_watch.keyPresses.empty() && m_watch.keyPresses.back() >= time; },
                  "the display repeats the key held down");
    }
    void Up(const std::string& key) override
    {
        const int releases = m_watch.keyReleases;
        Xdotool("keyup " + key);
        m_down.clear();
        PumpUntil([&] { return m_watch.keyReleases > releases; }, "the key goes up on Proceed");
    }

private:
    CProceedWatch& m_watch;
    CKeyRepeat m_repeat;
    std::string m_down;
};

// A display that cannot tell a repeat from a release: a key held down comes as release and press pairs,
// each pair stamped at one moment, as GTK hands them on from such a display.
class CPairedKeyboard final : public CKeyboard {
public:
    explicit CPairedKeyboard(CTestDlg& dialog) : m_dialog(dialog) {}
    // A press of the hand comes well after the release before it, however fast the test goes on: only the
    // keyboard's own repeats come as a release and a press at one moment.
    void Down(const std::string& key) override
    {
        KeyAsTheDisplaySends(&m_dialog, key, true, Stamp(kHandMilliseconds));
    }
    void HoldUntil(const std::string& key, std::chrono::steady_clock::time_point time) override
    {
        std::this_thread::sleep_until(time);
        const uint32_t stamp = Stamp();
        KeyAsTheDisplaySends(&m_dialog, key, false, stamp);
        KeyAsTheDisplaySends(&m_dialog, key, true, stamp);
    }
    void Up(const std::string& key) override { KeyAsTheDisplaySends(&m_dialog, key, false, Stamp()); }

private:
    static constexpr uint32_t kHandMilliseconds = 50;
    // The display's clock: any start, then as the machine's clock goes, and at least `after` milliseconds
    // past the event before. Two events of a kind are never stamped alike, as on a display (the toolkit
    // takes an event like the one before for the same one).
    uint32_t Stamp(uint32_t after = 1)
    {
        const auto elapsed = std::chrono::steady_clock::now() - m_start;
        const auto now =
            9000000 + static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        m_last = std::max(now, m_last + after);
        return m_last;
    }
    CTestDlg& m_dialog;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    uint32_t m_last = 0;
};

// Enter, Space or the keypad's Enter held down on Proceed is one press, however long it is held: the
// keyboard's repeats start no run once the run it started has ended, far past the double-click time. Let
// go, the key presses Proceed again.
TEST(KestrovaGUIDlg, AKeyHeldDownOnProceedIsOnePress)
{
    const CDoubleClickTime desktop(kShortDoubleClickMilliseconds);
    struct Case {
        std::string key;
        bool paired;  // the display gives release and press pairs for a held key
        unsigned delay = 0;  // the display's repeat, for presses alone
        unsigned interval = 0;
    };
    const Case cases[] = {{"Return", false, 200, 33}, {"space", false, 200, 33}, {"KP_Enter", false, 200, 33},
                          {"Return", false, 660, 40}, {"space", false, 660, 40}, {"KP_Enter", false, 660, 40},
                          {"Return", true}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.key + (item.paired ? ", release and press pairs"
                                             : ", presses alone, repeat " + std::to_string(item.delay) + "/" +
                                                   std::to_string(item.interval) + " ms"));
        CQuickRuns quick;
        CTestDlg& dialog = quick.dialog;
        ASSERT_EQ(wxWindow::FindFocus(), quick.proceed);
        CProceedWatch watch(quick.proceed);
        std::unique_ptr<CKeyboard> keyboard;
        if (item.paired)
            keyboard = std::make_unique<CPairedKeyboard>(dialog);
        else
            keyboard = std::make_unique<CDisplayKeyboard>(dialog, watch, item.delay, item.interval);

        // GTK presses the button a moment after the key goes down; the run ends while the key is held.
        keyboard->Down(item.key);
        PumpUntil([&] { return !watch.buttonPresses.empty() && !dialog.IsCommandRunning(); }, "the first run ends");
        keyboard->HoldUntil(item.key, std::chrono::steady_clock::now() + kPastTheDoubleClickTime);
        keyboard->Up(item.key);
        dialog.WaitForTheRun();
        EXPECT_EQ(watch.buttonPresses.size(), 1u);
        EXPECT_EQ(quick.Runs(), 1u);
        EXPECT_EQ(dialog.Output(), "kestrova -c\n\ndone\n");

        keyboard->Down(item.key);
        keyboard->Up(item.key);
        dialog.WaitForTheRun();
        EXPECT_EQ(quick.Runs(), 2u);
    }
}

// Steps a test takes while the dialog may sit in a modal box: each waits until it is ready, then acts. A
// timer takes them, so they go on inside the box's own loop. A step that is never ready fails the test; the
// keys are let go and every box is closed, so that the test ends instead of hanging.
class CSteps {
public:
    struct Step {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    CSteps(std::vector<Step> steps, std::function<void()> letGo) : m_steps(std::move(steps)), m_letGo(std::move(letGo))
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
    }
    ~CSteps() { m_timer.Stop(); }
    void Run()
    {
        m_stepStarted = std::chrono::steady_clock::now();
        m_timer.Start(20);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (m_next < m_steps.size() && std::chrono::steady_clock::now() < deadline)
            CTestDlg::Pump(1);
        m_timer.Stop();
        EXPECT_EQ(m_next, m_steps.size()) << "the steps did not end";
    }

private:
    void Tick()
    {
        if (m_gaveUp) {
            if (g_modal != nullptr)
                g_modal->EndModal(wxID_CANCEL);
            return;
        }
        if (m_next >= m_steps.size() || m_acting)
            return;
        Step& step = m_steps[m_next];
        if (!step.ready()) {
            if (std::chrono::steady_clock::now() - m_stepStarted > std::chrono::seconds(60)) {
                ADD_FAILURE() << "never ready: " << step.what;
                m_gaveUp = true;
                m_next = m_steps.size();
                m_letGo();
            }
            return;
        }
        // An action may run a loop of its own (a box); the timer must not start the next step inside it.
        m_acting = true;
        step.act();
        m_acting = false;
        ++m_next;
        m_stepStarted = std::chrono::steady_clock::now();
    }
    std::vector<Step> m_steps;
    std::function<void()> m_letGo;
    wxTimer m_timer;
    size_t m_next = 0;
    bool m_acting = false;
    bool m_gaveUp = false;
    std::chrono::steady_clock::time_point m_stepStarted;
};

// Whether the dialog has a box open (a message, a question).
bool ABoxIsOpen()
{
    return g_modal != nullptr;
}

// A key held down on the dialog while it opens a box and after: the display repeats it as it does by
// default, later than the double-click time. The test marks when it lets go of a key and when a box opens
// or closes, and holds the key on until it has been repeated for a while.
class CHeldOnABox {
public:
    explicit CHeldOnABox(CTestDlg& dialog) : watch(dialog.FindWindow(IDC_PROCEED)) { FocusTheDialogWindow(dialog); }
    void Mark()
    {
        m_mark = std::chrono::steady_clock::now();
        m_pressesAtMark = watch.keyPressesAnywhere;
    }
    bool Past(int milliseconds) const
    {
        return std::chrono::steady_clock::now() - m_mark > std::chrono::milliseconds(milliseconds);
    }
    // Far past the repeat delay and the double-click time since the mark, with the key's repeats taken by
    // the window that has the focus; or a box opened or closed meanwhile, which the test then reports.
    bool HeldLongEnough(bool boxOpen) const
    {
        return Past(1500) && (watch.keyPressesAnywhere >= m_pressesAtMark + 5 || ABoxIsOpen() != boxOpen);
    }
    void LetGo(const std::string& key)
    {
        Xdotool("keyup " + key);
        Mark();
    }
    // The step that takes the focus to the box once it is open.
    CSteps::Step BoxOpens(const std::string& what)
    {
        return {what, ABoxIsOpen, [this] {
                    FocusTheWindow("KestrovaGUI");
                    Mark();
                }};
    }
    // Holds `key` down and takes the steps of `script`; then, with no box open, a new press of the key a
    // moment after its release, which opens the box again (`again` says it is the second), and Escape,
    // which closes it.
    void Run(const std::string& key, std::vector<CSteps::Step> script, const std::function<bool()>& again)
    {
        script.push_back({"a moment after the release, no box open", [this] { return Past(300) && !ABoxIsOpen(); },
                          [key] { Xdotool("key " + key); }});
        script.push_back({"the box opens again", [again] { return again() && ABoxIsOpen(); }, [] {
                              FocusTheWindow("KestrovaGUI");
                              Xdotool("key Escape");
                          }});
        script.push_back({"the box closes again", [] { return !ABoxIsOpen(); }, [] {}});
        CSteps steps(std::move(script), [key] { Xdotool("keyup " + key); });
        Xdotool("keydown " + key);
        steps.Run();
    }
    CProceedWatch watch;

private:
    const CKeyRepeat m_repeat{660, 40};
    std::chrono::steady_clock::time_point m_mark;
    int m_pressesAtMark = 0;
};

// Return held down on a button that opens a box opens one: on Proceed with no folder chosen (a message), on
// "Help..." with no help file (a message), on Exit during a run (the question before ending it). The
// keyboard's repeats neither answer the box nor, once a real press has closed it while held on, press the
// button again. A release and a new press do: they close the box (a question answers No: the run goes on),
// and, on the button, bring the box again.
TEST(KestrovaGUIDlg, AKeyHeldDownOnAButtonThatOpensABoxIsOnePress)
{
    const CDoubleClickTime desktop(kShortDoubleClickMilliseconds);
    TempFolder folder;
    const std::string noHelp = folder.path() + "/no help";
    fs::create_directories(noHelp);
    struct Case {
        int button;
        std::string programFolder;  // where the dialog looks for kestrova and its help file
        std::string box;            // the message the box shows; empty for the question
    };
    const Case cases[] = {
        {IDC_PROCEED, kProgramFolder, kSelectTargetMessage},
        {IDC_HELP_BUTTON, noHelp, MissingHelpFileMessage(noHelp, noHelp)},
        {int{wxID_CANCEL}, kProgramFolder, ""},
    };
    const fs::path before = fs::current_path();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.button);
        fs::current_path(noHelp);
        CTestDlg dialog(item.programFolder);
        dialog.realMessageBox = true;
        dialog.realQuestion = true;
        dialog.ChooseAction(14);
        const bool question = item.box.empty();
        if (question) {
            dialog.m_exeName = wxString::FromUTF8(WriteSlowStandIn(folder.path()));
            dialog.ChooseAction(18);
            dialog.Press(IDC_PROCEED);
            WaitForOutput(dialog, "kestrova -c\n\nfirst\n");
        }
        const auto boxes = [&] { return question ? size_t(dialog.endRunQuestions) : dialog.messages.size(); };
        dialog.FindWindow(item.button)->SetFocus();
        CTestDlg::Pump();
        ASSERT_EQ(wxWindow::FindFocus(), dialog.FindWindow(item.button));
        CHeldOnABox keys(dialog);
        // After each hold: how many boxes there have been, and whether one is open.
        std::vector<std::pair<size_t, bool>> afterHolds;
        const auto letGo = [&] {
            keys.LetGo("Return");
            afterHolds.emplace_back(boxes(), ABoxIsOpen());
        };
        std::vector<CSteps::Step> script{
            keys.BoxOpens("the box opens"),
            {"the key is held on the box", [&] { return keys.HeldLongEnough(true); }, letGo},
            // A real press, held on: the box closes, and the key's repeats go to the button.
            {"a moment after the release", [&] { return keys.Past(300); }, [] { Xdotool("keydown Return"); }},
            {"the box closes", [] { return !ABoxIsOpen(); },
             [&] {
                 FocusTheWindow("Kestrova GUI");
                 keys.Mark();
             }},
            {"the key is held on the button", [&] { return keys.HeldLongEnough(false); }, letGo},
        };
        // A new press on the button past the double-click time: the box again.
        keys.Run("Return", std::move(script), [&] { return boxes() == 2; });
        fs::current_path(before);
        EXPECT_EQ(afterHolds, (std::vector<std::pair<size_t, bool>>{{1, true}, {1, false}}));
        EXPECT_EQ(boxes(), 2u);
        if (!question) {
            EXPECT_EQ(dialog.messages, std::vector<std::string>(2, item.box));
            continue;
        }
        EXPECT_TRUE(dialog.IsShown());
        EXPECT_TRUE(dialog.IsCommandRunning());
        std::ofstream(folder.path() + "/go") << "";
        dialog.WaitForTheRun();
        EXPECT_EQ(dialog.Output(), "kestrova -c\n\nfirst\nlast\n");
    }
}

// Escape held down during a run asks once whether to end it: the keyboard's repeats neither answer the
// question nor, once a click on No has closed it while Escape is held on, ask again. A release and a new
// press of Escape ask again, and Escape answers No.
TEST(KestrovaGUIDlg, EscapeHeldDownDuringARunAsksOnce)
{
    TempFolder folder;
    CTestDlg dialog;
    StartASlowRunThatAsksBeforeItEnds(dialog, folder);
    CHeldOnABox keys(dialog);
    // After each hold: how many questions there have been, and whether one is open.
    std::vector<std::pair<int, bool>> afterHolds;
    std::vector<CSteps::Step> script{
        keys.BoxOpens("the question opens"),
        {"Escape is held on the question", [&] { return keys.HeldLongEnough(true); },
         [&] {
             afterHolds.emplace_back(dialog.endRunQuestions, ABoxIsOpen());
             wxWindow* no = g_modal != nullptr ? g_modal->FindWindow(wxID_NO) : nullptr;
             ASSERT_NE(no, nullptr);
             ClickAsTheDisplaySends(no, 1000);
         }},
        // (Or a repeat has asked again already.)
        {"the question closes", [&] { return !ABoxIsOpen() || dialog.endRunQuestions > 1; },
         [&] {
             FocusTheWindow("Kestrova GUI");
             keys.Mark();
         }},
        {"Escape is held on the dialog", [&] { return keys.HeldLongEnough(false); },
         [&] {
             keys.LetGo("Escape");
             afterHolds.emplace_back(dialog.endRunQuestions, ABoxIsOpen());
         }},
    };
    keys.Run("Escape", std::move(script), [&] { return dialog.endRunQuestions == 2; });
    EXPECT_EQ(afterHolds, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}}));
    EXPECT_EQ(dialog.endRunQuestions, 2);
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_TRUE(dialog.IsCommandRunning());
    std::ofstream(folder.path() + "/go") << "";
    dialog.WaitForTheRun();
    EXPECT_EQ(dialog.Output(), "kestrova -c\n\nfirst\nlast\n");
}

// Return held down on the context menu's About item opens the about box once: the keyboard's repeats
// neither close the box nor, once it has closed, press Proceed, which has the focus.
TEST(KestrovaGUIDlg, AKeyHeldDownOnTheAboutItemIsOnePress)
{
    CTestDlg dialog;
    dialog.realMessageBox = true;
    dialog.ChooseAction(14);  // with no folder chosen, Proceed gets a message
    dialog.FindWindow(IDC_PROCEED)->SetFocus();
    CTestDlg::Pump();
    CHeldOnABox keys(dialog);
    const auto aboutIsOpen = [] { return dynamic_cast<CAboutDlg*>(g_modal) != nullptr; };
    bool menuOpen = false;
    dialog.Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        menuOpen = true;
        keys.Mark();
        event.Skip();
    });
    bool openAfterTheHold = false;
    // The menu takes the keyboard once it shows.
    CSteps steps({{"the menu opens", [&] { return menuOpen && keys.Past(300); },
                   [] {
                       Xdotool("key Down");
                       Xdotool("keydown Return");
                   }},
                  // The box is modal: the keys go to it wherever the display's focus is.
                  {"the about box opens", aboutIsOpen, [&] { keys.Mark(); }},
                  {"Return is held on the about box", [&] { return keys.HeldLongEnough(true); },
                   [&] {
                       openAfterTheHold = aboutIsOpen();
                       keys.LetGo("Return");
                   }},
                  // No repeat came after the release to press Proceed.
                  {"a moment after the release", [&] { return keys.Past(300); },
                   [&] {
                       if (aboutIsOpen())
                           g_modal->EndModal(wxID_OK);
                   }},
                  {"the about box closes", [] { return !ABoxIsOpen(); }, [] {}}},
                 [] { Xdotool("keyup Return"); });
    // A right click on the dialog, away from its controls, brings the menu.
    const wxPoint spot = dialog.ConvertDialogToPixels(wxPoint(250, 72));
    Xdotool("search --sync --onlyvisible --name '^Kestrova GUI$' mousemove --window %1 " + std::to_string(spot.x) +
            " " + std::to_string(spot.y) + " click 3");
    steps.Run();
    EXPECT_TRUE(openAfterTheHold);
    EXPECT_EQ(dialog.messages, std::vector<std::string>{});
}

// The question Escape asks during a run has No for its default: a plain Return answers it so, and the run
// goes on.
TEST(KestrovaGUIDlg, ReturnOnTheEndRunQuestionLeavesTheRunGoing)
{
    TempFolder folder;
    CTestDlg dialog;
    StartASlowRunThatAsksBeforeItEnds(dialog, folder);
    FocusTheDialogWindow(dialog);
    CSteps steps({{"the question opens", ABoxIsOpen,
                   [] {
                       FocusTheWindow("KestrovaGUI");
                       Xdotool("key Return");
                   }},
                  {"the question closes", [] { return !ABoxIsOpen(); }, [] {}}},
                 [] {});
    Xdotool("key Escape");
    steps.Run();
    EXPECT_EQ(dialog.endRunQuestions, 1);
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_TRUE(dialog.IsCommandRunning());
    std::ofstream(folder.path() + "/go") << "";
    dialog.WaitForTheRun();
    EXPECT_EQ(dialog.Output(), "kestrova -c\n\nfirst\nlast\n");
}

// A key pressed on Proceed and let go while another control had the focus: its next press on Proceed is
// one of its own and starts a run.
TEST(KestrovaGUIDlg, AKeyLetGoElsewhereIsPressedAnewOnProceed)
{
    const CDoubleClickTime desktop(kShortDoubleClickMilliseconds);
    CQuickRuns quick;
    CTestDlg& dialog = quick.dialog;
    wxWindow* proceed = quick.proceed;
    CProceedWatch watch(proceed);
    CPairedKeyboard keyboard(dialog);
    keyboard.Down("Return");
    PumpUntil([&] { return !watch.buttonPresses.empty() && !dialog.IsCommandRunning(); }, "the first run ends");
    dialog.FindWindow(IDC_OUTPUT)->SetFocus();
    CTestDlg::Pump();
    keyboard.Up("Return");
    EXPECT_EQ(watch.keyReleases, 0);
    proceed->SetFocus();
    CTestDlg::Pump();
    ASSERT_EQ(wxWindow::FindFocus(), proceed);
    std::this_thread::sleep_until(watch.buttonPresses.back() + kPastTheDoubleClickTime);
    keyboard.Down("Return");
    keyboard.Up("Return");
    dialog.WaitForTheRun();
    EXPECT_EQ(watch.buttonPresses.size(), 2u);
    EXPECT_EQ(quick.Runs(), 2u);
}

// A press of Proceed while a run goes on starts nothing and says nothing, however long after the press that
// started the run it comes: the run's output stays and fills on to its end. Nor does a command the dialog is
// given meanwhile start. The boxes are off during a run, so no user can change them; the test empties the
// path box behind the dialog's back, so that a press that read the boxes would show a message.
TEST(KestrovaGUIDlg, APressLongAfterARunStartedLeavesTheRunAlone)
{
    const CDoubleClickTime desktop(kShortDoubleClickMilliseconds);
    TempFolder folder;
    CTestDlg dialog;
    dialog.m_exeName = wxString::FromUTF8(WriteSlowStandIn(folder.path()));
    dialog.ChooseAction(14);
    dialog.Type(IDC_PATH, "/data/");
    dialog.Press(IDC_PROCEED);
    auto lastPress = std::chrono::steady_clock::now();
    const std::string running = "kestrova -x -F /data/\n\nfirst\n";
    WaitForOutput(dialog, running);
    const auto pressLater = [&] {
        std::this_thread::sleep_until(lastPress + kPastTheDoubleClickTime);
        dialog.Press(IDC_PROCEED);
        lastPress = std::chrono::steady_clock::now();
        CTestDlg::Pump();
        EXPECT_EQ(dialog.Output(), running);
        EXPECT_EQ(dialog.messages, std::vector<std::string>{});
    };
    pressLater();
    dialog.Type(IDC_PATH, "");
    pressLater();
    MCDialogState version;
    version.action = 18;
    dialog.RunCommandAndShowOutput(BuildCommand(version));
    CTestDlg::Pump();
    EXPECT_EQ(dialog.Output(), running);
    EXPECT_TRUE(dialog.IsCommandRunning());
    EXPECT_EQ(dialog.FindWindow(IDC_PROCEED)->GetLabel().utf8_string(), "Running...");

    std::ofstream(folder.path() + "/go") << "";
    dialog.WaitForTheRun();
    EXPECT_EQ(dialog.Output(), running + "last\n");
    EXPECT_EQ(Lines(ReadFile(folder.path() + "/runs")).size(), 1u);
}

// Writes `count` small images into `folder` with pydicom; every tenth claims more rows than it holds, so
// kestrova names it on standard error where the other files' lines are printed.
void WriteImagesEveryTenthDamaged(const std::string& folder, int count)
{
    const std::string script = R"(
import os, sys, numpy, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian
folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder)
for i in range(count):
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID = '1.2.3.%d' % (i + 1)
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.StudyInstanceUID, ds.SeriesInstanceUID = '1.2.3.1000', '1.2.3.1001'
    ds.Rows = 64 if i % 10 == 9 else 8
    ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 8, 1, 'MONOCHROME2'
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = (numpy.arange(64, dtype=numpy.uint8) + i).tobytes()
    ds.save_as(os.path.join(folder, 'img%03d.dcm' % i), write_like_original=False)
)";
    const std::string scriptFile = folder + ".py";
    std::ofstream(scriptFile) << script;
    const std::string command =
        "timeout 120 /usr/bin/python3 " + Quoted(scriptFile) + " " + Quoted(folder) + " " + std::to_string(count);
    ASSERT_EQ(std::system(command.c_str()), 0);
}

// The text with every "Finished in N.NN sec" made "Finished in".
std::string WithoutTimes(std::string text)
{
    text = Replace(text, "\r\n", "\n");
    const std::string lead = "Finished in ";
    for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + lead.size())) {
        std::size_t end = at + lead.size();
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            ++end;
        if (end > at + lead.size() && text.compare(end, 4, " sec") == 0)
            text.erase(at + lead.size() - 1, end + 4 - (at + lead.size() - 1));
    }
    return text;
}

// A run of many files, some of which fail: every line shows where a terminal shows it when both streams go
// to one file, and the lines kestrova wrote on standard error (a run with them apart says which) are marked
// and red.
TEST(KestrovaGUIDlg, ARunOfManyFilesShowsEachErrorLineWhereTheTerminalDoes)
{
    TempFolder folder;
    const std::string made = folder.path() + "/made";
    WriteImagesEveryTenthDamaged(made, 300);
    // Three copies of the same names, one per run; each run writes beside its inputs.
    std::string copies[3];
    for (int i = 0; i < 3; ++i) {
        copies[i] = folder.path() + "/run" + std::to_string(i) + "/scans";
        fs::create_directories(copies[i]);
        fs::copy(made, copies[i]);
    }
    RunKestrovaInAShell({"-x", "-F", copies[1]}, ">" + Quoted(folder.path() + "/merged") + " 2>&1");
    RunKestrovaInAShell({"-x", "-F", copies[2]},
                        ">" + Quoted(folder.path() + "/out") + " 2>" + Quoted(folder.path() + "/err"));
    const std::vector<std::string> merged =
        Lines(WithoutTimes(Replace(ReadFile(folder.path() + "/merged"), copies[1], copies[0])));
    const std::vector<std::string> errors =
        Lines(WithoutTimes(Replace(ReadFile(folder.path() + "/err"), copies[2], copies[0])));
    ASSERT_EQ(errors.size(), 30u);

    std::string expected = "kestrova -x -F " + copies[0] + "\n\n";
    int turns = 0;  // changes between the streams, so the fixture mixes them
    bool lastWasError = false;
    for (const std::string& line : merged) {
        const bool error = std::find(errors.begin(), errors.end(), line) != errors.end();
        turns += error != lastWasError ? 1 : 0;
        lastWasError = error;
        if (error)
            expected += kStandardErrorMark;
        expected += line + "\n";
    }
    ASSERT_EQ(merged.size(), 301u);
    ASSERT_EQ(turns, 60);

    CTestDlg dialog;
    dialog.ChooseAction(14);
    dialog.Type(IDC_PATH, copies[0]);
    dialog.Proceed();
    EXPECT_EQ(WithoutTimes(dialog.Output()), expected);
    EXPECT_EQ(RedLines(dialog), MarkedLines(dialog.Output()));
}

// What the toolkit's own chooser holds, byte for byte, as GTK itself says: `function` is
// gtk_file_chooser_get_current_folder or gtk_file_chooser_get_filename.
std::string ChooserName(wxWindow& picker, const char* function)
{
    bool allFound = true;
    const auto get = ToolkitFunction<char* (*)(void*)>(function, allFound);
    const auto release = ToolkitFunction<void (*)(void*)>("g_free", allFound);
    if (!allFound)
        return {};
    char* name = get(picker.GetHandle());
    const std::string bytes = name != nullptr ? name : "";
    release(name);
    return bytes;
}

// A user selects `file` in the toolkit's own chooser (with none, takes the folder it shows) and presses
// Open.
void PickInTheChooser(wxWindow& picker, const std::optional<std::string>& file)
{
    bool allFound = true;
    const auto select = ToolkitFunction<int (*)(void*, const char*)>("gtk_file_chooser_set_filename", allFound);
    const auto respond = ToolkitFunction<void (*)(void*, int)>("gtk_dialog_response", allFound);
    if (!allFound)
        return;
    if (file) {
        select(picker.GetHandle(), file->c_str());
        PumpUntil([&] { return ChooserName(picker, "gtk_file_chooser_get_filename") == *file; },
                  "the chooser selects the file");
    }
    constexpr int kAccept = -3;  // GTK_RESPONSE_ACCEPT, what Open answers
    respond(picker.GetHandle(), kAccept);
}

// A file and a folder whose names are not UTF-8, picked with the toolkit's own choosers: the box shows
// them, the folder stored brings the folder picker back to the same bytes, and kestrova gets the names the
// file system holds.
TEST(KestrovaGUIDlg, ANameThatIsNotUtf8IsPickedStoredAndRunByteForByte)
{
    TempFolder parent;
    const std::string images = CopyExamples(parent.path(), "non\xffutf8");
    const std::string shown = parent.path() + "/non\xc3\xbfutf8";  // as kestrova's own lines show it
    {
        CTestDlg dialog;
        dialog.realFilePicker = true;
        dialog.ChooseAction(14);
        dialog.m_lastFolder = wxString::FromUTF8(parent.path());
        CFilePickerDriver driver([&](wxFileDialog& picker) { PickInTheChooser(picker, images + "/mono16.dcm"); });
        dialog.Press(IDC_SELECT_FILE);
        EXPECT_TRUE(driver.acted);
        EXPECT_NE(dialog.Control<wxTextCtrl>(IDC_PATH)->GetValue(), "");
        dialog.Proceed();
        EXPECT_EQ(dialog.messages, std::vector<std::string>{});
        EXPECT_EQ(dialog.Output().rfind("kestrova -x -F " + shown + "/mono16.dcm\n\n", 0), 0u) << dialog.Output();
        EXPECT_EQ(dialog.Output().find(kStandardErrorMark), std::string::npos) << dialog.Output();
        EXPECT_TRUE(fs::exists(images + "/mono16_jpl.dcm"));
        EXPECT_FALSE(fs::exists(images + "/mono8_jpl.dcm"));
    }

    CTestDlg dialog;
    dialog.realFolderPicker = true;
    dialog.ChooseAction(14);
    dialog.Tick(IDC_INCLUDE_SUBFOLDERS, true);
    std::string openedIn;
    CPickerDriver<wxDirDialog> driver([&](wxDirDialog& picker) {
        openedIn = ChooserName(picker, "gtk_file_chooser_get_current_folder");
        PickInTheChooser(picker, std::nullopt);
    });
    dialog.Press(IDC_SELECT_FOLDER);
    EXPECT_TRUE(driver.acted);
    EXPECT_EQ(openedIn, images);
    dialog.Proceed();
    EXPECT_EQ(dialog.Output().rfind("kestrova -x -f " + shown + "/\n\n", 0), 0u) << dialog.Output();
    for (const char* name : {"mono8", "rgb"})
        EXPECT_TRUE(fs::exists(images + "/" + name + "_jpl.dcm")) << name;
    EXPECT_EQ(CTestDlg().m_lastFolder, dialog.m_lastFolder);
}

// As the program shows the dialog, modally: Exit during a run ends the command and the modal loop.
TEST(KestrovaGUIDlg, ExitDuringARunOfTheModalDialogEndsBoth)
{
    TempFolder folder;
    CTestDlg dialog;
    dialog.Hide();
    dialog.m_exeName = wxString::FromUTF8(WriteSlowStandIn(folder.path()));
    dialog.ChooseAction(18);
    dialog.endRunAnswer = true;
    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        if (ticks == 1)
            dialog.Press(IDC_PROCEED);
        else if (dialog.IsCommandRunning() && dialog.Output().find("first") != std::string::npos)
            dialog.Press(wxID_CANCEL);
        else if (ticks > 400)
            dialog.EndModal(wxID_ABORT);  // a failure, not a hang
    });
    timer.Start(50);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    timer.Stop();
    EXPECT_EQ(dialog.endRunQuestions, 1);
    EXPECT_FALSE(dialog.IsCommandRunning());
    EXPECT_NE(kill(std::stoi(ReadFile(folder.path() + "/runs")), 0), 0);
}

// "Help..." opens the help file with the desktop's opener, and says so in a message when it cannot: no
// help file (it names where it looked), no opener in PATH, or an opener that ends with a failure (the
// dialog goes on meanwhile).
TEST(KestrovaGUIDlg, HelpSaysWhyTheHelpFileCannotBeOpened)
{
    TempFolder folder;
    const std::string own = folder.path() + "/own";
    const std::string current = folder.path() + "/current";
    const std::string opener = folder.path() + "/opener";
    const std::string help = own + "/kestrova_gui.pdf";
    for (const std::string& made : {own, current, opener})
        fs::create_directories(made);
    const std::string seen = folder.path() + "/seen";
    const auto writeOpener = [&](int status) {
        std::ofstream(opener + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n%s\\n' $$ \"$*\" > " << Quoted(seen)
                                            << "\nexit " << status << "\n";
        fs::permissions(opener + "/xdg-open", fs::perms::owner_all);
    };
    struct Case {
        bool helpFile;
        int openerStatus;  // -1: no opener in PATH
        std::string message;  // empty: none
    };
    const Case cases[] = {
        {false, 0, "The help file kestrova_gui.pdf was not found. Looked in:\n  " + own + "\n  " + current},
        {true, -1, "The help file " + help + " could not be opened: there is no xdg-open in PATH to open it."},
        {true, 3, "The help file " + help + " could not be opened: " + opener +
                      "/xdg-open ended with exit status 3."},
        {true, 0, ""},
    };
    const fs::path before = fs::current_path();
    const std::string path = std::getenv("PATH");
    for (const Case& item : cases) {
        SCOPED_TRACE(item.message);
        fs::remove(help);
        fs::remove(seen);
        fs::remove(opener + "/xdg-open");
        if (item.helpFile)
            std::ofstream(help) << "%PDF";
        if (item.openerStatus >= 0)
            writeOpener(item.openerStatus);
        CTestDlg dialog(own);
        fs::current_path(current);
        setenv("PATH", opener.c_str(), 1);
        dialog.Press(IDC_HELP_BUTTON);
        setenv("PATH", path.c_str(), 1);
        fs::current_path(before);
        if (item.helpFile && item.openerStatus >= 0) {
            // The opener got the help file; wait until the dialog has seen it end.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
            std::vector<std::string> said;
            while ((said = Lines(ReadFile(seen))).size() < 2 && std::chrono::steady_clock::now() < deadline)
                CTestDlg::Pump(1);
            ASSERT_EQ(said.size(), 2u);
            EXPECT_EQ(said[1], help);
            while (kill(std::stoi(said[0]), 0) == 0 && std::chrono::steady_clock::now() < deadline)
                CTestDlg::Pump(1);
            CTestDlg::Pump();
        }
        EXPECT_EQ(dialog.messages, item.message.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{item.message});
    }
}

TEST(KestrovaGUIDlg, VersionShowsTheCommandAnEmptyLineAndKestrovasText)
{
    CTestDlg dialog;
    dialog.Type(IDC_PATH, "/ignored/");
    dialog.ChooseAction(18);
    dialog.Proceed();
    std::string terminal;
    ASSERT_TRUE(RunProgramForOutput(kProgramFolder + "/kestrova", {"-c"}, terminal));
    EXPECT_EQ(dialog.Output(), "kestrova -c\n\n" + Replace(terminal, "\r\n", "\n"));
    EXPECT_EQ(dialog.Output().find('\r'), std::string::npos);
    // The dialog's notice line and link are those kestrova prints.
    EXPECT_NE(dialog.Output().find(std::string("\n") + kNoticeLine + "\n" + kWebAddress + "\n"), std::string::npos)
        << dialog.Output();
}

TEST(KestrovaGUIDlg, LosslessJpegOfAFolderWithASpaceRunsAndDecodesToTheInput)
{
    TempFolder folder;
    const std::string images = CopyExamples(folder.path());
    CTestDlg dialog;
    dialog.ChooseAction(14);
    dialog.Tick(IDC_INCLUDE_SUBFOLDERS, true);
    dialog.Type(IDC_PATH, images + "/");
    dialog.Proceed();
    const std::string output = dialog.Output();
    ASSERT_EQ(output.rfind("kestrova -x -f \"" + images + "\"\n\n", 0), 0u) << output;
    EXPECT_TRUE(dialog.Control<wxCheckBox>(IDC_INCLUDE_SUBFOLDERS)->GetValue());
    EXPECT_NE(output.find("Finished in "), std::string::npos) << output;

    for (const char* name : {"mono8", "mono16", "rgb"}) {
        const std::string input = images + "/" + name + ".dcm";
        const std::string compressed = images + "/" + name + "_jpl.dcm";
        const std::string decoded = folder.path() + "/" + name + "_decoded.dcm";
        ASSERT_TRUE(fs::exists(compressed)) << compressed;
        EXPECT_NE(output.find(input), std::string::npos) << name;
        ASSERT_EQ(std::system(("dcmdjpeg " + Quoted(compressed) + " " + Quoted(decoded)).c_str()), 0) << name;
        const std::string compare =
            "/usr/bin/python3 -c 'import sys, pydicom; a = pydicom.dcmread(sys.argv[1]).pixel_array; "
            "b = pydicom.dcmread(sys.argv[2]).pixel_array; sys.exit(0 if a.shape == b.shape and (a == b).all() "
            "else 1)' " + Quoted(input) + " " + Quoted(decoded);
        EXPECT_EQ(std::system(compare.c_str()), 0) << name;
    }

    dialog.TakeScreenshot("dialog_after_proceed");
}

// Each command that exists shows in the dialog what the same vector prints in a terminal.
TEST(KestrovaGUIDlg, ActionsShowWhatTheSameCommandPrintsInATerminal)
{
    struct Case {
        int action;
        int tick;  // box ticked besides "Include subfolders", 0 for none
        std::vector<std::string> switches;
    };
    // Parameter files as the anonymisation and modification tests write them, in a folder whose name holds
    // a space: the command shows them in quotes.
    TempFolder parameterParent;
    const std::string parameters = parameterParent.path() + "/My Parameters";
    fs::create_directories(parameters);
    const std::string anonymise = parameters + "/anon.txt";
    const std::string modify = parameters + "/modify.txt";
    std::ofstream(anonymise) << "r 0 0 7 3\n0010 0010 PN Anonymous\n0010 0030\n";
    std::ofstream(modify) << "i 0010 1010 AS 045Y\nm 0010 0010 DOE^JOHN\nr 0010 1000\n";
    const Case cases[] = {
        {0, 0, {"-a", anonymise}}, {0, IDC_OVERWRITE, {"-A", anonymise}}, {1, 0, {"-m", modify}},
        {1, IDC_OVERWRITE, {"-M", modify}}, {2, 0, {"-y"}},  {2, IDC_OVERWRITE, {"-Y"}}, {3, 0, {"-w"}}, {3, IDC_ONE_PER_FOLDER, {"-W"}}, {4, 0, {"-v"}}, {6, 0, {"-E"}}, {6, IDC_BURN_IN, {"-e"}},
        {5, 0, {"-I", "jpeg"}}, {5, IDC_BURN_IN, {"-i", "jpeg"}}, {7, 0, {"-d"}},  {7, IDC_DICOMDIR_AT_PARENT, {"-D"}}, {8, 0, {"-j"}}, {9, 0, {"-s"}},
        {10, 0, {"-p"}}, {11, 0, {"-n"}},  {11, IDC_OVERWRITE, {"-N"}}, {12, 0, {"-l"}},  {13, 0, {"-b"}},
        {14, IDC_OVERWRITE, {"-X"}}, {15, 0, {"-z"}},  {16, 0, {"-u"}},  {17, 0, {"-t"}},
    };
    // Every case runs at once, each in a dialog of its own and in a terminal, each on its own copy of the
    // files: the runs wait on the machine side by side, not one after another. The terminals' runs go on
    // while the dialogs are made.
    struct Run {
        TempFolder dialogCopy;
        TempFolder terminalCopy;
        std::string dialogImages = CopyExamples(dialogCopy.path());
        std::string terminalImages = CopyExamples(terminalCopy.path());
        std::unique_ptr<CTestDlg> dialog;
    };
    std::vector<std::unique_ptr<Run>> runs;
    std::vector<std::vector<std::string>> terminalRuns;
    for (const Case& item : cases) {
        runs.push_back(std::make_unique<Run>());
        terminalRuns.push_back(item.switches);
        terminalRuns.back().insert(terminalRuns.back().end(), {"-f", runs.back()->terminalImages});
    }
    std::vector<std::string> terminals;
    std::thread terminalThread([&] { terminals = RunInTerminals(terminalRuns); });
    for (size_t index = 0; index < runs.size(); ++index) {
        const Case& item = cases[index];
        runs[index]->dialog = std::make_unique<CTestDlg>();
        CTestDlg& dialog = *runs[index]->dialog;
        dialog.ChooseAction(item.action);
        dialog.Tick(IDC_INCLUDE_SUBFOLDERS, true);
        if (item.tick != 0)
            dialog.Tick(item.tick, true);
        dialog.Type(IDC_PATH, runs[index]->dialogImages);
        if (item.action <= 1)
            dialog.Type(IDC_PARAMETER_FILE, item.switches[1]);
        dialog.Press(IDC_PROCEED);
    }
    for (const auto& run : runs)
        run->dialog->WaitForTheRun();
    terminalThread.join();
    ASSERT_EQ(terminals.size(), runs.size());

    for (size_t index = 0; index < runs.size(); ++index) {
        const Case& item = cases[index];
        const Run& run = *runs[index];
        SCOPED_TRACE(item.switches.front());
        std::string command = "kestrova";
        for (const std::string& word : item.switches)
            command += " " + (word.find(' ') != std::string::npos ? "\"" + word + "\"" : word);
        command += " -f \"" + run.dialogImages + "\"\n\n";
        const std::string output = run.dialog->Output();
        if (output.rfind(command, 0) != 0) {
            ADD_FAILURE() << "the command shown is not " << command << output;
            continue;
        }
        const std::string shown = Replace(output.substr(command.size()), run.dialogCopy.path(), run.terminalCopy.path());
        EXPECT_EQ(ComparableLines(shown), ComparableLines(OutputToDisplayText(terminals[index])));
        EXPECT_FALSE(terminals[index].empty());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Every test program has a display of its own: the tests move the keyboard's focus, hold keys down and
    // set how the keyboard repeats, which would reach a test on a display it shared.
    const CVirtualDisplay display;
    if (display.Name().empty()) {
        std::fprintf(stderr, "no display: %s\n", display.Error().c_str());
        return 1;
    }
    setenv("DISPLAY", display.Name().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("WAYLAND_DISPLAY");
    // Settings go to a private folder that does not exist yet: the dialog must create it.
    char pattern[] = "/tmp/kestrova-gui-config-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    g_configHome = std::string(pattern) + "/config";
    setenv("XDG_CONFIG_HOME", g_configHome.c_str(), 1);
    // The desktop's settings, as GTK reads them from a system folder.
    const std::string desktop = std::string(pattern) + "/desktop";
    fs::create_directories(desktop + "/gtk-3.0");
    std::ofstream(desktop + "/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-double-click-time = " << kDoubleClickMilliseconds << "\n";
    setenv("XDG_CONFIG_DIRS", desktop.c_str(), 1);

    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv)) {
        std::fprintf(stderr, "the toolkit cannot open the display %s\n", display.Name().c_str());
        return 1;
    }
    // An assertion would stop the test in a message box: it is recorded for the tests to look at.
    wxSetAssertHandler([](const wxString&, int, const wxString&, const wxString&, const wxString& message) {
        g_assertions.push_back(message.utf8_string());
    });
    CModalWatch modalWatch;
    modalWatch.Register();
    wxTheApp->SetVendorName("Quillmoor");
    wxTheApp->SetAppName("KestrovaGUI");
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return result;
}
