// Frame-exact reverse and ping-pong of an encoded clip without decoding it: the clip is cut into
// one-frame pieces by stream copy and the pieces are joined again in reverse order. Every frame of
// the clip must be a key frame; the forward pass that makes the clip asks the encoder for that
// (forward_pass_args), and the split is checked against the clip's frame count.
//
// Threads: any worker thread; each call has its own working folder under the system's temporary
// folder ("qorconvert_rev_*"), removed before it returns.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cancel.h"

namespace qorconvert {

// (total frames, frames per second) of a file's first video stream from its packets as counted by
// ffprobe (no decoding), its declared frame count or its duration; (0, 25.0) when none can be read or
// ffprobe cannot run.
std::pair<long long, double> _probe_frame_count(const std::string& ffprobe_path,
                                                const std::filesystem::path& path);
// The same reading of ffprobe's "key=value" lines.
std::pair<long long, double> parse_frame_count(std::string_view output);

// The options the forward pass of a reverse or ping-pong adds before its output, so that every frame
// is a key frame whatever the encoder's own default group of pictures.
inline const std::vector<std::string> FORWARD_PASS_ARGS = {"-g", "1"};
// Encoders that give no clip of key frames alone whatever they are asked: their reverse and ping-pong
// run in one pass through the reverse filter instead.
bool _one_pass_reverse(std::string_view codec);

// The frames of a clip's first video stream as its packets time them, read without decoding: the
// stream's time base and every frame's start and length in it, in display order. Empty when ffprobe
// cannot say.
struct FrameTimes {
  long long tb_num = 0, tb_den = 0;
  std::vector<long long> pts;        // ascending
  std::vector<long long> durations;  // one per frame, each above 0
  // The stream's colour matrix as ffprobe names it ("bt709"); "" when it names none ("unknown").
  std::string color_space;
  bool empty() const { return pts.empty(); }
};
FrameTimes _probe_frame_times(const std::string& ffprobe_path, const std::filesystem::path& path);
// The same reading of ffprobe's compact "packet|pts=..|duration=.." and
// "stream|time_base=..|color_space=.." lines.
FrameTimes parse_frame_times(std::string_view output);
// The last key frame at or before `start` of a clip's first video stream, in seconds from the clip's
// start (its format start time, as a player and "-start_at_zero" count), read from its packets without
// decoding them: from a few seconds before `start`, then from further back (KEY_FRAME_LOOKBACK_S),
// since an input seek into a stream without an index (MPEG-TS) lands on any packet and the decode
// shows nothing until the next key frame. None when ffprobe finds none within the last reach or
// cannot run, and for a `start` not above 0 (without a run).
inline constexpr double KEY_FRAME_LOOKBACK_S[] = {4.0, 16.0, 64.0};
std::optional<double> _key_frame_before(const std::string& ffprobe_path, const std::filesystem::path& path,
                                        double start);
// The same reading of ffprobe's compact "packet|pts_time=..|flags=K_" and "format|start_time=.." lines.
std::optional<double> last_key_frame(std::string_view output, double start);

// The "duration" of every entry of the join list in microseconds: the whole forward clip first for
// ping-pong, then its frames last to first. The join puts each entry where the durations before it
// end; each frame keeps its own length, and the sums are rounded from the clip's own ticks, so every
// frame starts on the tick it would have in a clip of that rate (a piece's own length, as its
// container rounds it, would make every frame a little longer).
std::vector<long long> join_durations_us(const FrameTimes& t, bool pingpong);

// One line of the join list: file '<path>' with every single quote written as '\'' (close the quote,
// an escaped quote, open again). Throws std::invalid_argument for a path holding a line break, which
// would start a directive of its own.
std::string concat_line(const std::filesystem::path& p);

// Makes `dst` from `fwd_path` reversed (or forward then reversed when `pingpong`), with no audio.
// The pieces take the forward clip's own container. Returns (true, "") on success, else (false,
// "Could not read frame count from converted file" / "Frame split produced no files" / a piece-count
// mismatch / the last 4000 characters of ffmpeg's error output). Throws std::runtime_error on a
// time-out (600 s split, 3600 s join), when ffmpeg cannot start or the list cannot be written.
// A cancel of `cancel` (may be null) kills the running step and gives (false, "cancelled").
std::pair<bool, std::string> _reverse_stream_copy(const std::string& ffmpeg_path,
                                                  const std::string& ffprobe_path,
                                                  const std::filesystem::path& fwd_path,
                                                  const std::filesystem::path& dst, bool pingpong,
                                                  const platform::CancelToken* cancel = nullptr);

// A new empty folder under the system's temporary folder whose name begins with `prefix`.
std::filesystem::path make_temp_dir(std::string_view prefix);

}  // namespace qorconvert
