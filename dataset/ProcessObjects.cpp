// Every process-wide object of the data set code is defined here, in the order
// it must be built; C++ builds the objects of one file in definition order and
// destroys them in reverse, which gives the start-up and exit order.
#include "dataset/ProcessObjects.h"

#include "dataset/UidGenerator.h"

#include <string>

namespace {

// The data dictionary is not built here: it is indexed on its first lookup
// (DataDictionary), so runs that look nothing up never touch its table.
CDicomModality ModalityObject;
// Defined after ModalityObject in the same file, so it is built after it and destroyed before it
// at exit; both have internal linkage, so no other file can name them.
CDicomLib DicomLibrary;

} // namespace

// Roots of the generated instance, series and study UIDs. As namespace-scope strings they are
// built at start-up in definition order, after the two objects above, and they are not const, so
// they can be reassigned.
std::wstring InstanceUidRoot = L"1.2.300.80421356.72310.1.4";
std::wstring SeriesUidRoot = L"1.2.300.80421356.72310.1.3";
std::wstring StudyUidRoot = L"1.2.300.80421356.72310.1.2";

namespace {

// Owns the two process-wide mutexes; it is defined after the UID roots, so it is destroyed before
// them at exit.
CDicom DicomLocks;

} // namespace

// Exported aliases bound to members of DicomLocks, so other files reach the locks without naming
// the object, which stays private to this file; they are usable only while DicomLocks exists.
std::mutex& SeriesIdMutex = DicomLocks.seriesIdMutex;
// The recursive kind lets a thread that already holds the frame-decoding lock take it again
// without deadlocking, as long as each lock is matched by an unlock.
std::recursive_mutex& FrameCodecMutex = DicomLocks.frameCodecMutex;

// Indexed directly by modality number: entry i carries index i, and the bound ModalityCount makes
// the compiler reject more than 55 initialisers. The records are plain data with constant
// initialisers, so the table is filled before any dynamic initialisation runs. Some codes share a
// storage class UID (OT and SC, RT and RTIMAGE).
const CDicomModality::CDicomModalityData ModalityTable[ModalityCount] = {
    {0, "", "", ""},
    {1, "CR", "Computed Radiography", "1.2.840.10008.5.1.4.1.1.1"},
    {2, "CT", "Computed Tomography", "1.2.840.10008.5.1.4.1.1.2"},
    {3, "MR", "Magnetic Resonance", "1.2.840.10008.5.1.4.1.1.4"},
    {4, "NM", "Nuclear Medicine", "1.2.840.10008.5.1.4.1.1.20"},
    {5, "US", "Ultrasound", "1.2.840.10008.5.1.4.1.1.6.1"},
    {6, "OT", "Other", "1.2.840.10008.5.1.4.1.1.7"},
    {7, "SC", "Secondary Capture", "1.2.840.10008.5.1.4.1.1.7"},
    {8, "SR", "Structured Reports", "1.2.840.10008.5.1.4.1.1.88.22"},
    {9, "PR", "Presentation State", "1.2.840.10008.5.1.4.1.1.11.1"},
    {10, "BI", "Biomagnetic imaging", ""},
    {11, "CD", "Color flow Doppler", ""},
    {12, "DD", "Duplex Doppler", ""},
    {13, "DG", "Diaphanography", ""},
    {14, "ES", "Endoscopy", ""},
    {15, "LS", "Laser surface scan", ""},
    {16, "MA", "Magnetic resonance angiography", ""},
    {17, "MS", "Magnetic resonance spectroscopy", ""},
    {18, "PT", "Positron emission tomography (PET)", "1.2.840.10008.5.1.4.1.1.128"},
    {19, "RG", "Radiographic imaging (conventional film/screen)", ""},
    {20, "ST", "Single-photon emission computed tomography (SPECT)", ""},
    {21, "TG", "Thermography", ""},
    {22, "XA", "X-Ray Angiography", "1.2.840.10008.5.1.4.1.1.12.1"},
    {23, "RF", "Radio Fluoroscopy", "1.2.840.10008.5.1.4.1.1.12.2"},
    {24, "RT", "Radiotherapy Image", "1.2.840.10008.5.1.4.1.1.481.1"},
    {25, "RTIMAGE", "Radiotherapy Image", "1.2.840.10008.5.1.4.1.1.481.1"},
    {26, "RTDOSE", "Radiotherapy Dose", "1.2.840.10008.5.1.4.1.1.481.2"},
    {27, "RTSTRUCT", "Radiotherapy Structure Set", "1.2.840.10008.5.1.4.1.1.481.3"},
    {28, "RTPLAN", "Radiotherapy Plan", "1.2.840.10008.5.1.4.1.1.481.5"},
    {29, "RTRECORD", "RT Treatment Record", ""},
    {30, "HC", "Hard Copy", ""},
    {31, "DX", "Digital Radiography", ""},
    {32, "MG", "Mammography", "1.2.840.10008.5.1.4.1.1.1.2.1"},
    {33, "IO", "Intra-oral Radiography", ""},
    {34, "PX", "Panoramic X-Ray", ""},
    {35, "GM", "General Microscopy", ""},
    {36, "SM", "Slide Microscopy", ""},
    {37, "XC", "External-camera Photography", ""},
    {38, "AU", "Audio", ""},
    {39, "ECG", "Electrocardiography", ""},
    {40, "EPS", "Cardiac Electrophysiology", ""},
    {41, "HD", "Hemodynamic Waveform", ""},
    {42, "IVUS", "Intravascular Ultrasound", ""},
    {43, "DS", "Digital Subtraction Angiography (retired)", ""},
    {44, "CF", "Cinefluorography (retired)", ""},
    {45, "DF", "Digital fluoroscopy (retired)", ""},
    {46, "VF", "Videofluorography (retired)", ""},
    {47, "AS", "Angioscopy (retired)", ""},
    {48, "CS", "Cystoscopy (retired)", ""},
    {49, "EC", "Echocardiography (retired)", ""},
    {50, "LP", "Laparoscopy (retired)", ""},
    {51, "FA", "Fluorescein angiography (retired)", ""},
    {52, "CP", "Culposcopy (retired)", ""},
    {53, "DM", "Digital microscopy (retired)", ""},
    {54, "FS", "Fundoscopy (retired)", ""},
};
