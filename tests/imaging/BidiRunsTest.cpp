// The visual order of a line: runs taken left to right, right-to-left runs read backwards, give
// the order the bidirectional algorithm draws the characters in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/BidiRuns.h"

namespace {

std::u32string Visual(const std::u32string& text, const std::vector<int>& face = {})
{
    std::u32string shown;
    for (const BidiRun& run : VisualRuns(text, face)) {
        std::u32string part = text.substr(run.start, run.length);
        if (run.rightToLeft) part.assign(part.rbegin(), part.rend());
        shown += part;
    }
    return shown;
}

TEST(BidiRuns, LinesReadLeftToRightWithRightToLeftStretchesReversed)
{
    struct Case {
        std::u32string stored, shown;
    };
    const Case cases[] = {
        {U"", U""},
        {U"Fr: 0, WL: 40", U"Fr: 0, WL: 40"},
        {U"\u05db\u05d4\u05df \u05e9\u05e8\u05d4", U"\u05d4\u05e8\u05e9 \u05df\u05d4\u05db"},
        // A Hebrew name then sex and birth date: the comma between the two directions takes the line's.
        {U"\u05db\u05d4\u05df, M, 01/01/2000", U"\u05df\u05d4\u05db, M, 01/01/2000"},
        // Numbers inside right-to-left text keep their own order.
        {U"\u05d0\u05d1 123 \u05d2", U"\u05d2 123 \u05d1\u05d0"},
        {U"abc \u05d0\u05d1\u05d2 def", U"abc \u05d2\u05d1\u05d0 def"},
        // Trailing spaces stay at the line's end; brackets between right-to-left letters go with them
        // (their glyphs are mirrored in shaping).
        {U"\u05d0\u05d1  ", U"\u05d1\u05d0  "},
        {U"\u05d0(\u05d1)", U")\u05d1(\u05d0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Visual(c.stored), c.shown) << std::string(c.stored.begin(), c.stored.end());
}

TEST(BidiRuns, AChangeOfFaceCutsARunAndKeepsTheOrder)
{
    const std::u32string text = U"\u05d0\u05d1\u05d2";
    const std::vector<BidiRun> runs = VisualRuns(text, {0, 1, 1});
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, 1u);  // the later characters are drawn first
    EXPECT_EQ(runs[0].length, 2u);
    EXPECT_EQ(runs[1].start, 0u);
    EXPECT_TRUE(runs[0].rightToLeft && runs[1].rightToLeft);
    EXPECT_EQ(Visual(text, {0, 1, 1}), U"\u05d2\u05d1\u05d0");
    // A face list shorter than the text counts as the font's own face.
    EXPECT_EQ(VisualRuns(U"ab", {1}).size(), 2u);
}

}  // namespace
