// The A/V Sync page: the options column (import card, beep-and-flash, offset, logo and export
// settings) beside the PREVIEW card, the hand-over of a recorded clip to the sync checker, and
// the clip's render job with its two submit buttons.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/encoder_list.h"
#include "qorgenerator/engine/commands.h"
#include "qorgenerator/engine/frame_sizes.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/window_entry.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/window/sync_check_window.h"
#include "qorgenerator/core/text_helpers.h"
#include "text/numbers.h"
#include "text/strings.h"
#include "ui/message_boxes.h"

namespace qorgenerator {

namespace {

namespace fs = std::filesystem;

// The widest a wrapped text may be inside a card of the px(420) options column (its insets take
// the rest), so that no text of the column is cut at its right edge.
constexpr long long INNER_WRAP = 340;

// The codecs this page offers: every codec but the still image.
std::vector<Label> avsync_codec_choices() {
  std::vector<Label> choices;
  for (const Label& c : CODEC_CHOICES)
    if (c.first != "png") choices.push_back(c);
  return choices;
}

// The clip's path from the folder and the name field. A relative name may lead into subfolders
// of the export folder, but never out of it: an absolute name, or one with an empty, "." or ".."
// component, is refused with std::invalid_argument, since restored settings and imported presets
// fill the name too and the encoder overwrites what it writes.
fs::path avsync_output_path(const fs::path& folder, std::string_view name_field, std::string_view ext) {
  std::string name(text::strip(name_field));
  // A field that is empty or holds only blanks falls back to the same name the page starts with.
  if (name.empty()) name = "avsync_test";
  // A leading "/" is refused because joining an absolute path to the folder would drop the folder.
  // A NUL byte is refused because C calls would end the name there.
  bool ok = name.front() != '/' && name.find('\0') == std::string::npos;
  // The bound is <=, not <, so that a trailing slash is seen: "a/" yields "a" and then, with start
  // at 2, an empty component, which is refused. "a/b" yields "a" and "b" and passes.
  for (std::size_t start = 0; ok && start <= name.size();) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = std::string_view(name).substr(start, end - start);
    ok = !part.empty() && part != "." && part != "..";
    start = end + 1;
  }
  if (!ok) throw std::invalid_argument("The file name must stay inside the export folder: " + name);
  const std::string path = name + std::string(ext);
  // The lengths are checked with the extension in place, so its characters count towards the last
  // component. Each component is measured by itself, since file systems limit the single name.
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    check_file_name_length(std::string_view(path).substr(start, end - start));
    start = end + 1;
  }
  return folder / path;
}

// Removes every brace at the two ends of a dropped item.
std::string strip_braces(const std::string& item) {
  // "{{clip.mov}" becomes "clip.mov", while a brace inside the name stays. An item made only of
  // braces gives an empty string, which _on_avsync_drop passes over.
  const std::size_t first = item.find_first_not_of("{}");
  if (first == std::string::npos) return {};
  return item.substr(first, item.find_last_not_of("{}") - first + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Page skeleton
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::_build_avsync_tab(const std::string& parent) {
  const std::string left = options_page(parent, px(420));
  // The column sits in a canvas in the paned window's first pane; the preview side is the second.
  const std::string paned = interp_.call(
      {"winfo", "parent", interp_.call({"winfo", "parent", interp_.call({"winfo", "parent", left})})});
  // The second pane is the preview side, so options_page must have added it by now; at() throws
  // when there is no such pane.
  const std::string right = interp_.call_list({paned, "panes"}).at(1);

  build_avsync_import(left);
  const std::string test_card = _card(left);
  build_avsync_signal(test_card);
  build_avsync_logo(test_card);
  build_avsync_export(test_card);

  const std::string pinner = _card(right, "PREVIEW", true);
  av_preview_canvas = pinner + ".avpreview";
  // The width and height are only what the canvas asks for. The pack call below stretches it over
  // the card, so the size in use has to come from the widget, and <Configure> tells of each
  // change.
  interp_.call({"canvas", av_preview_canvas, "-background", "#000000", "-highlightthickness", 1,
                "-highlightbackground", BORDER, "-width", px(480), "-height", px(270)});
  interp_.call(
      {"pack", av_preview_canvas, "-fill", "both", "-expand", 1, "-pady", tk::Obj::list({px(8), 0})});
  interp_.bind(av_preview_canvas, "<Configure>", [this](tk::Event&) { _on_av_preview_configure(); });
  // Press and motion share one handler, so a plain click acts at its point just as a drag does.
  // The coordinates are relative to the canvas.
  interp_.bind(av_preview_canvas, "<Button-1>", [this](tk::Event& e) { _av_preview_logo_drag(e.x, e.y); });
  interp_.bind(av_preview_canvas, "<B1-Motion>", [this](tk::Event& e) { _av_preview_logo_drag(e.x, e.y); });
  const std::string note = pinner + ".note";
  interp_.call({"ttk::label", note, "-text",
                "Live approximation of the reticle, frame-accurate flash and beep pulse \u2014 not an actual "
                "rendered frame. Use \"Generate Now\" for the real clip.",
                "-style", "QGDim.TLabel", "-wraplength", px(440)});
  interp_.call({"pack", note, "-anchor", "w", "-pady", tk::Obj::list({px(6), 0})});

  // The preview's state starts from nothing on each build: no box, no pending jobs, not active.
  // The traces are set last, so values written while the cards above were built do not ask for a
  // beep restart.
  _av_preview_box.reset();
  _av_preview_configure_job = {};
  _av_preview_anim_job = {};
  // Seconds since the epoch from the system clock, with fractions. A time compared with this one
  // must come from the same clock, not from a steady one.
  _av_preview_start =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  _av_preview_active = false;
  _avsync_audio_restart_job = {};
  // The values a beep stream is made from; a change starts it anew once the typing has paused.
  for (const char* name : {"v_av_interval", "v_av_beep_freq", "v_av_beep_dur", "v_av_offset", "v_av_fps"})
    var(name).trace_write([this] { _restart_avsync_audio_debounced(); });
}

// ---------------------------------------------------------------------------------------
// Import card and the sync checker
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::build_avsync_import(const std::string& left) {
  av_import_card = _card(left);
  const std::string body = _section_header(av_import_card, "IMPORT EXISTING VIDEO (check sync)", true, 0);
  const std::string desc = body + ".desc";
  interp_.call({"ttk::label", desc, "-text",
                "Load a recording/export and scrub it in a dedicated player to check its A/V sync \u2014 any "
                "codec ffmpeg can decode, not just clips generated here.",
                "-style", "QGDim.TLabel", "-wraplength", px(INNER_WRAP)});
  interp_.call({"pack", desc, "-anchor", "w", "-pady", tk::Obj::list({0, px(6)})});
  interp_.call({"pack",
                _btn(
                    body, "\U0001f4c2  Import sync video\u2026", [this] { _on_import_sync_video(); }, true)
                    .path(),
                "-anchor", "w"});
  _avsync_drop_hint = body + ".drop_hint";
  interp_.call({"ttk::label", _avsync_drop_hint, "-text", "", "-style", "QGDim.TLabel", "-wraplength",
                px(INNER_WRAP)});
  interp_.call({"pack", _avsync_drop_hint, "-anchor", "w", "-pady", tk::Obj::list({px(4), 0})});

  // Loading comes before the question below, because the answer decides whether the card becomes a
  // drop target or only shows the hint about the button.
  if (load_tkdnd_with_avsync_) load_tkdnd(interp_);
  if (!dnd_available(interp_)) {
    interp_.call({_avsync_drop_hint, "configure", "-text",
                  "(Drag & drop needs the tkdnd extension \u2014 the Import button always works.)"});
    return;
  }
  try {
    // Registering can fail even with the extension present. The tk::Error is then turned into a
    // hint, and the rest of the page is still built.
    interp_.call({"tkdnd::drop_target", "register", av_import_card, DND_FILES(interp_)});
    // The drop data reaches the handler as one argument word, never as script text.
    const std::string handler = interp_.command(av_import_card, [this](const std::vector<std::string>& args) {
      _on_avsync_drop(args.empty() ? std::string() : args[0]);
      // tkdnd takes the binding's return value as the action carried out, so the drag source is
      // told that the file was copied and keeps its own.
      return std::string("copy");
    });
    // tkdnd replaces %D with the dropped data at each drop. The handler's command name must stay
    // in front of it as the first word of the script.
    interp_.call({"bind", av_import_card, "<<Drop>>", handler + " %D"});
    interp_.call({_avsync_drop_hint, "configure", "-text", "Or drag a video file onto this card."});
  } catch (const tk::Error&) {
    interp_.call({_avsync_drop_hint, "configure", "-text",
                  "(Drag & drop unavailable in this window \u2014 the Import button always works.)"});
  }
}

void QORGeneratorTab::_on_import_sync_video() {
  const std::string top = interp_.call({"winfo", "toplevel", path_});
  std::string chosen;
  // A chooser set in _choose_sync_video takes the place of the dialog. An empty string from either
  // one means cancelled, and then no checker opens.
  if (_choose_sync_video) {
    chosen = _choose_sync_video(top);
  } else {
    // "*" rather than "*.*": the dialog matches by glob here, and names without a dot are files too.
    chosen = ui::run_file_dialog(
        interp_,
        {"tk_getOpenFile", "-parent", top, "-title", "Import video to check A/V sync", "-filetypes",
         tk::Obj::list({tk::Obj::list({"Video", case_blind_patterns(
                                                    "*.mp4 *.mov *.mkv *.avi *.m4v *.mxf *.webm *.wmv *.ts "
                                                    "*.mts *.m2ts *.flv")}),
                        tk::Obj::list({"All files", "*"})})});
  }
  if (chosen.empty()) return;
  _open_sync_checker(chosen);
}

void QORGeneratorTab::_on_avsync_drop(const std::string& data) {
  std::vector<std::string> items;
  try {
    // The data is a Tcl list in which a path with blanks is braced: "{/a/my clip.mov} /b.mov"
    // gives two items. Text that is no valid list, such as one with an unmatched brace, is taken
    // whole as one path.
    items = tk::split_list(data);
  } catch (const tk::Error&) {
    if (!data.empty()) items = {data};
  }
  for (const std::string& item : items) {
    const std::string path = strip_braces(item);
    if (path.empty()) continue;
    // Only the first item that has a path is opened; the others of the same drop are ignored.
    _open_sync_checker(path);
    return;
  }
}

void QORGeneratorTab::_open_sync_checker(const std::string& path) {
  // The window is known by its Tk path: the checker object goes with its window.
  if (!_sync_check_win.empty()) {
    try {
      // The stored path may outlive its window, so it is looked up on each call and no pointer is
      // kept. A null answer leads on to a new window.
      if (SyncCheckWindow* w = SyncCheckWindow::find(interp_, _sync_check_win)) {
        // The clip is loaded before the window is brought forward, so a checker that throws here
        // is not raised. Deiconify precedes raise and focus because a minimised window cannot show
        // either.
        w->load_video(path);
        interp_.call({"wm", "deiconify", _sync_check_win});
        interp_.call({"raise", _sync_check_win});
        interp_.call({"focus", "-force", _sync_check_win});
        return;
      }
    } catch (const std::exception&) {
      // A checker that fails to take the clip is left as it is; a new one takes it.
    }
  }
  const std::string top = interp_.call({"winfo", "toplevel", path_});
  SyncCheckWindow* w = SyncCheckWindow::create(interp_, top, ffmpeg_path_, path,
                                               _sync_check_setup ? *_sync_check_setup : SyncCheckSetup{});
  // This replaces the earlier path. After a failed load the old window stays open, but the next
  // import goes to the new one.
  _sync_check_win = w->window();
}

// ---------------------------------------------------------------------------------------
// Beep-and-flash settings and the sync offset
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::build_avsync_signal(const std::string& card) {
  const std::string body = _section_header(card, "A/V SYNC TEST \u2014 BEEP + FLASH", true, 0);
  tk::Var& w = var("v_av_w", "1920");
  tk::Var& h = var("v_av_h", "1080");
  tk::Var& fps = var("v_av_fps");
  tk::Var& dur = var("v_av_dur", "00:01:00");
  tk::Var& interval = var("v_av_interval", "1.0");
  tk::Var& freq = var("v_av_beep_freq", "1000");
  tk::Var& beep_dur = var("v_av_beep_dur", "0.04");

  resolution_row(body, w, h, 16);

  const std::string fps_row = _row(body);
  caption(fps_row, "Frame rate", 16);
  const std::string combo = _fps_combobox(fps_row, fps, FpsKey::Fps25);
  interp_.call({combo, "configure", "-width", 10});
  interp_.call({"pack", combo, "-side", "left"});
  _fps_ms_label(fps_row, fps);

  _labeled_entry(body, "Duration (HH:MM:SS)", dur, 12);
  _labeled_entry(body, "Flash interval (s)", interval, 8);
  _labeled_entry(body, "Beep frequency (Hz)", freq, 8);
  _labeled_entry(body, "Beep duration (s)", beep_dur, 8);

  const std::string offset_body = _section_header(card, "SYNC OFFSET (CALIBRATION TEST)");
  // The offset counts frames, so its length in time follows the frame rate: 5 frames are 200 ms at
  // 25 fps and about 167 ms at 30 fps.
  tk::Var& offset = var("v_av_offset", "0");
  const std::string offset_row = _row(offset_body);
  caption(offset_row, "Audio offset (frames)", 16);
  av_offset_spin = offset_row + ".offset";
  classic_spinbox(interp_, av_offset_spin, offset, -100, 100, 6);
  // Tk runs a spinbox's command for its arrows, not for typed text. The beep needs no call here,
  // since the trace on v_av_offset set in _build_avsync_tab asks for its restart.
  interp_.call({av_offset_spin, "configure", "-command",
                interp_.command(av_offset_spin, [this] { _draw_av_preview(); })});
  interp_.call({"pack", av_offset_spin, "-side", "left"});
  // The clip sounds a positive offset's beep after its flash, so the words say so.
  const std::string offset_note = offset_body + ".note";
  interp_.call({"ttk::label", offset_note, "-text",
                "+ = beep plays that many frames AFTER (behind) the flash \u00b7 - = beep plays that many "
                "frames BEFORE (ahead of) it. Baked into the render and burned into the frame as a readable "
                "label, for a known-offset calibration clip instead of guessing.",
                "-style", "QGDim.TLabel", "-wraplength", px(260), "-justify", "left"});
  interp_.call({"pack", offset_note, "-anchor", "w", "-pady", tk::Obj::list({px(2), 0})});

  tk::Var& audio = var("v_av_audio_out", "0");
  // Its text is longer than the column is wide: the style wraps it.
  interp_.call(
      {"ttk::style", "configure", "Wrap.QG.TCheckbutton", "-wraplength", px(INNER_WRAP), "-justify", "left"});
  chk_av_audio_out = offset_body + ".audio";
  interp_.call({"ttk::checkbutton", chk_av_audio_out, "-text",
                "Play the beep through the system's default output device while previewing", "-variable",
                audio.name(), "-style", "Wrap.QG.TCheckbutton"});
  // v_av_audio_out is not among the variables traced in _build_avsync_tab, so the click itself
  // must ask for the restart. Setting the variable from code, as below, does not.
  interp_.call({chk_av_audio_out, "configure", "-command",
                interp_.command(chk_av_audio_out, [this] { _restart_avsync_audio_debounced(); })});
  interp_.call({"pack", chk_av_audio_out, "-anchor", "w", "-pady", tk::Obj::list({px(6), 0})});
  // Both parts are needed for the beep. Without either one the page still stands, with the box
  // greyed out and a note that says why.
  if (!(AUDIO_OUTPUT_AVAILABLE() && NUMERIC_ARRAYS_AVAILABLE)) {
    try {
      interp_.call({chk_av_audio_out, "state", "disabled"});
    } catch (const tk::Error&) {
    }
    // A disabled box cannot be clicked, so a "1" left in the variable could not be switched off by
    // hand.
    audio.set("0");
    const std::string note = offset_body + ".audio_note";
    interp_.call({"ttk::label", note, "-text",
                  "The preview beep needs the PortAudio audio library (Debian package libportaudio2) and the "
                  "numeric array support; they are not available right now.",
                  "-style", "QGDim.TLabel", "-wraplength", px(260), "-justify", "left"});
    interp_.call({"pack", note, "-anchor", "w", "-after", chk_av_audio_out});
  }
}

// ---------------------------------------------------------------------------------------
// Logo settings
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::build_avsync_logo(const std::string& card) {
  const std::string body = _section_header(card, "LOGO");
  tk::Var& mode = var("v_av_logo_mode", LOGO_MODE_DEFAULT);
  const std::string mode_row = _row(body);
  // The map leads from a mode's value to its button's path. It is emptied first so that no path
  // from an earlier build remains.
  rb_av_logo_mode.clear();
  // Each pair holds the value stored in v_av_logo_mode, which later goes into the job unchanged,
  // and the words shown beside the button. Rewording a label is harmless to saved settings;
  // changing a value is not.
  const std::pair<std::string_view, const char*> modes[] = {
      {LOGO_MODE_DEFAULT, "Keep default"}, {LOGO_MODE_CUSTOM, "Custom"}, {LOGO_MODE_NONE, "Remove"}};
  for (const auto& m : modes) {
    // The mode's value becomes part of the widget's name, so it must not contain a dot, which Tk
    // reads as a step down in the path.
    const std::string rb = mode_row + ".mode_" + std::string(m.first);
    interp_.call({"ttk::radiobutton", rb, "-text", m.second, "-value", std::string(m.first), "-variable",
                  mode.name(), "-style", "QG.TRadiobutton"});
    // The mode variable gets no trace below, unlike the other logo fields, so each button redraws
    // the preview itself.
    interp_.call({rb, "configure", "-command", interp_.command(rb, [this] { _draw_av_preview(); })});
    interp_.call({"pack", rb, "-side", "left", "-padx", tk::Obj::list({0, px(8)})});
    rb_av_logo_mode[std::string(m.first)] = rb;
  }

  tk::Var& path = var("v_av_logo_path");
  _av_logo_path_row = _row(body);
  interp_.call({"pack", _entry(_av_logo_path_row, path, 28), "-side", "left"});
  btn_av_logo_browse = _btn(_av_logo_path_row, "Browse\u2026", [this] { _browse_av_logo(); }).path();
  interp_.call({"pack", btn_av_logo_browse, "-side", "left", "-padx", tk::Obj::list({px(6), 0})});

  tk::Var& scale = var("v_av_logo_scale", "33");
  tk::Var& opacity = var("v_av_logo_opacity", "100");
  tk::Var& padding = var("v_av_logo_padding", "24");
  _labeled_entry(body, "Scale %", scale, 6);
  _labeled_entry(body, "Opacity %", opacity, 6);
  _labeled_entry(body, "Padding px", padding, 6);

  const std::string pos_row = _row(body);
  caption(pos_row, "Position", 14);
  tk::Var& pos = var("v_av_logo_pos", LOGO_BOTTOM_RIGHT);
  cb_av_logo_pos = pos_row + ".pos";
  // The names are merged into one Tcl list, which keeps a position with a blank in it as a single
  // entry of the dropdown.
  std::vector<std::string> positions(LOGO_POSITIONS.begin(), LOGO_POSITIONS.end());
  _combobox(cb_av_logo_pos, {"-textvariable", pos.name(), "-state", "readonly", "-width", 14, "-values",
                             tk::Obj(tk::merge_list(positions))});
  interp_.call({"pack", cb_av_logo_pos, "-side", "left"});

  const std::string tip = body + ".tip";
  interp_.call(
      {"ttk::label", tip, "-text",
       "Tip: drag the logo directly on the preview to position it freely \u2014 the dropdown switches "
       "to \"" +
           std::string(LOGO_POS_CUSTOM) + "\" automatically.",
       "-style", "QGDim.TLabel", "-wraplength", px(260)});
  interp_.call({"pack", tip, "-anchor", "w", "-pady", tk::Obj::list({px(2), 0})});

  // The free position is held in plain numbers, not in Tk variables, so no trace follows it.
  // Whoever changes it must redraw the preview too. Each build sets it back to these values.
  v_av_logo_custom_x = 0.85;
  v_av_logo_custom_y = 0.85;
  // Tracing the variables instead of binding the entries catches typing, the dropdown and values
  // set from code alike. The handlers capture only the panel, not the loop's pointer.
  for (tk::Var* v : {&path, &scale, &opacity, &padding, &pos})
    v->trace_write([this] { _draw_av_preview(); });
}

void QORGeneratorTab::_browse_av_logo() {
  const std::string top = interp_.call({"winfo", "toplevel", path_});
  const std::string patterns = case_blind_patterns("*.png *.svg *.jpg *.jpeg");
  const std::string chosen =
      _choose_file ? _choose_file(top, "Images", patterns)
                   : ui::run_file_dialog(interp_, {"tk_getOpenFile", "-parent", top, "-filetypes",
                                                   tk::Obj::list({tk::Obj::list({"Images", patterns})})});
  if (chosen.empty()) return;  // cancelled: nothing changes, nothing redraws
  var("v_av_logo_path").set(chosen);
  _draw_av_preview();
}

// ---------------------------------------------------------------------------------------
// Export settings and submission
// ---------------------------------------------------------------------------------------

void QORGeneratorTab::build_avsync_export(const std::string& card) {
  // No default folder is given here. _resolve_export_dir settles the folder when a job is built,
  // so an empty field is its concern.
  tk::Var& out_dir = var("v_av_out_dir");
  tk::Var& out_name = var("v_av_out_name", "avsync_test");
  tk::Var& codec = var("v_av_codec", "libx264");
  _labeled_entry(card, "File name", out_name, 22);
  _codec_row(card, "Codec", codec, avsync_codec_choices());
  const std::string dir_row = _row(card);
  caption(dir_row, "Export folder", 16);
  interp_.call({"pack", _entry(dir_row, out_dir, 26), "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  const std::string folder_buttons = _row(card);
  interp_.call(
      {"pack", _btn(folder_buttons, "Browse\u2026", [this] { _browse_av_dir(); }).path(), "-side", "left"});
  interp_.call(
      {"pack",
       _btn(folder_buttons, "Use QOR Convert source", [this] { _use_source_folder(var("v_av_out_dir")); })
           .path(),
       "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  const std::string commands = _row(card);
  interp_.call({"pack",
                _btn(
                    commands, "\u26a1  Generate Now", [this] { _on_generate_avsync(); }, true)
                    .path(),
                "-side", "left"});
  interp_.call({"pack", _btn(commands, "\u2795  Add to Queue", [this] { _on_queue_avsync(); }).path(),
                "-side", "left", "-padx", tk::Obj::list({px(8), 0})});
}

void QORGeneratorTab::_browse_av_dir() {
  const std::string top = interp_.call({"winfo", "toplevel", path_});
  const std::string chosen = _choose_folder
                                 ? _choose_folder(top)
                                 : ui::run_file_dialog(interp_, {"tk_chooseDirectory", "-parent", top});
  // A cancelled dialog gives an empty string and leaves the folder field as it was.
  if (!chosen.empty()) var("v_av_out_dir").set(chosen);
}

RenderJob QORGeneratorTab::_avsync_job_params() {
  // Reads a whole-number field; text that does not parse gives the fallback and raises no error.
  auto whole = [this](std::string_view name, long long fallback) {
    return text::parse_int(var(name).get()).value_or(fallback);
  };
  auto real = [this](std::string_view name) { return text::parse_float(var(name).get()); };

  const std::optional<long long> w = text::parse_int(var("v_av_w").get());
  const std::optional<long long> h = text::parse_int(var("v_av_h").get());
  // Width and height are taken together or not at all: "1280" beside an unreadable height gives
  // 1920 x 1080, not a mixture such as 1280 x 1080.
  const bool size_ok = w && h;
  // "r when above the bound, else the bound": a value that is not a number takes the bound.
  auto at_least = [](std::optional<double> r, double bound, double fallback) {
    // Unreadable text and a low number end differently: for the interval "abc" gives the fallback
    // 1.0, while "0.01" gives the bound 0.04. A NaN fails the comparison and so takes the bound as
    // well.
    return r ? (*r > bound ? *r : bound) : fallback;
  };
  const double interval = at_least(real("v_av_interval"), 0.04, 1.0);
  const double beep_dur = at_least(real("v_av_beep_dur"), 0.001, 0.04);
  double opacity = 1.0;
  if (const std::optional<double> r = real("v_av_logo_opacity")) {
    // The percentage is held to 0..100 and turned into a fraction: "40" gives 0.4, "250" gives 1.0
    // and "-5" gives 0.0. A NaN fails the first comparison and counts as 100. Unreadable text
    // leaves the logo fully opaque.
    const double q = *r < 100.0 ? *r : 100.0;
    opacity = (q > 0.0 ? q : 0.0) / 100.0;
  }
  long long offset = 0;
  try {
    // get_int throws on text that is no integer, such as a lone "-" while typing; the offset then
    // stays 0.
    offset = var("v_av_offset").get_int();
  } catch (...) {
  }
  // Only the codecs the page offers reach the encoder: settings files and presets fill this too.
  std::string codec = var("v_av_codec").get();
  const std::vector<Label> offered = avsync_codec_choices();
  // The still-image codec or an unknown name from a settings file is replaced by libx264 without a
  // message.
  if (std::none_of(offered.begin(), offered.end(), [&](const Label& c) { return c.first == codec; }))
    codec = "libx264";
  // The encoder reads a path with a leading "/" as a file, never as a protocol ("http:", "concat:").
  const fs::path out_path = fs::absolute(
      avsync_output_path(_resolve_export_dir(var("v_av_out_dir")), var("v_av_out_name").get(), ".mov"));

  // The job is filled only once the output path has been accepted. A refused name leaves as
  // std::invalid_argument before this point, and submit_video_job shows its text.
  RenderJob job;
  job.kind = std::string(JOB_AVSYNC);
  // Only the last component is shown: the name "day1/take" gives "A/V Sync take.mov".
  job.label = "A/V Sync " + out_path.filename().string();
  job.width = size_ok ? *w : 1920;
  job.height = size_ok ? *h : 1080;
  job.fps = _fps_key_from_label(var("v_av_fps").get());
  // submit_video_job checks the text of the same field afterwards, so this value goes no further
  // when that check objects.
  job.duration = _parse_duration_string(var("v_av_dur").get());
  job.interval_seconds = interval;
  job.beep_freq = whole("v_av_beep_freq", 1000);
  job.beep_duration = beep_dur;
  job.logo_mode = var("v_av_logo_mode").get();
  const std::string logo_path = var("v_av_logo_path").get();
  // An empty field stays unset instead of being made into a path. Any other is fixed against the
  // current working folder now, so a later change of that folder does not move it.
  job.logo_path = logo_path.empty() ? std::optional<std::string>() : fs::absolute(logo_path).string();
  job.logo_scale_pct = static_cast<double>(whole("v_av_logo_scale", 33));
  job.logo_opacity = opacity;
  job.logo_padding = static_cast<double>(whole("v_av_logo_padding", 24));
  job.logo_position = var("v_av_logo_pos").get();
  job.logo_custom_xy = CenterPoint{v_av_logo_custom_x, v_av_logo_custom_y};
  job.offset_frames = offset;
  job.out_path = out_path;
  job.codec = codec;
  return job;
}

void QORGeneratorTab::submit_video_job(const std::function<RenderJob()>& build, bool run_now) {
  RenderJob job;
  try {
    // The job is built inside the try, so a refused file name becomes a warning. Other exception
    // types pass on to the caller.
    job = build();
  } catch (const std::invalid_argument& e) {
    _message_box("warning", "QOR Generator", e.what());
    return;
  }
  // The duration comes first: a press failing both checks names only the duration.
  const bool avsync = job.kind == JOB_AVSYNC;
  // Both video pages submit through here, and the job's kind tells whose duration field to read.
  // Each check that fails shows one message and returns, so nothing is submitted.
  if (const std::optional<std::string> problem = duration_field_problem(var(avsync ? "v_av_dur" : "v_pat_dur").get())) {
    _message_box("warning", "QOR Generator", *problem);
    return;
  }
  // A codec whose encoder this ffmpeg lacks (DXV 3 in Debian's) is said in one line here, not by the
  // encoder's log once the job has failed, and is never recommended for a size. The list is asked for
  // once and kept.
  const std::vector<std::string>& encoders = platform::known_video_encoders(ffmpeg_path_);
  // These are the choices the size message may draw on, so they must match the page's own
  // dropdown; the A/V Sync page does not offer the still image.
  const std::vector<Label> offered =
      avsync ? avsync_codec_choices() : std::vector<Label>(CODEC_CHOICES.begin(), CODEC_CHOICES.end());
  // The codec, width and height are dereferenced without a test, so every builder passed in must
  // set all three, as _avsync_job_params does.
  if (std::optional<std::string> limit = codec_frame_size_message(*job.codec, *job.width, *job.height, offered, encoders)) {
    _message_box("warning", "QOR Generator", *limit);
    return;
  }
  // This comes after the size check: a codec that fails both is reported for its size only.
  if (std::optional<std::string> missing = codec_encoder_message(*job.codec, encoders)) {
    _message_box("warning", "QOR Generator", *missing);
    return;
  }
  _submit_job(job, run_now);
}

void QORGeneratorTab::_on_generate_avsync() {
  // The builder is handed over uncalled. Building the job here would put its std::invalid_argument
  // outside the try in submit_video_job.
  submit_video_job([this] { return _avsync_job_params(); }, true);
}

void QORGeneratorTab::_on_queue_avsync() {
  // The fields are read at the press, and the job carries its own values, so later edits on the
  // page do not alter a queued clip.
  submit_video_job([this] { return _avsync_job_params(); }, false);
}

}  // namespace qorgenerator
