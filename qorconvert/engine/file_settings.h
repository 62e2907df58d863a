// A file's own settings merged with the batch's: whether it counts as having alpha, its key mode,
// the length and frames its output should have, where an out point ends, and whether its source
// can be copied as it is instead of encoded.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>

#include "qorconvert/core/records.h"

namespace qorconvert {

struct ConvertSettings;  // command_builder.h

// The longest time ffmpeg's durations hold, its microseconds in 64 bits: ffmpeg refuses "-t" of
// anything longer as an invalid duration.
inline constexpr double LONGEST_DURATION = 9223372036854.0;
// Whether an out point at `end` seconds sets no limit: one past the clip's `length` (when known,
// above 0) ends where the clip ends, and so does one past what ffmpeg can be given.
bool _end_is_the_clips(double end, double length);
// The file's own frame rate as the command gives it (its valid number text), "25" when it gives none.
std::string _frame_rate_text(const FileOverrides& ov);

// ---- The file's own settings merged with the global ones ----

// Whether the file is treated as having alpha.
bool _effective_alpha(const ConvertSettings& s, const FileInfo& info, const FileOverrides& ov);
// "off", "key" or "both" (or the global value unchanged).
std::string _effective_key_mode(const ConvertSettings& s, const FileOverrides* ov);
// Seconds of output after trims and speed, for progress; 0.0 or more.
double _effective_duration(const FileInfo& info, const FileOverrides& ov);
// The frames of a still's output, for progress: its one second at the file's frame rate (25 when it
// gives none), as the encoder counts them (the rate rounded, at least 1).
long long _still_frames(const FileOverrides& ov);

// ---- Copy instead of encode ----

// The first reason the file must be encoded, or "" when its source can be copied as it is.
// with_copy_option false skips the global copy option (the NotchLC-to-NotchLC rule).
std::string _copy_reason(const ConvertSettings& s, const FileInfo& info, std::string_view fcodec,
                         bool has_alpha, const FileOverrides& ov, bool with_copy_option = true);
bool _can_copy(const ConvertSettings& s, const FileInfo& info, std::string_view fcodec, bool has_alpha,
               const FileOverrides& ov);

}  // namespace qorconvert
