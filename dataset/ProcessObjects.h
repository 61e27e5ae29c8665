#pragma once

#include <mutex>

// Process-wide objects, built before main in a fixed order
// (ProcessObjects.cpp) and destroyed in the reverse order at exit.

// The class library's process-wide object. Nothing needs starting on Linux:
// the imaging code uses no system graphics library.
class CDicomLib {
public:
    CDicomLib() = default;
    virtual ~CDicomLib() = default;
};

// Owner of the two process-wide locks.
class CDicom {
public:
    CDicom() = default;
    virtual ~CDicom() = default;

    std::mutex seriesIdMutex;               // guards the series counter
    std::recursive_mutex frameCodecMutex;   // single-frame decoding; taken again by its owner
};

class CDicomModality {
public:
    struct CDicomModalityData {
        int index;
        char modality[24];
        char description[129];
        char storageSopClassUid[129];
    };

    CDicomModality() = default;
    virtual ~CDicomModality() = default;
};

extern std::mutex& SeriesIdMutex;
extern std::recursive_mutex& FrameCodecMutex;

constexpr int ModalityCount = 55;
// Record i has index i; record 0 is empty. Read-only.
extern const CDicomModality::CDicomModalityData ModalityTable[ModalityCount];
