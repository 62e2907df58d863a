// The per-file dialog's reverse and ping-pong preview, over plain values: the stretch of the
// selection it renders, the filter graph and the proxy's command, the key that says whether a
// rendered proxy can be played again, where the playhead stands while a proxy plays, and the steps
// of a seek-stepped reverse.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorconvert::dialog {

// The stretch of the selection a reverse preview renders: `b` none (or not after `a`) when the
// selection has no usable end; the graph then takes at most PREVIEW_REVERSE_MAX_SECONDS from `a`.
struct ReverseWindow {
  double a = 0.0;
  std::optional<double> b;
};
// From the in point, the out point and the clip's duration (0 when unknown): at most the last
// PREVIEW_REVERSE_MAX_SECONDS before the out point. An out point at or before the in point falls
// back to the duration when that lies after the in point.
ReverseWindow reverse_preview_bounds(std::optional<double> in, std::optional<double> out, double duration);
// The reverse graph: geometry filters, the fit into 1280x720, the trim to the window (or to
// PREVIEW_REVERSE_MAX_SECONDS from `a` when it has no usable end), then "reverse", or for ping-pong
// the window forwards followed by itself backwards.
std::string reverse_filter_graph(double a, std::optional<double> b, bool pingpong, std::string_view filters);

// What decides whether a rendered proxy can be played again: equal keys render the same file.
struct ReverseProxyKey {
  std::optional<std::string> path;
  double mtime = 0.0;
  double start = 0.0;
  std::optional<double> end;
  bool pingpong = false;
  std::string filters;
  bool alpha = false;
  std::string decoder;  // the one that keeps the source's alpha (a WebM's), given before the input
  bool operator==(const ReverseProxyKey&) const = default;
};
// The key's window values: rounded to milliseconds, the end none without a usable end.
ReverseProxyKey reverse_key(std::optional<std::string> path, double mtime, const ReverseWindow& w,
                            bool pingpong, std::string filters, bool alpha, std::string decoder = "");
// How far before the key frame at or before the window's start the proxy's input seek lands.
inline constexpr double PROXY_SEEK_LEAD_S = 1.0;
// The ffmpeg arguments that render `key` into `out_path`: ProRes 4444 with alpha, else H.264.
// `key_frame`: the source's last key frame at or before the window's start (_key_frame_before); when
// it lies more than PROXY_SEEK_LEAD_S into the clip, the window is reached by an input seek that
// lands that much before it, else the clip is decoded from its start.
std::vector<std::string> reverse_proxy_cmd(const std::string& ffmpeg, const ReverseProxyKey& key,
                                           const std::string& out_path, std::optional<double> key_frame);
// The file name's parts of a proxy.
inline constexpr std::string_view REVERSE_PROXY_PREFIX = "qorconvert_revpreview_";
inline std::string_view reverse_proxy_suffix(bool alpha) {
  return alpha ? ".mov" : ".mp4";
}

// The source time a proxy shows at its time `t` (the playhead while the proxy plays), clamped to
// the window; `duration` 0 when unknown.
double proxy_playhead(double t, const ReverseWindow& w, double duration, bool pingpong);

// The whole selection that seek-stepped reverse walks: in point to out point (else the duration,
// else one second).
std::pair<double, double> seek_reverse_bounds(std::optional<double> in, std::optional<double> out,
                                              double duration);
// One step of seek-stepped reverse: `dt` wall seconds since the last step (clamped to [0, 0.5]),
// played at `speed`, from `pos` in direction `dir` (-1 or +1) over [a, b].
struct SeekStep {
  double pos = 0.0;
  int dir = -1;
  bool active = true;
};
SeekStep seek_reverse_step(double pos, int dir, double a, double b, double dt, double speed, bool pingpong,
                           bool loop);
// The delay between steps: one source frame at `speed`, in whole ms (half to even), at least 8.
int seek_reverse_interval_ms(double fps, double speed);


}  // namespace qorconvert::dialog
