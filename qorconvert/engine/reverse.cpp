#include "qorconvert/engine/reverse.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "platform/process.h"
#include "qorconvert/engine/encoder_runner.h"
#include "qorconvert/engine/output_check.h"
#include "text/case.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorconvert {

namespace fs = std::filesystem;

namespace {

struct TempDirGuard {
  fs::path dir;
  ~TempDirGuard() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

platform::ProcessResult run_step(std::vector<std::string> argv, std::chrono::seconds limit,
                                 const platform::CancelToken* cancel) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = limit;
  spec.capture_stdout = false;
  spec.stderr_tail_bytes = 4 * 4000 + 4;
  spec.cancel = cancel;
  platform::ProcessResult r = platform::run_process(spec);
  if (!r.started) throw std::runtime_error(r.error.empty() ? "cannot start " + spec.argv[0] : r.error);
  if (r.timed_out) throw std::runtime_error("timeout");
  return r;
}

// Microseconds as seconds with six decimals ("0.033333").
std::string us_text(long long us) {
  std::string frac = std::to_string(us % 1000000);
  return std::to_string(us / 1000000) + "." + std::string(6 - frac.size(), '0') + frac;
}

// Calls `on_line(kind, fields)` for each line of ffprobe's compact output ("packet|pts=0|duration=512"):
// its kind ("packet") and its "name=value" fields, read one line at a time (a long clip has a line per
// frame).
using CompactFields = std::vector<std::pair<std::string_view, std::string_view>>;
template <class OnLine>
void each_compact_line(std::string_view output, OnLine&& on_line) {
  CompactFields fields;
  for (std::string_view rest = output; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = text::strip(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const std::size_t bar = line.find('|');
    fields.clear();
    for (std::string_view tail = bar == std::string_view::npos ? std::string_view{} : line.substr(bar + 1);
         !tail.empty();) {
      const std::size_t next = tail.find('|');
      const std::string_view field = tail.substr(0, next);
      tail = next == std::string_view::npos ? std::string_view{} : tail.substr(next + 1);
      const std::size_t eq = field.find('=');
      if (eq != std::string_view::npos) fields.emplace_back(field.substr(0, eq), field.substr(eq + 1));
    }
    on_line(line.substr(0, bar), fields);
  }
}

}  // namespace

std::pair<long long, double> parse_frame_count(std::string_view output) {
  std::string rate = "25/1", nb, packets, duration = "0";
  std::string_view rest = text::strip(output);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key(text::strip(line.substr(0, eq)));
    const std::string value(text::strip(line.substr(eq + 1)));
    if (key == "r_frame_rate") rate = value;
    if (key == "nb_frames") nb = value;
    if (key == "nb_read_packets") packets = value;
    if (key == "duration") duration = value;
  }
  double fps = 25.0;
  if (std::count(rate.begin(), rate.end(), '/') == 1) {
    const std::size_t slash = rate.find('/');
    const auto n = text::parse_float(rate.substr(0, slash));
    const auto d = text::parse_float(rate.substr(slash + 1));
    if (n && d && *d != 0.0) fps = *n / *d;
  }
  if (!std::isfinite(fps)) fps = 25.0;
  // The packets counted in the file come first: Matroska and WebM declare no count, and a duration
  // times a rate is wrong once the frame rate or speed was changed.
  for (const std::string& declared : {packets, nb}) {
    if (declared.empty() ||
        !std::all_of(declared.begin(), declared.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (const auto count = text::parse_int(declared); count && *count > 0)
      return {*count, std::max(1.0, fps)};
  }
  const auto dur = text::parse_float(duration);
  if (dur && std::isfinite(*dur)) {
    const long long frames = text::round_half_even_to_int(*dur * fps);
    if (frames > 0) return {frames, std::max(1.0, fps)};
  }
  return {0, 25.0};
}

namespace {

// ffprobe, quiet, on the first video stream of `path` (made absolute where it can be), with `asks`
// before the file.
platform::ProcessSpec first_video_probe(const std::string& ffprobe_path, const fs::path& path,
                                        std::initializer_list<std::string> asks,
                                        std::chrono::seconds timeout) {
  platform::ProcessSpec spec;
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  spec.argv = {ffprobe_path, "-hide_banner", "-v", "quiet", "-select_streams", "v:0"};
  spec.argv.insert(spec.argv.end(), asks);
  spec.argv.push_back((ec ? path : abs).string());
  spec.timeout = timeout;
  return spec;
}

}  // namespace

std::pair<long long, double> _probe_frame_count(const std::string& ffprobe_path, const fs::path& path) {
  if (ffprobe_path.empty()) return {0, 25.0};
  platform::ProcessSpec spec = first_video_probe(
      ffprobe_path, path,
      {"-count_packets", "-show_entries", "stream=r_frame_rate,nb_frames,nb_read_packets:format=duration",
       "-of", "default=noprint_wrappers=1"},
      std::chrono::seconds(15));
  spec.universal_newlines = true;
  const platform::ProcessResult r = platform::run_process(spec);
  if (!r.started || r.timed_out) return {0, 25.0};
  return parse_frame_count(r.out);
}

FrameTimes parse_frame_times(std::string_view output) {
  std::vector<std::pair<long long, long long>> frames;  // (pts, packet duration or 0)
  long long num = 0, den = 0;
  bool bad = false;
  std::string color_space;
  each_compact_line(output, [&](std::string_view kind, const CompactFields& fields) {
    std::optional<long long> pts, dur;
    for (const auto& [key, value] : fields) {
      if (kind == "stream" && key == "color_space" && value != "unknown") color_space = value;
      if (kind == "packet" && key == "pts") pts = text::parse_int(value);
      if (kind == "packet" && key == "duration") dur = text::parse_int(value);
      if (kind == "stream" && key == "time_base") {
        const std::size_t slash = value.find('/');
        const auto n = text::parse_int(value.substr(0, slash));
        const auto d = slash == std::string_view::npos ? std::nullopt : text::parse_int(value.substr(slash + 1));
        if (n && d && *n > 0 && *d > 0) num = *n, den = *d;
      }
    }
    if (kind != "packet") return;
    // A frame without a time (pts=N/A) leaves nothing to time the join by.
    if (!pts) bad = true;
    else frames.emplace_back(*pts, dur && *dur > 0 ? *dur : 0);
  });
  FrameTimes t;
  if (bad || frames.empty() || num <= 0 || den <= 0) return t;
  std::sort(frames.begin(), frames.end());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    long long d = i + 1 < frames.size() ? frames[i + 1].first - frames[i].first : frames[i].second;
    // The last frame without a length of its own lasts as long as the one before it.
    if (d <= 0 && i + 1 == frames.size() && i > 0) d = t.durations.back();
    if (d <= 0) return FrameTimes{};
    t.pts.push_back(frames[i].first);
    t.durations.push_back(d);
  }
  t.tb_num = num;
  t.tb_den = den;
  t.color_space = std::move(color_space);
  return t;
}

FrameTimes _probe_frame_times(const std::string& ffprobe_path, const fs::path& path) {
  if (ffprobe_path.empty()) return {};
  const platform::ProcessSpec spec = first_video_probe(
      ffprobe_path, path,
      {"-show_entries", "stream=time_base,color_space:packet=pts,duration", "-of", "compact"},
      std::chrono::seconds(60));
  const platform::ProcessResult r = platform::run_process(spec);
  if (!r.started || r.timed_out || r.exit_code != 0) return {};
  return parse_frame_times(r.out);
}

std::optional<double> last_key_frame(std::string_view output, double start) {
  double origin = 0.0;
  std::vector<double> keys;
  each_compact_line(output, [&](std::string_view kind, const CompactFields& fields) {
    std::optional<double> pts;
    bool key = false;
    for (const auto& [name, value] : fields) {
      if (kind == "format" && name == "start_time") origin = text::parse_float(value).value_or(0.0);
      if (kind == "packet" && name == "pts_time") pts = text::parse_float(value);
      if (kind == "packet" && name == "flags") key = value.starts_with("K");
    }
    if (key && pts && std::isfinite(*pts)) keys.push_back(*pts);
  });
  if (!std::isfinite(origin)) origin = 0.0;
  std::optional<double> best;
  // The times are printed to the microsecond, the window's start to the millisecond.
  for (const double k : keys)
    if (k - origin <= start + 1e-6 && (!best || k - origin > *best)) best = k - origin;
  return best;
}

std::optional<double> _key_frame_before(const std::string& ffprobe_path, const fs::path& path, double start) {
  if (ffprobe_path.empty() || !std::isfinite(start) || start <= 0) return std::nullopt;
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  for (const double back : KEY_FRAME_LOOKBACK_S) {
    // From `back` before the start (counted from the clip's start, as "+" counts) on past the start;
    // the reading ends that long after the first packet it reads, wherever the seek landed.
    const double from = start - back;
    const std::string interval =
        from > 0 ? "+" + text::format_fixed(from, 3) + "%+" + text::format_fixed(back + 2.0, 3)
                 : "%+" + text::format_fixed(start + 2.0, 3);
    platform::ProcessSpec spec;
    spec.argv = {ffprobe_path,
                 "-hide_banner",
                 "-v",
                 "quiet",
                 "-select_streams",
                 "v:0",
                 "-read_intervals",
                 interval,
                 "-show_entries",
                 "packet=pts_time,flags:format=start_time",
                 "-of",
                 "compact",
                 (ec ? path : abs).string()};
    spec.timeout = std::chrono::seconds(15);
    const platform::ProcessResult r = platform::run_process(spec);
    if (!r.started || r.timed_out) return std::nullopt;
    if (const std::optional<double> key = last_key_frame(r.out, start)) return key;
    if (from <= 0) break;
  }
  return std::nullopt;
}

std::vector<long long> join_durations_us(const FrameTimes& t, bool pingpong) {
  if (t.empty()) return {};
  // Ticks to microseconds, to the nearest: the join adds whole microseconds.
  auto us = [&t](long long ticks) {
    const __int128 n = static_cast<__int128>(ticks) * t.tb_num * 1000000;
    return static_cast<long long>((2 * n + t.tb_den) / (2 * static_cast<__int128>(t.tb_den)));
  };
  std::vector<long long> lengths;  // in ticks, entry by entry
  if (pingpong) {
    long long whole = 0;
    for (long long d : t.durations)
      whole += d;
    lengths.push_back(whole);
  }
  lengths.insert(lengths.end(), t.durations.rbegin(), t.durations.rend());
  std::vector<long long> out;
  long long at = 0;
  for (long long len : lengths) {
    out.push_back(us(at + len) - us(at));
    at += len;
  }
  return out;
}

bool _one_pass_reverse(std::string_view codec) {
  // SVT-AV1 marks one key frame per clip even when asked for a group of one. GIF and APNG are
  // animations, not streams of frames: the segment muxer cannot cut them into one-frame pieces (GIF
  // refuses, APNG writes its whole clip into the first piece).
  return codec == "libsvtav1" || codec == "gif" || codec == "apng";
}

std::string concat_line(const fs::path& p) {
  const std::string s = p.string();
  if (s.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("path holds a line break: " + s);
  std::string out = "file '";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'\n";
}

fs::path make_temp_dir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder in " + base.string());
  return tmpl;
}

std::pair<bool, std::string> _reverse_stream_copy(const std::string& ffmpeg_path,
                                                  const std::string& ffprobe_path, const fs::path& fwd_path,
                                                  const fs::path& dst, bool pingpong,
                                                  const platform::CancelToken* cancel) {
  const auto [frames, fps] = _probe_frame_count(ffprobe_path, fwd_path);
  (void)fps;
  if (frames <= 0) return {false, "Could not read frame count from converted file"};
  TempDirGuard work{make_temp_dir("qorconvert_rev_")};
  std::error_code ec;
  const fs::path fwd_abs = fs::absolute(fwd_path, ec);
  // The pieces keep the forward clip's container: MOV cannot hold every codec (VP9, APNG).
  const std::string ext = fwd_path.extension().string().empty() ? ".mov" : fwd_path.extension().string();
  // A colour matrix that the forward clip's container names stays named in the pieces and the join:
  // MP4 and MOV write their colour box only when the primaries and the transfer are known too, or
  // when asked to.
  const FrameTimes times = _probe_frame_times(ffprobe_path, fwd_path);
  const std::string lower_ext = text::lower(ext), dst_ext = text::lower(dst.extension().string());
  const bool name_colour = !times.color_space.empty() && (lower_ext == ".mp4" || lower_ext == ".mov") &&
                           (dst_ext == ".mp4" || dst_ext == ".mov");
  std::vector<std::string> split_cmd = {ffmpeg_path,
                                        "-hide_banner",
                                        "-v",
                                        "error",
                                        "-y",
                                        "-i",
                                        fwd_abs.string(),
                                        "-c",
                                        "copy",
                                        "-f",
                                        "segment",
                                        "-segment_time",
                                        "0.001",
                                        "-reset_timestamps",
                                        "1"};
  if (name_colour) split_cmd.insert(split_cmd.end(), {"-segment_format_options", "movflags=+write_colr"});
  split_cmd.push_back((work.dir / ("f%06d" + ext)).string());
  platform::ProcessResult split = run_step(std::move(split_cmd), std::chrono::seconds(600), cancel);
  if (split.cancelled) return {false, "cancelled"};
  if (split.exit_code != 0) return {false, utf8_tail(split.err_tail)};
  std::vector<fs::path> pieces;
  for (const auto& e : fs::directory_iterator(work.dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() == 1 + 6 + ext.size() && name[0] == 'f' && name.ends_with(ext))
      pieces.push_back(e.path());
  }
  if (pieces.empty()) return {false, "Frame split produced no files"};
  // A piece can only begin at a key frame: fewer pieces than frames means the clip was not all key
  // frames, and the join would play groups of frames forwards.
  if (static_cast<long long>(pieces.size()) != frames)
    return {false, "Frame split gave " + std::to_string(pieces.size()) + " pieces for " +
                       std::to_string(frames) + " frames (not every frame is a key frame)"};
  std::sort(pieces.begin(), pieces.end());
  // Each entry's length is told to the join: left to itself it takes a piece's length as its
  // container states it (MP4 and MOV in milliseconds), and every reversed frame came out longer than
  // its source frame (29.42 fps for 30).
  const std::vector<long long> lengths = join_durations_us(times, pingpong);
  const bool timed = lengths.size() == pieces.size() + (pingpong ? 1 : 0);
  std::string list;
  std::size_t entry = 0;
  auto add = [&](const fs::path& p) {
    list += concat_line(p);
    if (timed) list += "duration " + us_text(lengths[entry++]) + "\n";
  };
  if (pingpong) add(fwd_abs);
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
    add(*it);
  const fs::path concat = work.dir / "concat.txt";
  {
    std::ofstream f(concat, std::ios::binary);
    f << list;
    if (!f.flush()) throw std::runtime_error("cannot write " + concat.string());
  }
  std::vector<std::string> join_cmd = {
      ffmpeg_path, "-hide_banner",  "-v", "error", "-y", "-f", "concat", "-safe", "0",
      "-i",        concat.string(), "-c", "copy",  "-an"};
  if (name_colour) join_cmd.insert(join_cmd.end(), {"-movflags", "+write_colr"});
  join_cmd.push_back(fs::absolute(dst, ec).string());
  platform::ProcessResult join = run_step(std::move(join_cmd), std::chrono::seconds(3600), cancel);
  if (join.cancelled) return {false, "cancelled"};
  // A join that could not be written whole (a full disk) ends with 0 as often as not.
  const std::string why = finished_run_error({join.exit_code, utf8_tail(join.err_tail)}, false, dst, dst);
  if (!why.empty()) return {false, why};
  return {true, ""};
}

}  // namespace qorconvert
