#pragma once
// The seven batch commands that rewrite every collected DICOM file in another encoding, next to the
// input under a suffixed name (lower-case switch) or over it (upper-case switch). A file already in the
// target form, or one that does not load, decode, re-encode or save, is passed over without a line.

#include "cli/BatchJobs.h"

void RunJpegBaselineBatch(JpegBaselineJob& job);  // "-z", "-Z"
void RunJpegLosslessBatch(FolderJob& job);        // "-x", "-X"
void RunDecompressBatch(FolderJob& job);          // "-u", "-U"
void RunBigEndianBatch(FolderJob& job);           // "-b", "-B"
void RunLittleEndianBatch(FolderJob& job);        // "-l", "-L"
void RunNema2Batch(FolderJob& job);               // "-n", "-N"
void RunPart10Batch(FolderJob& job);              // "-p", "-P"
