#include "qorconvert/file_dialog/reverse_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qorconvert/core/definitions.h"

namespace qorconvert::dialog {

namespace {

std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// How far before the window's start the proxy's input seek lands.

double round3(double v) {
  return std::nearbyint(v * 1000.0) / 1000.0;
}

}  // namespace

ReverseWindow reverse_preview_bounds(std::optional<double> in, std::optional<double> out, double duration) {
  const double a = in.value_or(0.0);
  std::optional<double> b = out;
  if (!b && duration != 0) b = duration;
  // An out point at or before the in point has no use as an end; the clip's own end still has.
  if (b && *b <= a && duration > a) b = duration;
  if (!b || *b <= a) return {a, out};
  return {std::max(a, *b - PREVIEW_REVERSE_MAX_SECONDS), *b};
}

std::string reverse_filter_graph(double a, std::optional<double> b, bool pingpong, std::string_view filters) {
  std::string head(filters);
  const auto add = [&head](const std::string& item) { head += (head.empty() ? "" : ",") + item; };
  add("scale=1280:720:force_original_aspect_ratio=decrease");
  // The reverse step holds every frame of its input, so its input is never longer than the cap,
  // also when the selection has no end to count back from.
  if (b && *b != 0 && *b > a) {
    add("trim=start=" + fixed3(a) + ":end=" + fixed3(*b) + ",setpts=PTS-STARTPTS");
  } else {
    add("trim=start=" + fixed3(a) + ":duration=" + fixed3(PREVIEW_REVERSE_MAX_SECONDS) +
        ",setpts=PTS-STARTPTS");
  }
  return head + "," + (pingpong ? "split[a][b];[b]reverse[r];[a][r]concat=n=2:v=1" : "reverse");
}

ReverseProxyKey reverse_key(std::optional<std::string> path, double mtime, const ReverseWindow& w,
                            bool pingpong, std::string filters, bool alpha, std::string decoder) {
  ReverseProxyKey k;
  k.path = std::move(path);
  k.mtime = mtime;
  k.start = round3(w.a);
  if (w.b) k.end = round3(*w.b);
  k.pingpong = pingpong;
  k.filters = std::move(filters);
  k.alpha = alpha;
  k.decoder = std::move(decoder);
  return k;
}

std::vector<std::string> reverse_proxy_cmd(const std::string& ffmpeg, const ReverseProxyKey& key,
                                           const std::string& out_path, std::optional<double> key_frame) {
  std::string src = key.path.value_or("");
  // An absolute path, so that no file name is read as a protocol or an option.
  if (!src.empty()) src = std::filesystem::absolute(src).string();
  std::vector<std::string> cmd = {ffmpeg, "-hide_banner", "-y"};
  // The window of a long clip's end is reached by seeking the input, not by decoding and scaling
  // everything before it. The source's own times are kept (counted from its start, as without a
  // seek), so the trim below picks the very frames it picks without one. The seek lands a second
  // before the key frame the window's first frame is decoded from: a seek into a stream without an
  // index lands on any packet near its time, and nothing shows until the next key frame, which a
  // seek to the window's start could place after it. The frames the seek itself drops all lie before
  // that key frame.
  const double seek = key_frame ? *key_frame - PROXY_SEEK_LEAD_S : 0.0;
  if (seek > 0) cmd.insert(cmd.end(), {"-ss", fixed3(seek), "-copyts", "-start_at_zero"});
  if (!key.decoder.empty()) cmd.insert(cmd.end(), {"-c:v", key.decoder});
  cmd.insert(cmd.end(), {"-i", src, "-vf", reverse_filter_graph(key.start, key.end, key.pingpong, key.filters),
                         "-an", "-c:v"});
  if (key.alpha) {
    cmd.insert(cmd.end(), {"prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"});
  } else {
    cmd.insert(cmd.end(), {"libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", "-movflags",
                           "+faststart"});
  }
  cmd.push_back(out_path);
  return cmd;
}

double proxy_playhead(double t, const ReverseWindow& w, double duration, bool pingpong) {
  const double a = w.a;
  double b = w.b.value_or(a + 1.0);
  if (b <= a) b = duration != 0 ? duration : a + 1.0;
  const double d = std::max(0.05, b - a);
  const double pos = pingpong ? (t <= d ? a + t : b - (t - d)) : b - t;
  return std::max(a, std::min(b, pos));
}

std::pair<double, double> seek_reverse_bounds(std::optional<double> in, std::optional<double> out,
                                              double duration) {
  const double a = in.value_or(0.0);
  std::optional<double> b = out;
  if (!b && duration != 0) b = duration;
  if (!b || *b <= a) b = duration > a ? duration : a + 1.0;
  return {a, *b};
}

SeekStep seek_reverse_step(double pos, int dir, double a, double b, double dt, double speed, bool pingpong,
                           bool loop) {
  if (!(speed > 0)) speed = 1.0;
  dt = std::max(0.0, std::min(dt, 0.5));
  SeekStep s{pos + dir * (dt * speed), dir, true};
  if (pingpong) {
    if (s.dir < 0 && s.pos <= a) {
      s.pos = a, s.dir = 1;
    } else if (s.dir > 0 && s.pos >= b) {
      s.pos = b, s.dir = -1;
    }
  } else if (s.pos <= a) {
    if (loop) {
      s.pos = b;
    } else {
      s.pos = a, s.active = false;
    }
  }
  return s;
}

int seek_reverse_interval_ms(double fps, double speed) {
  fps = std::max(1.0, fps);
  if (!(speed > 0)) speed = 1.0;
  return std::max(8, static_cast<int>(std::nearbyint(1.0 / fps / speed * 1000.0)));
}

}  // namespace qorconvert::dialog
