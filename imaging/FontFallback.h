#pragma once
// The installed font that draws a character the chosen font lacks: fontconfig's best match for the
// chosen family among the fonts that cover the character, looked up glyph by glyph.

#include <string>

struct FontFileRef {
    std::string file;  // empty: no installed font has the character
    int index = 0;     // the face within a font collection
};

// Remembered per family and character for the process; safe to call from several threads.
FontFileRef FallbackFontFor(const std::string& family, char32_t c);
