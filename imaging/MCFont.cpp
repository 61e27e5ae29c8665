#include "imaging/MCFont.h"

#include <map>
#include <mutex>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

struct MCFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int ascender = 0;
    int descender = 0;
    ~Face()
    {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

std::string MCFont::ResolveFontFile(const std::string& family)
{
    // Matching a family costs far more than drawing one line; every picture asks for the same one.
    static std::mutex mutex;
    static std::map<std::string, std::string> files;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = files.find(family);
    if (found != files.end()) return found->second;
    std::string file;
    // A configuration of our own, released after the match: the library's default one would stay
    // allocated until the process ends.
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = config ? FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str())) : nullptr;
    if (pattern) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* path = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char*>(path);
        if (match) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    if (config) FcConfigDestroy(config);
    files.emplace(family, file);
    return file;
}

MCFont::MCFont(const std::string& family, int pixelSize) : face_(std::make_unique<Face>())
{
    const std::string file = ResolveFontFile(family);
    if (file.empty() || pixelSize < 1 || FT_Init_FreeType(&face_->library) != 0) return;
    if (FT_New_Face(face_->library, file.c_str(), 0, &face_->face) != 0) {
        face_->face = nullptr;
        return;
    }
    if (FT_Set_Pixel_Sizes(face_->face, 0, FT_UInt(pixelSize)) != 0) {
        FT_Done_Face(face_->face);
        face_->face = nullptr;
        return;
    }
    face_->ascender = int(face_->face->size->metrics.ascender >> 6);
    face_->descender = int(face_->face->size->metrics.descender >> 6);
}

MCFont::~MCFont() = default;

bool MCFont::IsOpen() const { return face_->face != nullptr; }

int MCFont::Ascender() const { return face_->ascender; }

TextExtent MCFont::Measure(const std::wstring& text) const
{
    TextExtent extent;
    if (!IsOpen() || text.empty()) return extent;
    FT_Pos advance = 0;
    for (wchar_t c : text)
        if (FT_Load_Char(face_->face, FT_ULong(c), FT_LOAD_DEFAULT) == 0) advance += face_->face->glyph->advance.x;
    extent.cx = int((advance + 32) >> 6);
    extent.cy = face_->ascender - face_->descender;
    return extent;
}

void MCFont::Draw(Rgb24Bitmap& picture, int x, int y, const std::wstring& text, std::uint8_t red,
                  std::uint8_t green, std::uint8_t blue) const
{
    if (!IsOpen()) return;
    const std::uint8_t colour[3] = {blue, green, red};
    FT_Pos pen = FT_Pos(x) * 64;
    const long baseline = long(y) + face_->ascender;
    for (wchar_t c : text) {
        if (FT_Load_Char(face_->face, FT_ULong(c), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = face_->face->glyph;
        const FT_Bitmap& bits = glyph->bitmap;
        // Outlines render to 8-bit coverage; a font's own bitmap strikes may come as 1 bit a pixel.
        // Any other form is passed over rather than read as bytes it does not hold.
        const bool mono = bits.pixel_mode == FT_PIXEL_MODE_MONO;
        if (!mono && bits.pixel_mode != FT_PIXEL_MODE_GRAY) {
            pen += glyph->advance.x;
            continue;
        }
        const long left = long((pen + 32) >> 6) + glyph->bitmap_left;
        const long top = baseline - glyph->bitmap_top;
        for (unsigned row = 0; row < bits.rows; ++row) {
            const long py = top + long(row);
            if (py < 0 || py >= long(picture.height)) continue;
            const std::uint8_t* cover = bits.buffer + long(row) * bits.pitch;
            std::uint8_t* line = picture.Row(std::uint32_t(py));
            for (unsigned col = 0; col < bits.width; ++col) {
                const long px = left + long(col);
                if (px < 0 || px >= long(picture.width)) continue;
                const unsigned a = mono ? ((cover[col >> 3] >> (7 - (col & 7))) & 1) * 255u : cover[col];
                if (a == 0) continue;
                std::uint8_t* p = line + 3 * px;
                for (int k = 0; k < 3; ++k) p[k] = std::uint8_t((p[k] * (255 - a) + colour[k] * a + 127) / 255);
            }
        }
        pen += glyph->advance.x;
    }
}
