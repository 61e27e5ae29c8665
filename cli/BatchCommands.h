#pragma once
// The hand-over from the dispatcher to the batch commands: the values the dispatcher looked up for one
// action, and the call that builds that command's job and runs it.

#include <optional>
#include <string>

struct BatchRequest {
    std::string action;         // the action switch, e.g. "-z"; tells "-D" and "-W" from "-d" and "-w"
    std::string target;         // the folder or file of the first "-f"/"-F" setting
    bool recursive = false;     // "-f" (sub-folders walked) rather than "-F"
    bool replace = false;       // upper-case switch: the output replaces the input
    int quality = 96;           // 1..99
    bool burnIn = false;        // "-i" and "-e"
    int imageType = -1;         // "-i"/"-I": 0 tiff, 1 jpeg, 2 jpeg 2000, 3 bmp, 4 png
    std::string parameterFile;  // "-a", "-A", "-m", "-M"
};

// Runs the command of the action. Returns the command's result (what "-d"/"-D" report on), or nothing
// when this build has no such command: then it has said so on standard error and done nothing.
std::optional<int> RunBatchCommand(const BatchRequest& request);
