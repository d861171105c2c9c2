/*
 * Computes one frame's diagonal stripe lines, without drawing.
 */
#include "tui/StripeFrames.h"

namespace tui {

std::vector<StripeLine_t> StripeLines(int left, int top, int width, int height, int frame) {
    std::vector<StripeLine_t> lines;
    if (width <= 0 || height <= 0) {
        return lines;
    }
    // Two extra stripes cover the frame offset, since the first starts 1 to 26 pixels left of
    // left. For example, width 100 gives 100 / 26 + 2 = 5 stripes.
    const int stripes = width / kStripePitch + 2;
    lines.reserve(static_cast<std::size_t>(stripes) * kStripeWidth);
    const int bottom = top + height;
    for (int s = 0; s < stripes; ++s) {
        const int x = left + frame - kStripePitch + s * kStripePitch;
        for (int i = 0; i < kStripeWidth; ++i) {
            lines.push_back({x + i, top, x + i + height, bottom});
        }
    }
    return lines;
}

}  // namespace tui
