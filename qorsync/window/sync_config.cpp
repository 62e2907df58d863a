// The window's configuration files ("last.json", "profiles.json" and the configurations the user
// saves and loads), the profile commands, the exclude editor, the history window and the close.
//
// Files are written to a temporary name in their own folder and renamed into place; one that exists
// but cannot be read is moved aside to <name>.bad before it is first written again. Values read from
// the files are checked before use: a value of the wrong type counts as absent.
#include <algorithm>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorsync/window/sync_app.h"
#include "text/json.h"
#include "text/utf8.h"
#include "ui/message_boxes.h"

namespace qorsync {

namespace {

// "All files" is "*": the dialogs match by glob here, and "*.*" would hide names without a dot.
tk::Obj file_types() {
  return tk::Obj::list({tk::Obj::list({"QOR Sync config", tk::Obj::list({"*.json"})}),
                        tk::Obj::list({"All files", tk::Obj::list({"*"})})});
}

}  // namespace

// ---- Configuration files --------------------------------------------------------------------------

Json SyncApp::_config_dict() const {
  std::vector<FolderPair> rows;
  for (const auto& p : pairs) {
    std::string l = p->left->get(), r = p->right->get();
    if (!trimmed(l).empty() || !trimmed(r).empty()) rows.push_back({l, r});
  }
  return Json{{"mode", mode_var.get()}, {"pairs", pairs_json(rows)}, {"excludes", exclude_patterns}};
}

bool SyncApp::_save(const std::string& path, bool silent, std::string* error_out) {
  // The tool's own file: its folder is made again when it has gone, as the profiles file's path makes
  // it (the two files are kept or lost together), and one that cannot be read is set aside. A file
  // the user picked is replaced whole or left as it was, never moved away.
  const bool own = path == last_config();
  if (own) _config_dir();
  std::string error;
  bool ok = own ? write_start_json(path, _config_dict(), &error) : write_json(path, _config_dict(), &error);
  if (error_out) *error_out = error;
  if (silent) return ok;
  try {
    // The status line says how this save went, never what an earlier one did.
    if (ok) {
      interp.call({status, "configure", "-text", "Config saved: " + path});
    } else {
      const std::string notice = platform::save_failure_notice(path, error);
      interp.call({status, "configure", "-text", notice});
      _mbox({"tk_messageBox", "-icon", "error", "-title", "QOR Sync", "-message", notice});
    }
  } catch (const tk::Error&) {
  }
  return ok;
}

void SyncApp::_save_as() {
  std::string path;
  {
    ModalGuard guard(*this);
    path = interp.call({"tk_getSaveFile", "-parent", root, "-title", "Save config", "-defaultextension",
                        ".json", "-initialfile", "qorsync-config.json", "-filetypes", file_types()});
  }
  if (_dead() || path.empty()) return;
  _save(path, false);
}

void SyncApp::_load(const std::string& path_in, bool silent) {
  std::string path = path_in;
  if (path.empty()) {
    {
      ModalGuard guard(*this);
      path = interp.call(
          {"tk_getOpenFile", "-parent", root, "-title", "Load config", "-filetypes", file_types()});
    }
    if (_dead() || path.empty()) return;
  }
  if (silent) {
    // The start's own file: one that cannot be used is set aside, one whose values do not all fit
    // is copied beside, and the start goes on.
    if (std::optional<Json> cfg = read_start_json(path, nullptr, nullptr, unusable_config_member))
      _apply_config(*cfg);
    return;
  }
  // Checked before it is read: a pipe, a device or a huge file picked here would hold the window.
  const platform::StartFileRead read = platform::read_start_file(path, platform::kSettingsFileLimit);
  const std::optional<std::string>& data = read.data;
  const std::string& why = read.reason;
  // Names that are not UTF-8 come back as the bytes the writer stored.
  std::optional<Json> cfg = data ? text::json_loads_bytes(*data) : std::nullopt;
  if (cfg && !cfg->is_object()) cfg.reset();
  const bool bad = data && !cfg;
  if (!cfg) {
    // A load the user asked for says why nothing changed; the silent start-up load does not.
    if (!silent && path_in.empty())
      _mbox({"tk_messageBox", "-icon", "error", "-title", "QOR Sync", "-message",
             "Load failed: " + path +
                 (bad ? std::string(" is not a QOR Sync config.")
                      : " cannot be read" + (why.empty() ? std::string() : " (" + why + ")") + ".")});
    return;
  }
  _apply_config(*cfg);
  if (!silent) interp.call({status, "configure", "-text", "Config loaded: " + path});
}

void SyncApp::_apply_config(const Json& cfg) {
  StoredConfig c = config_of(cfg);
  if (c.mode) mode_var.set(*c.mode);
  if (c.excludes) exclude_patterns = std::move(*c.excludes);
  std::vector<std::shared_ptr<PairRow>> old = pairs;
  for (const auto& p : old) {
    try {
      interp.call({"destroy", p->frame});
    } catch (const tk::Error&) {
    }
  }
  pairs = {};
  for (const FolderPair& p : c.pairs)
    _add_pair(p.left, p.right);
  if (pairs.empty()) _add_pair();
}

// ---- Profiles file --------------------------------------------------------------------------------

std::string SyncApp::_profiles_path() const {
  return profiles_path();
}

std::string SyncApp::_load_profiles() {
  StoredProfiles stored = read_profiles(_profiles_path());
  profiles_file_damaged_ = stored.damaged;
  profiles = std::move(stored.profiles);
  return stored.current;
}

std::string SyncApp::_read_geometry() {
  return read_geometry(_profiles_path());
}

bool SyncApp::_save_profiles(std::string* error) {
  try {
    std::string geometry = _normal_geometry;
    try {
      if (interp.call({"wm", "state", root}) == "normal") geometry = interp.call({"wm", "geometry", root});
    } catch (const tk::Error&) {
    }
    const std::string path = _profiles_path();
    return write_profiles(path, profiles, profile_var.get(), geometry,
                          std::exchange(profiles_file_damaged_, false), error);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void SyncApp::_autosave(bool last, bool profiles_too) {
  std::string told, error;
  auto tell = [&told](const std::string& notice) {
    if (!notice.empty()) told += (told.empty() ? "" : "\n") + notice;
  };
  if (last) {
    const bool ok = _save(last_config(), true, &error);
    tell(last_autosave_.after(ok, last_config(), error));
  }
  if (profiles_too) {
    const bool ok = _save_profiles(&error);
    tell(profiles_autosave_.after(ok, _profiles_path(), error));
  }
  if (!told.empty() && !_dead())
    _mbox({"tk_messageBox", "-icon", "error", "-title", "QOR Sync", "-message", told});
}

void SyncApp::_refresh_profile_combo() {
  std::vector<tk::Obj> names;
  for (const SyncProfile& p : profiles)
    names.emplace_back(profile_name(p));
  try {
    interp.call({profile_combo, "configure", "-values", tk::Obj::list(names)});
  } catch (const tk::Error&) {
  }
}

SyncProfile* SyncApp::_find_profile(const std::string& name) {
  for (SyncProfile& p : profiles) {
    const Json* n = json_member(p, "name");
    if (n && n->is_string() && n->get<std::string>() == name) return &p;
  }
  return nullptr;
}

SyncProfile SyncApp::_profile_from_ui(const std::string& name) const {
  Json cfg = _config_dict();
  return Json{{"name", name},
              {"mode", cfg["mode"]},
              {"pairs", cfg["pairs"]},
              {"excludes", cfg["excludes"]},
              {"auto", Json{{"enabled", auto_var.get_bool_or(false)},
                            {"minutes", _auto_minutes()},
                            {"mode", auto_mode.get()}}}};
}

// ---- Profile commands -----------------------------------------------------------------------------

void SyncApp::_apply_profile(const SyncProfile& prof) {
  SyncProfile p = prof;  // the caller's may be an item of `profiles`, which saving rewrites
  _stop_auto();
  _apply_config(p);
  Json a = profile_auto(p);
  const Json* minutes = json_member(a, "minutes");
  auto_min_var.set(minutes ? json_text(*minutes) : std::string("15"));
  const Json* enabled = json_member(a, "enabled");
  auto_var.set_bool(json_true(enabled));
  const Json* m = json_member(a, "mode");
  std::string mode = m ? json_text(*m) : "single";
  for (const auto& [code, label] : AUTO_MODE_LABELS) {
    if (code == mode) {
      auto_mode.set(code);
      _auto_mode_disp->set(label);
    }
  }
  profile_var.set(profile_name(p));
  std::string error;
  const bool saved = _save_profiles(&error);
  const Json* ps = json_member(p, "pairs");
  std::size_t n = ps && ps->is_array() ? ps->size() : 0;
  interp.call({status, "configure", "-text",
               saved ? "Profile \"" + profile_name(p) + "\" loaded (" + std::to_string(n) + " pairs)."
                     : platform::save_failure_notice(_profiles_path(), error)});
  _reconcile_auto();
}

void SyncApp::_profile_selected() {
  if (SyncProfile* p = _find_profile(trimmed(profile_var.get()))) _apply_profile(*p);
}

std::optional<std::string> SyncApp::_ask_string(const std::string& title, const std::string& prompt) {
  std::string w = child(root, "ask");
  interp.call({"toplevel", w, "-background", BG});
  interp.call({"wm", "title", w, title});
  interp.call({"wm", "transient", w, root});
  interp.call({"wm", "resizable", w, 0, 0});
  std::string l = child(w, "prompt");
  interp.call({"label", l, "-text", prompt, "-background", BG, "-foreground", FG, "-font",
               tk::Obj::list({family_, 9})});
  interp.call({"pack", l, "-anchor", "w", "-padx", 14, "-pady", tk::Obj::list({12, 4})});
  tk::Var answer(interp, "");
  std::string e = child(w, "entry");
  interp.call({"entry", e, "-textvariable", answer.name(), "-width", 32, "-background", CARD2, "-foreground",
               FG, "-relief", "flat", "-insertbackground", ACCENT, "-highlightbackground", BG, "-highlightcolor",
               ACCENT});
  interp.call({"pack", e, "-fill", "x", "-padx", 14, "-ipady", 3});
  auto result = std::make_shared<std::optional<std::string>>();
  auto ok = [this, w, result, &answer] {
    *result = answer.get();
    interp.call({"destroy", w});
  };
  std::string bar = child(w, "bar");
  interp.call({"frame", bar, "-background", BG});
  interp.call({"pack", bar, "-fill", "x", "-padx", 14, "-pady", 12});
  interp.call({"pack", _btn(bar, "OK", ok), "-side", "right"});
  interp.call({"pack",
               _btn(bar, "Cancel",
                    [this, w] {
                      interp.call({"destroy", w});
                    }),
               "-side", "right", "-padx", tk::Obj::list({0, 8})});
  interp.bind(e, "<Return>", [ok](tk::Event&) { ok(); });
  interp.bind(w, "<Escape>", [this, w](tk::Event&) { interp.call({"destroy", w}); });
  interp.call({"focus", e});
  _run_modal(w);
  return *result;
}

void SyncApp::_profile_new() {
  std::optional<std::string> answer = _ask_string("New profile", "Profile name:");
  if (_dead() || !answer) return;
  std::string name = trimmed(*answer);
  if (name.empty()) return;
  if (_find_profile(name)) {
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message",
           "A profile with that name already exists."});
    return;
  }
  profiles.push_back(Json{{"name", name},
                          {"mode", mode_var.get()},
                          {"pairs", Json::array()},
                          {"auto", Json{{"enabled", false}, {"minutes", _auto_minutes()}}}});
  profile_var.set(name);
  _refresh_profile_combo();
  _stop_auto();
  auto_var.set_bool(false);
  _apply_config(Json{{"mode", mode_var.get()}, {"pairs", Json::array()}});
  std::string error;
  interp.call({status, "configure", "-text",
               _save_profiles(&error) ? "Profile \"" + name + "\" created. Add pairs and click Save."
                                      : platform::save_failure_notice(_profiles_path(), error)});
}

void SyncApp::_profile_save() {
  std::string name = trimmed(profile_var.get());
  if (name.empty()) {
    std::optional<std::string> answer = _ask_string("Save profile", "Profile name:");
    if (_dead() || !answer) return;
    name = trimmed(*answer);
    if (name.empty()) return;
    profile_var.set(name);
  }
  SyncProfile prof = _profile_from_ui(name);
  if (SyncProfile* existing = _find_profile(name)) {
    for (auto it = prof.begin(); it != prof.end(); ++it)
      (*existing)[it.key()] = it.value();
  } else {
    profiles.push_back(prof);
  }
  _refresh_profile_combo();
  _plan_follows_profile_name();
  std::string error;
  const bool saved = _save_profiles(&error);
  _reconcile_auto();
  interp.call({status, "configure", "-text",
               saved ? "Profile \"" + name + "\" saved (" + std::to_string(prof["pairs"].size()) + " pairs)."
                     : platform::save_failure_notice(_profiles_path(), error)});
}

void SyncApp::_profile_delete() {
  std::string name = trimmed(profile_var.get());
  if (name.empty() || !_find_profile(name)) return;
  std::string answer = _mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title",
                              "Delete profile", "-message", "Delete profile \"" + name + "\"?"});
  if (_dead() || answer != "yes") return;
  std::vector<SyncProfile> rest;
  for (const SyncProfile& p : profiles) {
    if (profile_name(p) != name) rest.push_back(p);
  }
  profiles = std::move(rest);
  profile_var.set("");
  _refresh_profile_combo();
  _plan_follows_profile_name();
  _stop_auto();
  auto_var.set_bool(false);
  std::string error;
  const bool saved = _save_profiles(&error);
  try {
    _get_auto_manager(*_parent_root)->remove_job(name);
  } catch (const std::exception&) {
  }
  _reconcile_auto();
  interp.call(
      {status, "configure", "-text",
       saved ? "Profile \"" + name + "\" deleted." : platform::save_failure_notice(_profiles_path(), error)});
}

// ---- Exclude editor -------------------------------------------------------------------------------

TextWindow text_window(SyncApp& app, const char* name, const std::string& title, const char* size,
                       const std::string& heading, const std::string& note, int wrap, bool wrap_lines) {
  tk::Interp& interp = app.interp;
  TextWindow t;
  t.w = app.child(app.root, name);
  interp.call({"toplevel", t.w, "-background", BG});
  interp.call({"wm", "title", t.w, title});
  const std::string geometry = scale_geometry(size);
  interp.call({"wm", "geometry", t.w, geometry});
  interp.call({"wm", "transient", t.w, app.root});
  // Kept off the screen until it is put over the tool's window, as its boxes are: one the X server
  // places itself lands in the screen's corner.
  interp.call({"wm", "withdraw", t.w});
  try {
    interp.call({"grab", "set", t.w});
  } catch (const tk::Error&) {
  }
  std::string head = app.child(t.w, "head");
  interp.call({"label", head, "-text", heading, "-background", BG, "-foreground", ACCENT, "-font",
               tk::Obj::list({app.family_, 9, "bold"})});
  interp.call({"pack", head, "-anchor", "w", "-padx", 14, "-pady", tk::Obj::list({12, 2})});
  std::string help = app.child(t.w, "help");
  interp.call({"label", help, "-text", note, "-background", BG, "-foreground", FG_DIM, "-font",
               tk::Obj::list({app.family_, 8}), "-justify", "left"});
  if (wrap > 0) interp.call({help, "configure", "-wraplength", px(wrap)});
  interp.call({"pack", help, "-anchor", "w", "-padx", 14, "-pady", tk::Obj::list({0, 8})});
  // The button bar is packed before the list, at the bottom, so a tall list never pushes it out.
  t.bar = app.child(t.w, "bar");
  interp.call({"frame", t.bar, "-background", BG});
  interp.call({"pack", t.bar, "-side", "bottom", "-fill", "x", "-padx", 14, "-pady", tk::Obj::list({0, 12})});
  std::string frame = app.child(t.w, "frame");
  interp.call({"frame", frame, "-background", BG});
  interp.call({"pack", frame, "-fill", "both", "-expand", 1, "-padx", 14, "-pady", tk::Obj::list({0, 8})});
  t.txt = app.child(frame, "text");
  std::string sb = app.child(frame, "scroll");
  interp.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::Obj::list({t.txt, "yview"}),
               "-style", SyncApp::style("Vertical.TScrollbar")});
  interp.call({"text",
               t.txt,
               "-background",
               CARD2,
               "-foreground",
               FG,
               "-relief",
               "flat",
               "-borderwidth",
               0,
               "-highlightthickness",
               0,
               "-insertbackground",
               ACCENT,
               "-font",
               tk::Obj::list({"Consolas", 10}),
               "-wrap",
               "none",
               "-yscrollcommand",
               tk::Obj::list({sb, "set"})});
  interp.call({"pack", sb, "-side", "right", "-fill", "y"});
  interp.call({"pack", t.txt, "-side", "left", "-fill", "both", "-expand", 1});
  if (wrap_lines) {
    // A long line (a deep path) goes on below itself, indented past the sign that opens each line.
    interp.call({t.txt, "configure", "-wrap", "word"});
    interp.call({t.txt, "tag", "configure", "line", "-lmargin2",
                 interp.call({"font", "measure", tk::Obj::list({"Consolas", 10}), "\u2717 "})});
  }
  const std::size_t x = geometry.find('x');
  ui::show_over(interp, t.w, app.root, std::stoi(geometry.substr(0, x)), std::stoi(geometry.substr(x + 1)));
  return t;
}

void SyncApp::_open_excludes() {
  TextWindow tw =
      text_window(*this, "excludes", "QOR Sync \u2014 exclude from sync", "560x540", "NEVER SYNCED",
                  "One pattern per line. A pattern matches a file name, a folder name anywhere in the path, "
                  "or a path (with "
                  "\"/\"). Use *.ext for an extension.\nExamples:  System Volume Information  \u00b7  "
                  "$RECYCLE.BIN  \u00b7  "
                  "RECYCLE?  \u00b7  thumbs.db  \u00b7  qorconvert.json  \u00b7  *.tmp  \u00b7  */cache/*",
                  520);
  std::string w = tw.w, txt = tw.txt, bar = tw.bar;
  auto joined = [](const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
      out += (out.empty() && &l == &lines.front() ? "" : "\n") + l;
    return out;
  };
  // A pattern the text cannot hold as typed (a line break or another control character, made from
  // the menu for such a name, or bytes that are not UTF-8) is shown with its characters made
  // visible; a line left as it was shown saves the stored pattern itself, so an edit of the other
  // lines never breaks it up or changes it.
  auto kept = std::make_shared<std::map<std::string, std::deque<std::string>>>();
  std::vector<std::string> lines;
  for (const std::string& p : exclude_patterns) {
    std::string line = visible_controls(p);
    if (line != p) (*kept)[trimmed(line)].push_back(p);
    lines.push_back(std::move(line));
  }
  interp.call({txt, "insert", "1.0", joined(lines)});
  interp.call({"focus", txt});
  auto save = [this, w, txt, kept] {
    std::string all = interp.call({txt, "get", "1.0", "end-1c"});
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start <= all.size()) {
      std::size_t nl = all.find('\n', start);
      std::string line = trimmed(all.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (auto it = kept->find(line); it != kept->end() && !it->second.empty()) {
        list.push_back(std::move(it->second.front()));
        it->second.pop_front();
      } else if (!line.empty()) {
        list.push_back(line);
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    exclude_patterns = list;
    std::string error, failed;
    if (!_save(last_config(), true, &error)) failed = platform::save_failure_notice(last_config(), error);
    if (SyncProfile* p = _find_profile(trimmed(profile_var.get()))) {
      (*p)["excludes"] = list;
      if (!_save_profiles(&error))
        failed += (failed.empty() ? "" : "\n") + platform::save_failure_notice(_profiles_path(), error);
    }
    // The list is in use either way; only a list that reached its files is said to be saved.
    interp.call({status, "configure", "-text",
                 failed.empty() ? std::to_string(list.size()) +
                                      " exclude pattern(s) saved \u2014 they take effect on the next Compare."
                                : failed});
    interp.call({"destroy", w});
  };
  auto reset = [this, txt, joined] {
    interp.call({txt, "delete", "1.0", "end"});
    interp.call({txt, "insert", "1.0", joined(default_excludes())});
  };
  BtnOptions green{"#123a22", ACCENT, 18, 8};
  green.weight = "bold";
  interp.call({"pack", _btn(bar, "\u25b6  Save", save, green), "-side", "right"});
  interp.call({"pack",
               _btn(bar, "Cancel",
                    [this, w] {
                      interp.call({"destroy", w});
                    }),
               "-side", "right", "-padx", tk::Obj::list({0, 8})});
  interp.call({"pack", _btn(bar, "Reset to defaults", reset), "-side", "left"});
}

// ---- History window -------------------------------------------------------------------------------

namespace {

// Left-aligned in `width` code points; a longer text stands whole.
std::string pad_right(const std::string& s, std::size_t width) {
  std::size_t n = text::to_u32(s).size();
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::string local_stamp(double t, const char* format) {
  std::time_t secs = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return "?";
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string history_line(const SyncHistoryEntry& h) {
  std::string line = local_stamp(h.t, "%Y-%m-%d %H:%M:%S") + "   " + pad_right(h.name, 26) + "  " +
                     std::to_string(h.done) + " action(s)";
  if (h.errs != 0) line += "  \u00b7 " + std::to_string(h.errs) + " error(s)";
  return line;
}

void SyncApp::_show_auto_history() {
  std::shared_ptr<AutoManager> mgr = _get_auto_manager(*_parent_root);
  std::vector<SyncHistoryEntry> copy = mgr->history;
  TextWindow tw =
      text_window(*this, "history", "QOR Sync \u2014 sync history", "580x520", "SYNC HISTORY",
                  "Most recent first \u00b7 when \u00b7 which profile \u00b7 how many actions.", 0);
  std::string w = tw.w, txt = tw.txt, bar = tw.bar;
  if (copy.empty()) {
    interp.call({txt, "insert", "end", "No syncs recorded yet.\n"});
  } else {
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
      interp.call({txt, "insert", "end", history_line(*it) + "\n"});
  }
  interp.call({txt, "configure", "-state", "disabled"});
  BtnOptions soft_red;
  soft_red.fg = "#e0a0a0";
  std::weak_ptr<AutoManager> weak = mgr;
  interp.call({"pack",
               _btn(
                   bar, "Clear history",
                   [this, w, weak] {
                     if (auto m = weak.lock()) m->history = {};
                     interp.call({"destroy", w});
                   },
                   soft_red),
               "-side", "left"});
  interp.call({"pack", _btn(bar, "Close", [this, w] { interp.call({"destroy", w}); }), "-side", "right"});
}

// ---- Close ----------------------------------------------------------------------------------------

void SyncApp::_on_close() {
  if (closing_) return;
  _stop_auto();
  closing_ = true;
  _pending_manual.reset();
  std::shared_ptr<AutoManager> mgr;
  try {
    mgr = _get_auto_manager(*_parent_root);
  } catch (const std::exception&) {
  }
  if (_manual_paused_auto) {
    _manual_paused_auto = false;
    try {
      if (mgr) mgr->resume();
    } catch (const std::exception&) {
    }
  }
  if (mgr && mgr->on_event_owner == this) {
    mgr->on_event = nullptr;
    mgr->on_event_owner = nullptr;
  }
  // A manual sync still running ends in the manager when its worker does; one that has ended but
  // whose end the pump has not taken yet ends now. Either way nothing is left to block queued jobs.
  if (manual_run_) {
    manual_run_->window_gone = true;
    if (manual_run_->finished && mgr) mgr->end_manual(manual_run_->token);
    manual_run_.reset();
  }
  // Both files are tried; what could not be written is told in one box before the window goes.
  std::string failed, error;
  try {
    if (!_save(last_config(), true, &error)) failed = platform::save_failure_notice(last_config(), error);
  } catch (const std::exception& e) {
    failed = platform::save_failure_notice(last_config(), e.what());
  }
  if (!_save_profiles(&error))
    failed += (failed.empty() ? "" : "\n") + platform::save_failure_notice(_profiles_path(), error);
  try {
    if (!failed.empty() && interp.window_exists(root))
      _mbox({"tk_messageBox", "-icon", "error", "-title", "QOR Sync", "-message", failed});
  } catch (const tk::Error&) {
  }
  try {
    interp.call({"destroy", root});
  } catch (const tk::Error&) {
  }
}

}  // namespace qorsync
