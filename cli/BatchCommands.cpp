#include "cli/BatchCommands.h"

#include <cctype>

#include "cli/Console.h"
#include "cli/HeaderExport.h"

std::optional<int> RunBatchCommand(const BatchRequest& request)
{
    const char letter =
        request.action.size() == 2 ? static_cast<char>(std::tolower(static_cast<unsigned char>(request.action[1]))) : 0;
    switch (letter) {
    case 't': {
        HeaderExportJob job;
        job.recursive = request.recursive ? 1 : 0;
        job.path = request.target;
        RunHeaderExportBatch(job);
        return 0;
    }
    default:
        break;
    }
    // The other batch commands are added one by one; until a command is here, its action must not
    // pretend to have run.
    ConsoleError("kestrova: the command of " + request.action + " is not available in this build; nothing was done");
    return std::nullopt;
}
