#pragma once
// Turns the dialog's state into the kestrova command it runs: an argument vector that reaches the program
// byte for byte (no shell sees it) and the text shown in the output box.

#include <string>
#include <vector>

// The values of the dialog's controls that choose the command.
struct MCDialogState {
    int action = 0;
    std::string path;           // folder or file
    std::string parameterFile;  // actions 0 and 1
    std::string typeWord;       // selected entry of the image type list, action 5
    bool includeSubfolders = false;
    bool overwrite = false;
    bool onePerFolder = false;
    bool burnIn = false;
    bool dicomdirAtParent = false;
};

struct MCBuiltCommand {
    enum class Kind {
        Nothing,  // an index without an action
        Message,  // the user must pick something first: show `message`
        Run,      // run kestrova with `arguments`, show `text`
    };
    Kind kind = Kind::Nothing;
    std::string message;
    std::vector<std::string> arguments;  // after the program name
    std::string text;                    // "kestrova" and the arguments as a user would type them
};

inline constexpr char kSelectTargetMessage[] = "Please select a folder or a file first";
inline constexpr char kSelectParameterFileMessage[] = "Please select a parameter file first";

MCBuiltCommand BuildCommand(const MCDialogState& state);
