// The A/V sync checker window: a clip in the embedded libmpv player above its audio waveform, with
// play/pause, frame steps, wheel zoom and pan, click-and-drag seeking and an HH:MM:SS:FF readout.
//
// Threads: UI thread only. Each load runs ffmpeg and ffprobe on a loader thread of its own that
// touches nothing of the window: its results come back through the interpreter's poster, marked
// with the load's number, and are dropped when the window has gone or a later load was started.
// The window's timers are tied to its Tk window, and its <Destroy> stops the tick, the loader and
// the player (also when the window goes with its parent), before any widget is freed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorgenerator/engine/sync_checker.h"
#include "qorgenerator/window/widgets.h"
#include "tk/tk.h"

namespace platform {
class CancelToken;
}

namespace qorgenerator {

// What a checker is built with; tests replace the player's options and the time-outs.
struct SyncCheckSetup {
  std::vector<std::pair<std::string, std::string>> mpv_overrides{};
  std::function<const SyncMpvApi*()> load_mpv = _load_mpv;
  std::chrono::milliseconds extract_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(15);
};

class SyncCheckWindow {
 public:
  // Opens a checker as a child top-level window of `parent` on the clip `path`; the player and
  // the clip follow 60 ms later. The object belongs to its window and is freed after it goes.
  static SyncCheckWindow* create(tk::Interp& interp, std::string_view parent, std::string ffmpeg_path,
                                 std::string path, SyncCheckSetup setup = {});
  // The checker of window `win`, or nullptr once it has gone.
  static SyncCheckWindow* find(tk::Interp& interp, std::string_view win);

  SyncCheckWindow(const SyncCheckWindow&) = delete;
  SyncCheckWindow& operator=(const SyncCheckWindow&) = delete;
  ~SyncCheckWindow();

  const std::string& window() const { return win_; }

  void _init_player_and_load(const std::string& path);
  void load_video(const std::string& path);
  void _on_play_pause();
  void _step(int direction);
  void _sync_view_to_playhead();
  // `delta`: the wheel amount; none takes the event's own.
  void _on_wave_wheel(const tk::Event& event, std::optional<int> delta = std::nullopt);
  void _on_wave_click(const tk::Event& event);
  void _redraw_wave();
  void _tick();
  void _on_close();

  // The window state.
  std::string ffmpeg_path;
  std::unique_ptr<_SyncMpvPlayer> _player;
  std::optional<std::vector<std::int16_t>> _wave;
  int _wave_rate = 8000;
  double _duration = 0.0;
  double _fps = 25.0;
  double _view_start = 0.0;
  double _view_end = 1.0;
  tk::TimerId _tick_job;
  std::string _video_container;
  std::unique_ptr<RoundButton> _btn_play;
  std::unique_ptr<tk::Var> v_readout;
  std::string wave_canvas;
  std::unique_ptr<tk::Var> _status_var;

  // For tests: hand-backs applied, and loads started.
  int loads_applied() const { return loads_applied_; }
  std::uint64_t loads_started() const { return generation_; }
  bool loading() const { return loading_; }

 private:
  struct Life {
    SyncCheckWindow* self = nullptr;
  };
  SyncCheckWindow(tk::Interp& interp, std::string win, std::string ffmpeg_path, SyncCheckSetup setup);
  void build(std::string_view parent, const std::string& path);
  std::unique_ptr<RoundButton> _make_ctrl_btn(const std::string& path, const std::string& text,
                                              std::function<void()> command);
  void _on_loaded(std::uint64_t generation, Waveform wave, ClipTiming timing);
  void stop_everything();
  void set_play_label(bool paused);
  int canvas_width();
  void show_status();
  void watch_picture();

  tk::Interp& interp_;
  std::string win_;
  SyncCheckSetup setup_;
  std::shared_ptr<Life> life_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<platform::CancelToken> load_cancel_;
  std::string player_warning_;
  // The clip's own note (loading, no audio) and what is known about its picture: why the player
  // shows none (empty while it shows one or is still waiting), and what the probe found of it.
  std::string clip_note_;
  std::string picture_why_;
  ClipTiming clip_timing_;
  bool picture_pending_ = false;
  int ticks_without_picture_ = 0;
  bool loading_ = false;
  bool tick_failed_reported_ = false;
  int loads_applied_ = 0;
  std::unique_ptr<RoundButton> btn_back_, btn_fwd_;
};

}  // namespace qorgenerator
