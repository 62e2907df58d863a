// The automatic clip durations of the Test Patterns page, as plain rules over the page's field
// texts: one seamless cycle of a moving pattern, and the run length of the Timer's countdown or
// count-up, each written into the Duration field as "HH:MM:SS". No Tk here: the page reads its
// variables and hands their texts over.
//
// Threads: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorgenerator {

// The seconds after which the moving pattern's encoder source shows the same picture again at
// this frame size, speed and line count; nothing for a pattern that has no such cycle (a still
// pattern, the encoder's own moving test card), for a speed of 0 or less, or for a cycle that is
// not a finite positive number. `width_text`, `height_text`: whole numbers, else both are
// 1920 x 1080; `speed_text`: a real number, else 120; `count`: the line count as the page's
// integer field read it (nothing when it held no number: 5), raised to at least 1.
std::optional<double> moving_loop_period_seconds(std::string_view pattern, std::string_view width_text,
                                                 std::string_view height_text, std::string_view speed_text,
                                                 std::optional<long long> count);

// The length of the Timer's count in seconds (at least 0.1): start - stop for a countdown, the
// stop value for a count-up, each value converted from `unit` (negative values count as 0, an
// empty text as 0). Nothing for the realtime and static modes, which never end, and when a
// value is not a number.
std::optional<double> tc_auto_duration_seconds(std::string_view mode, std::string_view unit,
                                               std::string_view countdown_start, std::string_view countdown_stop,
                                               std::string_view countup_stop);

// The Duration text of `seconds`: rounded to a whole second (a half to the even neighbour), at
// least 1 s, as "%02d:%02d:%02d" (a hundred hours reads "100:00:00"). Nothing for a length that
// is not finite or too large to count in whole seconds.
std::optional<std::string> duration_field_text(double seconds);

}  // namespace qorgenerator
