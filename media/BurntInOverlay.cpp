/*
 * Lays out and draws the burnt-in text of a DICOM frame: orientation letters at the edges,
 * patient, series and frame lines at the top left, and modality detail lines in the other three
 * corners. DrawAnnotations picks a pixel size from the frame width and scale and takes a font of
 * that size from an OverlayResources pool. It asks LayoutAnnotations for positioned strings and
 * draws each over a one-pixel shadow, then returns the font to the pool. ModalityDetailsText fills
 * the slot table that DetailLine turns into text. Ultrasound frames get no overlay at all.
 */
#include "media/BurntInOverlay.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <optional>

#include "dataset/DicomHeader.h"
#include "dataset/DicomTag.h"
#include "dataset/DicomVR.h"
#include "dataset/PathDateTimeHelpers.h"
#include "imaging/MCFont.h"

namespace {

constexpr const char* kOverlayFamily = "Verdana";

// Ascending sizes that OverlayFontSize snaps to; the order matters because it searches
// neighbouring pairs for the interval holding the wanted size.
constexpr int kOverlayFontSizes[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 64, 72, 96};

// Header values can end in spaces or NUL padding, so both are stripped before text is joined or
// placed.
std::wstring TrimEnd(std::wstring text)
{
    while (!text.empty() && (std::iswspace(wint_t(text.back())) || text.back() == L'\0')) text.pop_back();
    return text;
}

// Output is capped at 255 characters; vswprintf reports a result that does not fit as negative,
// which becomes an empty string.
std::wstring WideFormat(const wchar_t* format, ...)
{
    wchar_t buffer[256];
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(buffer, std::size(buffer), format, args);
    va_end(args);
    return n < 0 ? std::wstring() : std::wstring(buffer, std::size_t(n));
}

// Appends ", " + part (or takes part alone) once the text is trimmed.
void AppendPart(std::wstring& text, const std::wstring& part)
{
    // The text is trimmed first so the separator never follows padding; empty text takes the part
    // with no leading comma.
    text = TrimEnd(text);
    text = text.empty() ? part : text + L", " + part;
}

std::wstring RawText(const CDicomHeader* file, std::uint16_t group, std::uint16_t element)
{
    const CDicomTag* tag = file->FindTag(group, element);
    return tag ? TrimEnd(tag->GetValueText()) : std::wstring();
}

std::wstring ValueString(const CDicomHeader* file, std::uint16_t group, std::uint16_t element,
                         const std::wstring& charset)
{
    const CDicomTag* tag = file->FindTag(group, element);
    return tag ? tag->GetValueString(charset) : std::wstring();
}

// "%d" when the number is a whole 32-bit integer, else "%.2f" (a huge diameter is never cast).
std::wstring NumberText(double d)
{
    // The range check comes before the cast because converting an out-of-range double to int32 is
    // undefined; 350.0 gives "350", 349.5 gives "349.50" and NaN takes the "%.2f" branch.
    if (std::isfinite(d) && d >= -2147483648.0 && d <= 2147483647.0 && d == double(std::int32_t(d)))
        return WideFormat(L"%d", std::int32_t(d));
    return WideFormat(L"%.2f", d);
}

std::wstring DetailLine(const CDicomHeader* file, const OverlayDetail& detail, int frameIndex,
                        const std::wstring& charset, const std::string& dateFormat)
{
    // An all-zero slot is an unused one and yields no line.
    if (detail.group == 0 && detail.element == 0) return {};
    // Either the manufacturer (0008,0070) or the model (0008,1090) slot yields the same combined
    // text. With names of 10 and 15 characters the total is 25, within 30, so they are joined with
    // a space. Over 30, only the model is shown; if one is empty, the other is shown alone.
    const bool device = detail.group == 0x0008 && (detail.element == 0x0070 || detail.element == 0x1090);
    if (device) {
        const std::wstring m = ValueString(file, 0x0008, 0x0070, charset);
        const std::wstring d = ValueString(file, 0x0008, 0x1090, charset);
        if (!m.empty() && !d.empty()) return m.size() + d.size() <= 30 ? m + L" " + d : d;
        return m.empty() ? d : m;
    }
    // Reconstruction diameter comes from its tag, or else from columns x horizontal pixel spacing.
    // For example, 512 x 0.7 gives "358.40". A missing columns tag counts as 0, giving "0.00".
    if (detail.group == 0x0018 && detail.element == 0x1100) {
        std::wstring v;
        double x = 0.0, y = 0.0;
        if (const CDicomTag* tag = file->FindTag(0x0018, 0x1100)) {
            v = tag->GetValueString(charset);
        } else if (file->GetPixelSpacing(unsigned(frameIndex), x, y)) {
            const CDicomTag* columns = file->FindTag(0x0028, 0x0011);
            v = WideFormat(L"%.2f", (columns ? columns->GetUInt() : 0) * x);
        }
        if (v.empty()) return {};
        // Parsing the text back and passing it through NumberText normalises it, so a stored
        // "350.000" prints as "350".
        return detail.prefix + NumberText(std::wcstod(v.c_str(), nullptr)) + detail.suffix;
    }
    CDicomTag* tag = file->FindTag(detail.group, detail.element);
    if (!tag) return {};
    const std::wstring vr = tag->GetVR();
    // Numeric VRs use the display value and other VRs the value decoded with the character set.
    // Dates are reformatted with the chosen date format, times by FormatDicomTime, and the ^
    // separators of person names become spaces.
    std::wstring v = CDicomVR::IsNumeric(vr) ? tag->GetDisplayValue() : tag->GetValueString(charset);
    if (v.empty()) return {};
    if (CDicomVR::IsDA(vr)) v = FormatDicomDate(v, dateFormat);
    else if (CDicomVR::IsTM(vr)) v = FormatDicomTime(v);
    else if (CDicomVR::IsPN(vr))
        for (wchar_t& c : v)
            if (c == L'^') c = L' ';
    return detail.prefix + TrimEnd(v) + detail.suffix;
}


}  // namespace

// Matches only a two-character modality equal to "US" in any case.
bool IsUltrasound(const CDicomHeader& file)
{
    const std::wstring modality = file.GetModality();
    return modality.size() == 2 && std::towupper(wint_t(modality[0])) == L'U' &&
           std::towupper(wint_t(modality[1])) == L'S';
}

// Uses x = min(96, width / scale / 40) and returns the upper size of the first pair that brackets
// x, times scale, rounded. Width 512 at scale 1 gives 12.8, between 12 and 14, so 14; at width
// 1024 and scale 2 it is 28. A value of exactly 12 matches the 11..12 pair first and gives 12.
int OverlayFontSize(int width, double scale)
{
    const double x = std::fmin(96.0, width / scale / 40.0);
    for (std::size_t i = 0; i + 1 < std::size(kOverlayFontSizes); ++i) {
        if (kOverlayFontSizes[i] <= x && x <= kOverlayFontSizes[i + 1])
            return int(std::fmax(kOverlayFontSizes[i + 1], 1) * scale + 0.5);
    }
    // This is reached only when x is below 1, e.g. width 30 at scale 1 gives 0.75; the 6 is not
    // multiplied by the scale.
    return 6;
}

void ModalityDetailsText(const CDicomHeader* file, OverlayDetails& details, OverlayVariant variant)
{
    // All thirteen slots are reset to zero, so any slot not set below stays unused and DetailLine
    // yields nothing for it.
    details = OverlayDetails{};
    if (!file) return;
    const std::wstring modality = ValueString(file, 0x0008, 0x0060, file->GetSpecificCharacterSet());
    // Slots 0-3 hold institution, referring physician, manufacturer and model for every modality;
    // only CT and MR fill slots 4-9, and slots 10-12 always stay empty. Slots 0-2 go to the top
    // right, 3-7 to the bottom left and 8-12 to the bottom right.
    const std::wstring key = modality.empty() ? std::wstring() : modality + L"Details";
    details[0] = {L"", 0x0008, 0x0080, L""};
    details[1] = {L"", 0x0008, 0x0090, L""};
    details[2] = {L"", 0x0008, 0x0070, L""};
    details[3] = {L"", 0x0008, 0x1090, L""};
    if (key == L"CTDetails") {
        details[4] = {L"kV: ", 0x0018, 0x0060, L""};
        details[5] = {L"mA: ", 0x0018, 0x1151, L""};
        details[6] = {L"", 0x0018, 0x0050, L" mm"};
        details[7] = {L"Tilt: ", 0x0018, 0x1120, L""};
        details[8] = {L"", 0x0018, 0x1150, L" ms"};
        details[9] = {L"DFOV: ", 0x0018, 0x1100, L" mm"};
    } else if (key == L"MRDetails") {
        details[4] = {variant == OverlayVariant::Video ? L"TR: " : L"tr: ", 0x0018, 0x0080, L" ms"};
        details[5] = {L"TE: ", 0x0018, 0x0081, L" ms"};
        details[6] = {L"", 0x0018, 0x0087, L" T"};
        details[7] = {L"", 0x0018, 0x0050, L" mm"};
        details[8] = {L"Tilt: ", 0x0018, 0x1120, L""};
        details[9] = {L"DFOV: ", 0x0018, 0x1100, L" mm"};
    }
}

// Only positions strings and never draws. Without a date format, the locale short date format is
// read on each call.
std::vector<PlacedText> LayoutAnnotations(const MCFont& font, int frameIndex, const CDicomHeader* file,
                                          std::int64_t windowCentre, std::int64_t windowWidth, int width,
                                          int height, OverlayVariant variant, const std::string* dateFormat)
{
    std::vector<PlacedText> placed;
    if (!file || IsUltrasound(*file)) return placed;
    const std::string localeDates = dateFormat ? std::string() : LocaleShortDateFormat();
    const std::string& dates = dateFormat ? *dateFormat : localeDates;
    const auto measure = [&font](const std::wstring& text) { return text.empty() ? TextExtent{} : font.Measure(text); };
    const auto place = [&placed](int x, int y, const std::wstring& text) {
        if (!text.empty()) placed.push_back({x, y, text});
    };
    // The height of "W" is the line height by which both top blocks move down when a top
    // orientation letter is present.
    const int labelHeight = measure(L"W").cy;

    // Orientation letters: left, right, top, bottom.
    int top = 0;
    std::array<std::wstring, 4> labels;
    if (file->GetOrientationLabels(unsigned(frameIndex), labels)) {
        const TextExtent l = measure(labels[0]), r = measure(labels[1]);
        const TextExtent t = measure(labels[2]), b = measure(labels[3]);
        // Top letter centred at y 0, left letter 8 pixels in and centred vertically, bottom letter
        // 9 pixels above the bottom edge, right letter flush right less 1.
        place((width - t.cx) / 2, 0, labels[2]);
        place(8, (height - l.cy) / 2, labels[0]);
        place((width - b.cx) / 2, height - b.cy - 9, labels[3]);
        place(width - r.cx - 1, (height - r.cy) / 2, labels[1]);
        if (!labels[2].empty()) top = labelHeight;
    }

    // Patient, series and frame lines at the top left.
    std::wstring patient = file->GetPatientName();
    const std::wstring sex = file->GetPatientSex();
    if (!sex.empty()) AppendPart(patient, sex);
    const std::wstring birth = RawText(file, 0x0010, 0x0030);
    if (!birth.empty()) AppendPart(patient, FormatDicomDate(birth, dates));
    patient = TrimEnd(patient);
    for (wchar_t& c : patient)
        if (c == L'^') c = L' ';
    place(0, top, patient);

    std::wstring series = file->GetSeriesDescription();
    std::wstring date = RawText(file, 0x0008, 0x0021);
    if (date.empty()) date = RawText(file, 0x0008, 0x0020);
    if (!date.empty()) AppendPart(series, FormatDicomDate(date, dates));
    series = TrimEnd(series);
    // Each top-left line steps down by its own height, so the frame line sits two of its heights
    // below top. An empty line is measured as zero and skipped by place.
    place(0, top + measure(series).cy, series);

    const std::wstring frame =
        TrimEnd(WideFormat(L"Fr: %d, WL: %lld, WW: %lld", frameIndex, static_cast<long long>(windowCentre),
                           static_cast<long long>(windowWidth)));
    place(0, top + 2 * measure(frame).cy, frame);

    // Detail lines in the other three corners.
    OverlayDetails details;
    ModalityDetailsText(file, details, variant);
    const std::wstring charset = file->GetSpecificCharacterSet();
    std::array<std::wstring, 13> lines;
    for (std::size_t k = 0; k < lines.size(); ++k) lines[k] = DetailLine(file, details[k], frameIndex, charset, dates);

    // Lines stack upward from the bottom edge, slot 7 lowest; empty slots are skipped so no gaps
    // are left.
    int y = height;
    for (int k = 7; k >= 3; --k) {
        if (lines[k].empty()) continue;
        y -= measure(lines[k]).cy;
        place(0, y, lines[k]);
    }
    y = height;
    // The bottom-right block stacks upward the same way, right-aligned; the top-right block below
    // runs downward from top.
    for (int k = 12; k >= 8; --k) {
        if (lines[k].empty()) continue;
        const TextExtent e = measure(lines[k]);
        y -= e.cy;
        place(width - e.cx, y, lines[k]);
    }
    y = top;
    for (int k = 0; k <= 2; ++k) {
        if (lines[k].empty()) continue;
        const TextExtent e = measure(lines[k]);
        place(width - e.cx, y, lines[k]);
        y += e.cy;
    }
    return placed;
}

OverlayResources::OverlayResources() = default;

OverlayResources::~OverlayResources() = default;

const std::string& OverlayResources::DateFormat()
{
    // The locale format is read once per resources object, even when several threads ask at once.
    std::call_once(dateFormatRead_, [this] { dateFormat_ = LocaleShortDateFormat(); });
    return dateFormat_;
}

std::unique_ptr<MCFont> OverlayResources::TakeFont(int pixelSize)
{
    {
        // The lock covers only the search of the idle list, so a new font is built outside it; any
        // idle font of the same pixel size is reused.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (it->first != pixelSize) continue;
            std::unique_ptr<MCFont> font = std::move(it->second);
            idle_.erase(it);
            return font;
        }
    }
    return std::make_unique<MCFont>(kOverlayFamily, pixelSize);
}

void OverlayResources::GiveBack(int pixelSize, std::unique_ptr<MCFont> font)
{
    if (!font) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // Fonts of every size are kept for reuse; the idle list is never trimmed.
    idle_.emplace_back(pixelSize, std::move(font));
}

void DrawAnnotations(Rgb24Bitmap& picture, int frameIndex, const CDicomHeader* file, std::int64_t windowCentre,
                     std::int64_t windowWidth, int width, int height, double scale, OverlayVariant variant,
                     OverlayResources* shared)
{
    if (!file || IsUltrasound(*file)) return;
    const int size = OverlayFontSize(width, scale);
    if (size < 2) return;
    std::optional<OverlayResources> own;
    // Without a shared pool, a local one is made and discarded on return, so the font and date
    // format are created for this call alone.
    OverlayResources& resources = shared ? *shared : own.emplace();
    std::unique_ptr<MCFont> font = resources.TakeFont(size);
    // A font that failed to open draws nothing but is still handed back below.
    if (font->IsOpen()) {
        // Shadow first, one pixel down and right, then the text over it.
        for (const PlacedText& t : LayoutAnnotations(*font, frameIndex, file, windowCentre, windowWidth, width, height,
                                                     variant, &resources.DateFormat())) {
            font->Draw(picture, t.x + 1, t.y + 1, t.text, 127, 127, 0);
            font->Draw(picture, t.x, t.y, t.text, 255, 255, 0);
        }
    }
    resources.GiveBack(size, std::move(font));
}
