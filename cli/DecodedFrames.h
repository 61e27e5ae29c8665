#pragma once

class CDicomFile;

// True when every frame of a file loaded with decoding has its image, decoded from its data (no zero
// frame standing in for a frame that did not decode); a file without pixel data has nothing to decode.
// The loader keeps a file whose frames do not decode; the batch commands pass it over.
bool AllFramesDecoded(const CDicomFile& file);
