// Which encoders the installed ffmpeg has, as its own "-encoders" list says: the converter's codec
// picker offers them, and the companion tools refuse a codec whose encoder is missing before a job is
// made (Debian's ffmpeg 5.1 has no DXV encoder), instead of failing in the encoder.
//
// Threads: any thread. known_video_encoders keeps one answer per executable for the process's life,
// behind its own lock; the other calls keep nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The names of the video encoders in `ffmpeg -hide_banner -encoders` output, in the order listed:
// lines after the "------" separator whose flags begin with "V". No separator: none.
std::vector<std::string> parse_video_encoders(std::string_view ffmpeg_output);

// The video encoders `ffmpeg -hide_banner -encoders` lists (`timeout` at most, then the run is
// killed); empty when there is no ffmpeg, it cannot be run, it runs out of time or it lists none.
// Blocks; asks anew at every call.
std::vector<std::string> ffmpeg_video_encoders(const std::optional<std::string>& ffmpeg,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The same list, asked of `ffmpeg` once (5 s at most) and kept for the process's life: later calls
// for the same executable text answer from what the first one read, an empty answer included, so a
// program that cannot be asked costs its wait once. Blocks on the first call for an executable,
// about a tenth of a second for a working ffmpeg.
std::vector<std::string> known_video_encoders(const std::string& ffmpeg);

// Whether `ffmpeg` has the video encoder `encoder`: true or false by its list, nothing when the list
// could not be had (then only the encoder's own run can tell).
std::optional<bool> ffmpeg_has_video_encoder(const std::string& ffmpeg, std::string_view encoder);

}  // namespace platform
