#pragma once
// The C library allocator's settings for the picture and video exports, which hold a file's frames in
// flight on every core. The other commands keep the allocator's defaults: the settings below would
// raise their peak memory.

class CommandLine;

// True when the run holds a picture or video export ("-i", "-I", "-e", "-E").
bool RunExportsFrames(const CommandLine& commandLine);

// One allocator arena for every thread. By default each thread that allocates gets an arena of its own,
// and what it frees stays in that arena for its own later use: the frames of an export are decoded on
// whichever thread is free, so each thread's arena comes to hold frames of its own and the run's peak
// grows with the cores, not with the frames in flight. Takes effect only for threads that have not
// allocated yet: call it at start-up, before the first thread starts.
void KeepOneAllocatorArena();

// Fixed allocator thresholds, for the rest of the run. By default the C library adapts them to the
// blocks freed: after a block larger than its largest adaptive threshold (a coded file of more than
// 32 MiB) has been freed it keeps mapping, faulting in and unmapping every frame-sized buffer, and it
// trims the heap whenever the buffers of a few frames lie free at its top, which doubles the cost of a
// frame. With them, blocks up to 32 MiB (frames, pictures) come from the heap, which is trimmed only when
// more lies free at its top than the frames in flight of an export take (FramesInFlight holds them to
// about 256 MiB), so the buffers of one frame serve the next; larger blocks (whole files) are mapped and
// given back when freed. Called as an export starts.
void FixFrameAllocatorThresholds();
