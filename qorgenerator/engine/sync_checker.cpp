#include "qorgenerator/engine/sync_checker.h"

#include <mpv/client.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/process.h"

namespace qorgenerator {

// ---------------------------------------------------------------------------------------------------
// Frame timecode
// ---------------------------------------------------------------------------------------------------

FrameTimecode _seconds_to_tc_string(double seconds, std::optional<double> fps) {
  const double rate = (fps && *fps > 0 && std::isfinite(*fps)) ? *fps : 25.0;
  const double product = seconds * rate;
  long long total = 0;
  if (std::isfinite(product) && product > 0) {
    const double r = std::nearbyint(product);  // the default rounding mode: halves to even
    total = r >= 9.2e18 ? 9'200'000'000'000'000'000LL : static_cast<long long>(r);
  }
  const long long fps_i = std::max(1LL, static_cast<long long>(std::nearbyint(rate)));
  const long long ff = total % fps_i;
  const long long secs = total / fps_i;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld:%02lld", secs / 3600, (secs / 60) % 60, secs % 60, ff);
  return {buf, total};
}

// ---------------------------------------------------------------------------------------------------
// ffmpeg and ffprobe
// ---------------------------------------------------------------------------------------------------

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view strip(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

// A real number as Python's float() reads it: decimal or exponent form, "inf", "nan", blanks
// around. None for anything else.
std::optional<double> read_real(std::string_view text) {
  const std::string s(strip(text));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  // strtod also reads hexadecimal, which float() refuses.
  if (lower(s).find('x') != std::string::npos) return std::nullopt;
  return v;
}

}  // namespace

std::string ffprobe_path_for(std::string_view ffmpeg_path) {
  const auto cut = ffmpeg_path.find_last_of("/\\");
  const std::string_view folder =
      cut == std::string_view::npos ? std::string_view{} : ffmpeg_path.substr(0, cut + 1);
  const std::string_view name = cut == std::string_view::npos ? ffmpeg_path : ffmpeg_path.substr(cut + 1);
  const std::string lname = lower(name);
  const bool exe = lname.size() >= 4 && lname.compare(lname.size() - 4, 4, ".exe") == 0;
  return std::string(folder) + (exe ? "ffprobe.exe" : "ffprobe");
}

std::string media_file_argument(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p{std::string(path)};
  const std::filesystem::path abs = std::filesystem::absolute(p, ec);
  return "file:" + (ec ? p : abs).string();
}

ClipTiming parse_probe_output(std::string_view out) {
  ClipTiming t;
  std::size_t pos = 0;
  while (pos <= out.size()) {
    auto nl = out.find('\n', pos);
    if (nl == std::string_view::npos) nl = out.size();
    std::string_view line = out.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (line.starts_with("r_frame_rate=")) {
      // Only the video stream prints one (the probe selects it).
      t.read = t.video = true;
      const std::string_view val = strip(line.substr(eq + 1));
      if (val.find('/') == std::string_view::npos) continue;
      const auto slash = val.find('/');
      if (val.find('/', slash + 1) != std::string_view::npos) break;  // not n/d: stop reading
      const auto n = read_real(val.substr(0, slash));
      const auto d = read_real(val.substr(slash + 1));
      if (n && d && *d > 0) t.fps = *n / *d;
    } else if (line.starts_with("duration=") && line.find("N/A") == std::string_view::npos) {
      if (const auto v = read_real(line.substr(eq + 1))) {
        t.duration = std::max(t.duration, *v);
        t.read = true;
      }
    }
    if (nl == out.size()) break;
  }
  return t;
}

ClipTiming probe_duration_fps(const std::string& ffmpeg_path, const std::string& path,
                              std::chrono::milliseconds timeout, const platform::CancelToken* cancel) {
  platform::ProcessSpec spec;
  spec.argv = {ffprobe_path_for(ffmpeg_path),
               "-hide_banner",
               "-v",
               "error",
               "-select_streams",
               "v:0",
               "-show_entries",
               "stream=r_frame_rate,duration",
               "-show_entries",
               "format=duration",
               "-of",
               "default=noprint_wrappers=1",
               media_file_argument(path)};
  spec.timeout = timeout;
  spec.universal_newlines = true;
  spec.cancel = cancel;
  try {
    const platform::ProcessResult r = platform::run_process(spec);
    if (!r.started || r.timed_out || r.cancelled) return {};
    return parse_probe_output(r.out);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::int16_t> samples_from_s16le(std::string_view bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]));
    const auto hi = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1]));
    const std::uint16_t u = static_cast<std::uint16_t>(lo | (hi << 8));
    std::memcpy(&out[i], &u, 2);
  }
  return out;
}

Waveform _extract_audio_waveform(const std::string& ffmpeg_path, const std::string& path, int target_rate,
                                 std::chrono::milliseconds timeout, const platform::CancelToken* cancel) {
  Waveform w;
  w.rate = target_rate;
  platform::ProcessSpec spec;
  spec.argv = {ffmpeg_path,
               "-hide_banner",
               "-y",
               "-i",
               media_file_argument(path),
               "-vn",
               "-ac",
               "1",
               "-ar",
               std::to_string(target_rate),
               "-f",
               "s16le",
               "-acodec",
               "pcm_s16le",
               "pipe:1"};
  spec.timeout = timeout;
  spec.cancel = cancel;
  spec.stderr_tail_bytes = 0;  // read and dropped
  try {
    platform::ProcessResult r = platform::run_process(spec);
    if (r.timed_out) w.timed_out = true;
    if (!r.started || r.timed_out || r.cancelled || r.out.size() < 2) return w;
    w.samples = samples_from_s16le(r.out);
  } catch (const std::exception&) {
    w.samples.reset();
  }
  return w;
}

// ---------------------------------------------------------------------------------------------------
// Waveform strokes and the view
// ---------------------------------------------------------------------------------------------------

std::vector<WaveStroke> wave_strokes(std::span<const std::int16_t> wave, int rate, double view_start,
                                     double view_end, int w, int h) {
  std::vector<WaveStroke> out;
  auto index = [&](double t) {
    const double v = std::trunc(t * rate);
    if (!(v > 0)) return 0.0;
    return std::min(v, static_cast<double>(wave.size()));
  };
  const auto s0 = static_cast<std::size_t>(index(view_start));
  const auto s1 = static_cast<std::size_t>(index(view_end));
  if (s1 <= s0 || w < 1) return out;
  const std::size_t n = s1 - s0;
  const std::size_t bins = std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(w), n));
  const double zero_y = h / 2.0;
  const double scale = h * 0.45 / 32768.0;
  const double px_per_bin = static_cast<double>(w) / static_cast<double>(bins);
  out.reserve(bins);
  // Run k holds samples [k n / bins, (k + 1) n / bins): every sample in view is drawn and the
  // stroke at column k shows the time under that column, as the ruler and the playhead do.
  const std::int16_t* p = wave.data() + s0;
  for (std::size_t k = 0; k < bins; ++k) {
    const std::size_t a = k * n / bins;
    const std::size_t b = std::max(a + 1, (k + 1) * n / bins);
    const auto [lo, hi] = std::minmax_element(p + a, p + b);
    out.push_back({static_cast<double>(k) * px_per_bin, zero_y - static_cast<double>(*hi) * scale,
                   zero_y - static_cast<double>(*lo) * scale});
  }
  return out;
}

std::optional<WaveView> wheel_view(WaveView v, double duration, double frac, bool ctrl, bool up) {
  const double span = v.end - v.start;
  if (!(span > 0)) return std::nullopt;
  frac = std::clamp(frac, 0.0, 1.0);
  const double anchor = v.start + frac * span;
  if (ctrl) {
    const double new_span = std::max(0.05, std::min(duration, span * (up ? 0.8 : 1.25)));
    v.start = anchor - frac * new_span;
    v.end = v.start + new_span;
  } else {
    const double shift = up ? -0.15 * span : 0.15 * span;
    v.start += shift;
    v.end += shift;
  }
  if (v.start < 0) {
    v.end -= v.start;
    v.start = 0.0;
  }
  if (v.end > duration) {
    v.start -= v.end - duration;
    v.end = duration;
    v.start = std::max(0.0, v.start);
  }
  return v;
}

WaveView follow_view(WaveView v, double t, double lead) {
  const double span = v.end - v.start;
  if (t < v.start || t > v.end) {
    v.start = std::max(0.0, t - lead * span);
    v.end = v.start + span;
  }
  return v;
}

double time_at_x(WaveView v, double x, int w) {
  const double frac = std::clamp(x / std::max(1, w), 0.0, 1.0);
  return v.start + frac * (v.end - v.start);
}

// ---------------------------------------------------------------------------------------------------
// libmpv
// ---------------------------------------------------------------------------------------------------

namespace {

// Shutdowns still running; the process waits for them as it exits, so no libmpv thread is left
// drawing while the exit handlers take the libraries down.
struct Shutdowns {
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
  ~Shutdowns() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return running == 0; });
  }
};
Shutdowns& shutdowns() {
  static Shutdowns s;
  return s;
}

}  // namespace

const SyncMpvApi* _load_mpv() {
  // By soname only (no data folder of its own); the outcome is kept for the process.
  static const std::optional<SyncMpvApi> loaded =
      platform::load_mpv_from(platform::mpv_library_candidates({}));
  const SyncMpvApi* api = loaded ? &*loaded : nullptr;
  (void)shutdowns();  // made before any player, so it is destroyed after the last one ends
  return api;
}

_SyncMpvPlayer::_SyncMpvPlayer(unsigned long wid,
                               const std::vector<std::pair<std::string, std::string>>& overrides,
                               const SyncMpvApi* api)
    : api_(api) {
  if (!api_) throw std::runtime_error("libmpv not available");
  std::vector<std::pair<std::string, std::string>> options = {{"audio-display", "no"},
                                                              {"wid", std::to_string(wid)},
                                                              {"vo", "gpu,xv,x11"},
                                                              {"gpu-sw", "yes"},
                                                              {"hwdec", "auto-safe"},
                                                              {"keep-open", "yes"},
                                                              {"pause", "yes"},
                                                              {"osc", "no"},
                                                              {"input-default-bindings", "no"},
                                                              {"input-vo-keyboard", "no"},
                                                              {"msg-level", "all=no"}};
  for (const auto& [k, v] : overrides) {
    auto it = std::find_if(options.begin(), options.end(), [&k = k](const auto& o) { return o.first == k; });
    if (it != options.end())
      it->second = v;
    else
      options.emplace_back(k, v);
  }
  mpv_handle* h = api_->create();
  if (!h) throw std::runtime_error("libmpv could not create a player");
  for (const auto& [k, v] : options) {
    const int rc = api_->set_option_string(h, k.c_str(), v.c_str());
    if (rc < 0) {
      const std::string why = std::string("libmpv option ") + k + ": " + api_->error_string(rc);
      api_->terminate_destroy(h);
      throw std::runtime_error(why);
    }
  }
  const int rc = api_->initialize(h);
  // libmpv may close a standard stream as it starts; the number must not go to the next file opened.
  platform::ensure_standard_streams();
  if (rc < 0) {
    const std::string why = std::string("libmpv: ") + api_->error_string(rc);
    api_->terminate_destroy(h);
    throw std::runtime_error(why);
  }
  m = h;
}

_SyncMpvPlayer::~_SyncMpvPlayer() {
  terminate();
}

void _SyncMpvPlayer::drain() {
  // The queue is emptied so it does not grow; only what tells whether the clip reached the screen
  // is kept.
  if (!m) return;
  for (int i = 0; i < 256; ++i) {
    const mpv_event* e = api_->wait_event(m, 0);
    if (!e || e->event_id == MPV_EVENT_NONE) break;
    if (e->event_id == MPV_EVENT_START_FILE && e->data) {
      if (entry_ != 0 && static_cast<const mpv_event_start_file*>(e->data)->playlist_entry_id == entry_)
        started_ = true;
    } else if (e->event_id == MPV_EVENT_END_FILE && e->data) {
      const auto* end = static_cast<const mpv_event_end_file*>(e->data);
      if (entry_ != 0 && end->playlist_entry_id == entry_ && end->reason == MPV_END_FILE_REASON_ERROR)
        end_error_ = api_->error_string(end->error);
    } else if (e->event_id == MPV_EVENT_PLAYBACK_RESTART && started_) {
      restarted_ = true;
    }
  }
}

PictureReport _SyncMpvPlayer::picture() {
  if (!m) return {PictureState::failed, "the player has ended"};
  drain();
  if (!end_error_.empty()) return {PictureState::failed, end_error_};
  if (!restarted_) return {};
  // Playback has started: without a video output libmpv plays the sound alone.
  if (get_flag("vo-configured").value_or(false)) return {PictureState::shown, {}};
  return {PictureState::failed, "no video output could show it"};
}

bool _SyncMpvPlayer::set_flag(const char* name, bool value) {
  if (!m) return false;
  int flag = value ? 1 : 0;
  return api_->set_property(m, name, MPV_FORMAT_FLAG, &flag) >= 0;
}

std::optional<bool> _SyncMpvPlayer::get_flag(const char* name) {
  if (!m) return std::nullopt;
  drain();
  int flag = 0;
  if (api_->get_property(m, name, MPV_FORMAT_FLAG, &flag) < 0) return std::nullopt;
  return flag != 0;
}

std::optional<double> _SyncMpvPlayer::get_double(const char* name) {
  if (!m) return std::nullopt;
  drain();
  double v = 0;
  if (api_->get_property(m, name, MPV_FORMAT_DOUBLE, &v) < 0 || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool _SyncMpvPlayer::command(std::initializer_list<const char*> words) {
  if (!m) return false;
  std::vector<const char*> argv(words);
  argv.push_back(nullptr);
  return api_->command(m, argv.data()) >= 0;
}

void _SyncMpvPlayer::load(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
  const std::string file = ec ? path : abs.string();
  // Events of the clip before this one no longer count.
  drain();
  entry_ = 0;
  started_ = restarted_ = false;
  end_error_.clear();
  if (!command({"loadfile", file.c_str(), "replace"})) {
    end_error_ = "libmpv refused to open it";
    return;
  }
  set_flag("pause", true);
  // "replace" leaves the new clip as the only entry; its id names its events.
  std::int64_t id = 0;
  if (api_->get_property(m, "playlist/0/id", MPV_FORMAT_INT64, &id) >= 0) entry_ = id;
}
void _SyncMpvPlayer::play() {
  set_flag("pause", false);
}
void _SyncMpvPlayer::pause() {
  set_flag("pause", true);
}
void _SyncMpvPlayer::toggle() {
  if (const auto p = get_flag("pause")) set_flag("pause", !*p);
}
bool _SyncMpvPlayer::is_paused() {
  return get_flag("pause").value_or(true);
}
void _SyncMpvPlayer::seek(double t) {
  if (!std::isfinite(t)) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", t);  // read back by libmpv as the same number
  command({"seek", buf, "absolute", "exact"});
}
void _SyncMpvPlayer::frame_step() {
  command({"frame-step"});
}
void _SyncMpvPlayer::frame_back_step() {
  command({"frame-back-step"});
}
std::optional<double> _SyncMpvPlayer::time_pos() {
  return get_double("time-pos");
}
std::optional<double> _SyncMpvPlayer::duration() {
  return get_double("duration");
}
std::optional<double> _SyncMpvPlayer::fps() {
  for (const char* name : {"container-fps", "estimated-vf-fps", "fps"}) {
    const auto v = get_double(name);
    if (v && *v > 0) return v;
  }
  return std::nullopt;
}
void _SyncMpvPlayer::set_mute(bool muted) {
  set_flag("mute", muted);
}

void _SyncMpvPlayer::terminate() {
  mpv_handle* h = std::exchange(m, nullptr);
  if (!h) return;
  // The video leaves the container now, on this thread: the caller destroys the frame as soon as
  // this returns, and libmpv must not draw into a window that is gone.
  api_->set_property_string(h, "options/vo", "null");
  Shutdowns& s = shutdowns();
  {
    std::lock_guard lock(s.mutex);
    ++s.running;
  }
  const SyncMpvApi* api = api_;
  try {
    std::thread([api, h, &s] {
      api->terminate_destroy(h);
      // libmpv may close a standard stream on its way out; the number must not go to the next file.
      platform::ensure_standard_streams();
      std::lock_guard lock(s.mutex);
      --s.running;
      s.cv.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard lock(s.mutex);
    --s.running;
    throw;
  }
}

int _SyncMpvPlayer::shutdowns_running() {
  Shutdowns& s = shutdowns();
  std::lock_guard lock(s.mutex);
  return s.running;
}

}  // namespace qorgenerator
