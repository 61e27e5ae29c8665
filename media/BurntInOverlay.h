#pragma once
// Header text burnt into an exported picture: orientation letters at the edges, patient, series and
// frame lines at the top left, institution, device and acquisition lines in the other corners. Yellow
// text with a one-pixel olive shadow, in "Verdana" at a size that follows the picture's width.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/Rgb24Bitmap.h"

class CDicomHeader;

// One detail line: prefix, the element shown (0,0 for none), suffix.
struct OverlayDetail {
    std::wstring prefix;
    std::uint16_t group = 0;
    std::uint16_t element = 0;
    std::wstring suffix;
};
using OverlayDetails = std::array<OverlayDetail, 13>;

// True when the data set's Modality is "US" in any case: such pictures are never annotated.
bool IsUltrasound(const CDicomHeader& file);

// Text pixel size for a picture width (scale 1 for the exports); below 2 means no text.
int OverlayFontSize(int width, double scale);

// The overlay of an exported picture, or of a video frame: the video labels the MR repetition time "TR: "
// where the picture has "tr: "; all else is the same.
enum class OverlayVariant { Image, Video };

// Which elements the thirteen detail lines show, by Modality ("CT" and "MR" add lines).
void ModalityDetailsText(const CDicomHeader* file, OverlayDetails& details,
                         OverlayVariant variant = OverlayVariant::Image);

// One text of the overlay and where its top left goes.
struct PlacedText {
    int x = 0;
    int y = 0;
    std::wstring text;
};

// The texts of the overlay at their places, measured with `font` (no empty text), in drawing order;
// empty for a missing or ultrasound file.
class MCFont;
// The window is given as the numbers it holds (unsigned 32-bit ones past 2^31 included).
std::vector<PlacedText> LayoutAnnotations(const MCFont& font, int frameIndex, const CDicomHeader* file,
                                          std::int64_t windowCentre, std::int64_t windowWidth, int width,
                                          int height, OverlayVariant variant = OverlayVariant::Image);

// Draws the overlay of frame `frameIndex` (shown as given, 0 for the first) into the picture.
void DrawAnnotations(Rgb24Bitmap& picture, int frameIndex, const CDicomHeader* file, std::int64_t windowCentre,
                     std::int64_t windowWidth, int width, int height, double scale,
                     OverlayVariant variant = OverlayVariant::Image);
