// The trim timeline's own rules over plain values: where its handles and playhead stand on a canvas
// of a given width, the time a point of it stands for, what a press takes hold of, and the readout
// of the clip's length, in and out points, selection and play position in frames.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qorconvert::dialog {

// The trim timeline's geometry: the track runs from TL_PAD to width - TL_PAD.
inline constexpr double TL_PAD = 12.0;
// The x of the in and out handles on a canvas `width` wide for a clip of `dur` seconds (not
// clamped: a point past the duration lies past the track's end); the track's ends when the
// duration or the track is not positive.
std::pair<double, double> tl_handle_x(double width, double dur, std::optional<double> in,
                                      std::optional<double> out);
// The playhead's x, the position clamped to the clip; none without a position, duration or track.
std::optional<double> tl_playhead_x(double width, double dur, std::optional<double> pos);
// The time a canvas x stands for, within [0, dur]; 0 when the duration is not positive.
double tl_x_to_t(double width, double dur, double x);

// "HH:MM:SS:FF" of `secs` at `rate` frames a second: the nearest frame (half to even), its second,
// and its frame within that second; hours are not wrapped.
std::string tl_fmt(double secs, double rate);

// What the timeline's readout says.
struct TimelineReadout {
  double duration = 0;
  std::optional<double> in, out, play_pos;
  bool image = false, buffering = false;
  std::optional<double> preview_window;  // length of a proxy's window that starts after the in point
};
std::string tl_readout(const TimelineReadout& r, double rate);

// What a press at `x` takes hold of: the nearest of the in handle, the out handle and the playhead
// (earlier wins a tie) when within `grab` px, else the playhead ("start", "end", "play").
std::string tl_grab(double x, double xi, double xo, std::optional<double> playhead_x, double grab);

}  // namespace qorconvert::dialog

