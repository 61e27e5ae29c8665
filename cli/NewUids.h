#pragma once
// "-y" and "-Y": new Study, Series and SOP Instance UIDs for every DICOM file under the target, the
// grouping of the set kept: one new Study Instance UID per old one, one new Series Instance UID per old
// one, and per series of the study tree an instance base whose "base.k" gives its k-th file (in
// Instance Number order) its SOP Instance UID.

#include <string>

#include "cli/BatchJobs.h"

void RunNewUidsBatch(FolderJob& job);
