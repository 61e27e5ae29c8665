#include "imaging/MCFont.h"

#include <climits>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "imaging/BidiRuns.h"
#include "imaging/FontFallback.h"
#include "imaging/ShapingFont.h"

static_assert(sizeof(wchar_t) == sizeof(char32_t), "wide text holds one code point per character");

namespace {

// One opened font file at the font's pixel size, with its shaper.
struct SizedFace {
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;

    SizedFace() = default;
    SizedFace(const SizedFace&) = delete;
    SizedFace& operator=(const SizedFace&) = delete;
    ~SizedFace()
    {
        if (shaper) hb_font_destroy(shaper);
        if (face) FT_Done_Face(face);
    }

    bool Open(FT_Library library, const std::string& file, int index, int pixelSize)
    {
        if (FT_New_Face(library, file.c_str(), FT_Long(index), &face) != 0) {
            face = nullptr;
            return false;
        }
        if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0) return false;
        shaper = CreateShapingFont(face, file, index);
        return shaper != nullptr;
    }
};

// One glyph of a laid-out line: its face (0 the font's own, others fallbacks) and its pen
// position from the line's start, in 1/64 pixel.
struct PlacedGlyph {
    std::size_t face = 0;
    unsigned glyph = 0;
    FT_Pos x = 0;
    FT_Pos y = 0;
};

// Marks, joiners and other format characters belong with the character before them, never
// to a face of their own.
bool FollowsPrevious(char32_t c)
{
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), hb_codepoint_t(c))) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
    case HB_UNICODE_GENERAL_CATEGORY_CONTROL:
        return true;
    default:
        return false;
    }
}

// Lines are drawn as the platform draws them: no kerning and no optional ligatures ("fi" stays
// two glyphs); the ligatures a script requires, such as Arabic lam-alef, still form.
const hb_feature_t kFeatures[] = {
    {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

struct BufferRelease {
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

// One shaping buffer per thread, kept from line to line and font to font: its arrays grow to the
// longest line once, however many fonts a thread opens (fitting a label size opens one per size).
hb_buffer_t* ShapingBuffer()
{
    thread_local const std::unique_ptr<hb_buffer_t, BufferRelease> buffer(hb_buffer_create());
    return buffer.get();
}

}  // namespace

struct MCFont::Face {
    FT_Library library = nullptr;
    std::string family;
    int pixelSize = 0;
    int ascender = 0;
    int descender = 0;
    // [0] the font's own face; the fallbacks follow, opened when a line first needs them.
    std::vector<std::unique_ptr<SizedFace>> faces;
    std::map<std::pair<std::string, int>, std::size_t> fallbackIndex;

    ~Face()
    {
        faces.clear();
        if (library) FT_Done_FreeType(library);
    }

    // The face that draws c: the font's own when it has the glyph, else fontconfig's fallback
    // (0 again when no font has it, so the font's own missing-glyph box shows).
    std::size_t FaceFor(char32_t c)
    {
        if (FT_Get_Char_Index(faces[0]->face, FT_ULong(c)) != 0) return 0;
        const FontFileRef ref = FallbackFontFor(family, c);
        if (ref.file.empty()) return 0;
        const auto key = std::make_pair(ref.file, ref.index);
        const auto known = fallbackIndex.find(key);
        if (known != fallbackIndex.end()) return known->second;
        std::size_t at = 0;
        auto fallback = std::make_unique<SizedFace>();
        if (fallback->Open(library, ref.file, ref.index, pixelSize) &&
            FT_Get_Char_Index(fallback->face, FT_ULong(c)) != 0) {
            at = faces.size();
            faces.push_back(std::move(fallback));
        }
        fallbackIndex.emplace(key, at);
        return at;
    }

    // The line's glyphs left to right (into `glyphs` when given) and its advance.
    FT_Pos Layout(const std::wstring& line, std::vector<PlacedGlyph>* glyphs)
    {
        FT_Pos advance = 0;
        if (line.empty() || line.size() > std::size_t(INT_MAX)) return advance;
        // Wide text already holds one code point per character: it is read in place.
        const std::u32string_view text(reinterpret_cast<const char32_t*>(line.data()), line.size());
        std::vector<int> face(text.size(), 0);
        for (std::size_t i = 0; i < text.size(); ++i)
            face[i] = i > 0 && FollowsPrevious(text[i]) ? face[i - 1] : int(FaceFor(text[i]));
        hb_buffer_t* buffer = ShapingBuffer();
        if (!hb_buffer_allocation_successful(buffer)) return advance;
        if (glyphs) glyphs->reserve(text.size());
        const auto* codes = reinterpret_cast<const std::uint32_t*>(text.data());
        for (const BidiRun& run : VisualRuns(text, face)) {
            const std::size_t runFace = std::size_t(face[run.start]);
            hb_buffer_clear_contents(buffer);
            // The whole line goes in as context, so letters join across a change of face.
            hb_buffer_add_utf32(buffer, codes, int(text.size()), unsigned(run.start), int(run.length));
            hb_buffer_set_direction(buffer, run.rightToLeft ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(faces[runFace]->shaper, buffer, kFeatures, unsigned(std::size(kFeatures)));
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* position = hb_buffer_get_glyph_positions(buffer, nullptr);
            for (unsigned g = 0; g < count; ++g) {
                if (glyphs)
                    glyphs->push_back({runFace, info[g].codepoint, advance + position[g].x_offset, position[g].y_offset});
                advance += position[g].x_advance;
            }
        }
        return advance;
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
    auto own = std::make_unique<SizedFace>();
    if (!own->Open(face_->library, file, 0, pixelSize)) return;
    face_->family = family;
    face_->pixelSize = pixelSize;
    face_->ascender = int(own->face->size->metrics.ascender >> 6);
    face_->descender = int(own->face->size->metrics.descender >> 6);
    face_->faces.push_back(std::move(own));
}

MCFont::~MCFont() = default;

bool MCFont::IsOpen() const { return !face_->faces.empty(); }

int MCFont::Ascender() const { return face_->ascender; }

TextExtent MCFont::Measure(const std::wstring& text) const
{
    TextExtent extent;
    if (!IsOpen() || text.empty()) return extent;
    extent.cx = int((face_->Layout(text, nullptr) + 32) >> 6);
    extent.cy = face_->ascender - face_->descender;
    return extent;
}

void MCFont::Draw(Rgb24Bitmap& picture, int x, int y, const std::wstring& text, std::uint8_t red,
                  std::uint8_t green, std::uint8_t blue) const
{
    if (!IsOpen()) return;
    const std::uint8_t colour[3] = {blue, green, red};
    const FT_Pos origin = FT_Pos(x) * 64;
    const long baseline = long(y) + face_->ascender;
    std::vector<PlacedGlyph> glyphs;
    face_->Layout(text, &glyphs);
    for (const PlacedGlyph& placed : glyphs) {
        const FT_Face face = face_->faces[placed.face]->face;
        if (FT_Load_Glyph(face, FT_UInt(placed.glyph), FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bits = glyph->bitmap;
        // Outlines render to 8-bit coverage; a font's own bitmap strikes may come as 1 bit a pixel.
        // Any other form is passed over rather than read as bytes it does not hold.
        const bool mono = bits.pixel_mode == FT_PIXEL_MODE_MONO;
        if (!mono && bits.pixel_mode != FT_PIXEL_MODE_GRAY) continue;
        const long left = long((origin + placed.x + 32) >> 6) + glyph->bitmap_left;
        const long top = baseline - long((placed.y + 32) >> 6) - glyph->bitmap_top;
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
    }
}
