// Form-field texts of the generator: start timecodes and durations read into values (never
// failing: unreadable text gives a fixed default), frame-rate labels and ETA texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/ltc.h"

namespace qorgenerator {

// "HH:MM:SS:FF" (";" anywhere asks for drop frame; missing trailing fields are 0; hours wrap
// at 24, minutes and seconds at 60, frames stay as typed). Unreadable text, or drop frame at
// a rate that refuses it, gives 00:00:00:00 at `fps_key` without drop frame.
Timecode _parse_tc_string(std::optional<std::string_view> s, FpsKey fps_key);

// Seconds of a Duration field: a bare real number (negative, non-finite or unreadable: 0.0)
// or [[H:]M:]S of whole numbers (more than three fields: the last three; a negative field
// gives a negative total; unreadable: 0.0).
double _parse_duration_string(std::optional<std::string_view> s);
// The seconds of a Duration field read by the same rules, with a bare number of 0 or less kept as
// it is; nothing for text that is no duration at all (empty, "abc", "1:xx", a number past what a
// double holds).
std::optional<double> read_duration_string(std::string_view s);
// Why a Duration field's text makes no job, in one line, or nothing for a duration above zero:
// "Duration could not be read: "abc"." for text that is no duration (at most 40 characters of it
// shown), "Duration must be greater than zero." for 0 and less.
std::optional<std::string> duration_field_problem(std::string_view s);

// A file-dialog filter's patterns, each followed by its upper-case form when that differs
// ("*.png *.ttf" gives "*.png *.PNG *.ttf *.TTF"): Tk's X11 dialog matches names case-sensitively.
std::string with_upper_case_patterns(std::string_view patterns);

// The dropdown label of a rate: "23.976", "29.970", "59.940", otherwise the whole number.
std::string _fps_choice_label(FpsKey fps_key);
// The frame rate whose choice label is `label`; 25 fps for a label that is none of them.
FpsKey fps_key_from_label(std::string_view label);
// "1 frame = 40 ms" for the rate labelled `fps_label` (two decimals unless whole); empty for
// a rate with no exact value.
std::string frame_ms_text(std::string_view fps_label);
// The key whose dropdown label is `label`, or nothing.
std::optional<FpsKey> fps_key_from_choice_label(std::string_view label);

// Remaining time as "45s", "1m 1s" or "1h 1m" (seconds rounded half to even; negative and
// non-finite values read as 0).
std::string _format_eta(double seconds);

// A decimal integer: optional sign and ASCII digits, blanks around it allowed.
std::optional<long long> parse_decimal_int(std::string_view s);
// A decimal real: optional sign, digits with an optional fraction, an optional exponent;
// blanks around it allowed. No "inf" or "nan"; values beyond a double give infinity.
std::optional<double> parse_decimal_real(std::string_view s);

}  // namespace qorgenerator
