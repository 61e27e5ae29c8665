/*
 * Builds the HTML page for one DICOM file in memory and writes it to disk at the end. Header
 * values are read through the file's character set, and each top-level tag becomes a striped table
 * row. Each frame is rendered with RenderFrameBitmap, saved as a JPEG in the "_files" folder, and
 * linked by a percent-encoded relative path. PageText collects the whole page and turns every "\n"
 * into CR LF. The page goes through WriteFileReplacing only after every picture has been
 * attempted.
 */
#include "media/HtmlReport.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <memory>

#include "dataset/DicomTag.h"
#include "dataset/PathDateTimeHelpers.h"
#include "dataset/SafeFileWrite.h"
#include "imaging/ImageEncoders.h"
#include "media/FrameRendering.h"
#include "pixeldata/DicomFile.h"

namespace {

std::string ToUtf8(const std::wstring& text)
{
    // Utf16ToUtf8 hands over a buffer that is released with std::free; a null result gives an
    // empty string.
    std::unique_ptr<char, decltype(&std::free)> bytes(Utf16ToUtf8(text), &std::free);
    return bytes ? std::string(bytes.get()) : std::string();
}

// Strips trailing whitespace and NUL padding, so L"SMITH \0" becomes L"SMITH".
std::wstring TrimEnd(std::wstring text)
{
    while (!text.empty() && (std::iswspace(wint_t(text.back())) || text.back() == L'\0')) text.pop_back();
    return text;
}

// A value as decimal character references, one per character; "&nbsp" when empty.
std::string CharacterReferences(const std::wstring& value)
{
    if (value.empty()) return "&nbsp";
    std::string out;
    char buffer[16];
    for (wchar_t c : value) {
        // Each wchar_t is written as its numeric code, so L"Ab" becomes "&#65&#98".
        std::snprintf(buffer, sizeof buffer, "&#%u", unsigned(std::uint32_t(c)));
        out += buffer;
    }
    return out;
}

// The page text: each "\n" reaches the file as CR LF.
class PageText {
public:
    void Write(const std::string& text)
    {
        for (char c : text) {
            // A CR is inserted before each LF, so "a\nb" reaches the page as "a\r\nb".
            if (c == '\n') page_ += '\r';
            page_ += c;
        }
    }
    const std::string& Text() const { return page_; }

private:
    std::string page_;
};

}  // namespace

std::string EscapeHtmlText(const std::string& utf8)
{
    std::string out;
    // Works byte by byte, so multi-byte UTF-8 sequences, whose bytes are all 0x80 or above, pass
    // through unchanged.
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string PercentEncodeName(const std::string& utf8)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Taking unsigned char keeps bytes of 0x80 or above valid for isalnum and the shift. A space
    // becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
    for (unsigned char c : utf8) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool WriteHtmlReport(const ImageExportJob& job, const std::string& folder, const std::string& name,
                     CDicomFile* file)
{
    if (!file) return false;
    // No separator is added, so folder must already end in one: "/out/" and "scan" give
    // "/out/scan_files".
    const std::string pictureFolder = folder + name + "_files";
    ::mkdir(pictureFolder.c_str(), 0777);  // an existing folder is reused

    const std::string title = EscapeHtmlText(name);
    PageText page;
    page.Write("<html>\n<head>\n<title>" + title + "</title>\n");
    page.Write("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"/>\n");
    page.Write("<style type=\"text/css\">\n<!--\n\nTABLE{\n\tfont-family : Verdana;\n\tfont-weight : normal;\n"
               "\ttext-decoration : none;\n\tfont-size:90%;\n}\n-->\n</style>\n");
    page.Write("</head>\n");
    page.Write("\n<BODY bgcolor=\"#dedeff\">");
    page.Write("\n<hr><h2 align=\"left\"><font face=\"Verdana\">File: " + title + "</font></H2>");

    // The character set is read once and used to decode every value written below.
    const std::wstring charset = file->GetSpecificCharacterSet();
    const auto valueString = [&](std::uint16_t group, std::uint16_t element) {
        const CDicomTag* tag = file->FindTag(group, element);
        return tag ? TrimEnd(tag->GetValueString(charset)) : std::wstring();
    };
    const CDicomTag* studyDate = file->FindTag(0x0008, 0x0020);
    page.Write("<font face=\"Verdana\" size=\"+1\">");
    page.Write("Patient Name: " + CharacterReferences(valueString(0x0010, 0x0010)) + "<br>\n");
    page.Write("Study ID: " + CharacterReferences(valueString(0x0020, 0x0010)) + "<br>\n");
    // Unlike the two lines above, the study date comes from GetValueText and is not decoded with
    // the character set.
    page.Write("Study Date: " + CharacterReferences(studyDate ? TrimEnd(studyDate->GetValueText()) : std::wstring()) +
               "<br>\n");
    page.Write("</font>");
    page.Write("\n<hr><br><br>");

    page.Write("\n<table width=\"90%\" BORDER=\"1\" bordercolor=\"#666666\" rules=\"rows,columns\" cellpadding=\"5\" "
               "cellspacing=\"0\">");
    page.Write("\n<tbody>");
    page.Write("\n<tr bgcolor=\"#96aeff\">");
    for (const char* heading : {"<b>Group, Element</b>", "<b>Tag Description</b>", "<b>VR</b>", "<b>Length</b>",
                                "<b>Value</b>"})
        page.Write(std::string("\n<td align=\"center\">") + heading + "</td>");
    page.Write("\n</tr>");
    // Counts only written rows, so the stripes still alternate when null tags are skipped.
    std::size_t rows = 0;
    char buffer[32];
    for (std::size_t i = 0; i < file->GetTagCount(); ++i) {
        CDicomTag* tag = file->GetTagAt(i);
        if (!tag) continue;
        page.Write(rows % 2 == 0 ? "\n<tr bgcolor=\"#e8e8e8\">" : "\n<tr bgcolor=\"#c8ffd2\">");
        std::snprintf(buffer, sizeof buffer, "%04X,%04X", tag->group, tag->element);
        page.Write(std::string("\n<td>") + buffer + "</td>");
        // The tag description is cut to its first 128 characters before conversion.
        page.Write("\n<td>" + EscapeHtmlText(ToUtf8(tag->GetName().substr(0, 128))) + "</td>");
        // The VR as read (encapsulated pixel data stays OB though it holds items), else the guessed one.
        const std::wstring vr = tag->vr.vr.empty() ? tag->GetVR() : tag->vr.vr;
        page.Write("\n<td>" + EscapeHtmlText(ToUtf8(vr)) + "</td>");
        const std::uint32_t length = tag->GetLength();
        // An undefined length is shown as FFFFFFFF rather than as 4294967295.
        if (length == 0xFFFFFFFFu) std::snprintf(buffer, sizeof buffer, "FFFFFFFF");
        else std::snprintf(buffer, sizeof buffer, "%u", length);
        page.Write(std::string("\n<td>") + buffer + "</td>");
        page.Write("\n<td>" + CharacterReferences(tag->GetValueString(charset)) + "</td>");
        page.Write("\n</tr>");
        ++rows;
    }
    page.Write("\n</tbody>");
    page.Write("\n</table>");
    page.Write("\n<br><br>");

    // If no JPEG encoder is found, jpeg stays null; the frame tables and image references are
    // still written, but no picture files are.
    const ImageEncoder* jpeg = nullptr;
    FindImageEncoder("image/jpeg", &jpeg);
    const std::size_t frameCount = file->frames.size();
    for (std::size_t j = 0; j < frameCount; ++j) {
        const MCImage* image = file->GetFrame(std::uint32_t(j));
        if (!image) continue;
        std::string pictureName = name;
        // A single-frame file gives name.jpg, while a multi-frame one numbers from 1: the third
        // frame of "scan" is "scan_0003.jpg".
        if (frameCount >= 2) {
            std::snprintf(buffer, sizeof buffer, "_%04u", unsigned(j + 1));
            pictureName += buffer;
        }
        pictureName += ".jpg";
        page.Write("\n<table border=\"1\" bordercolor=\"#666666\" rules=\"rows,columns\" cellpadding=\"3\" "
                   "cellspacing=\"0\">");
        page.Write("\n<tbody>");
        if (auto picture = RenderFrameBitmap(job, file, image, std::uint32_t(j)); picture && jpeg)
            SaveImageFile(*picture, pictureFolder + "/" + pictureName, *jpeg, job.quality);
        std::snprintf(buffer, sizeof buffer, "Frame : %04u", unsigned(j + 1));
        page.Write("\n<tr bgcolor=\"#96aeff\">");
        page.Write("\n<td align=\"center\">");
        page.Write(buffer);
        page.Write("\n</td>");
        page.Write("\n</tr>");
        page.Write("\n<tr>");
        page.Write("\n<td align=\"center\">");
        // The source path is relative to the page, which sits in folder beside the "_files"
        // folder.
        page.Write("<img alt=\"\" src=\"" + PercentEncodeName(name + "_files") + "/" + PercentEncodeName(pictureName) +
                   "\">");
        page.Write("\n</td>");
        page.Write("\n</tr>");
        page.Write("\n</tbody>");
        page.Write("\n</table>");
        page.Write("\n<br>");
    }
    page.Write("\n<br><br><hr><br><br>");
    page.Write("\n</body>");
    page.Write("\n</html>");

    const std::string& text = page.Text();
    // The result reflects only the page write; missing pictures do not make it false.
    return WriteFileReplacing(folder + name + ".html", [&text](FILE* out) {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    });
}
