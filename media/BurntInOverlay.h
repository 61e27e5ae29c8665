#pragma once
// Header text burnt into an exported picture: orientation letters at the edges, patient, series and
// frame lines at the top left, institution, device and acquisition lines in the other corners. Yellow
// text with a one-pixel olive shadow, in "Verdana" at a size that follows the picture's width.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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

class MCFont;

// What the overlays of one file's frames share, made once for the file rather than once a frame: the
// user's short-date pattern (the LC_TIME locale is read once) and the fonts, each opened once and lent
// to one frame at a time while frames are drawn side by side. Safe to use from several threads.
class OverlayResources {
public:
    OverlayResources();
    ~OverlayResources();
    OverlayResources(const OverlayResources&) = delete;
    OverlayResources& operator=(const OverlayResources&) = delete;

    // Read from the locale on first use.
    const std::string& DateFormat();
    // A font of the overlay's family at the pixel size, the caller's alone until it is given back.
    std::unique_ptr<MCFont> TakeFont(int pixelSize);
    void GiveBack(int pixelSize, std::unique_ptr<MCFont> font);

private:
    std::once_flag dateFormatRead_;
    std::string dateFormat_;
    std::mutex mutex_;
    std::vector<std::pair<int, std::unique_ptr<MCFont>>> idle_;
};

// The texts of the overlay at their places, measured with `font` (no empty text), in drawing order;
// empty for a missing or ultrasound file. Dates take the short-date pattern given, else the locale's.
// The window is given as the numbers it holds (unsigned 32-bit ones past 2^31 included).
std::vector<PlacedText> LayoutAnnotations(const MCFont& font, int frameIndex, const CDicomHeader* file,
                                          std::int64_t windowCentre, std::int64_t windowWidth, int width,
                                          int height, OverlayVariant variant = OverlayVariant::Image,
                                          const std::string* dateFormat = nullptr);

// Draws the overlay of frame `frameIndex` (shown as given, 0 for the first) into the picture, with the
// file's shared resources when given (else made for this picture alone).
void DrawAnnotations(Rgb24Bitmap& picture, int frameIndex, const CDicomHeader* file, std::int64_t windowCentre,
                     std::int64_t windowWidth, int width, int height, double scale,
                     OverlayVariant variant = OverlayVariant::Image, OverlayResources* shared = nullptr);
