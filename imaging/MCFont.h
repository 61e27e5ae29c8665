#pragma once
// Text measuring and drawing on rendered pictures: fontconfig resolves the
// family ("Verdana" becomes DejaVu Sans here, any missing family the generic
// sans-serif face), FreeType renders it at a size in pixels. A line is laid out
// as the platform's text layer does: characters the font lacks are drawn from
// fontconfig's fallback for them, FriBidi gives the visual order (the line read
// left to right as a whole) and HarfBuzz shapes each run (Arabic letters join).
// A font object belongs to one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/Rgb24Bitmap.h"

struct TextExtent {
    int cx = 0;
    int cy = 0;
};

class MCFont {
public:
    MCFont(const std::string& family, int pixelSize);
    MCFont(const MCFont&) = delete;
    MCFont& operator=(const MCFont&) = delete;
    virtual ~MCFont();

    // False when no font file could be opened: such a font measures and draws nothing.
    bool IsOpen() const;
    // Width: the sum of the shaped glyph advances (no kerning); height: the font's own ascender
    // minus descender, whatever fallback faces the line uses.
    TextExtent Measure(const std::wstring& text) const;
    // Draws with the top of the line at y, its baseline (shared by fallback glyphs) at
    // y + ascender; glyph coverage is blended over the picture and clipped at its edges.
    void Draw(Rgb24Bitmap& picture, int x, int y, const std::wstring& text, std::uint8_t red, std::uint8_t green,
              std::uint8_t blue) const;
    int Ascender() const;

    // The font file fontconfig gives for the family (empty when there is none); looked up
    // once per family and process.
    static std::string ResolveFontFile(const std::string& family);

private:
    struct Face;
    std::unique_ptr<Face> face_;
};
