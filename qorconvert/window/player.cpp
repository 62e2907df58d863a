#include "qorconvert/window/player.h"

#include <malloc.h>
#include <mpv/client.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/system.h"
#include "qorconvert/core/definitions.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorconvert {

// ---------------------------------------------------------------------------------------------------
// Loading libmpv
// ---------------------------------------------------------------------------------------------------

const MpvApi* _load_mpv() {
  static std::once_flag tried;
  static std::optional<MpvApi> mod;
  std::call_once(tried, [] {
    // Each player runs a dozen threads of its own that allocate and free decoder and output buffers
    // between the UI's long-lived allocations. In arenas of their own, or with the threshold for
    // mapped blocks raised by the first large free, those frees leave holes that malloc keeps but
    // cannot give back: opening and closing previews grew the process by megabytes, with nothing
    // more in use. Set before the first player's threads exist: one arena, and large blocks always
    // mapped on their own (so they go back when freed) and the heap's free top given back early.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    try {
      mod = load_mpv_from(mpv_library_candidates(_bundle_dir()));
    } catch (...) {
      mod.reset();
    }
  });
  return mod ? &*mod : nullptr;
}

void _preload_mpv() {
  static std::once_flag started;
  std::call_once(started, [] {
    try {
      std::thread([] { _load_mpv(); }).detach();
    } catch (const std::system_error&) {
      // No thread: the first player loads the library itself.
    }
  });
}

// ---------------------------------------------------------------------------------------------------
// Display adapter
// ---------------------------------------------------------------------------------------------------

int gpu_name_score(std::string_view name) {
  std::string l(name);
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto has = [&l](std::string_view word) { return l.find(word) != std::string::npos; };
  if (has("nvidia") || has("geforce") || has("rtx") || has("gtx") || has("quadro")) return 3;
  if (has("radeon") || has("firepro") || (" " + l).find(" amd") != std::string::npos) return 2;
  if (has("arc")) return 1;
  return 0;
}

std::string choose_discrete_gpu(const std::vector<std::string>& names) {
  std::string best;
  int best_score = 0;
  for (const std::string& raw : names) {
    const std::string name(text::strip(raw));
    if (name.empty()) continue;
    const int s = gpu_name_score(name);
    if (s > best_score) {
      best = name;
      best_score = s;
    }
  }
  return best;
}

std::string _discrete_gpu_name() {
  static std::mutex mutex;
  static std::optional<std::string> cached;  // guarded by mutex; "" while the look-up runs
  {
    std::lock_guard lock(mutex);
    if (cached) return *cached;
    cached = std::string();
  }
  std::string best;
  try {
    best = choose_discrete_gpu(platform::display_adapter_names(std::chrono::seconds(5)));
  } catch (...) {
    best.clear();
  }
  std::lock_guard lock(mutex);
  cached = best;
  return best;
}

std::optional<double> first_positive_fps(const MpvReader& read) {
  for (const char* name : {"container-fps", "estimated-vf-fps", "fps"}) {
    std::optional<double> v;
    try {
      v = read(name);
    } catch (...) {
      continue;
    }
    if (v && *v > 0) return v;
  }
  return std::nullopt;
}

// Puts the player's X error handler back in place (player_x11.cpp). UI thread.
void keep_x_errors_handled(tk::Interp& interp);

// ---------------------------------------------------------------------------------------------------
// The player's shared state
// ---------------------------------------------------------------------------------------------------

namespace {

std::atomic<int> g_shutdowns{0};

std::string number_text(double v) {
  return text::float_repr(v);
}

std::optional<double> seek_seconds(const SeekTarget& t) {
  if (const double* d = std::get_if<double>(&t)) return *d;
  return text::parse_float(std::get<std::string>(t));
}

// Quits and destroys a handle that nobody else holds any more.
void kill_handle(const MpvApi* api, mpv_handle* h) {
  const char* quit[] = {"quit", nullptr};
  api->command(h, quit);
  api->terminate_destroy(h);
  // libmpv may close a standard stream on its way out; the number must not go to the next file.
  platform::ensure_standard_streams();
  // A player's decoder and output threads leave their freed memory in malloc's per-thread arenas,
  // where no later player reuses all of it: opening and closing previews would keep growing the
  // process. Give the free pages back once the player is gone.
  ::malloc_trim(0);
}

}  // namespace

// What the player shares with its wakeup callback, the items that callback posts and the frame's
// destroy handler. `m` is touched on the UI thread only; the callback only reads `api`, `poster`
// and `self` (fixed before the callback is installed) and the atomic flag.
struct MpvPreview::Shared {
  tk::Interp* interp = nullptr;
  const MpvApi* api = nullptr;
  mpv_handle* m = nullptr;
  tk::Poster poster;
  std::weak_ptr<Shared> self;
  std::atomic<bool> drain_posted{false};
  long long drained = 0;
  // The filter graph the owner asked for ("" for none), and whether the loaded video carries no
  // colour matrix of its own.
  std::string graph;
  bool untagged = false;

  static void wakeup(void* data) {
    // An mpv thread: post, never call into mpv here.
    auto* s = static_cast<Shared*>(data);
    if (s->drain_posted.exchange(true)) return;
    s->poster.post([weak = s->self] {
      if (std::shared_ptr<Shared> live = weak.lock()) live->drain();
    });
  }

  void drain() {
    drain_posted.store(false);
    while (m) {
      mpv_event* e = api->wait_event(m, 0);
      if (!e || e->event_id == MPV_EVENT_NONE) break;
      ++drained;
      if (e->event_id == MPV_EVENT_VIDEO_RECONFIG) follow_matrix();
    }
    // libmpv's output may have stopped meanwhile and left Xlib's fatal default handler behind.
    keep_x_errors_handled(*interp);
  }

  // The video filters as libmpv takes them: the owner's graph as one lavfi filter, behind the
  // matrix of an untagged video. The encoder reads a video that names no matrix as BT.601, whatever
  // its size, where libmpv would guess BT.709 for HD: the preview reads it as the encoder does, so
  // it shows the colours the conversion writes. The matrix is only named, never converted, so a
  // tagged video and the frame's own numbers are untouched.
  bool write_vf() {
    if (!m) return false;
    std::string vf = untagged ? "format=colormatrix=bt.601" : "";
    if (!graph.empty()) {
      // mpv's length-prefixed quoting keeps the whole graph one value whatever it holds: a "]" or
      // "," in it cannot end the lavfi filter early and start filters of mpv's own list.
      vf += (vf.empty() ? "" : ",") + ("lavfi=%" + std::to_string(graph.size()) + "%" + graph);
    }
    return api->set_property_string(m, "options/vf", vf.c_str()) >= 0;
  }

  // After the video's shape is known: what the decoder gives before libmpv fills in its guesses.
  // Naming the matrix reconfigures the video again, which then finds the state it has.
  void follow_matrix() {
    char* v = api->get_property_string(m, "video-dec-params/colormatrix");
    if (!v) return;
    const bool none = std::string_view(v) == "auto";
    api->free(v);
    if (none == untagged) return;
    untagged = none;
    write_vf();
  }

  void end() {
    mpv_handle* h = std::exchange(m, nullptr);
    if (!h) return;
    // No callback of this player runs after this returns (mpv takes its own lock for both).
    api->set_wakeup_callback(h, nullptr, nullptr);
    // Take the video off the container now, on this thread: the caller may destroy the frame as soon
    // as we return, and mpv's output must not draw into a window that is gone.
    api->set_property_string(h, "options/vo", "null");
    keep_x_errors_handled(*interp);
    ++g_shutdowns;
    try {
      std::thread([api = api, h] {
        kill_handle(api, h);
        --g_shutdowns;
      }).detach();
    } catch (const std::system_error&) {
      kill_handle(api, h);
      --g_shutdowns;
    }
  }
};

// ---------------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------------

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// A new initialised handle with these options, or null with libmpv's error in `error`.
mpv_handle* create_handle(const MpvApi* api, const Options& options, std::string& error) {
  mpv_handle* h = api->create();
  if (!h) {
    error = "libmpv could not create a player";
    return nullptr;
  }
  int rc = api->set_option_string(h, "audio-display", "no");
  for (std::size_t i = 0; rc >= 0 && i < options.size(); ++i) {
    rc = api->set_option_string(h, options[i].first.c_str(), options[i].second.c_str());
    if (rc < 0) error = options[i].first + ": " + api->error_string(rc);
  }
  if (rc >= 0) {
    rc = api->initialize(h);
    if (rc < 0) error = api->error_string(rc);
    // libmpv may close a standard stream as it starts; the number must not go to the next file opened.
    platform::ensure_standard_streams();
  }
  if (rc < 0) {
    api->terminate_destroy(h);
    return nullptr;
  }
  return h;
}

}  // namespace

MpvPreview::MpvPreview(tk::Interp& interp, std::string_view container, MpvPreviewSetup setup)
    : interp_(interp), shared_(std::make_shared<Shared>()) {
  api_ = setup.load ? setup.load() : nullptr;
  if (!api_) throw std::runtime_error("libmpv not available");
  const std::string id = interp_.call({"winfo", "id", container});
  const unsigned long long wid = std::stoull(id, nullptr, 0);
  _hwdec_mode = "auto-safe";
  Options base = {{"wid", std::to_string(wid)},
                  {"vo", "gpu"},
                  // Where the only OpenGL is a software renderer (virtual machines, remote and
                  // virtual displays) the GPU output would refuse it and show nothing.
                  {"gpu-sw", "yes"},
                  {"hwdec", "auto-safe"},
                  {"keep-open", "yes"},
                  {"osc", "no"},
                  {"input-default-bindings", "no"},
                  {"input-vo-keyboard", "no"},
                  {"msg-level", "all=no"}};
  base.insert(base.end(), setup.extra_options.begin(), setup.extra_options.end());

  keep_x_errors_handled(interp_);
  shared_->interp = &interp_;
  shared_->api = api_;
  shared_->self = shared_;
  shared_->poster = interp_.poster();
  std::string error;
  // The adapter is chosen through Direct3D 11, which only Windows has; elsewhere libmpv picks its own
  // GPU interface, and asking for d3d11 would only cost a failed start.
#ifdef _WIN32
  const std::string adapter = setup.adapter ? setup.adapter() : std::string();
#else
  const std::string adapter;
#endif
  if (!adapter.empty()) {
    Options with_adapter = {{"gpu-api", "d3d11"}, {"d3d11-adapter", adapter}};
    with_adapter.insert(with_adapter.end(), base.begin(), base.end());
    shared_->m = create_handle(api_, with_adapter, error);
  }
  if (!shared_->m) shared_->m = create_handle(api_, base, error);
  if (!shared_->m) throw std::runtime_error(error);

  _set("alpha", "blend-tiles");
  _set("background", "#3a3a42");
  api_->set_wakeup_callback(shared_->m, &Shared::wakeup, shared_.get());
  // Should the frame go first, the player ends with it rather than draw into a dead window.
  interp_.on_destroy(container, [weak = std::weak_ptr<Shared>(shared_)] {
    if (std::shared_ptr<Shared> s = weak.lock()) s->end();
  });
}

MpvPreview::~MpvPreview() {
  shared_->end();
}

bool MpvPreview::live() const {
  return shared_->m != nullptr;
}

int MpvPreview::shutdowns_running() {
  return g_shutdowns.load();
}

long long MpvPreview::events_drained() const {
  return shared_->drained;
}

// ---------------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------------

bool MpvPreview::set_raw(const std::string& key, const std::string& val) {
  if (!shared_->m) return false;
  return api_->set_property_string(shared_->m, ("options/" + key).c_str(), val.c_str()) >= 0;
}

void MpvPreview::_set(std::string_view key, std::string_view val) {
  set_raw(std::string(key), std::string(val));
}

void MpvPreview::_set(std::string_view key, bool val) {
  _set(key, val ? "yes" : "no");
}

void MpvPreview::_set(std::string_view key, double val) {
  _set(key, std::string_view(number_text(val)));
}

void MpvPreview::_set(std::string_view key, long long val) {
  _set(key, std::string_view(std::to_string(val)));
}

void MpvPreview::load(const std::string& path, std::string_view decoder) {
  _set("vd", decoder);
  run({"loadfile", path.c_str(), "replace"});
}

void MpvPreview::set_vf(std::string_view graph) {
  shared_->graph = std::string(graph);
  shared_->write_vf();
}

void MpvPreview::set_hwdec(std::string_view mode) {
  if (mode == _hwdec_mode) return;
  _hwdec_mode = std::string(mode);
  _set("hwdec", mode);
}

std::optional<std::string> MpvPreview::read_text(const char* property) {
  if (!shared_->m) return std::nullopt;
  char* v = api_->get_property_string(shared_->m, property);
  if (!v) return std::nullopt;
  std::string out(v);
  api_->free(v);
  return out;
}

std::string MpvPreview::hwdec_current() {
  return read_text("hwdec-current").value_or("");
}

std::optional<std::string> MpvPreview::option_text(std::string_view key) {
  return read_text(("options/" + std::string(key)).c_str());
}

void MpvPreview::set_speed(std::optional<double> s) {
  _set("speed", s && *s > 0 ? *s : 1.0);
}

void MpvPreview::set_mute(bool muted) {
  _set("mute", muted);
}

void MpvPreview::set_trim(std::optional<double> a, std::optional<double> b) {
  const auto point = [](std::optional<double> v) {
    return v && *v != 0 ? text::format_fixed(*v, 3) : std::string("none");
  };
  _set("start", std::string_view(point(a)));
  _set("end", std::string_view(point(b)));
}

void MpvPreview::clear_trim() {
  _set("start", "none");
  _set("end", "none");
}

void MpvPreview::clear_ab_loop() {
  _set("ab-loop-a", "no");
  _set("ab-loop-b", "no");
}

void MpvPreview::set_loop_file(bool on) {
  _set("loop-file", on ? "inf" : "no");
}

void MpvPreview::set_loop(std::optional<double> a, std::optional<double> b, bool on) {
  const double lower = a && *a != 0 ? *a : 0.0;
  if (on && (!b || *b == 0)) {
    const double length = read_double("duration").value_or(0.0);
    b = length > lower ? std::optional<double>(length) : std::nullopt;
  }
  // One guard round the writes: the first refused write ends the call.
  const auto write = [this](const char* key, const std::string& val) { return set_raw(key, val); };
  if (on && b && *b != 0 && *b > lower) {
    write("ab-loop-a", number_text(a && *a != 0 ? *a : 0.0)) && write("ab-loop-b", number_text(*b)) &&
        write("loop-file", "no");
  } else if (on) {
    write("ab-loop-a", "no") && write("ab-loop-b", "no") && write("loop-file", "inf");
  } else {
    write("ab-loop-a", "no") && write("ab-loop-b", "no") && write("loop-file", "no");
  }
}

void MpvPreview::set_fullscreen(bool on) {
  _set("fullscreen", on);
}

// ---------------------------------------------------------------------------------------------------
// Transport and queries
// ---------------------------------------------------------------------------------------------------

bool MpvPreview::run(std::initializer_list<const char*> words) {
  if (!shared_->m) return false;
  std::vector<const char*> argv(words);
  argv.push_back(nullptr);
  return api_->command(shared_->m, argv.data()) >= 0;
}

std::optional<double> MpvPreview::read_double(const char* property) {
  if (!shared_->m) return std::nullopt;
  double v = 0;
  if (api_->get_property(shared_->m, property, MPV_FORMAT_DOUBLE, &v) < 0) return std::nullopt;
  return v;
}

void MpvPreview::play() {
  _set("pause", false);
}

void MpvPreview::pause() {
  _set("pause", true);
}

void MpvPreview::toggle() {
  if (!shared_->m) return;
  int flag = 0;
  if (api_->get_property(shared_->m, "options/pause", MPV_FORMAT_FLAG, &flag) < 0) return;
  _set("pause", flag == 0);
}

bool MpvPreview::is_paused() {
  if (!shared_->m) return true;
  int flag = 0;
  if (api_->get_property(shared_->m, "options/pause", MPV_FORMAT_FLAG, &flag) < 0) return true;
  return flag != 0;
}

void MpvPreview::seek(const SeekTarget& t, bool exact) {
  const std::optional<double> seconds = seek_seconds(t);
  if (!seconds) return;
  const std::string target = number_text(*seconds);
  run({"seek", target.c_str(), "absolute", exact ? "exact" : "keyframes"});
}

void MpvPreview::refresh_frame() {
  // A seek to the shown position does nothing on long-GOP codecs; 1 ms further is a new target, so
  // the frame is decoded and filtered again, and the same frame stays on screen.
  if (run({"seek", "0.001", "relative", "exact"})) return;
  if (run({"frame-step"})) run({"frame-back-step"});
}

std::optional<double> MpvPreview::time_pos() {
  return read_double("time-pos");
}

std::optional<double> MpvPreview::duration() {
  return read_double("duration");
}

std::optional<double> MpvPreview::fps() {
  return first_positive_fps([this](const char* name) { return read_double(name); });
}

std::optional<double> MpvPreview::property_double(const char* name) {
  return read_double(name);
}

void MpvPreview::terminate() {
  shared_->end();
}

}  // namespace qorconvert
