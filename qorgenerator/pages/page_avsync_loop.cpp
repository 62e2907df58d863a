// The A/V Sync page's preview loop, its page switching and logo drag, and the preview beep.
//
// Only the page in front runs preview timers: the A/V Sync loop (a 40 ms tick armed after each
// draw, so slow draws lower the rate instead of queueing ticks) and its beep run while that page
// is selected, and the Test Patterns preview is told whether its page is in front. Every timer
// here belongs to the panel's frame, so none outlives it.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "qorgenerator/engine/avsync_beep.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/generator_tab.h"

namespace qorgenerator {

namespace {

constexpr int AV_PREVIEW_TICK_MS = 40;
constexpr int AV_PREVIEW_RESIZE_MS = 120;
constexpr int AVSYNC_AUDIO_RESTART_MS = 150;

// Cancels a pending timer (a spent or empty handle is fine) and forgets its handle.
void drop_timer(tk::Interp& interp, tk::TimerId& timer) {
  interp.cancel(timer);
  timer = {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Page switching
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_on_tab_changed() {
  std::string selected;
  try {
    selected = interp_.call({nb, "select"});
  } catch (const tk::Error&) {
    return;  // no notebook to ask (it is going): nothing changes
  }
  // A page shown for the first time is built before anything is drawn of it, and laid out before
  // its preview is drawn: the preview then has its canvas's size from its first picture, as it has
  // on a page built with the window, instead of the canvas's asked-for size until it is laid out.
  if (_build_page(selected)) {
    interp_.update_idletasks();
    // A click on its tab gives the first field of the page the focus, as it does on a page built
    // with the window: the notebook, finding the page empty, kept the focus itself.
    const std::optional<TabPress> press = std::exchange(tab_press_, std::nullopt);
    try {
      if (press && press->tab == selected && !press->focus_on_notebook && interp_.call({"focus"}) == nb) {
        const std::string first = interp_.call({"ttk::focusFirst", selected});
        if (!first.empty()) interp_.call({"ttk::traverseTo", first});
      }
    } catch (const tk::Error&) {
    }
  }
  tab_press_.reset();
  // The A/V Sync step comes first, so leaving it for Test Patterns silences the beep before
  // the pattern preview draws.
  if (selected == tab_avsync)
    _start_av_preview_loop();
  else
    _stop_av_preview_loop();
  _patterns_tab_active = selected == tab_patterns;
  if (_patterns_tab_active) {
    _update_preview();
    return;
  }
  drop_timer(interp_, _preview_anim_job);
  drop_timer(interp_, _preview_configure_job);
}

void QORGeneratorTab::_stop_page_timers() {
  // The beep has a close step of its own, right after this one.
  _av_preview_active = false;
  drop_timer(interp_, _av_preview_anim_job);
  drop_timer(interp_, _av_preview_configure_job);
  drop_timer(interp_, _avsync_audio_restart_job);
  _patterns_tab_active = false;
  drop_timer(interp_, _preview_anim_job);
  drop_timer(interp_, _preview_configure_job);
}

// ---------------------------------------------------------------------------------------
// Preview loop
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_start_av_preview_loop() {
  if (_av_preview_active) return;  // one chain of ticks and one beep at most
  _av_preview_active = true;
  _draw_av_preview();
  _av_preview_anim_job = interp_.after(
      AV_PREVIEW_TICK_MS, [this] { _av_preview_tick(); }, path_);
  _start_avsync_audio();
}

void QORGeneratorTab::_stop_av_preview_loop() {
  _av_preview_active = false;
  _stop_avsync_audio();
  drop_timer(interp_, _av_preview_anim_job);
  drop_timer(interp_, _av_preview_configure_job);
}

void QORGeneratorTab::_av_preview_tick() {
  if (!_av_preview_active) return;
  // A draw that fails ends the chain here, until the page is selected again.
  _draw_av_preview();
  _av_preview_anim_job = interp_.after(
      AV_PREVIEW_TICK_MS, [this] { _av_preview_tick(); }, path_);
}

void QORGeneratorTab::_on_av_preview_configure() {
  if (!_av_preview_active) return;
  interp_.cancel(_av_preview_configure_job);
  _av_preview_configure_job = interp_.after(
      AV_PREVIEW_RESIZE_MS, [this] { _draw_av_preview(); }, path_);
}

// ---------------------------------------------------------------------------------------
// Logo drag
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_av_preview_logo_drag(int x, int y) {
  if (var("v_av_logo_mode").get() == LOGO_MODE_NONE) return;
  if (!_av_preview_box) return;  // no image shown yet, or drawn without images
  const std::array<double, 4> box = *_av_preview_box;
  const double w = box[2], h = box[3];
  if (!(w > 0) || !(h > 0)) return;
  // Fractions of the shown image, which is the whole frame scaled evenly; a pointer in the
  // bands around it holds the nearest edge.
  v_av_logo_custom_x = std::max(0.0, std::min(1.0, (x - box[0]) / w));
  v_av_logo_custom_y = std::max(0.0, std::min(1.0, (y - box[1]) / h));
  tk::Var& pos = var("v_av_logo_pos");
  if (pos.get() != LOGO_POS_CUSTOM) pos.set(LOGO_POS_CUSTOM);
  _draw_av_preview();
}

// ---------------------------------------------------------------------------------------
// Preview beep
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_start_avsync_audio() {
  _stop_avsync_audio();
  if (!_av_preview_active) return;
  if (!(AUDIO_OUTPUT_AVAILABLE() && NUMERIC_ARRAYS_AVAILABLE)) return;
  if (!var("v_av_audio_out").get_bool_or(false)) return;
  try {
    const BeepSettings settings = beep_settings_from(
        var("v_av_interval").get(), var("v_av_beep_freq").get(), var("v_av_beep_dur").get(),
        _fps_key_from_label(var("v_av_fps").get()), var("v_av_offset").get_int());
    _avsync_audio_stream =
        _open_avsync_audio ? _open_avsync_audio(settings) : std::make_unique<BeepStream>(settings);
  } catch (...) {
    // A field that does not read, no device, or one that refuses the format: the preview goes on
    // without sound and without a word.
    _avsync_audio_stream.reset();
  }
}

void QORGeneratorTab::_stop_avsync_audio() {
  // The attribute is none before the stream goes; the stream's end always closes it.
  std::unique_ptr<BeepStream> stream = std::move(_avsync_audio_stream);
  _avsync_audio_stream.reset();
}

void QORGeneratorTab::_restart_avsync_audio_debounced() {
  interp_.cancel(_avsync_audio_restart_job);
  _avsync_audio_restart_job = interp_.after(
      AVSYNC_AUDIO_RESTART_MS, [this] { _start_avsync_audio(); }, path_);
}

}  // namespace qorgenerator
