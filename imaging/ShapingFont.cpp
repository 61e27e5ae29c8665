#include "imaging/ShapingFont.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

struct FaceRelease {
    void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};

// A new reference to the process's HarfBuzz face of the file, or null when it cannot be mapped. A
// face holds no more than its file's mapping and lazily built tables; the few font files a run
// draws with are kept until it ends.
hb_face_t* SharedFace(const std::string& file, int index)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::unique_ptr<hb_face_t, FaceRelease>> faces;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = faces.find({file, index});
    if (found == faces.end()) {
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
        if (!blob) return nullptr;
        hb_face_t* face = hb_face_create(blob, unsigned(index));
        hb_blob_destroy(blob);
        hb_face_make_immutable(face);
        found = faces.emplace(std::make_pair(file, index), std::unique_ptr<hb_face_t, FaceRelease>(face)).first;
    }
    return hb_face_reference(found->second.get());
}

hb_bool_t NominalGlyph(hb_font_t*, void* data, hb_codepoint_t unicode, hb_codepoint_t* glyph, void*)
{
    *glyph = FT_Get_Char_Index(static_cast<FT_Face>(data), FT_ULong(unicode));
    return *glyph != 0;
}

// The advance of the glyph as loaded for drawing.
hb_position_t HintedAdvance(hb_font_t*, void* data, hb_codepoint_t glyph, void*)
{
    const auto face = static_cast<FT_Face>(data);
    if (FT_Load_Glyph(face, FT_UInt(glyph), FT_LOAD_DEFAULT) != 0) return 0;
    return hb_position_t(face->glyph->advance.x);
}

// Immutable once made, shared by every font.
hb_font_funcs_t* FreeTypeFuncs()
{
    static hb_font_funcs_t* const funcs = [] {
        hb_font_funcs_t* f = hb_font_funcs_create();
        hb_font_funcs_set_nominal_glyph_func(f, NominalGlyph, nullptr, nullptr);
        hb_font_funcs_set_glyph_h_advance_func(f, HintedAdvance, nullptr, nullptr);
        hb_font_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

}  // namespace

hb_font_t* CreateShapingFont(FT_Face face, const std::string& file, int index)
{
    if (!face->size) return nullptr;
    hb_face_t* shared = SharedFace(file, index);
    if (!shared) return nullptr;
    hb_font_t* parent = hb_font_create(shared);
    hb_face_destroy(shared);
    // Positions in 1/64 pixel, as FreeType's, at the size FreeType set (it bounds what was asked).
    const unsigned ppem = face->size->metrics.x_ppem;
    hb_font_set_scale(parent, int(ppem) * 64, int(ppem) * 64);
    hb_font_set_ppem(parent, ppem, ppem);
    // What FreeType does not answer here (glyph extents, mark anchors) comes from HarfBuzz's own reading.
    hb_font_t* font = hb_font_create_sub_font(parent);
    hb_font_destroy(parent);
    hb_font_set_funcs(font, FreeTypeFuncs(), face, nullptr);
    return font;
}
