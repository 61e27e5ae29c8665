#pragma once
// File names are bytes, and need not be UTF-8. The dialog holds them in its boxes and settings as the
// toolkit's own file functions read them (a byte that is no part of a UTF-8 character becomes a
// private-use character, which the settings file keeps as any other), so a name picked, shown, stored and
// read back gives kestrova the bytes the file system holds.

#include <optional>
#include <string>

class wxString;
class wxWindow;

// The bytes of the file name `name` stands for.
std::string FileNameBytes(const wxString& name);

// `bytes`, a file name, as the dialog holds it.
wxString FileNameText(const std::string& bytes);

// The name the native file or folder chooser `picker` holds once the user has accepted it, byte for byte:
// the toolkit's own GetPath() gives nothing for a name that is not UTF-8. Nothing where the chooser cannot
// be asked.
std::optional<wxString> AcceptedFileName(wxWindow& picker);
