#include "qorgenerator/window/sync_check_window.h"

#include <X11/Xlib.h>
#include <tk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/dpi.h"
#include "ui/dpi.h"
#include "ui/window_owned.h"
#include "ui/widgets.h"

namespace qorgenerator {

namespace {

ui::WindowOwned<SyncCheckWindow>& registry() {
  static ui::WindowOwned<SyncCheckWindow> owned;
  return owned;
}

tk::Obj ui_font(long long size, bool bold = false) {
  if (bold) return tk::Obj::list({ui_font_family(), size, "bold"});
  return tk::Obj::list({ui_font_family(), size});
}

// The last component of a path, folders split at '/' or '\'.
std::string file_name_of(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string join_status(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "   " + b;
}

// Xlib keeps one error handler per process. libmpv's X11 output sets its own and, when it stops,
// puts back Xlib's default, which ends the process on any error: Tk would then die on the first
// stray error it would have ignored (a query on a window just destroyed). The checker puts a
// handler of its own back in place: errors on Tk's display go to the handler Tk had, errors on
// libmpv's own connections (about a video window that is already gone) are dropped.
using XHandler = int (*)(Display*, XErrorEvent*);
std::mutex g_x_mutex;
XHandler g_tk_x_handler = nullptr;
std::array<std::atomic<Display*>, 8> g_tk_displays{};

int guarded_x_handler(Display* display, XErrorEvent* event) {
  for (const auto& slot : g_tk_displays)
    if (slot.load() == display) return g_tk_x_handler ? g_tk_x_handler(display, event) : 0;
  return 0;
}

void keep_x_errors_handled(tk::Interp& interp) {
  if (!interp.has_tk()) return;
  const Tk_Window main = Tk_MainWindow(interp.raw());
  if (!main) return;
  Display* display = Tk_Display(main);
  std::lock_guard lock(g_x_mutex);
  if (std::none_of(g_tk_displays.begin(), g_tk_displays.end(),
                   [&](const auto& s) { return s.load() == display; })) {
    for (auto& slot : g_tk_displays) {
      Display* empty = nullptr;
      if (slot.compare_exchange_strong(empty, display)) break;
    }
  }
  const XHandler previous = XSetErrorHandler(guarded_x_handler);
  if (!g_tk_x_handler && previous != guarded_x_handler) g_tk_x_handler = previous;
}

constexpr const char* TITLE = "QOR Generator — A/V Sync Checker";
constexpr const char* HINT =
    "←/→ = 1 frame · Space = play/pause · Ctrl+scroll = zoom · scroll = pan · click/drag = seek";

}  // namespace

SyncCheckWindow* SyncCheckWindow::create(tk::Interp& interp, std::string_view parent, std::string ffmpeg_path,
                                         std::string path, SyncCheckSetup setup) {
  static int counter = 0;
  std::string win;
  const std::string base = parent == "." ? std::string() : std::string(parent);
  do {
    win = base + ".qgsync" + std::to_string(++counter);
  } while (interp.window_exists(win));
  std::unique_ptr<SyncCheckWindow> obj(
      new SyncCheckWindow(interp, win, std::move(ffmpeg_path), std::move(setup)));
  SyncCheckWindow* self = obj.get();
  interp.call({"toplevel", win});
  registry().adopt(interp, win, std::move(obj), [](SyncCheckWindow* gone) { gone->stop_everything(); });
  self->build(parent, path);
  return self;
}

SyncCheckWindow* SyncCheckWindow::find(tk::Interp& interp, std::string_view win) {
  return registry().find(interp, win);
}

SyncCheckWindow::SyncCheckWindow(tk::Interp& interp, std::string win, std::string ffmpeg,
                                 SyncCheckSetup setup)
    : ffmpeg_path(std::move(ffmpeg)),
      interp_(interp),
      win_(std::move(win)),
      setup_(std::move(setup)),
      life_(std::make_shared<Life>()) {
  life_->self = this;
}

SyncCheckWindow::~SyncCheckWindow() {
  stop_everything();
}

void SyncCheckWindow::stop_everything() {
  life_->self = nullptr;
  if (load_cancel_) load_cancel_->cancel();
  if (_tick_job) interp_.cancel(_tick_job);
  if (_player) {
    try {
      _player->terminate();
      keep_x_errors_handled(interp_);
    } catch (const std::exception& e) {
      std::cerr << "qorgenerator: the player could not be shut down: " << e.what() << "\n";
    }
  }
}

std::unique_ptr<RoundButton> SyncCheckWindow::_make_ctrl_btn(const std::string& path, const std::string& text,
                                                             std::function<void()> command) {
  ui::RoundButtonOptions o;
  o.text = text;
  o.command = std::move(command);
  o.bg = std::string(BG);
  o.fill = std::string(CARD2);
  o.hover = _mix(CARD2, "#ffffff", 0.08);
  o.fg = std::string(FG);
  o.font = ui_font(9);
  o.padx = 12;
  o.pady = 6;
  o.radius = 9;
  o.outline = std::string(BORDER);
  return std::make_unique<RoundButton>(interp_, path, std::move(o));
}

void SyncCheckWindow::build(std::string_view parent, const std::string& path) {
  (void)parent;
  tk::Interp& t = interp_;
  const std::string& w = win_;
  // The styles are the generator panel's; a checker opened without the panel makes them itself.
  if (t.call({"ttk::style", "lookup", "QGDim.TLabel", "-foreground"}).empty()) {
    choose_ui_font(t);
    t.call({"ttk::style", "configure", "QG.TFrame", "-background", BG});
    t.call({"ttk::style", "configure", "QGCardHead.TLabel", "-background", CARD, "-foreground", ACCENT,
            "-font", ui_font(9, true)});
    t.call({"ttk::style", "configure", "QGDim.TLabel", "-background", CARD, "-foreground", FG_DIM, "-font",
            ui_font(8)});
  }
  v_readout = std::make_unique<tk::Var>(t, "00:00:00:00  (frame 0)");
  _status_var = std::make_unique<tk::Var>(t, "");

  apply_hidpi(t, w);
  t.call({"wm", "title", w, TITLE});
  // Scaled sizes are kept within the screen the checker opens on.
  t.call({"wm", "geometry", w, ui::fit_geometry_to_screen(t, w, scale_geometry("1100x680"))});
  t.call({w, "configure", "-background", BG});
  const auto [min_w, min_h] = ui::fit_to_screen(t, w, px(700), px(420));
  t.call({"wm", "minsize", w, min_w, min_h});
  const std::string close_cmd = t.command(w, [this] { _on_close(); });
  t.call({"wm", "protocol", w, "WM_DELETE_WINDOW", close_cmd});

  const std::string video = w + ".video";
  t.call({"frame", video, "-background", "#000000"});
  t.call({"pack", video, "-fill", "both", "-expand", 1, "-padx", px(10), "-pady",
          tk::Obj::list({px(10), px(4)})});
  _video_container = video + ".c";
  t.call({"frame", _video_container, "-background", "#000000"});
  t.call({"pack", _video_container, "-fill", "both", "-expand", 1});

  const std::string ctrl = w + ".ctrl";
  ui::flat_frame(t, ctrl, BG);
  t.call({"pack", ctrl, "-fill", "x", "-padx", px(10)});
  _btn_play = _make_ctrl_btn(ctrl + ".play", "▶ Play", [this] { _on_play_pause(); });
  t.call({"pack", _btn_play->path(), "-side", "left"});
  btn_back_ = _make_ctrl_btn(ctrl + ".back", "⏮ -1f", [this] { _step(-1); });
  t.call({"pack", btn_back_->path(), "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  btn_fwd_ = _make_ctrl_btn(ctrl + ".fwd", "+1f ⏭", [this] { _step(+1); });
  t.call({"pack", btn_fwd_->path(), "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  t.call({"ttk::label", ctrl + ".readout", "-textvariable", v_readout->name(), "-style", "QGCardHead.TLabel",
          "-font", ui_font(11, true)});
  t.call({"pack", ctrl + ".readout", "-side", "left", "-padx", tk::Obj::list({px(16), 0})});
  t.call({"ttk::label", ctrl + ".hint", "-text", HINT, "-style", "QGDim.TLabel"});
  t.call({"pack", ctrl + ".hint", "-side", "right"});

  wave_canvas = w + ".wave";
  t.call({"canvas", wave_canvas, "-background", "#0c0c0e", "-height", px(180), "-highlightthickness", 1,
          "-highlightbackground", BORDER, "-highlightcolor", BORDER});
  t.call({"pack", wave_canvas, "-fill", "x", "-padx", px(10), "-pady", tk::Obj::list({px(6), px(10)})});

  t.bind(wave_canvas, "<Configure>", [this](tk::Event&) { _redraw_wave(); });
  t.bind(wave_canvas, "<Button-1>", [this](tk::Event& e) { _on_wave_click(e); });
  t.bind(wave_canvas, "<B1-Motion>", [this](tk::Event& e) { _on_wave_click(e); });
  t.bind(wave_canvas, "<MouseWheel>", [this](tk::Event& e) { _on_wave_wheel(e); });
  t.bind(wave_canvas, "<Button-4>", [this](tk::Event& e) { _on_wave_wheel(e, 120); });
  t.bind(wave_canvas, "<Button-5>", [this](tk::Event& e) { _on_wave_wheel(e, -120); });
  t.bind(w, "<Left>", [this](tk::Event&) { _step(-1); });
  t.bind(w, "<Right>", [this](tk::Event&) { _step(+1); });
  t.bind(w, "<space>", [this](tk::Event&) { _on_play_pause(); });

  t.call({"ttk::label", w + ".status", "-textvariable", _status_var->name(), "-style", "QGDim.TLabel"});
  t.call({"pack", w + ".status", "-anchor", "w", "-padx", px(12), "-pady", tk::Obj::list({0, px(6)})});

  t.after(
      60, [this, path] { _init_player_and_load(path); }, w);
}

// ---------------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------------

void SyncCheckWindow::_init_player_and_load(const std::string& path) {
  try {
    const SyncMpvApi* api = setup_.load_mpv ? setup_.load_mpv() : nullptr;
    if (!api) throw std::runtime_error("libmpv not available");
    // libmpv needs the frame's own X window, which exists once the frame is mapped.
    interp_.update_idletasks();
    const unsigned long wid = std::stoul(interp_.call({"winfo", "id", _video_container}), nullptr, 0);
    _player = std::make_unique<_SyncMpvPlayer>(wid, setup_.mpv_overrides, api);
    keep_x_errors_handled(interp_);
  } catch (const std::exception& e) {
    _player.reset();
    player_warning_ = std::string("⚠ libmpv not available (") + e.what() +
                      ") — install libmpv (libmpv.so.2) + libmpv-2.dll to preview video here; the waveform "
                      "below still works.";
    show_status();
  }
  load_video(path);
  _tick();
}

void SyncCheckWindow::load_video(const std::string& path) {
  const std::string name = file_name_of(path);
  interp_.call({"wm", "title", win_, std::string(TITLE) + " — " + name});
  // The player's warning stays beside the loading note: the user should know why there is no picture.
  clip_note_ = "Loading " + name + "…";
  picture_why_.clear();
  clip_timing_ = {};
  ticks_without_picture_ = 0;
  picture_pending_ = _player != nullptr;
  show_status();
  if (_player) _player->load(path);

  // Only the latest load may reach the window; an earlier one still running is stopped.
  if (load_cancel_) load_cancel_->cancel();
  load_cancel_ = std::make_shared<platform::CancelToken>();
  const std::uint64_t generation = ++generation_;
  loading_ = true;
  std::weak_ptr<Life> life = life_;
  tk::Poster poster = interp_.poster();
  std::thread([ffmpeg = ffmpeg_path, path, cancel = load_cancel_, setup = setup_, poster, life, generation] {
    Waveform wave = _extract_audio_waveform(ffmpeg, path, 8000, setup.extract_timeout, cancel.get());
    ClipTiming timing = cancel->cancelled()
                            ? ClipTiming{}
                            : probe_duration_fps(ffmpeg, path, setup.probe_timeout, cancel.get());
    if (cancel->cancelled()) return;
    poster.post([life, generation, wave = std::move(wave), timing]() mutable {
      if (const auto l = life.lock(); l && l->self) l->self->_on_loaded(generation, std::move(wave), timing);
    });
  }).detach();
}

void SyncCheckWindow::_on_loaded(std::uint64_t generation, Waveform wave, ClipTiming timing) {
  if (generation != generation_) return;  // a later clip was asked for
  loading_ = false;
  ++loads_applied_;
  _wave = std::move(wave.samples);
  _wave_rate = wave.rate;
  _duration = std::max(0.1, timing.duration);
  _fps = timing.fps == 0.0 ? 25.0 : timing.fps;
  _view_start = 0.0;
  _view_end = _duration;
  clip_timing_ = timing;
  std::string note;
  if (wave.timed_out) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "Audio extraction stopped after %lld s — no waveform for this clip.",
                  static_cast<long long>(setup_.extract_timeout.count() / 1000));
    note = buf;
  } else if (!_wave && !timing.read) {
    // Neither the decode nor the probe made anything of it: no track to speak of, and no preview.
    note = "ffmpeg could not read this file — no waveform for it.";
  } else if (!_wave) {
    note = "No audio track found (or ffmpeg could not read the clip) — video-only preview.";
  }
  clip_note_ = note;
  show_status();
  _redraw_wave();
}

void SyncCheckWindow::show_status() {
  // What is said of the waveform holds for the clip loaded: it is promised only once the clip's
  // samples are there, and the player's missing picture of a clip without video is put that way.
  const bool loaded = !loading_ && loads_applied_ > 0;
  const bool has_wave = loaded && _wave.has_value();
  std::string picture;
  if (!picture_why_.empty()) {
    const bool no_video = loaded && clip_timing_.read && !clip_timing_.video;
    picture = "⚠ The player shows no picture (" + (no_video ? std::string("the clip has no video track") : picture_why_) +
              (has_wave ? "); the waveform below still works." : ").");
  }
  // The libmpv warning ends with the same promise: a load that ended without samples leaves it out.
  const std::string warning = loaded && !has_wave ? std::string() : player_warning_;
  const std::string text = join_status(join_status(clip_note_, picture), warning);
  if (_status_var->get() == text) return;
  _status_var->set(text);
  // The line is laid out with its new text at once: the player's start and the clip's opening
  // keep the event loop busy, and until the packer's idle turn came the new words stood in the
  // old text's width (the empty line's few pixels), cut.
  try {
    interp_.update_idletasks();
  } catch (const tk::Error&) {
  }
}

// How long a loaded clip may go without a first frame before the window says there is none.
constexpr int PICTURE_PATIENCE_TICKS = 150;

void SyncCheckWindow::watch_picture() {
  if (!picture_pending_ || !_player) return;
  const PictureReport r = _player->picture();
  std::string why;
  if (r.state == PictureState::shown) {
    picture_pending_ = false;
  } else if (r.state == PictureState::failed) {
    picture_pending_ = false;
    why = r.why;
  } else if (++ticks_without_picture_ >= PICTURE_PATIENCE_TICKS && !_player->time_pos()) {
    // Still watched: should the picture come after all, the note goes.
    why = "no picture has come";
  }
  if (why != picture_why_) {
    picture_why_ = why;
    show_status();
  }
}

// ---------------------------------------------------------------------------------------------------
// Waveform view
// ---------------------------------------------------------------------------------------------------

int SyncCheckWindow::canvas_width() {
  try {
    return std::max(1, std::stoi(interp_.call({"winfo", "width", wave_canvas})));
  } catch (const std::exception&) {
    return 1;
  }
}

void SyncCheckWindow::_redraw_wave() {
  int w = 0, h = 0;
  try {
    w = std::stoi(interp_.call({"winfo", "width", wave_canvas}));
    h = std::stoi(interp_.call({"winfo", "height", wave_canvas}));
  } catch (const std::exception&) {
    return;
  }
  if (w < 4 || h < 4) return;
  tk::Interp& t = interp_;
  const std::string& c = wave_canvas;
  t.call({c, "delete", "all"});
  const double zero_y = h / 2.0;
  t.call({c, "create", "line", 0, zero_y, w, zero_y, "-fill", "#2a2a30"});
  if (_wave && _duration > 0) {
    for (const WaveStroke& s : wave_strokes(*_wave, _wave_rate, _view_start, _view_end, w, h))
      t.call({c, "create", "line", s.x, s.y0, s.x, s.y1, "-fill", ACCENT});
  }
  const double span = std::max(0.001, _view_end - _view_start);
  const tk::Obj tick_font = tk::Obj::list({ui_font_family(), 7});
  for (int i = 0; i <= 8; ++i) {
    const double tt = _view_start + span * i / 8;
    const double x = static_cast<double>(w) * i / 8;
    t.call({c, "create", "line", x, 0, x, 8, "-fill", BORDER});
    const std::string tc = _seconds_to_tc_string(tt, _fps).text;
    // The edge ticks' labels stand inward of their ticks, so that every label is read whole.
    const char* anchor = i == 0 ? "nw" : i == 8 ? "e" : "center";
    t.call({c, "create", "text", std::min(std::max(2.0, x), w - 2.0), 18, "-text", tc, "-fill", FG_DIM,
            "-font", tick_font, "-anchor", anchor});
  }
  if (_player) {
    const auto pos = _player->time_pos();
    if (pos && _view_start <= *pos && *pos <= _view_end) {
      const double x = w * (*pos - _view_start) / span;
      t.call({c, "create", "line", x, 0, x, h, "-fill", RED, "-width", 2});
    }
  }
  t.call({c, "create", "rectangle", 1, 1, w - 1, h - 1, "-outline", BORDER});
}

// ---------------------------------------------------------------------------------------------------
// Transport and navigation
// ---------------------------------------------------------------------------------------------------

void SyncCheckWindow::set_play_label(bool paused) {
  ui::RoundButtonConfig c;
  c.text = paused ? "▶ Play" : "⏸ Pause";
  _btn_play->configure(c);
}

void SyncCheckWindow::_on_play_pause() {
  if (!_player) return;
  _player->toggle();
  set_play_label(_player->is_paused());
}

void SyncCheckWindow::_step(int direction) {
  if (!_player) return;
  _player->pause();
  set_play_label(true);
  if (direction > 0)
    _player->frame_step();
  else
    _player->frame_back_step();
  interp_.after(
      30, [this] { _sync_view_to_playhead(); }, win_);
}

void SyncCheckWindow::_sync_view_to_playhead() {
  if (!_player) return;
  const auto t = _player->time_pos();
  if (!t) return;
  const WaveView v = follow_view({_view_start, _view_end}, *t, 0.5);
  _view_start = v.start;
  _view_end = v.end;
  _redraw_wave();
}

void SyncCheckWindow::_on_wave_wheel(const tk::Event& event, std::optional<int> delta) {
  const int d = delta.value_or(event.delta);
  const bool ctrl = (event.state & 0x4) != 0;
  const double frac = static_cast<double>(event.x) / canvas_width();
  const auto v = wheel_view({_view_start, _view_end}, _duration, frac, ctrl, d > 0);
  if (!v) return;
  _view_start = v->start;
  _view_end = v->end;
  _redraw_wave();
}

void SyncCheckWindow::_on_wave_click(const tk::Event& event) {
  const double t = time_at_x({_view_start, _view_end}, event.x, canvas_width());
  if (_player) {
    _player->pause();
    set_play_label(true);
    _player->seek(t);
  }
  _redraw_wave();
}

void SyncCheckWindow::_tick() {
  // The tick re-arms whatever its work did, so one failure never stops the readout for good.
  try {
    if (_player) {
      if (const auto t = _player->time_pos()) {
        const FrameTimecode tc = _seconds_to_tc_string(*t, _fps);
        v_readout->set(tc.text + "  (frame " + std::to_string(tc.frames) + ")");
        if (!_player->is_paused()) {
          const WaveView v = follow_view({_view_start, _view_end}, *t, 0.1);
          _view_start = v.start;
          _view_end = v.end;
        }
        _redraw_wave();
      }
      watch_picture();
      keep_x_errors_handled(interp_);
    }
  } catch (const std::exception& e) {
    if (!tick_failed_reported_)
      std::cerr << "qorgenerator: the sync checker's readout failed: " << e.what() << "\n";
    tick_failed_reported_ = true;
  }
  _tick_job = interp_.after(
      33, [this] { _tick(); }, win_);
}

void SyncCheckWindow::_on_close() {
  // Timers, the loader's hand-back and the player stop before any widget goes.
  stop_everything();
  try {
    interp_.call({"destroy", win_});
  } catch (const tk::Error&) {
  }
}

}  // namespace qorgenerator
