#include "imaging/FontFallback.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <fontconfig/fontconfig.h>

namespace {

struct ConfigRelease {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};

// Text from a hostile file may hold any number of distinct characters: the answers kept are
// bounded, and forgotten all at once when full.
constexpr std::size_t kKeptAnswers = 4096;

FontFileRef Match(FcConfig* config, const std::string& family, char32_t c)
{
    FontFileRef ref;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pattern) return ref;
    FcCharSet* wanted = FcCharSetCreate();
    if (wanted && FcCharSetAddChar(wanted, FcChar32(c))) FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    if (wanted) FcCharSetDestroy(wanted);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return ref;
    // The best match may still lack the character when no installed font has it.
    FcCharSet* covered = nullptr;
    FcChar8* path = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(match, FC_CHARSET, 0, &covered) == FcResultMatch && covered &&
        FcCharSetHasChar(covered, FcChar32(c)) && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
        path) {
        ref.file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) ref.index = index;
    }
    FcPatternDestroy(match);
    return ref;
}

}  // namespace

FontFileRef FallbackFontFor(const std::string& family, char32_t c)
{
    static std::mutex mutex;
    // Loading the configuration costs far more than one match; it is kept for the process and
    // released at its end.
    static std::unique_ptr<FcConfig, ConfigRelease> config;
    static std::map<std::pair<std::string, char32_t>, FontFileRef> answers;
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(family, c);
    const auto found = answers.find(key);
    if (found != answers.end()) return found->second;
    if (!config) config.reset(FcInitLoadConfigAndFonts());
    const FontFileRef ref = config ? Match(config.get(), family, c) : FontFileRef{};
    if (answers.size() >= kKeptAnswers) answers.clear();
    answers.emplace(key, ref);
    return ref;
}
