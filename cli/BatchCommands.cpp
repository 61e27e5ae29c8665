#include "cli/BatchCommands.h"

#include "cli/Console.h"

std::optional<int> RunBatchCommand(const BatchRequest& request)
{
    // The batch commands are added one by one; until a command is here, its action must not pretend
    // to have run.
    ConsoleError("kestrova: the command of " + request.action + " is not available in this build; nothing was done");
    return std::nullopt;
}
