/*
 * Runs the command for a batch request's action switch. The command is chosen by the action's
 * second character, lower-cased, so a lower-case switch and its upper-case pair reach the same
 * command and differ only by the replace flag. Commands whose job is a plain FolderJob come from a
 * table. The others are tested in turn, a few by the exact action string. An action with no
 * command here is reported on standard error and gives no value.
 */
#include "cli/BatchCommands.h"

#include <cctype>

#include "cli/Anonymize.h"
#include "cli/BatchJobs.h"
#include "cli/BatchModify.h"
#include "cli/Console.h"
#include "cli/DicomDirCommand.h"
#include "cli/HeaderExport.h"
#include "cli/ImageExportBatch.h"
#include "cli/MCBatchConvertVideoToDICOM.h"
#include "cli/NewUids.h"
#include "cli/SplitMerge.h"
#include "cli/TranscodeBatch.h"
#include "cli/VideoExportBatch.h"
#include "cli/MCBatchConvertImagesToDICOM.h"

namespace {

// Pairs a lower-cased switch letter with a command that takes a FolderJob.
struct FolderCommand {
    char letter;  // lower-case letter of the switch pair
    void (*run)(FolderJob&);
};

constexpr FolderCommand kFolderCommands[] = {
    {'x', RunJpegLosslessBatch}, {'u', RunDecompressBatch}, {'b', RunBigEndianBatch},
    {'l', RunLittleEndianBatch}, {'n', RunNema2Batch},      {'p', RunPart10Batch},
    {'y', RunNewUidsBatch},
};

}  // namespace

std::optional<int> RunBatchCommand(const BatchRequest& request)
{
    // Only a two-character action gives a letter: "-x" and "-X" both give 'x'. Any other length
    // gives 0, which no table entry and no letter test below matches.
    const char letter =
        request.action.size() == 2 ? static_cast<char>(std::tolower(static_cast<unsigned char>(request.action[1]))) : 0;
    const int recursive = request.recursive ? 1 : 0;
    const int replace = request.replace ? 1 : 0;
    for (const FolderCommand& command : kFolderCommands) {
        if (command.letter == letter) {
            // The file list starts empty; the command fills it from the target.
            FolderJob job{request.target, recursive, replace, {}};
            command.run(job);
            return 0;
        }
    }
    if (letter == 'z') {
        JpegBaselineJob job{request.target, request.quality, recursive, replace, {}};
        RunJpegBaselineBatch(job);
        return 0;
    }
    if (letter == 'a') {
        AnonymizeJob job;
        job.Load(request.target, recursive, replace, request.parameterFile);
        job.Run();
        return 0;
    }
    if (letter == 'm') {
        MCBatchModify job(request.target, recursive, replace, request.parameterFile);
        job.Run();
        return 0;
    }
    // Only "-D" passes true. The command's own result is returned rather than 0.
    if (letter == 'd')
        return RunDicomDirCommand(request.target, request.action == "-D", request.recursive);
    if (letter == 'e') {
        VideoExportJob job{recursive, request.target, request.burnIn ? 1 : 0, {}};
        RunVideoExportBatch(job);
        return 0;
    }
    if (letter == 'v') {
        MCBatchConvertVideoToDICOM batch(request.target, recursive, request.quality);
        batch.Run();
        return 0;
    }
    if (letter == 'i') {
        ImageExportJob job;
        job.format = request.imageType;
        job.recursive = recursive;
        job.target = request.target;
        job.quality = request.quality;
        job.burnIn = request.burnIn ? 1 : 0;
        RunImageExportBatch(job);
        return 0;
    }
    // Split and merge match the lower-case action only, so "-S" and "-J" fall through to the note
    // below. The split job always has replace 0.
    if (request.action == "-s") {
        FolderJob job{request.target, recursive, 0, {}};
        RunSplitBatch(job);
        return 0;
    }
    if (request.action == "-j") {
        MergeJob job{request.target, recursive};
        RunMergeBatch(job);
        return 0;
    }
    if (letter == 'w') {
        // The second argument is 1 for "-w" and 0 for "-W".
        MCBatchConvertImagesToDICOM job(request.target, request.action == "-w" ? 1 : 0, 1, 1, recursive);
        job.Run();
        return 0;
    }
    if (request.action == "-t") {
        HeaderExportJob job{recursive, request.target, {}};
        RunHeaderExportBatch(job);
        return 0;
    }
    // The other batch commands are added one by one; until a command is here, its action must not
    // pretend to have run.
    ConsoleError("kestrova: the command of " + request.action + " is not available in this build; nothing was done");
    // No value tells the caller that nothing ran.
    return std::nullopt;
}
