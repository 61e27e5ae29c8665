#pragma once
// The HTML page of one DICOM file: the patient, the whole top-level header as a table and every frame
// as a JPEG picture in a folder beside the page.

#include <string>

#include "media/ImageExportJob.h"

class CDicomFile;

// Page folder + name + ".html", pictures in folder + name + "_files". Lines end in CR LF; texts taken
// from the file are escaped, values written as one character reference per character, picture
// references percent-encoded. False when there is no file or the page cannot be written.
bool WriteHtmlReport(const ImageExportJob& job, const std::string& folder, const std::string& name,
                     CDicomFile* file);

// Text for an HTML text cell or title: & < > " as entity references.
std::string EscapeHtmlText(const std::string& utf8);
// A file name as a URL path segment: every byte but letters, digits and -._~ as %XX.
std::string PercentEncodeName(const std::string& utf8);
