#include "imaging/BidiRuns.h"

#include <algorithm>
#include <climits>

#include <fribidi.h>

namespace {

struct LevelRun {
    BidiRun run;
    FriBidiLevel level = 0;
};

// Embedding levels of the line, or all 0 (left to right) when FriBidi cannot give them.
std::vector<FriBidiLevel> Levels(std::u32string_view text)
{
    const std::size_t n = text.size();
    std::vector<FriBidiLevel> levels(n, 0);
    if (n == 0 || n > std::size_t(INT_MAX)) return levels;
    const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
    std::vector<FriBidiCharType> types(n);
    fribidi_get_bidi_types(chars, FriBidiStrIndex(n), types.data());
    // Without right-to-left letters, Arabic numbers or explicit directions every character stays
    // at the line's level: most lines are done here.
    if (std::none_of(types.begin(), types.end(), [](FriBidiCharType t) {
            return FRIBIDI_IS_RTL(t) || FRIBIDI_IS_ARABIC(t) || FRIBIDI_IS_EXPLICIT(t) || FRIBIDI_IS_ISOLATE(t);
        }))
        return levels;
    std::vector<FriBidiBracketType> brackets(n);
    fribidi_get_bracket_types(chars, FriBidiStrIndex(n), types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_LTR;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), FriBidiStrIndex(n), &direction,
                                            levels.data()) == 0) {
        std::fill(levels.begin(), levels.end(), FriBidiLevel(0));
        return levels;
    }
    // Rule L1: separators, and the white space before them or at the line's end, take the paragraph's level.
    bool trailing = true;
    for (std::size_t i = n; i-- > 0;) {
        const FriBidiCharType t = types[i];
        if (t == FRIBIDI_TYPE_SS || t == FRIBIDI_TYPE_BS) {
            levels[i] = 0;
            trailing = true;
        } else if (FRIBIDI_IS_EXPLICIT_OR_BN_OR_WS(t) || FRIBIDI_IS_ISOLATE(t)) {
            if (trailing) levels[i] = 0;
        } else {
            trailing = false;
        }
    }
    return levels;
}

}  // namespace

std::vector<BidiRun> VisualRuns(std::u32string_view text, const std::vector<int>& face)
{
    const std::vector<FriBidiLevel> levels = Levels(text);
    std::vector<LevelRun> runs;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int f = i < face.size() ? face[i] : 0;
        const int previous = i > 0 && i - 1 < face.size() ? face[i - 1] : 0;
        if (runs.empty() || levels[i] != runs.back().level || f != previous)
            runs.push_back({{i, 0, (levels[i] & 1) != 0}, levels[i]});
        ++runs.back().run.length;
    }
    // Rule L2: from the highest level down to the lowest odd one, reverse every stretch of runs at
    // that level or above.
    int highest = 0, lowestOdd = INT_MAX;
    for (const LevelRun& r : runs) {
        highest = std::max(highest, int(r.level));
        if (r.level & 1) lowestOdd = std::min(lowestOdd, int(r.level));
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
        for (std::size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < runs.size() && runs[end].level >= level) ++end;
            std::reverse(runs.begin() + std::ptrdiff_t(i), runs.begin() + std::ptrdiff_t(end));
            i = end;
        }
    }
    std::vector<BidiRun> visual;
    visual.reserve(runs.size());
    for (const LevelRun& r : runs) visual.push_back(r.run);
    return visual;
}
