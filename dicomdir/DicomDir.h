#pragma once
// The study tree: a set of DICOM files grouped into patients, studies, series and images by what a
// header-only read of each file gives. Patients are told apart by Patient's Name and ID, studies by
// Study Instance UID, series by Series Instance UID and image size; series are ordered by Series Number
// and images by Instance Number. The tree keeps only the keys it groups and orders by and each image's
// file name, never a file's data set. Used by the DICOMDIR writer, the new-UIDs command and the series
// model; a tree is built on one thread before any other thread reads it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dataset/InputFile.h"

class CDicomHeader;
class CDicomDir;
class CDicomDirPatient;
class CDicomDirStudy;
class CDicomDirSeries;
class CFileNames;
class CReadHeaders;

// Common base of the four node classes.
class CDicomDirContent {
public:
    CDicomDirContent() = default;
    virtual ~CDicomDirContent() = default;
    CDicomDirContent(const CDicomDirContent&) = delete;
    CDicomDirContent& operator=(const CDicomDirContent&) = delete;
};

class CDicomDirImage : public CDicomDirContent {
public:
    explicit CDicomDirImage(CDicomDirSeries* owner) : owner(owner) {}

    CDicomDirSeries* const owner;
    std::string fileName;      // relative to the tree's root folder ("/" between levels), or the listed path
    std::wstring imageType;    // empty in records made by CDicomDirSeries::CopyFrom
    std::wstring sopClassUid;  // (0008,0016), else (0002,0002)
    uint64_t orderKey = 0;     // Instance Number as unsigned 32 bits: none 0, negative ones last
};

class CDicomDirSeries : public CDicomDirContent {
public:
    explicit CDicomDirSeries(CDicomDirStudy* owner) : owner(owner) {}

    // The first image fixes the series' keys; a later one is refused when its Series Instance UID,
    // Rows or Columns differ. A new record is appended for every accepted file.
    bool AddImage(const CDicomHeader& dataSet, uint64_t orderKey);
    std::size_t GetImageCount() const { return images.size(); }
    CDicomDirImage* GetImage(std::size_t index) const;
    std::string GetImageFileName(std::size_t index) const;  // "" past the end
    std::wstring GetImageType(std::size_t index) const;     // "" past the end
    void SetImageType(std::size_t index, const std::wstring& text);
    // Every record of that file name (exact comparison: names differing in case are other files)
    // takes the new name.
    void RenameImage(const std::string& oldName, const std::string& newName);
    // Removes the first record of exactly that name, if any.
    void RemoveImage(const std::string& name);
    std::string GetRootFolder() const;
    const std::wstring& GetModality() const { return modality; }
    const std::wstring& GetSeriesInstanceUID() const { return seriesInstanceUid; }
    const std::wstring& GetSeriesNumber() const { return seriesNumber; }
    int32_t GetSeriesNumberValue() const { return seriesNumberValue; }
    const std::wstring& GetFrameOfReferenceUID() const { return frameOfReferenceUid; }
    void SetFrameOfReferenceUID(const std::wstring& text) { frameOfReferenceUid = text; }
    int32_t GetRows() const { return rows; }
    int32_t GetColumns() const { return columns; }
    // The first record's SOP Class UID; without records the modality's storage class, else Secondary
    // Capture.
    std::wstring GetSOPClassUID() const;
    // This series becomes a copy of the source's keys and records (file names and order keys, every
    // record with the source's SOP Class UID and no Image Type); the owner stays.
    CDicomDirSeries* CopyFrom(const CDicomDirSeries& source);
    // Images ascending by order key, by the tree's exchange pass.
    void OrderImages();

    CDicomDirStudy* const owner;

private:
    std::wstring seriesInstanceUid;
    std::wstring seriesNumber;
    int32_t seriesNumberValue = 0;  // leading integer of the Series Number text, 0 without one
    std::wstring frameOfReferenceUid;
    std::wstring modality;
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<std::unique_ptr<CDicomDirImage>> images;
};

class CDicomDirStudy : public CDicomDirContent {
public:
    explicit CDicomDirStudy(CDicomDirPatient* owner) : owner(owner) {}

    // A new study takes the file; a later file is refused unless its Study Instance UID is equal.
    bool AddFile(const CDicomHeader& dataSet);
    std::size_t GetSeriesCount() const { return series.size(); }
    CDicomDirSeries* GetSeries(std::size_t index) const;
    const std::wstring& GetStudyInstanceUID() const { return studyInstanceUid; }

    CDicomDirPatient* const owner;

private:
    void AppendSeries(const CDicomHeader& dataSet, uint64_t orderKey);

    std::wstring studyInstanceUid;
    std::vector<std::unique_ptr<CDicomDirSeries>> series;
};

class CDicomDirPatient : public CDicomDirContent {
public:
    explicit CDicomDirPatient(CDicomDir* owner) : owner(owner) {}

    // A new patient takes the file; a later file is refused unless its Patient's Name and ID are equal.
    bool AddFile(const CDicomHeader& dataSet);
    std::size_t GetStudyCount() const { return studies.size(); }
    CDicomDirStudy* GetStudy(std::size_t index) const;
    const std::wstring& GetPatientName() const { return patientName; }
    const std::wstring& GetPatientID() const { return patientId; }

    CDicomDir* const owner;

private:
    void AppendStudy(const CDicomHeader& dataSet);

    std::vector<std::unique_ptr<CDicomDirStudy>> studies;
    std::wstring patientName;
    std::wstring patientId;
};

class CDicomDir {
public:
    CDicomDir() = default;
    ~CDicomDir();
    CDicomDir(const CDicomDir&) = delete;
    CDicomDir& operator=(const CDicomDir&) = delete;

    // Rebuilds the tree from the DICOM files under the folder (and its sub-folders when recursive).
    // The folder is taken as an absolute, lexically normal path. relativeToParent: the root folder is
    // the folder's parent and every name begins with the folder's own name; "/" has no parent and
    // gives an empty tree.
    void LoadFolder(const std::string& folder, bool recursive, bool relativeToParent);
    // Rebuilds the tree from names relative to the root folder, in list order.
    void BuildFromFiles(const CFileNames& names);
    // Rebuilds the tree from paths used as they are; the root folder is not changed.
    void BuildFromList(const std::vector<std::string>& paths);
    void Clear();
    // Builds and DICOMDIR writes take the data sets held there instead of reading those files again;
    // null (the default) reads every file. The holder keeps it alive and unchanged while the tree uses it.
    void UseReadHeaders(CReadHeaders* headers) { readHeaders = headers; }

    std::size_t GetPatientCount() const;
    CDicomDirPatient* GetPatient(std::size_t index) const;
    std::string GetRootFolder() const { return rootFolder; }
    // What the last load or build left out with a reason worth naming, in the order met: folders that
    // could not be listed and entries that could not be looked at (LoadFolder), files that could not be
    // opened or begin as DICOM and do not load. Files that are not DICOM are not listed here.
    const std::vector<PassedOver>& GetPassedOver() const { return passedOver; }
    bool SelectSeries(std::size_t patient, std::size_t study, std::size_t series);
    CDicomDirSeries* GetSelectedSeries() const;

    // Writes the file "DICOMDIR" in the root folder (DicomDirWriter.cpp); an old one is replaced only by
    // a complete new file. leftOut gets, in tree order, the full path of every file of the tree that has
    // no record, and why: it could not be read again, it lacks a key its records need (Study or Series
    // Instance UID, SOP Class or Instance UID), or its name cannot be referred to.
    bool WriteDicomDir(std::vector<PassedOver>& leftOut) const;

private:
    // Opens the files (in parallel) and adds them in list order; records carry the names.
    void Build(const std::vector<std::string>& paths, const std::vector<std::string>& names);
    void AddFile(const CDicomHeader& dataSet);
    CDicomDirSeries* ResolveSelection(std::size_t patient, std::size_t study, std::size_t series) const;

    // Held while the patient list is read; re-entrant, so a reader may call the others under it.
    mutable std::recursive_mutex treeMutex;
    std::string rootFolder;  // ends with "/" once a folder was loaded
    CReadHeaders* readHeaders = nullptr;
    std::vector<std::unique_ptr<CDicomDirPatient>> patients;
    std::vector<PassedOver> passedOver;
    std::size_t selectedPatient = 0;
    std::size_t selectedStudy = 0;
    std::size_t selectedSeries = 0;
};

// True for a data set that is a DICOMDIR (by name, by its record sequence, even an empty one, or by its
// media storage class): such files are never part of a tree.
bool IsDicomdirDataSet(const CDicomHeader& dataSet);

// The leading integer of a text (leading blanks, optional sign, digits) by the data set's integer parse,
// which keeps it within 32 bits; 0 when the text does not begin with one. Orders series and images.
int32_t LeadingIntegerValue(const std::wstring& text);
