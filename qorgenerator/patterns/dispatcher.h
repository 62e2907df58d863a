// The test-pattern dispatcher: a pattern id, a frame size, a rate and a duration turned into the
// clip's lavfi source (still patterns are made for one frame and looped), and the number of frames
// that source gives. It stands above the catalogue (patterns.h, catalogue.h), which never includes
// it: the catalogue's builders make one pattern each, the dispatcher picks among them.
//
// Threads: pure functions of their arguments and the constant tables; any thread.
#pragma once

#include <string_view>

#include "qorgenerator/patterns/options.h"

namespace qorgenerator {

// Frames the pattern's source produces for a clip of `duration` seconds: the still count,
// or for an animated pattern as many frames as start before max(0.04, duration) at the
// exact rate.
long long pattern_frame_count(std::string_view pattern, double fps, double duration,
                              const PatternOptions& opts);

// The entry: the source for the whole clip. Animated patterns run for `duration`; still
// ones are made for one frame, cut to exactly that frame, and looped to the clip's frame
// count. Unknown ids throw std::invalid_argument "unknown pattern: '...'".
PatternSource build_pattern_source(std::string_view pattern, long long width, long long height, double fps,
                                   double duration, const PatternOptions& opts = nullptr);
// The per-pattern switch, for exactly `duration` seconds (at least 0.04).
PatternSource _build_pattern_source_raw(std::string_view pattern, long long width, long long height,
                                        double fps, double duration, const PatternOptions& opts = nullptr);

}  // namespace qorgenerator
