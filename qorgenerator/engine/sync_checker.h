// The A/V sync checker's parts that need no window: the frame timecode text, the clip's audio
// as 8 kHz mono samples and its duration and frame rate (from ffmpeg and ffprobe), the reduction
// of the samples to one stroke per pixel column, the view arithmetic of zoom, pan and follow, and
// the embedded libmpv player.
//
// Threads: the free functions may run on any thread (the extraction and the probe run on the
// checker's loader thread). A _SyncMpvPlayer is used on the UI thread only; its shutdown runs on
// a thread of its own, and the process waits for running shutdowns when it exits.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mpv_library.h"

struct mpv_handle;

namespace platform {
class CancelToken;
}

namespace qorgenerator {

// Plain non-drop HH:MM:SS:FF of a position, and the total frame count. Frames are counted at the
// exact rate (halves to even) and split into fields at the nearest whole rate (at least 1); a
// missing, zero or negative rate counts as 25; hours do not wrap.
struct FrameTimecode {
  std::string text;
  long long frames = 0;
};
FrameTimecode _seconds_to_tc_string(double seconds, std::optional<double> fps);

// The ffprobe beside `ffmpeg_path`: the same folder (split at '/' or '\'), the file "ffprobe",
// with ".exe" when the ffmpeg file name ends in ".exe" in any letter case. A bare name gives the
// bare "ffprobe". Only the file name is replaced, never text inside the folders.
std::string ffprobe_path_for(std::string_view ffmpeg_path);

// A clip path as ffmpeg and ffprobe must read it: absolute, behind "file:", so that a name that
// starts with "-" or looks like a protocol ("http:x", "concat:a|b") is read as a file.
std::string media_file_argument(std::string_view path);

// What ffprobe's key=value lines say: the larger of the "duration=" values that are not "N/A"
// (0.0 when none), the last "r_frame_rate=n/d" with d > 0 (25.0 when none). A rate with more
// than one "/" ends the reading; the values reached so far are kept.
struct ClipTiming {
  double duration = 0.0;
  double fps = 25.0;
  bool read = false;   // the probe read something of the clip (a duration or its video stream)
  bool video = false;  // the clip has a video stream (the probe printed its frame rate)
};
ClipTiming parse_probe_output(std::string_view out);

// Runs ffprobe (found by ffprobe_path_for) on the clip and reads its output. Any failure, a
// time-out or a cancel gives the defaults (0.0, 25.0).
ClipTiming probe_duration_fps(const std::string& ffmpeg_path, const std::string& path,
                              std::chrono::milliseconds timeout = std::chrono::seconds(15),
                              const platform::CancelToken* cancel = nullptr);

// The clip's audio, mixed to one channel at `rate` samples per second, as ffmpeg decoded it.
struct Waveform {
  std::optional<std::vector<std::int16_t>> samples;  // none: no audio, or ffmpeg failed
  int rate = 8000;
  bool timed_out = false;  // ffmpeg ran past its limit and was stopped
};

// Little-endian signed 16-bit samples of `bytes`; a trailing odd byte is dropped.
std::vector<std::int16_t> samples_from_s16le(std::string_view bytes);

// ffmpeg -y -i <clip> -vn -ac 1 -ar <rate> -f s16le -acodec pcm_s16le pipe:1, with a time-out.
// Empty output (a clip without audio), a failure to start, a cancel or a time-out give no samples.
Waveform _extract_audio_waveform(const std::string& ffmpeg_path, const std::string& path,
                                 int target_rate = 8000,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60),
                                 const platform::CancelToken* cancel = nullptr);

// One vertical stroke of the waveform view, from y0 (the highest sample) to y1 (the lowest).
struct WaveStroke {
  double x = 0, y0 = 0, y1 = 0;
};
// The strokes of the samples between view_start and view_end on a w x h canvas: one per column
// when the view holds at least w samples, else one per sample. The n samples in view are shared
// out over the strokes as evenly as whole samples allow, so each stroke stands at the time of its
// column. Empty when the view holds no sample.
std::vector<WaveStroke> wave_strokes(std::span<const std::int16_t> wave, int rate, double view_start,
                                     double view_end, int w, int h);

// The visible time window of the waveform, seconds.
struct WaveView {
  double start = 0.0;
  double end = 1.0;
};
// One wheel notch at `frac` (0..1) of the canvas: with Control a zoom about the pointer (in when
// `up`), else a pan of 0.15 of the span (towards the start when `up`); then kept inside
// 0..duration. None when the span is not positive (nothing changes, nothing is redrawn).
std::optional<WaveView> wheel_view(WaveView v, double duration, double frac, bool ctrl, bool up);
// The view brought to the playhead `t` when it lies outside: the span kept, its start at
// max(0, t - lead x span) (lead 0.5 after a frame step, 0.1 while playing).
WaveView follow_view(WaveView v, double t, double lead);
// The time under canvas x on a canvas `w` wide (x clamped to the canvas).
double time_at_x(WaveView v, double x, int w);

// ---------------------------------------------------------------------------------------------------
// The embedded player
// ---------------------------------------------------------------------------------------------------

using SyncMpvApi = platform::MpvApi;
// libmpv, loaded once per process by its soname (the dynamic loader's search; PATH is neither
// read nor changed). Null when it cannot be loaded; the outcome is kept for the process.
const SyncMpvApi* _load_mpv();

// A paused libmpv player drawing into the native window `wid`. Construction throws
// std::runtime_error("libmpv not available") when libmpv cannot be loaded, and libmpv's own error
// text when the instance cannot be made. Every other operation swallows libmpv's failures; after
// terminate() they do nothing and the queries give their fallbacks.
// Whether the clip last loaded has reached the screen.
enum class PictureState { waiting, shown, failed };
struct PictureReport {
  PictureState state = PictureState::waiting;
  std::string why;  // libmpv's reason, when it failed
};

class _SyncMpvPlayer {
 public:
  // `overrides` replace the values of the same options (tests use them for the audio output).
  explicit _SyncMpvPlayer(unsigned long wid,
                          const std::vector<std::pair<std::string, std::string>>& overrides = {},
                          const SyncMpvApi* api = _load_mpv());
  ~_SyncMpvPlayer();
  _SyncMpvPlayer(const _SyncMpvPlayer&) = delete;
  _SyncMpvPlayer& operator=(const _SyncMpvPlayer&) = delete;

  // Opens the clip (made absolute, so it is never read as a URL or an option) paused at its start.
  void load(const std::string& path);
  void play();
  void pause();
  void toggle();
  bool is_paused();
  void seek(double t);
  void frame_step();
  void frame_back_step();
  std::optional<double> time_pos();
  std::optional<double> duration();
  std::optional<double> fps();
  void set_mute(bool muted);
  // What libmpv has said about the clip since the last `load`: shown once its first frame is on
  // the screen, failed when the file ended with an error or played without a video output.
  PictureReport picture();
  // Hands the instance to a shutdown thread and returns at once; a second call does nothing.
  void terminate();

  // How many shutdowns are still running in this process.
  static int shutdowns_running();

 private:
  void drain();
  bool set_flag(const char* name, bool value);
  std::optional<bool> get_flag(const char* name);
  std::optional<double> get_double(const char* name);
  bool command(std::initializer_list<const char*> words);

  const SyncMpvApi* api_ = nullptr;
  mpv_handle* m = nullptr;
  // The playlist entry of the clip last loaded (0 when unknown), and what its events said.
  std::int64_t entry_ = 0;
  bool started_ = false;
  bool restarted_ = false;
  std::string end_error_;
};

}  // namespace qorgenerator
