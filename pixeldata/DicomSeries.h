#pragma once
// One series of a study tree loaded into memory: its files in Instance Number order, a copy of each
// file's data set without pixel data (and without the private annotation block, which the views
// read from the file), and one frame view per frame the file holds. The series owns
// its files, header copies and views; the views own the decoded frames, so a file handed out by
// GetFile and every frame its GetFrame returns stay valid until the series is cleared or destroyed.

#include <array>
#include <memory>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dataset/InputFile.h"
#include "imaging/Rgb24Bitmap.h"
#include "pixeldata/DicomAnnotation.h"

class CDicomDir;
class CDicomDirSeries;
class CDicomFile;
class CDicomHeader;
class FrameView;

// The display order of a series' views, read and rebuilt under its own lock.
struct FrameList {
    struct Entry {
        FrameView* view = nullptr;  // not owned
        bool present = false;
        uint64_t position = 0;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    std::vector<uint64_t> order;  // entry indexes in display order
    int64_t firstIndex = 0;
    int64_t lastIndex = 0;

    void Rebuild(const std::vector<FrameView*>& views);
    void Clear();
};

class CDicomSeries : public CDicomAnnotation {
public:
    CDicomSeries();
    // A series of the one file (taken over; may be null), as a localizer is kept.
    CDicomSeries(CDicomFile* file, CDicomDir* tree);
    ~CDicomSeries() override;
    CDicomSeries(const CDicomSeries&) = delete;
    CDicomSeries& operator=(const CDicomSeries&) = delete;

    // Loads the files of that series of the tree (set beforehand). False when the tree or the series is
    // missing, none of its files exists (the series then keeps what it held) or none loads (the series
    // is then empty). Files that do not load are dropped and listed in GetPassedOver.
    bool Load(uint64_t patient, uint64_t study, uint64_t series);
    // The files the last Load dropped, with the reader's or the system's reason, in the tree's order.
    const std::vector<PassedOver>& GetPassedOver() const { return passedOver; }
    // Back to the empty state; the folder, the tree and the id stay.
    void Clear();

    uint64_t CountFiles();
    // The distinct files in view order; null past the end.
    CDicomFile* GetFile(uint64_t position);
    // The series' folder ending with "/"; the current file's folder for a one-file series.
    std::string& GetFolder(std::string& out);
    bool IsUltrasound();
    bool IsCT();

    FrameView* GetFrameView(int32_t position) override;
    FrameView* GetCurrentFrameView() override;
    uint64_t GetFrameViewCount() override;
    int32_t GetCurrentIndex() override { return currentPosition; }
    int64_t GetFirstFrameIndex() override;
    int64_t GetLastFrameIndex() override;

    uint64_t GetSeriesId() const { return seriesId; }
    const std::vector<std::pair<int64_t, int64_t>>& GetFrameRanges() const { return frameRanges; }
    CDicomSeries* GetLocalizer() const { return localizer; }
    int32_t GetCalibrationKind() const { return calibrationKind; }
    bool IsLoaded() const { return loaded; }
    bool IsMultiFrame() const { return multiFrame; }
    bool HasShapes() const { return hasShapes; }
    const std::array<std::wstring, 4>& GetOrientationLabels() const { return orientationLabels; }
    CDicomHeader* GetHeaderCopy(std::size_t position) const;

    CDicomDir* tree = nullptr;  // not owned; set before Load
    // Set before Load: every file keeps its pixel data element as read once its frames are images
    // (the merge carries the stored frames into the merged file).
    bool keepStoredPixels = false;
    // The picture of the series' first frame, made when the series is built (MakeSeriesThumbnail).
    std::unique_ptr<Rgb24Bitmap> thumbnail;

private:
    void ResetState();
    // The file loaded for the series, or null with the reason.
    CDicomFile* LoadSeriesFile(const std::string& path, std::string& reason);
    void SortByInstanceNumber();
    void CopyHeaderWithoutPixels(std::size_t position);
    void CreateViews();
    void RebuildFrameList();
    void SetCalibrationKind();
    void BuildFrameRanges();
    void UpdateHasShapes();
    void FindLocalizer(CDicomDirSeries* treeSeries);
    bool TryLocalizerSeries(CDicomDirSeries* candidate);
    CDicomFile* CurrentFile();
    FrameView* FrameViewAt(int64_t position);  // caller holds the frame-list lock
    uint64_t CountPresent();                    // caller holds the frame-list lock

    std::string folder;
    bool loaded = false;
    bool multiFrame = false;
    uint64_t patientIndex = 0;
    uint64_t studyIndex = 0;
    uint64_t seriesIndex = 0;
    int32_t calibrationKind = 0;  // 0 none, 1 pixel spacing of frame 0, 3 ultrasound regions
    FrameList frameList;
    std::array<std::wstring, 4> orientationLabels;
    uint64_t seriesId = 0;
    CDicomSeries* localizer = nullptr;  // owned
    std::vector<CDicomFile*> files;     // owned, in display order
    std::vector<PassedOver> passedOver;
    std::vector<CDicomHeader*> headerCopies;  // owned, one per file
    int32_t currentPosition = 0;
    std::vector<FrameView*> views;      // owned, file by file and frame by frame
    std::vector<CDicomFile*> distinctFiles;  // the files of the views, first seen first
    std::vector<std::pair<int64_t, int64_t>> frameRanges;
    bool hasShapes = false;
};

// A picture of the series' first view (its display rendering, which the view then lets go), or a
// black 142 x 163 picture when that frame cannot be shown; null for a null series.
std::unique_ptr<Rgb24Bitmap> MakeSeriesThumbnail(CDicomSeries* series);
