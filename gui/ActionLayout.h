#pragma once
// The dialog's fixed data: the action list, the image type words and which controls each action shows.

#include <array>
#include <string_view>

inline constexpr int kActionCount = 20;

// The entries of the action list, in list order; the index is the action number.
extern const std::array<std::string_view, kActionCount> kActionNames;

// The entries of the image type list, in list order.
extern const std::array<std::string_view, 5> kImageTypeWords;

// What one action does with the controls. "path" covers the label, the edit and "Select Folder...";
// "parameter" the label, the edit and the picker button of the parameter file; "imageType" the label
// and the list of the type word. The boxes are shown or hidden, the path controls enabled or disabled.
struct MCActionLayout {
    bool pathEnabled;
    bool selectFileEnabled;
    bool includeSubfolders;
    bool overwrite;
    bool dicomdirAtParent;
    bool parameter;
    bool imageType;
    bool burnIn;
    bool onePerFolder;
};

// The layout of an action from 0 to 19; nullptr for any other index, which leaves the dialog as it is.
const MCActionLayout* FindActionLayout(int action);
