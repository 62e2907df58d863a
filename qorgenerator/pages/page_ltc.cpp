// The LTC generator page: the WAV export form and its job, the live timecode clock with its
// LTC audio, and the timeline over the export span.
//
// The clock's timer only triggers redraws: the frame shown comes from a monotonic clock since
// Play at the exact rate, so a late timer never slows the count, and the display keeps step
// with the LTC audio, which counts frames in samples at the same exact rate.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/text_helpers.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "ui/message_boxes.h"

namespace qorgenerator {

namespace {

constexpr const char* LIVE_SCROLL_TEXT =
    "Live scroll: dragging/scrolling the timeline seeks the clock immediately (off = scrub freely, then "
    "\"Jump Live Clock Here\" when ready \u2014 today's behaviour)";

// A value that does not read as a boolean counts as unticked, so a damaged setting switches an
// option off and raises no error.
bool ticked(tk::Var& v) {
  return v.get_bool_or(false);
}

// The drop-frame decision of the form: the box, and only at a rate that drops frames.
bool form_drop_frame(tk::Var& df, FpsKey key) {
  // With the box ticked at 25 fps this gives false, but the tick itself is not cleared: choosing
  // 29.97 afterwards makes the same form drop-frame again.
  return ticked(df) && is_drop_frame_capable(key);
}

// Parses the text at the given rate, then rebuilds the timecode from its four parts so that it
// carries the caller's drop flag and not whatever the parser chose. The export, the clock and the
// timeline all take their start from here, which keeps the three in agreement about the same form.
Timecode form_start(tk::Var& start, FpsKey key, bool drop) {
  const Timecode parsed = _parse_tc_string(start.get(), key);
  return Timecode(parsed.hh(), parsed.mm(), parsed.ss(), parsed.ff(), key, drop);
}

// Gives no value when the stripped text is not a number, which leaves the fallback to the caller;
// the level field falls back to -3.0.
std::optional<double> read_double(std::string_view s) {
  return text::parse_float(text::strip(s));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// WAV export form
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_build_ltc_tab(const std::string& parent) {
  // The variables are created before the widgets bound to them. Other methods of the page look
  // them up again by these same names, so renaming one here means renaming it in the job, clock
  // and timeline code too.
  const std::string card = _card(parent, "LTC TIMECODE \u2014 WAV EXPORT");
  tk::Var& start = var("v_ltc_start", "01:00:00:00");
  tk::Var& dur = var("v_ltc_dur", "00:10:00");
  tk::Var& fps = var("v_ltc_fps");
  tk::Var& df = var("v_ltc_df", "0");
  tk::Var& level = var("v_ltc_level", "-3.0");
  tk::Var& bits = var("v_ltc_bits", "16");
  tk::Var& out_dir = var("v_ltc_out_dir");
  tk::Var& out_name = var("v_ltc_out_name", "ltc_timecode");

  _labeled_entry(card, "Start timecode (HH:MM:SS:FF)", start, 16);
  _labeled_entry(card, "Duration (HH:MM:SS)", dur, 16);

  const std::string fps_row = _row(card);
  caption(fps_row, "Frame rate", 16);
  cb_ltc_fps = _fps_combobox(fps_row, fps, FpsKey::Fps25);
  interp_.call({cb_ltc_fps, "configure", "-width", 10});
  interp_.call({"pack", cb_ltc_fps, "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  _fps_ms_label(fps_row, fps);

  const std::string df_row = _row(card);
  // The box can be ticked at any rate; nothing here disables it. form_drop_frame() decides whether
  // the tick has an effect when the form is read.
  chk_ltc_df = df_row + ".df";
  interp_.call({"ttk::checkbutton", chk_ltc_df, "-text", "Drop-frame (29.97/59.94 only)", "-variable",
                df.name(), "-style", "QG.TCheckbutton"});
  interp_.call({"pack", chk_ltc_df, "-side", "left"});

  _labeled_entry(card, "Level (dBFS peak)", level, 8);

  const std::string bits_row = _row(card);
  caption(bits_row, "Bit depth", 16);
  const std::string cb_bits = bits_row + ".bits";
  _combobox(cb_bits, {"-textvariable", bits.name(), "-values", tk::Obj::list({"16", "24"}), "-state", "readonly",
                      "-width", 6});
  interp_.call({"pack", cb_bits, "-side", "left", "-padx", tk::Obj::list({px(6), 0})});

  _labeled_entry(card, "File name", out_name, 24);

  const std::string dir_row = _row(card);
  caption(dir_row, "Export folder", 16);
  const std::string dir_entry = _entry(dir_row, out_dir, 40);
  interp_.call({"pack", dir_entry, "-side", "left", "-padx", px(6)});
  interp_.call(
      {"pack", _btn(dir_row, "Browse\u2026", [this] { _browse_ltc_dir(); }).path(), "-side", "left"});

  lbl_ltc_status = card + ".status";
  interp_.call({"ttk::label", lbl_ltc_status, "-text", "", "-style", "QGDim.TLabel", "-anchor", "w"});
  interp_.call({"pack", lbl_ltc_status, "-anchor", "w", "-pady", tk::Obj::list({px(8), 0})});
  pb_ltc = card + ".progress";
  interp_.call({"ttk::progressbar", pb_ltc, "-mode", "determinate", "-style", "QG.Horizontal.TProgressbar"});
  interp_.call({"pack", pb_ltc, "-fill", "x", "-pady", tk::Obj::list({px(4), 0})});

  const std::string buttons = _row(card);
  interp_.call({"pack",
                _btn(
                    buttons, "\u23f1  Generate Now", [this] { _on_generate_ltc(); }, true)
                    .path(),
                "-side", "left"});
  interp_.call({"pack", _btn(buttons, "\u2795  Add to Queue", [this] { _on_queue_ltc(); }).path(), "-side",
                "left", "-padx", tk::Obj::list({px(8), 0})});

  // Both sections come after the form because they read its start, duration, rate and drop-frame
  // variables and have no such fields of their own.
  _build_clock_section(parent);
  _build_timeline_section(parent);
}

void QORGeneratorTab::_browse_ltc_dir() {
  const std::string top = interp_.call({"winfo", "toplevel", path_});
  // A folder chooser installed in _choose_folder replaces the Tk dialog. Either way an empty
  // result means that nothing was chosen, and the folder field keeps its old text.
  const std::string chosen = _choose_folder
                                 ? _choose_folder(top)
                                 : ui::run_file_dialog(interp_, {"tk_chooseDirectory", "-parent", top});
  if (!chosen.empty()) var("v_ltc_out_dir").set(chosen);
}

// Turns the form's text into typed values without showing any message itself. Level and bit depth
// fall back to -3.0 and 16 when unreadable, while the start, duration and path helpers may reject
// their input; submit_ltc() turns an std::invalid_argument from here into a warning.
QORGeneratorTab::LtcJobParams QORGeneratorTab::_ltc_job_params() {
  const FpsKey key = _fps_key_from_label(var("v_ltc_fps").get());
  const bool drop = form_drop_frame(var("v_ltc_df"), key);
  const Timecode start = form_start(var("v_ltc_start"), key, drop);
  const double duration = _parse_duration_string(var("v_ltc_dur").get());
  const double level = read_double(var("v_ltc_level").get()).value_or(-3.0);
  int bits = 16;
  // The range test comes before the cast because the parser's integer can be wider than int. Text
  // that is no integer, or a number outside the 32-bit range, leaves the depth at 16.
  if (auto b = text::parse_int(text::strip(var("v_ltc_bits").get())); b && *b >= INT32_MIN && *b <= INT32_MAX)
    bits = static_cast<int>(*b);
  const std::filesystem::path folder = _resolve_export_dir(var("v_ltc_out_dir"));
  // One file-name component inside the folder: a name with a separator, "." or ".." is refused.
  const std::filesystem::path out =
      job_output_path(folder, var("v_ltc_out_name").get(), "ltc_timecode", ".wav");
  return {start, duration, level, bits, out};
}

// Checks the form, then fills a RenderJob and hands it to _submit_job(). A problem ends in one
// warning box and no job, so nothing is half submitted. Both buttons share this path and differ
// only in run_now.
void QORGeneratorTab::submit_ltc(bool run_now) {
  LtcJobParams p;
  try {
    // An empty string means the start is acceptable. The check runs before the parameters are
    // read, so its specific message is the one shown when the start field is at fault.
    const std::string problem =
        ltc_start_problem(var("v_ltc_start").get(), _fps_key_from_label(var("v_ltc_fps").get()));
    if (!problem.empty()) {
      _message_box("warning", "QOR Generator", problem);
      return;
    }
    p = _ltc_job_params();
  } catch (const std::invalid_argument& e) {
    _message_box("warning", "QOR Generator", e.what());
    return;
  }
  // A second look at the raw duration text, made after the parse has succeeded: text that was
  // parsed without an exception can still be refused here.
  if (const std::optional<std::string> problem = duration_field_problem(var("v_ltc_dur").get())) {
    _message_box("warning", "QOR Generator", *problem);
    return;
  }
  RenderJob job;
  job.kind = std::string(JOB_LTC);
  // The label uses the final file name and not the field's text. An output path ending in show.wav
  // gives "LTC show.wav".
  job.label = "LTC " + p.out_path.filename().string();
  job.start = p.start;
  job.duration = p.duration;
  job.level = p.level;
  job.bits = p.bits;
  job.out_path = p.out_path;
  _submit_job(job, run_now);
}

void QORGeneratorTab::_on_generate_ltc() {
  submit_ltc(true);
}
void QORGeneratorTab::_on_queue_ltc() {
  submit_ltc(false);
}

// ---------------------------------------------------------------------------------------
// Live timecode clock
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_build_clock_section(const std::string& parent) {
  const std::string card = _card(parent, "LIVE TIMECODE CLOCK");
  // Live sound needs both the output library and the array support. If either is missing, the
  // section shows a note, starts with the box unticked and disables it, but the clock itself stays
  // usable.
  const bool audio_ok = AUDIO_OUTPUT_AVAILABLE() && NUMERIC_ARRAYS_AVAILABLE;
  tk::Var& audio = var("v_clock_audio_out", audio_ok ? "1" : "0");
  if (!audio_ok) {
    const std::string note = card + ".audio_note";
    interp_.call({"ttk::label", note, "-text",
                  "Live LTC audio output needs the PortAudio audio library and the numeric array support, "
                  "which are not available right now. The clock below still works, but stays silent.",
                  "-style", "QGDim.TLabel", "-wraplength", px(560), "-anchor", "w"});
    interp_.call({"pack", note, "-anchor", "w", "-pady", tk::Obj::list({0, px(8)})});
  }
  lbl_clock = card + ".clock";
  interp_.call({"label", lbl_clock, "-text", "00:00:00:00", "-background", CARD, "-foreground", ACCENT,
                "-font", tk::Obj::list({"Consolas", 42, "bold"})});
  interp_.call({"pack", lbl_clock, "-pady", tk::Obj::list({px(4), px(10)})});
  const std::string hint = card + ".hint";
  interp_.call({"ttk::label", hint, "-text", "Starts from the same start timecode / frame rate set above.",
                "-style", "QGDim.TLabel"});
  interp_.call({"pack", hint, "-anchor", "w"});

  const std::string row = _row(card);
  RoundButton& play = _btn(
      row, "\u25b6  Play", [this] { _clock_play(); }, true);
  btn_clock_play = play.path();
  interp_.call({"pack", btn_clock_play, "-side", "left"});
  // Play is built separately since its path is kept in btn_clock_play; the other three need only a
  // caption and a method, so a table of member pointers serves them.
  const std::pair<const char*, void (QORGeneratorTab::*)()> others[] = {
      {"\u23f8  Pause", &QORGeneratorTab::_clock_pause},
      {"\u23f9  Stop", &QORGeneratorTab::_clock_stop},
      {"\u23ee  Reset to Start", &QORGeneratorTab::_clock_reset}};
  for (const auto& [text, method] : others) {
    // Copies the pointer into an ordinary local because a structured binding cannot be captured by
    // a lambda before C++20.
    auto m = method;
    interp_.call({"pack", _btn(row, text, [this, m] { (this->*m)(); }).path(), "-side", "left", "-padx",
                  tk::Obj::list({px(6), 0})});
  }
  const std::string check = card + ".audio";
  interp_.call({"ttk::checkbutton", check, "-text",
                "Play LTC audio through the system's default output device", "-variable", audio.name(),
                "-style", "QG.TCheckbutton"});
  interp_.call({"pack", check, "-anchor", "w", "-pady", tk::Obj::list({px(6), 0})});
  if (!audio_ok) {
    // Failing to grey out the box must not stop the page from being built. The variable is cleared
    // below in any case.
    try {
      interp_.call({check, "state", "disabled"});
    } catch (...) {
    }
    audio.set_bool(false);
  }
  // The panel going takes the tick (a timer of the panel) and the stream with it.
  interp_.on_destroy(lbl_clock, [this] {
    // The flag falls first, so a tick that still managed to run would return before touching the
    // destroyed label or starting another timer.
    _live_clock_playing = false;
    interp_.cancel(_live_clock_job);
    _live_clock_job = {};
    _stop_clock_audio();
  });
  // A rebuilt panel starts without a remembered position, so the first Play reads the form.
  _clock_tc.reset();
  _clock_counter.reset();
  _clock_audio_stream.reset();
}

// Reads the form anew on each call, with the same helpers as the export, so the clock starts on
// the frame the WAV file would start on. A position kept in _clock_tc does not follow later edits
// of the form until Stop or Reset calls this.
Timecode QORGeneratorTab::_clock_current_tc() {
  const FpsKey key = _fps_key_from_label(var("v_ltc_fps").get());
  return form_start(var("v_ltc_start"), key, form_drop_frame(var("v_ltc_df"), key));
}

void QORGeneratorTab::_clock_play() {
  // A second Play while running is ignored; otherwise it would start a second chain of timers and
  // reopen the audio.
  if (_live_clock_playing) return;
  // Only a clock without a position reads the form. After Pause the position is still set, so Play
  // resumes from it.
  if (!_clock_tc) _clock_tc = _clock_current_tc();
  _live_clock_playing = true;
  _clock_counter.reset();
  // The tick comes before the audio because it moves the clock on by one frame. From 01:00:00:00
  // it shows 01:00:00:01, and the stream then opens at that same frame; in the reverse order the
  // sound would start one frame behind the display.
  _clock_tick();
  _start_clock_audio();
}

// Keeps _clock_tc but drops the counter, so time spent paused is not counted. A clock paused at
// 01:00:05:00 shows 01:00:05:01 on the next Play, however long the pause was. Calling it on a
// clock that is not running does no harm, and _clock_stop() relies on that.
void QORGeneratorTab::_clock_pause() {
  _live_clock_playing = false;
  if (_live_clock_job) {
    try {
      interp_.cancel(_live_clock_job);
    } catch (...) {
    }
    _live_clock_job = {};
  }
  _clock_counter.reset();
  _stop_clock_audio();
}

void QORGeneratorTab::_clock_stop() {
  // Pausing first removes the timer and the counter, so nothing can overwrite the start timecode
  // set next.
  _clock_pause();
  _clock_tc = _clock_current_tc();
  _clock_redraw();
}

// Unlike Stop, this leaves the playing state alone: a running clock jumps to the form's start and
// counts on, a paused one just shows it.
void QORGeneratorTab::_clock_reset() {
  set_clock_tc(_clock_current_tc());
  _clock_redraw();
}

// The counter holds its own starting timecode and moment, so changing _clock_tc alone would be
// undone by the next tick. With no counter the position is simply stored, and the next Play counts
// from it.
void QORGeneratorTab::set_clock_tc(const Timecode& tc) {
  _clock_tc = tc;
  // A running clock counts on from the new timecode, now.
  if (_clock_counter) _clock_counter.emplace(tc, clock_now());
}

void QORGeneratorTab::_clock_tick() {
  // The timer that led here has already fired, so its handle is dropped before anything can try to
  // cancel it.
  _live_clock_job = {};
  if (!_live_clock_playing) return;
  if (!_clock_tc) {
    _clock_tc = _clock_current_tc();
  } else if (!_clock_counter) {
    // Play shows one frame on at once; real time counts from there.
    _clock_tc = _clock_tc->next_frame();
    // Ties the shown frame to this moment; later ticks measure from this pair and not from each
    // other.
    _clock_counter.emplace(*_clock_tc, clock_now());
  } else {
    // Computed from the total time since the anchor, not by adding one frame per tick. At 25 fps a
    // tick that arrives 200 ms after the last one moves the display by 5 frames, so rounding and
    // delays do not add up.
    _clock_tc = _clock_counter->at(clock_now());
  }
  _clock_redraw();
  // Each tick schedules just one successor, at an interval chosen from the clock's own rate. The
  // chain ends when a tick finds the playing flag false or the pending timer is cancelled.
  _live_clock_job = interp_.after(
      live_clock_tick_ms(_clock_tc->fps_key()), [this] { _clock_tick(); }, lbl_clock);
}

// Label and timeline are guarded separately, so a failure in one still lets the other update, and
// neither can break the tick before it schedules its successor.
void QORGeneratorTab::_clock_redraw() {
  try {
    const Timecode tc = _clock_tc ? *_clock_tc : _clock_current_tc();
    interp_.call({lbl_clock, "configure", "-text", tc.str()});
  } catch (...) {
  }
  try {
    _draw_timeline();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Live LTC audio
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_start_clock_audio() {
  // Closing the old stream first means that two never play at once, and that a box unticked since
  // the last Play leaves the clock silent.
  _stop_clock_audio();
  // Repeated here although the box is disabled without audio support, because the variable behind
  // it could still be set by other means, such as restored settings.
  if (!AUDIO_OUTPUT_AVAILABLE() || !NUMERIC_ARRAYS_AVAILABLE) return;
  if (!ticked(var("v_clock_audio_out"))) return;
  try {
    const Timecode start = _clock_tc ? *_clock_tc : _clock_current_tc();
    // An opener installed in _open_clock_audio takes the place of the real stream.
    _clock_audio_stream =
        _open_clock_audio ? _open_clock_audio(start) : std::make_unique<ClockAudioStream>(start);
  } catch (...) {
    // No device, or one that refuses the format: the clock runs on silently.
    _clock_audio_stream.reset();
  }
}

void QORGeneratorTab::_stop_clock_audio() {
  try {
    _clock_audio_stream.reset();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Timeline
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_build_timeline_section(const std::string& parent) {
  const std::string card = _card(parent, "TIMELINE");
  tk::Var& live = var("v_timeline_live_scroll", "0");
  const std::string hint = card + ".hint";
  interp_.call(
      {"ttk::label", hint, "-text",
       "Spans the start timecode \u2192 duration configured above. Drag or scroll to scrub, then \"Jump "
       "clock here\" to seek the live clock below to that point.",
       "-style", "QGDim.TLabel", "-wraplength", px(560)});
  interp_.call({"pack", hint, "-anchor", "w", "-pady", tk::Obj::list({0, px(6)})});
  lbl_timeline_tc = card + ".tc";
  interp_.call({"label", lbl_timeline_tc, "-text", "--:--:--:--", "-background", CARD, "-foreground", ACCENT,
                "-font", tk::Obj::list({"Consolas", 16, "bold"})});
  interp_.call({"pack", lbl_timeline_tc, "-anchor", "w"});
  timeline_canvas = card + ".timeline";
  interp_.call({"canvas", timeline_canvas, "-background", CARD2, "-highlightthickness", 1,
                "-highlightbackground", BORDER, "-width", px(560), "-height", px(56)});
  interp_.call({"pack", timeline_canvas, "-fill", "x", "-pady", tk::Obj::list({px(6), px(4)})});
  const std::string row = _row(card);
  interp_.call({"pack", _btn(row, "\u23f5  Jump Live Clock Here", [this] { _timeline_jump_clock(); }).path(),
                "-side", "left"});
  interp_.call({"pack", _btn(row, "\u27f2  Reset to Start", [this] { _timeline_reset(); }).path(), "-side",
                "left", "-padx", tk::Obj::list({px(6), 0})});
  const std::string check = card + ".live";
  interp_.call({"ttk::checkbutton", check, "-text", LIVE_SCROLL_TEXT, "-variable", live.name(), "-style",
                "QG.TCheckbutton"});
  interp_.call({"pack", check, "-anchor", "w", "-pady", tk::Obj::list({px(6), 0})});

  // A click and a drag share one handler, so pressing anywhere moves the playhead there at once
  // without having to grab it first.
  interp_.bind(timeline_canvas, "<Button-1>", [this](tk::Event& e) { _timeline_scrub(e.x); });
  interp_.bind(timeline_canvas, "<B1-Motion>", [this](tk::Event& e) { _timeline_scrub(e.x); });
  interp_.bind(timeline_canvas, "<Configure>", [this](tk::Event& e) {
    _timeline_on_configure(std::pair<long long, long long>(e.width, e.height));
  });
  // The wheel over the timeline steps frames; it does not scroll the page as well.
  interp_.bind(timeline_canvas, "<MouseWheel>", [this](tk::Event& e) {
    e.stop = true;
    _timeline_wheel(e.delta);
  });
  // X11 reports the wheel as buttons 4 (up) and 5 (down) and not as <MouseWheel>. Up steps one
  // frame back, matching the sign rule in _timeline_wheel().
  interp_.bind(timeline_canvas, "<Button-4>", [this](tk::Event& e) {
    e.stop = true;
    _timeline_nudge(-1);
  });
  interp_.bind(timeline_canvas, "<Button-5>", [this](tk::Event& e) {
    e.stop = true;
    _timeline_nudge(1);
  });
  // Every edit of these fields redraws the span, also while a timecode is half typed;
  // _draw_timeline() then keeps the last picture if the text cannot be read.
  for (const char* name : {"v_ltc_start", "v_ltc_dur", "v_ltc_fps", "v_ltc_df"})
    var(name).trace_write([this] { _draw_timeline(); });
  _timeline_frac = 0.0;
  // Stands in for the canvas size until the first usable <Configure> event reports the real one.
  _timeline_size = {px(560), px(56)};
  interp_.after(
      60, [this] { _draw_timeline(); }, timeline_canvas);
}

QORGeneratorTab::TimelineRange QORGeneratorTab::_timeline_range() {
  const FpsKey key = _fps_key_from_label(var("v_ltc_fps").get());
  const Timecode start = form_start(var("v_ltc_start"), key, form_drop_frame(var("v_ltc_df"), key));
  // A negative duration becomes an empty span, so later code can treat zero as the only case
  // without length.
  const double duration = std::max(0.0, _parse_duration_string(var("v_ltc_dur").get()));
  return {start, duration, key};
}

// Maps 0 to the first frame and 1 to the last one, not to the frame after it, hence total - 1.
// With 250 frames at 25 fps, 0.5 gives 124.5, which rounds half to even to 124: 01:00:00:00
// becomes 01:00:04:24. A span of one frame or none always gives the start.
Timecode QORGeneratorTab::_timeline_tc_at(double frac) {
  const TimelineRange r = _timeline_range();
  const long long total = timeline_total_frames(r.duration, r.fps_key);
  long long off = 0;
  if (total > 1) off = round_half_even_ll(std::clamp(frac, 0.0, 1.0) * static_cast<double>(total - 1));
  return r.start.add_frames(off);
}

void QORGeneratorTab::_timeline_scrub(int x) {
  // The lower bound of 1 prevents a division by zero. A drag can leave the canvas and report x
  // below 0 or beyond the width, so the result is clamped to the ends of the span.
  const double w = static_cast<double>(std::max(1LL, _timeline_size.first));
  _timeline_frac = std::clamp(static_cast<double>(x) / w, 0.0, 1.0);
  _draw_timeline();
  if (_timeline_live_scroll_enabled()) _timeline_jump_clock();
}

// Turns the fraction into a frame index, moves it by one and turns it back, so each step lands on
// a whole frame. With 250 frames, index 124 stepped forward becomes 125 / 249, and rounding finds
// 125 again next time. At either end the step has no effect.
void QORGeneratorTab::_timeline_nudge(int direction) {
  const TimelineRange r = _timeline_range();
  const long long total = timeline_total_frames(r.duration, r.fps_key);
  const long long current =
      total > 1 ? round_half_even_ll(_timeline_frac * static_cast<double>(total - 1)) : 0;
  const long long next = std::clamp(current + direction, 0LL, total - 1);
  _timeline_frac = static_cast<double>(next) / static_cast<double>(std::max(1LL, total - 1));
  _draw_timeline();
  if (_timeline_live_scroll_enabled()) _timeline_jump_clock();
}

void QORGeneratorTab::_timeline_wheel(int delta) {
  // Only the sign of delta matters: 120 and 240 both move one frame back.
  _timeline_nudge(delta > 0 ? -1 : 1);
}

void QORGeneratorTab::_timeline_jump_clock() {
  set_clock_tc(_timeline_tc_at(_timeline_frac));
  _clock_redraw();
}

void QORGeneratorTab::_timeline_reset() {
  _timeline_frac = 0.0;
  _draw_timeline();
}

bool QORGeneratorTab::_timeline_live_scroll_enabled() {
  return ticked(var("v_timeline_live_scroll"));
}

void QORGeneratorTab::_timeline_on_configure(std::optional<std::pair<long long, long long>> size) {
  // Tk can report a 1 x 1 size before the canvas is laid out. Such sizes are ignored and the last
  // good one is kept, but the redraw still happens.
  if (size && size->first > 1 && size->second > 1) _timeline_size = *size;
  _draw_timeline();
}

void QORGeneratorTab::_draw_timeline() {
  // Variable traces and clock redraws can call this before the canvas is built or after it has
  // gone.
  if (timeline_canvas.empty() || !interp_.window_exists(timeline_canvas)) return;
  const long long w = _timeline_size.first;
  const long long h = _timeline_size.second;
  // A placeholder that is never drawn: it is either replaced by the form's range or the method
  // returns.
  TimelineRange r{Timecode(0, 0, 0, 0, FpsKey::Fps25), 0.0, FpsKey::Fps25};
  try {
    r = _timeline_range();
  } catch (...) {
    return;
  }
  Timecode end = r.start;
  if (r.duration > 0) {
    try {
      end = r.start.add_seconds(r.duration);
    } catch (...) {
      end = r.start;
    }
  }
  // While the clock plays, its position replaces _timeline_frac, so the playhead follows it. The
  // rates must match because frame counts of two rates cannot be compared, which happens when the
  // form's rate is changed during play.
  if (_live_clock_playing && _clock_tc && r.duration > 0 && _clock_tc->fps_key() == r.fps_key) {
    try {
      const double elapsed =
          static_cast<double>(_clock_tc->to_frame_count() - r.start.to_frame_count()) / FPS_ROUND[r.fps_key];
      // At 25 fps a clock 75 frames past the start is at 3 seconds, or 0.3 of a 10 second span. A
      // clock before the start or past the end holds the playhead at that edge while it counts on.
      _timeline_frac = std::clamp(elapsed / r.duration, 0.0, 1.0);
    } catch (...) {
    }
  }
  // Leaves 6 pixels free at each side to match the base line below. At a width of 560, the middle
  // is 6 + 0.5 * 548 = 280.
  const double x = 6 + _timeline_frac * static_cast<double>(std::max(1LL, w - 12));
  const double mid = static_cast<double>(h) / 2;
  const std::string& c = timeline_canvas;
  try {
    // Canvas items persist, so without this each redraw would pile new ones on the old. Later
    // items lie on top, so the background comes first and the unfilled border last.
    interp_.call({c, "delete", "all"});
    interp_.call({c, "create", "rectangle", 0, 0, w, h, "-fill", CARD2, "-outline", ""});
    interp_.call({c, "create", "line", 6, mid, w - 6, mid, "-fill", BORDER, "-width", 2});
    interp_.call({c, "create", "line", x, 4, x, h - 4, "-fill", ACCENT, "-width", 3});
    interp_.call({c, "create", "oval", x - 5, mid - 5, x + 5, mid + 5, "-fill", ACCENT, "-outline", ""});
    interp_.call({c, "create", "text", 8, h - 4, "-anchor", "sw", "-text", r.start.str(), "-fill", FG_DIM,
                  "-font", tk::Obj::list({ui_font_family(), 8})});
    interp_.call({c, "create", "text", w - 8, h - 4, "-anchor", "se", "-text", end.str(), "-fill", FG_DIM,
                  "-font", tk::Obj::list({ui_font_family(), 8})});
    interp_.call({c, "create", "rectangle", 1, 1, w - 1, h - 1, "-outline", BORDER});
  } catch (...) {
  }
  try {
    interp_.call({lbl_timeline_tc, "configure", "-text", _timeline_tc_at(_timeline_frac).str()});
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Saved settings
// ---------------------------------------------------------------------------------------

Json QORGeneratorTab::_collect_ltc_section() {
  return collect_section_vars(LTC_SECTION_VARS);
}

// Loads the same variable list that _collect_ltc_section() saves. Writing the traced fields one by
// one can redraw a mix of old and new values, so a final drawing follows once all are in place.
void QORGeneratorTab::_apply_ltc_section(const Json& d) {
  apply_section_vars(LTC_SECTION_VARS, d);
  try {
    _draw_timeline();
  } catch (...) {
  }
}

}  // namespace qorgenerator
