#pragma once
// The visual order of one line of text by the Unicode bidirectional algorithm (FriBidi), the
// paragraph read left to right as the platform's text layer draws a line by default.

#include <cstddef>
#include <string_view>
#include <vector>

struct BidiRun {
    std::size_t start = 0;   // into the text, in storage order
    std::size_t length = 0;
    bool rightToLeft = false;
};

// The line cut wherever the embedding level or the face (one entry per character) changes, the
// runs listed left to right as drawn; a run's own characters stay in storage order.
std::vector<BidiRun> VisualRuns(std::u32string_view text, const std::vector<int>& face);
