#pragma once
// HarfBuzz fonts for the text layer of MCFont. The font file's tables are read through one HarfBuzz
// face per file for the process (mapped, not copied, and what HarfBuzz derives from them built
// once), while glyph lookup and advances come from the FreeType face the glyphs are drawn with:
// hinted advances, so a shaped line measures exactly what it draws.

#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

// A new font (release with hb_font_destroy) for `face`, opened from `file` (face `index`) and
// already sized; null when HarfBuzz cannot have one. `face` must outlive it.
hb_font_t* CreateShapingFont(FT_Face face, const std::string& file, int index);
