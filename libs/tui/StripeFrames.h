#pragma once
// The animation of the indefinite progress bar, without drawing: the frame counter and
// the diagonal stripe lines of one frame. The pattern moves one pixel per tick and
// repeats every kStripeFrames ticks.

#include <cstdint>
#include <vector>

namespace tui {

inline constexpr std::uint32_t kStripeTickMs = 25;  // the animation timer
inline constexpr int kStripePitch = 26;             // pixels from one stripe to the next
inline constexpr int kStripeWidth = 13;             // one-pixel lines per stripe
inline constexpr int kStripeLastFrame = 25;         // the counter runs 0..25
inline constexpr int kStripeFrames = kStripeLastFrame + 1;

// The frame after `frame`: 0 follows 25.
constexpr int NextStripeFrame(int frame) noexcept {
    return frame >= kStripeLastFrame ? 0 : frame + 1;
}

struct StripeLine_t {
    int x1, y1, x2, y2;
    friend bool operator==(const StripeLine_t&, const StripeLine_t&) = default;
};

// The lines of one frame over the rectangle (left, top, width, height): (width / 26) + 2
// stripes 26 pixels apart, the first starting at left + frame - 26; each is 13 adjacent
// one-pixel lines, line i from (x + i, top) to (x + i + height, top + height).
std::vector<StripeLine_t> StripeLines(int left, int top, int width, int height, int frame);

}  // namespace tui
