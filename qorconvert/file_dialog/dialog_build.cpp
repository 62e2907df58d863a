// The per-file dialog's construction, the preview-only viewer with its file loading, the settings
// dialog's optional preview pane and the trim texts in seconds.
#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "text/case.h"
#include "text/numbers.h"
#include "ui/dpi.h"

namespace qorconvert {

namespace {


// Sets up a dialog around a set of file records and keeps its Tk variables, window layout and app
// registration in step. The opener installed on the app receives a settings, preview or follow
// request and reuses a matching live window or calls create, which hands over to construct. The
// variables are made before the widgets, since the widgets refer to them by name, and form_values
// later reads the form back from them. The app's _settings_dlgs list holds the strong reference
// that keeps a dialog alive, while _preview_win is weak. Window resizes go through
// _schedule_fit_panes, which gathers them into one layout pass.
int dialog_seq = 0;

// The result keeps its dot, as the extension sets expect: "Clip.MOV" gives ".mov". A path without
// an extension gives an empty string, which callers look up like any other.
std::string lower_suffix(const std::string& path) {
  return text::lower(std::filesystem::path(path).extension().string());
}

// The file name of a relative path without its last extension ("clips/a.b.mov" -> "a.b"). Records
// written on another system may use "\".
std::string rel_stem(std::string rel) {
  // Where "\" is not a path separator, "clips\a.mov" would otherwise count as one name and its
  // stem would still carry the folder.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return std::filesystem::path(rel).stem().string();
}

}  // namespace

// Stores the mode and nothing more. The window is built in construct, because weak_from_this and
// shared_from_this work only once a shared_ptr owns the object.
FileSettingsDialog::FileSettingsDialog(tk::Interp& i, bool preview_only)
    : interp(i), _preview_only(preview_only), _alive(true) {}

// Puts the object under a shared_ptr first and builds the window second. If construct throws
// before the dialog is registered, the last reference goes here and the destructor removes the
// half-built window.
std::shared_ptr<FileSettingsDialog> FileSettingsDialog::create(tk::Interp& interp, const std::string& parent,
                                                               std::vector<FileRef> infos,
                                                               SaveCallback on_save, RaraViduzevApp* app,
                                                               bool preview_only) {
  std::shared_ptr<FileSettingsDialog> d(new FileSettingsDialog(interp, preview_only));
  d->construct(parent, std::move(infos), std::move(on_save), app);
  return d;
}

FileSettingsDialog::~FileSettingsDialog() {
  // Whoever still holds the shared handle or the cancel token learns first that the dialog is
  // gone, before its widgets start to disappear.
  if (_handle) _handle->alive = false;
  if (_cancel) _cancel->cancel();
  // The window (and with it every binding, command and timer of the dialog) goes before the variables
  // its widgets are bound to.
  try {
    // The name is empty if construct stopped early, and the window may already be gone after
    // _on_preview_close. An exception must not leave a destructor, hence the catch-all.
    if (!win.empty() && interp.window_exists(win)) interp.call({"destroy", win});
  } catch (...) {
  }
  parts_.clear();
  entries_.clear();
  buttons_.clear();
}

// Makes a widget path that is unique within the dialog, so a role such as "row" can be used again
// under the same parent. With seq_ at 6, parent ".a" and role "bar" give ".a.bar7"; the root "."
// is dropped so that the path does not start with two dots.
std::string FileSettingsDialog::child(const std::string& parent, const char* role) {
  return (parent == "." ? std::string() : parent) + "." + role + std::to_string(++seq_);
}

void FileSettingsDialog::construct(const std::string& parent, std::vector<FileRef> infos_in, SaveCallback cb,
                                   RaraViduzevApp* app) {
  // 1. Mode and inputs.
  if (_preview_only && infos_in.size() > 1) infos_in.resize(1);
  infos = std::move(infos_in);
  // The viewer has nothing to save, so a callback passed to it is dropped.
  on_save = _preview_only ? SaveCallback{} : std::move(cb);
  _app = app;
  _handle = std::make_shared<Handle>();
  _handle->poster = interp.poster();
  _handle->dialog = weak_from_this();
  _cancel = std::make_shared<platform::CancelToken>();
  // 2. Seed source: the file's own record only when the dialog edits exactly one file.
  const FileInfo* first = infos.empty() ? nullptr : infos.front().get();
  // Several files may disagree, so their shared form starts from an empty record instead of the
  // first file's values.
  const FileOverrides ov = infos.size() == 1 && first ? first->overrides : FileOverrides{};
  // One entry per file in the order of infos, with an empty record standing in for a null
  // reference, so that the same index fits both lists.
  for (const FileRef& f : infos)
    _seeded.push_back(f ? f->overrides : FileOverrides{});
  // 3. Window.
  win = (parent == "." ? std::string() : parent) + ".filesettings" + std::to_string(++dialog_seq);
  // The number comes from a counter shared by the dialogs, so two open at once never claim the
  // same window path, for example ".filesettings1" and ".filesettings2".
  interp.call({"toplevel", win, "-bg", std::string(BG)});
  // 4. Title and geometry.
  const std::string rel = first ? first->rel_path : "";
  // On a display above 96 DPI the texts and drawn widgets grow with the factor; a window of the same
  // pixels would cut them, so each default grows too, within the screen.
  std::string fallback;
  if (_preview_only) {
    interp.call({"wm", "title", win, "Preview: " + rel});
    fallback = default_geometry(interp, win, "980x640");
  } else if (infos.size() == 1) {
    interp.call({"wm", "title", win, "Settings: " + rel});
    fallback = default_geometry(interp, win, "1060x760");
  } else {
    interp.call({"wm", "title", win, "Settings for " + std::to_string(infos.size()) + " files"});
    fallback = default_geometry(interp, win, "720x560");
  }
  interp.call({"wm", "geometry", win, _remembered_geometry(win, fallback, _preview_only)});
  // 5. Limits; no grab.
  set_least_size(interp, win, 540, 420);
  interp.call({"wm", "resizable", win, 1, 1});
  // A transient window stays with its parent in the window manager. Without a grab the main window
  // keeps taking input, so the list can be clicked while the dialog is open.
  interp.call({"wm", "transient", win, parent});
  // 6. Variables.
  _def_stem = infos.size() == 1 && first ? rel_stem(first->rel_path) : "";
  _seed_form = dialog::seed_form(ov, _def_stem);
  make_vars(_seed_form, first);
  // 7, 8. File facts.
  _alive = true;
  _is_audio_src = first && AUDIO_EXTENSIONS.count(lower_suffix(first->path));
  _is_image_src = first && IMAGE_EXTENSIONS.count(lower_suffix(first->path));
  // 0.0 stands for a length that is not known yet, which also covers a missing record and a
  // negative value.
  _tl_duration = first && first->duration > 0 ? first->duration : 0.0;
  // 9. Trim points in seconds; a frame count uses the rate stored beside the trim when there is one.
  const double fps = ov._fps_hint && *ov._fps_hint > 0 ? *ov._fps_hint : _detected_fps;
  _tl_start = dialog::parse_trim(ov.trim_start.value_or(""), fps);
  _tl_end = dialog::parse_trim(ov.trim_end.value_or(""), fps);
  // 10, 11. Contents.
  _preview_built = false;
  // Needs the variables, the file facts and the trim points from above. The built flag is cleared
  // before this call because the build can already set it, when the preview pane starts out shown.
  _build_ui(win);
  // 12. Shortcuts.
  _bind_shortcuts(win);
  // 13. Registration.
  if (_app) _app->_settings_dlgs.push_back(shared_from_this());
  // 14. Close route.
  if (_preview_only) {
    // The title bar's close button takes the same route as the Close button, so the teardown runs
    // before the window is destroyed.
    interp.call(
        {"wm", "protocol", win, "WM_DELETE_WINDOW", interp.command(win, [this] { _on_preview_close(); })});
    // A binding on a toplevel also receives the events of the widgets inside it, so this handler
    // runs for their size changes too.
    interp.bind(
        win, "<Configure>", [this](tk::Event&) { _remember_geometry(); }, tk::BindMode::add, win);
    if (_app) _app->_preview_win = weak_from_this();
    // 15. Playback starts shortly after opening.
    _after(350, [this] { _start_playback(); });
  } else {
    interp.call(
        {"wm", "protocol", win, "WM_DELETE_WINDOW", interp.command(win, [this] { _on_dialog_close(); })});
  }
  // 16. Focus.
  try {
    // A window that cannot take the focus is still usable, so the error does not undo the dialog.
    interp.call({"focus", win});
  } catch (const tk::Error&) {
  }
}

// Creates the variables once per dialog. Widgets are tied to their names, so later changes have to
// go through set on the same objects; replacing one would leave its widgets bound to the old name.
void FileSettingsDialog::make_vars(const dialog::DialogForm& f, const FileInfo* first) {
  auto var = [&](const std::string& v) { return std::make_unique<tk::Var>(interp, v); };
  auto flag = [&](bool b) { return std::make_unique<tk::Var>(interp, b ? "1" : "0"); };
  v_codec = var(f.codec);
  v_scale = var(f.scale);
  v_cw = var(f.cw);
  v_ch = var(f.ch);
  v_fps = var(f.fps);
  v_trim_start = var(f.trim_start);
  v_trim_end = var(f.trim_end);
  v_speed = var(f.speed);
  // The array order is left, top, right, bottom for the mask and W, H, X, Y for the crop.
  // seed_vars and form_values rely on the same order.
  v_mask_l = var(f.mask[0]);
  v_mask_t = var(f.mask[1]);
  v_mask_r = var(f.mask[2]);
  v_mask_b = var(f.mask[3]);
  v_crop_w = var(f.crop[0]);
  v_crop_h = var(f.crop[1]);
  v_crop_x = var(f.crop[2]);
  v_crop_y = var(f.crop[3]);
  v_audio = var(f.audio);
  v_out_stem = var(f.out_stem);
  v_out_suffix = var(f.out_suffix);
  v_out_dir = var(f.out_dir);
  // Loop and sound belong to the player and are not part of DialogForm. Looping starts on, and
  // sound starts on only when the first file has an audio track.
  v_loop = flag(true);
  v_sound = flag(first && first->has_audio);
  v_hflip = flag(f.hflip);
  v_vflip = flag(f.vflip);
  v_rotate = var(f.rotate);
  v_rotate_fill = var(f.rotate_fill);
  v_reverse = flag(f.reverse);
  v_pingpong = flag(f.pingpong);
  v_alpha = var(f.alpha);
  v_key = var(f.key);
  v_action = var(f.action);
  v_no_prores = var(f.no_prores);
  v_wav_fmt = var(f.wav_fmt);
  v_dxv_alpha = var(f.dxv_alpha);
  v_alpha_route = var(f.alpha_route);
  // These two start from the defaults that _on_lock_toggle and _toggle_settings_preview update.
  _follow_locked = flag(preview_locked_default);
  v_show_preview = flag(show_preview_default);
}

// Refills the variables that describe the picture and its timing when the viewer moves to another
// file. The codec, audio, alpha, key, action and output name variables are not touched and keep
// their earlier values.
void FileSettingsDialog::seed_vars(const dialog::DialogForm& f) {
  v_scale->set(f.scale);
  v_cw->set(f.cw);
  v_ch->set(f.ch);
  v_fps->set(f.fps);
  v_trim_start->set(f.trim_start);
  v_trim_end->set(f.trim_end);
  v_speed->set(f.speed);
  // The pointers stand in the index order of f.mask and f.crop, so the loops below can copy by
  // position.
  tk::Var* mask[] = {v_mask_l.get(), v_mask_t.get(), v_mask_r.get(), v_mask_b.get()};
  tk::Var* crop[] = {v_crop_w.get(), v_crop_h.get(), v_crop_x.get(), v_crop_y.get()};
  for (int i = 0; i < 4; ++i)
    mask[i]->set(f.mask[i]);
  for (int i = 0; i < 4; ++i)
    crop[i]->set(f.crop[i]);
  v_hflip->set_bool(f.hflip);
  v_vflip->set_bool(f.vflip);
  v_rotate->set(f.rotate);
  v_rotate_fill->set(f.rotate_fill);
  v_reverse->set_bool(f.reverse);
  v_pingpong->set_bool(f.pingpong);
}

// The counterpart of make_vars: it reads the variables as they stand, without trimming or checking
// the typed text. A new DialogForm field needs a line in both, and one in seed_vars if it should
// follow the file in the viewer.
dialog::DialogForm FileSettingsDialog::form_values() const {
  dialog::DialogForm f;
  f.codec = v_codec->get();
  f.scale = v_scale->get();
  f.cw = v_cw->get();
  f.ch = v_ch->get();
  f.fps = v_fps->get();
  f.trim_start = v_trim_start->get();
  f.trim_end = v_trim_end->get();
  f.speed = v_speed->get();
  f.mask = {v_mask_l->get(), v_mask_t->get(), v_mask_r->get(), v_mask_b->get()};
  f.crop = {v_crop_w->get(), v_crop_h->get(), v_crop_x->get(), v_crop_y->get()};
  f.audio = v_audio->get();
  f.out_stem = v_out_stem->get();
  f.out_suffix = v_out_suffix->get();
  f.out_dir = v_out_dir->get();
  f.hflip = v_hflip->get_bool();
  f.vflip = v_vflip->get_bool();
  f.rotate = v_rotate->get();
  f.rotate_fill = v_rotate_fill->get();
  f.reverse = v_reverse->get_bool();
  f.pingpong = v_pingpong->get_bool();
  f.alpha = v_alpha->get();
  f.key = v_key->get();
  f.action = v_action->get();
  f.no_prores = v_no_prores->get();
  f.wav_fmt = v_wav_fmt->get();
  f.dxv_alpha = v_dxv_alpha->get();
  f.alpha_route = v_alpha_route->get();
  return f;
}

// Uses the detected rate for frame counts, whereas construct prefers the rate stored beside the
// trim. An empty optional means there is no trim point.
std::optional<double> FileSettingsDialog::_parse_trim(const std::string& s) const {
  return dialog::parse_trim(s, _detected_fps);
}

// ---- The preview-only viewer ------------------------------------------------------------------------

void FileSettingsDialog::_build_preview_only(const std::string& w) {
  const std::string outer = child(w, "outer");
  interp.call({"frame", outer, "-bg", std::string(BG)});
  interp.call({"pack", outer, "-fill", "both", "-expand", 1});
  _pv_name_lbl = child(outer, "name");
  interp.call({"label", *_pv_name_lbl, "-text", infos.empty() ? "" : infos[0]->rel_path, "-font",
               tk::Obj::list({FONT, 9, "bold"}), "-fg", std::string(FG), "-bg", std::string(BG), "-anchor",
               "w"});
  interp.call({"pack", *_pv_name_lbl, "-fill", "x", "-padx", 14, "-pady", tk::Obj::list({12, 6})});
  // The packer hands out space in packing order. The button bar and then the timeline are packed
  // from the bottom before the picture, so a short window shrinks the picture and not the
  // controls.
  const std::string bar = child(outer, "bar");
  interp.call({"frame", bar, "-bg", std::string(BG)});
  interp.call({"pack", bar, "-side", "bottom", "-fill", "x", "-padx", 14, "-pady", 10});
  auto close = make_button(
      bar, "Close", [this] { _on_preview_close(); }, std::string(BG), std::string(CARD2), "#2e2e38",
      std::string(FG_DIM), tk::Obj::list({FONT, 9}), 18, 8, 10);
  interp.call({"pack", close->path(), "-side", "right"});
  const std::string lock = child(bar, "lock");
  // The checkbox writes its variable before it runs the command, so _on_lock_toggle already reads
  // the new state.
  interp.call({"ttk::checkbutton", lock, "-text", "\U0001F512  Lock (do not follow selection)", "-variable",
               _follow_locked->name(), "-style", "Card.TCheckbutton", "-cursor", "hand2", "-command",
               interp.command(w, [this] { _on_lock_toggle(); })});
  interp.call({"pack", lock, "-side", "left"});
  const std::string tl_holder = child(outer, "tl");
  interp.call({"frame", tl_holder, "-bg", std::string(BG)});
  interp.call({"pack", tl_holder, "-side", "bottom", "-fill", "x"});
  const std::string pv_holder = child(outer, "pv");
  interp.call({"frame", pv_holder, "-bg", "#33333a"});
  interp.call({"pack", pv_holder, "-side", "top", "-fill", "both", "-expand", 1});
  _build_preview(pv_holder, 14);
  _build_timeline(tl_holder, 14);
  if (!infos.empty() && !infos[0]->path.empty() && _app && _app->ffprobe_path) _probe_info(infos[0]->path);
}

// Moves the open viewer to another file without rebuilding its window. The title, the name label,
// the probe and the redraw are guarded one by one, so a failure in one of them leaves the others
// to run. A null reference changes nothing.
void FileSettingsDialog::load_file(const FileRef& info) {
  if (!info) return;
  infos = {info};
  const FileOverrides ov = info->overrides;
  const std::string rel = info->rel_path;
  try {
    _def_stem = rel_stem(rel);
  } catch (...) {
  }
  try {
    interp.call({"wm", "title", win, "Preview: " + rel});
  } catch (const tk::Error&) {
  }
  try {
    if (_pv_name_lbl) interp.call({*_pv_name_lbl, "configure", "-text", rel});
  } catch (const tk::Error&) {
  }
  // Has to follow the update of _def_stem, which seed_form takes as the file's default name.
  seed_vars(dialog::seed_form(ov, _def_stem));
  v_sound->set_bool(info->has_audio);
  _is_audio_src = !info->path.empty() && AUDIO_EXTENSIONS.count(lower_suffix(info->path));
  _is_image_src = !info->path.empty() && IMAGE_EXTENSIONS.count(lower_suffix(info->path));
  _tl_duration = info->duration > 0 ? info->duration : 0.0;
  _tl_start = _parse_trim(ov.trim_start.value_or(""));
  _tl_end = _parse_trim(ov.trim_end.value_or(""));
  // Playback begins at the trim start: a trim at 2.5 s sets the position to 2.5, and without one
  // it is 0.
  _play_pos = _tl_start.value_or(0.0);
  // The flag described the previous file, so it is cleared before the new path goes to the player.
  _mpv_loaded_is_proxy = false;
  if (_mpv && !info->path.empty()) _load_into_player(info->path);
  if (!info->path.empty() && _app && _app->ffprobe_path) {
    try {
      _probe_info(info->path);
    } catch (...) {
    }
  }
  try {
    // Comes last, after the duration, the trim points and the play position have taken the new
    // file's values.
    _tl_draw();
    _tl_update_lbl();
  } catch (...) {
  }
}

// A missing or unreadable variable counts as unlocked, so the viewer then follows the selection.
bool FileSettingsDialog::is_follow_locked() const {
  try {
    return _follow_locked && _follow_locked->get_bool();
  } catch (...) {
    return false;
  }
}

void FileSettingsDialog::_on_lock_toggle() {
  try {
    preview_locked_default = _follow_locked->get_bool();
  } catch (...) {
  }
}

void FileSettingsDialog::_on_preview_close() {
  // The teardown may release the app's reference to this dialog. The local one keeps the object
  // alive until the method returns.
  auto self = shared_from_this();
  // Another viewer may have taken the slot since, and its entry has to stay.
  if (_app && _app->_preview_win.lock().get() == this) _app->_preview_win.reset();
  _teardown();
  try {
    interp.call({"destroy", win});
  } catch (...) {
  }
}

// ---- The settings dialog's preview pane ---------------------------------------------------------------

void FileSettingsDialog::_ensure_settings_preview_built() {
  // Runs its work once per dialog, on the first time the pane is shown. A dialog for several files
  // has no preview box and returns here.
  if (_preview_built || !_preview_box) return;
  const int pad = _pad.value_or(14);
  _build_preview(*_preview_box, pad);
  _build_timeline(*_preview_box, pad);
  // The timeline with its transport is packed ahead of the picture, from the bottom: where the pane
  // is short, the picture gives up its height and the buttons stay inside the window. With room to
  // spare the two stand where they would stand packed from the top.
  const std::vector<std::string> packed = interp.call_list({"pack", "slaves", *_preview_box});
  // The first slave is the picture and the second the timeline. With any other count the packing
  // is left as it is.
  if (packed.size() == 2) interp.call({"pack", "configure", packed[1], "-side", "bottom", "-before", packed[0]});
  _preview_built = true;
}

// Resizing sends many events in a row. The pending flag turns them into one fit, which runs from
// the event loop after the current handler has finished.
void FileSettingsDialog::_schedule_fit_panes() {
  if (_fit_panes_pending || _dead()) return;
  _fit_panes_pending = true;
  _after(0, [this] {
    // Cleared before the fit, so that a size change caused by the fit itself can ask for another
    // pass.
    _fit_panes_pending = false;
    try {
      _fit_panes();
    } catch (const tk::Error&) {
      // The panes keep their last arrangement.
    }
  });
}

// Chooses between the preview beside the form and the preview above it, then sizes the stacked
// pane. It needs the widgets of a single-file form and does nothing without them.
void FileSettingsDialog::_fit_panes() {
  if (_dead() || !_left_pane || !_scroll_cv || !_scroll_vsb || !_btn_bar) return;
  auto num = [this](const char* what, const std::string& w) { return std::stoi(interp.call({"winfo", what, w})); };
  const int width = num("width", win);
  // Tk reports a width of 1 until the window has been laid out, which would wrongly count as too
  // narrow.
  if (width <= 1) return;
  const bool shown = v_show_preview->get_bool_or(false) && _preview_built;
  // Measured only while the two stand side by side, since the stacked pane no longer propagates
  // its own request. The kept value decides the way back: requests of 500, 540 and 16 make 1056,
  // so the window stacks at 1055 and unstacks at 1056.
  if (!_stacked)
    _side_by_side_width =
        num("reqwidth", *_left_pane) + num("reqwidth", *_scroll_cv + ".inner") + num("reqwidth", *_scroll_vsb);
  const bool stack = shown && width < _side_by_side_width;
  if (!stack) _set_least_height(px(420));
  if (stack != _stacked) {
    _stacked = stack;
    if (stack) {
      // With propagation on, the pane would take the size its children request and ignore the
      // height set at the end of this method.
      interp.call({"pack", "propagate", *_left_pane, 0});
      interp.call({"pack", "configure", *_left_pane, "-side", "top", "-fill", "x", "-expand", 0});
    } else {
      interp.call({"pack", "propagate", *_left_pane, 1});
      interp.call({*_left_pane, "configure", "-width", 0, "-height", 0});
      // A hidden preview leaves the pane as _toggle_settings_preview or _settle_form packed it, as
      // a narrow strip with the checkbox.
      if (shown) interp.call({"pack", "configure", *_left_pane, "-side", "left", "-fill", "both", "-expand", 1});
    }
  }
  if (!stack) return;
  // Above the form: the transport and the picture, the form keeping the rest, at least a few rows.
  // Everything of the stacked pane but the picture keeps the height it asks for: the rows above the
  // preview, the timeline with its transport, and the preview card's head and margins.
  const int bar = std::max(num("reqheight", *_btn_bar), num("height", *_btn_bar));
  const int room = num("height", win) - bar;
  auto pady = [this](const std::string& w) {
    const std::vector<std::string> info = interp.call_list({"pack", "info", w});
    const auto at = std::find(info.begin(), info.end(), "-pady");
    int sum = 0;
    if (at == info.end() || at + 1 == info.end()) return sum;
    const std::vector<std::string> ends = interp.call_list({"lrange", *(at + 1), 0, "end"});
    for (const std::string& v : ends)
      sum += std::stoi(v);
    // Tk gives -pady as one number for both sides or as a pair: "8" counts as 16 and "10 2" as 12.
    return ends.size() == 1 ? 2 * sum : sum;
  };
  // The height `w` asks for; a drawn card's, from the content it places inside its margins (the
  // card's own request follows that content only once the content has been laid out).
  auto asks = [&](const std::string& w) {
    // This path depends on the names RoundedCard gives its inner widgets. A widget without such a
    // child falls back to its requested height.
    const std::string inner = w + ".cv.inner";
    if (!interp.window_exists(inner) || interp.call({"winfo", "manager", inner}) != "place") return num("reqheight", w);
    const std::vector<std::string> info = interp.call_list({"place", "info", inner});
    const auto at = std::find(info.begin(), info.end(), "-y");
    // The -y offset is the top margin and is counted twice to cover the bottom as well: content of
    // 300 with an offset of 12 asks for 324.
    const int margin = at != info.end() && at + 1 != info.end() ? std::stoi(*(at + 1)) : 0;
    return num("reqheight", inner) + 2 * margin;
  };
  // What the slaves of `frame` other than `stretched` ask for, with their gaps, and `stretched`'s gaps.
  auto around = [&](const std::string& frame, const std::string& stretched) {
    int h = 0;
    for (const std::string& w : interp.call_list({"pack", "slaves", frame}))
      h += (w == stretched ? 0 : asks(w)) + pady(w);
    return h;
  };
  // Works inward from the pane to the preview box, the card and the picture holder. At each level
  // the stretched child adds only its gaps, because its content is counted one level further in.
  int fixed = around(*_left_pane, *_preview_box);
  if (_preview_card && _preview_holder) {
    fixed += around(*_preview_box, _preview_card->path());
    fixed += around(_preview_card->inner(), *_preview_holder) + 2 * static_cast<int>(_preview_card->pad());
  }
  const int pane_least = fixed + px(_PICTURE_LEAST);
  const int form_least = px(_FORM_LEAST);
  // Without this limit the window could shrink until the pane and the form no longer fit together.
  // With a bar of 50, fixed rows of 200, a least picture of 160 and a least form of 140, the
  // window needs 550.
  _set_least_height(std::max(px(420), bar + pane_least + form_least));
  // The form keeps its least height and the pane takes the rest. With those numbers a window 900
  // high has 850 above the bar, so the pane gets max(360, 710) = 710.
  const int pane = std::max(pane_least, room - form_least);
  // Setting an unchanged height again could raise new size events and keep the fit going in
  // circles.
  if (num("reqheight", *_left_pane) != pane) interp.call({*_left_pane, "configure", "-height", pane});
}

// The limit is fitted to the screen before use. When Tk already reports the same pair, nothing is
// sent.
void FileSettingsDialog::_set_least_height(int height) {
  const auto [w, h] = ui::fit_to_screen(interp, win, px(540), height);
  const std::vector<std::string> now = interp.call_list({"wm", "minsize", win});
  if (now.size() == 2 && now[0] == std::to_string(w) && now[1] == std::to_string(h)) return;
  interp.call({"wm", "minsize", win, w, h});
}

// Shows or hides the preview pane from the checkbox and records the choice as the default. The
// left pane itself stays packed either way, because it holds that checkbox.
void FileSettingsDialog::_toggle_settings_preview() {
  const bool on = v_show_preview->get_bool_or(false);
  show_preview_default = on;
  if (!_preview_box) return;
  if (on) {
    try {
      interp.call({"pack", *_left_pane, "-side", "left", "-fill", "both", "-expand", 1});
      interp.call({"pack", *_preview_box, "-side", "top", "-fill", "both", "-expand", 1});
    } catch (const tk::Error&) {
    }
    _ensure_settings_preview_built();
  } else {
    if (_mpv) _mpv_pause();
    try {
      interp.call({"pack", "forget", *_preview_box});
    } catch (const tk::Error&) {
    }
    interp.call({"pack", *_left_pane, "-side", "left", "-fill", "y", "-expand", 0});
  }
  // Both branches return to the side by side state with natural sizes, so that the next fit
  // measures the real width needed and not the leftovers of a stacked pane.
  _stacked = false;
  interp.call({"pack", "propagate", *_left_pane, 1});
  interp.call({*_left_pane, "configure", "-width", 0, "-height", 0});
  _schedule_fit_panes();
}

// ---- The list's way to open dialogs ------------------------------------------------------------------

void install_file_dialogs(RaraViduzevApp& app) {
  // The handler keeps a reference to the app, so the app has to outlive it.
  app._file_dialog_opener = [&app](FileDialogRequest req, const std::vector<FileRef>& infos) {
    tk::Interp& t = app.root;
    // Closed dialogs leave the list here, on the next request, which may drop their last
    // reference.
    std::erase_if(app._settings_dlgs,
                  [&](const std::shared_ptr<FileSettingsDialog>& d) { return !d || d->_dead(); });
    std::shared_ptr<FileSettingsDialog> live = app._preview_win.lock();
    if (live && live->_dead()) live.reset();
    switch (req) {
      case FileDialogRequest::settings: {
        // The files' dialog is open already (a click and a double click come fast after one another,
        // or the list asks again): it comes to the front rather than a second one opening on top.
        const std::set<const FileInfo*> asked = [&] {
          std::set<const FileInfo*> out;
          for (const FileRef& f : infos)
            out.insert(f.get());
          return out;
        }();
        for (const std::shared_ptr<FileSettingsDialog>& d : app._settings_dlgs) {
          // The viewer shows a file without editing it: the file's settings still get their dialog.
          if (!d || d->_preview_only || d->_dead()) continue;
          std::set<const FileInfo*> held;
          for (const FileRef& f : d->infos)
            held.insert(f.get());
          // The comparison is by record identity and ignores order: a request for A and B finds
          // the dialog opened for B and A, while a request for A alone opens its own.
          if (held != asked) continue;
          try {
            t.call({"wm", "deiconify", d->win});
            t.call({"raise", d->win});
            t.call({"focus", d->win});
          } catch (const tk::Error&) {
          }
          return;
        }
        // The returned pointer can be dropped, because construct has already put the dialog into
        // _settings_dlgs.
        FileSettingsDialog::create(
            t, ".", infos, [&app](const std::vector<FileRef>& f) { app._after_override_save(f); }, &app);
        break;
      }
      case FileDialogRequest::preview:
        if (infos.empty()) return;
        // An explicit preview request loads the file even when the viewer is locked. The lock
        // counts for follow requests.
        if (live) {
          live->load_file(infos.front());
          try {
            t.call({"wm", "deiconify", live->win});
            t.call({"raise", live->win});
            t.call({"focus", live->win});
          } catch (const tk::Error&) {
          }
        } else {
          app._preview_win = FileSettingsDialog::create(t, ".", {infos.front()}, {}, &app, true);
        }
        break;
      case FileDialogRequest::follow:
        // Following the selection never opens a viewer, and a failed load is ignored so that it
        // does not disturb the list.
        if (live && !infos.empty() && !live->is_follow_locked()) {
          try {
            live->load_file(infos.front());
          } catch (...) {
          }
        }
        break;
    }
  };
}

// Adds one label row to a grid and returns the next row number, so calls can be chained. If the
// widget is absent or its window does not exist, the row has just its label.
int FileSettingsDialog::_lv_row(const std::string& parent, const std::string& label,
                                const std::optional<std::string>& widget, int row) {
  static int made = 0;
  const std::string lbl = (parent == "." ? std::string() : parent) + ".lvrow" + std::to_string(++made);
  interp.call({"ttk::label", lbl, "-text", label, "-style", "CardDim.TLabel"});
  interp.call(
      {"grid", lbl, "-row", row, "-column", 0, "-sticky", "w", "-padx", tk::Obj::list({0, 12}), "-pady", 4});
  if (widget && interp.window_exists(*widget))
    interp.call({"grid", *widget, "-row", row, "-column", 1, "-sticky", "w", "-pady", 4});
  return row + 1;
}

}  // namespace qorconvert
