#pragma once
// Single-attribute operations that the creators of new image files and the
// batch commands share.

class CDicomHeader;

// Puts the 27 attributes every image file this program creates carries
// (SOP, study, series, patient and pixel-module identifiers), each with an
// empty value and its dictionary VR. An attribute present before is emptied,
// so creators call this first and set the real values afterwards. False as
// soon as one put fails (attributes put before stay).
bool AddMandatoryAttributes(CDicomHeader* dataSet);
