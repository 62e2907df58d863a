// The window's configuration files: "last.json" and "profiles.json" in the settings folder, and the
// configurations the user saves and loads. Files are written to a temporary name and renamed into
// place; one that cannot be read is moved aside to <name>.bad before it is first written again.
#include <filesystem>

#include "platform/files.h"
#include "qorsync/sync_app.h"
#include "text/json.h"

namespace qorsync {

namespace {

using Json = nlohmann::ordered_json;

// The file as JSON; nullopt when missing or unreadable. `bad` tells the two apart.
std::optional<Json> read_json(const std::string& path, bool* bad = nullptr) {
  std::error_code ec;
  // A missing file returns before `bad` is written, so the caller has to set it to false first.
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  std::optional<std::string> data = platform::read_file(path);
  std::optional<Json> j = data ? text::json_loads(*data) : std::nullopt;
  // Valid JSON whose top level is an array or a number counts as bad too, because the callers look
  // up keys in the result right away.
  if (bad) *bad = !j || !j->is_object();
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

// Returns whether the file was written; `error` may be null.
bool write_json(const std::string& path, const Json& j, std::string* error) {
  bool bad = false;
  // The content is dropped here: the old file is read only to learn whether it has to be moved
  // aside before the rename replaces it.
  read_json(path, &bad);
  if (bad) platform::move_aside_bad(path);
  text::JsonFormat format = text::JsonFormat::compact(false);
  format.indent = 2;
  format.item_separator = ",";
  return platform::atomic_write_file(path, text::json_dumps(j, format) + "\n", ".tmp", error);
}

// Takes hand-edited values without throwing: a string as it is, null as "", anything else as its
// JSON text, so 12 becomes "12" and true becomes "true".
std::string text_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return text::json_dumps(v, text::JsonFormat::compact(false));
}

// Entries that are no objects are skipped and a missing side becomes "": [{"left": "/a"}, 5] gives
// the single pair {"/a", ""}.
std::vector<FolderPair> pairs_of(const Json& j) {
  std::vector<FolderPair> out;
  if (!j.is_array()) return out;
  for (const Json& p : j) {
    if (!p.is_object()) continue;
    out.push_back(
        {p.contains("left") ? text_of(p["left"]) : "", p.contains("right") ? text_of(p["right"]) : ""});
  }
  return out;
}

Json pairs_json(const std::vector<FolderPair>& pairs) {
  Json out = Json::array();
  for (const FolderPair& p : pairs)
    out.push_back(Json{{"left", p.left}, {"right", p.right}});
  return out;
}

// Starts from a default SyncProfile and overwrites only what is present with the right type, so a
// damaged field costs that field and not the profile.
SyncProfile profile_of(const Json& j) {
  SyncProfile p;
  if (j.contains("name")) p.name = text_of(j["name"]);
  if (j.contains("mode") && j["mode"].is_string()) p.mode = j["mode"].get<std::string>();
  if (j.contains("pairs")) p.pairs = pairs_of(j["pairs"]);
  if (j.contains("excludes") && j["excludes"].is_array()) {
    // The list exists from here on, even when the array is empty. "No patterns" and "no excludes
    // key" stay different: without the key, applying the profile leaves the window's patterns
    // alone.
    p.excludes.emplace();
    for (const Json& x : j["excludes"])
      p.excludes->push_back(text_of(x));
  }
  if (j.contains("auto") && j["auto"].is_object()) {
    const Json& a = j["auto"];
    if (a.contains("enabled") && a["enabled"].is_boolean())
      p.auto_settings.enabled = a["enabled"].get<bool>();
    // Only whole numbers are taken: 0 becomes 1 and 5000 becomes 1440 (one day), while 15.5 is
    // ignored and the default stays.
    if (a.contains("minutes") && a["minutes"].is_number_integer())
      p.auto_settings.minutes = std::clamp(a["minutes"].get<int>(), 1, 1440);
    if (a.contains("mode") && a["mode"].is_string()) {
      std::string m = a["mode"].get<std::string>();
      if (m == "single" || m == "background" || m == "queued") p.auto_settings.mode = m;
    }
  }
  return p;
}

Json profile_json(const SyncProfile& p) {
  Json j{{"name", p.name}, {"mode", p.mode}, {"pairs", pairs_json(p.pairs)}};
  // The key is left out when the profile has no list of its own, so profile_of reads back the same
  // state.
  if (p.excludes) j["excludes"] = *p.excludes;
  j["auto"] = Json{{"enabled", p.auto_settings.enabled},
                   {"minutes", p.auto_settings.minutes},
                   {"mode", p.auto_settings.mode}};
  return j;
}

}  // namespace

std::string SyncApp::_profiles_path() const {
  return (std::filesystem::path(_config_dir()) / "profiles.json").string();
}

// Replaces the list in memory and returns the name stored as "current", without applying that
// profile. The list is emptied first, so a missing or bad file leaves no profiles and an empty
// name.
std::string SyncApp::_load_profiles() {
  profiles.clear();
  std::optional<Json> j = read_json(_profiles_path());
  if (!j) return {};
  if (j->contains("profiles") && (*j)["profiles"].is_array()) {
    for (const Json& p : (*j)["profiles"]) {
      if (p.is_object()) profiles.push_back(profile_of(p));
    }
  }
  return j->contains("current") ? text_of((*j)["current"]) : std::string();
}

std::string SyncApp::_read_geometry() {
  std::optional<Json> j = read_json(_profiles_path());
  if (!j || !j->contains("geometry")) return {};
  return text_of((*j)["geometry"]);
}

// Best effort: an exception from Tk or from building the JSON ends here, so callers such as
// _on_close carry on with their next step.
void SyncApp::_save_profiles() {
  try {
    Json list = Json::array();
    for (const SyncProfile& p : profiles)
      list.push_back(profile_json(p));
    // Outside the "normal" state, for example maximised, the window's present size is not the one
    // to restore, so the remembered geometry is written instead.
    std::string geometry = _normal_geometry;
    if (interp.call({"wm", "state", root}) == "normal") geometry = interp.call({"wm", "geometry", root});
    // "current" comes from profile_var, so that variable must hold the right name before this is
    // called.
    write_json(_profiles_path(),
               Json{{"profiles", list}, {"current", profile_var.get()}, {"geometry", geometry}}, nullptr);
  } catch (const std::exception&) {
  }
}

void SyncApp::_refresh_profile_combo() {
  std::vector<tk::Obj> names;
  for (const SyncProfile& p : profiles)
    names.emplace_back(p.name);
  try {
    interp.call({profile_combo, "configure", "-values", tk::Obj::list(names)});
  } catch (const tk::Error&) {
  }
}

// The match is exact, so callers trim the name first; among duplicates the first wins. The pointer
// leads into `profiles` and is void once that list changes.
const SyncProfile* SyncApp::_find_profile(const std::string& name) const {
  for (const SyncProfile& p : profiles) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Reads the window as it stands, untouched by any profile. Rows with empty folders are kept, so a
// half-filled list comes back the same after loading.
Json SyncApp::_config() const {
  std::vector<FolderPair> rows;
  for (const auto& p : pairs)
    rows.push_back({trimmed(p->left->get()), trimmed(p->right->get())});
  return Json{{"mode", mode_var.get()}, {"pairs", pairs_json(rows)}, {"excludes", exclude_patterns}};
}

// Accepts a file the user picked as well as a profile's settings. A missing mode means "mirror",
// but an unknown one leaves the present choice; excludes are replaced only when the key holds an
// array.
void SyncApp::_apply_config(const Json& cfg) {
  std::string mode = cfg.contains("mode") ? text_of(cfg["mode"]) : "mirror";
  if (mode == "mirror" || mode == "update" || mode == "twoway") mode_var.set(mode);
  if (cfg.contains("excludes") && cfg["excludes"].is_array()) {
    exclude_patterns.clear();
    for (const Json& x : cfg["excludes"])
      exclude_patterns.push_back(text_of(x));
  }
  // The frames are destroyed while the records still hold their paths. One that is already gone
  // raises an error, which must not keep the other rows from being removed.
  for (const auto& p : pairs) {
    try {
      interp.call({"destroy", p->frame});
    } catch (const tk::Error&) {
    }
  }
  pairs = {};
  for (const FolderPair& p : cfg.contains("pairs") ? pairs_of(cfg["pairs"]) : std::vector<FolderPair>{})
    _add_pair(p.left, p.right);
  // The window keeps at least one row, so there is somewhere to enter folders even after an empty
  // configuration.
  if (pairs.empty()) _add_pair();
}

// The old timer stops before any field changes, and _reconcile_auto comes last because it reads
// auto_mode, auto_var and the interval set here.
void SyncApp::_apply_profile(const SyncProfile& p) {
  _stop_auto();
  Json cfg{{"mode", p.mode}, {"pairs", pairs_json(p.pairs)}};
  if (p.excludes) cfg["excludes"] = *p.excludes;
  _apply_config(cfg);
  auto_min_var.set(std::to_string(p.auto_settings.minutes));
  auto_var.set_bool(p.auto_settings.enabled);
  // A code that is not in AUTO_MODE_LABELS falls back to "single"; the second loop then shows the
  // label that belongs to the code really chosen.
  std::string mode = "single";
  for (const auto& [code, label] : AUTO_MODE_LABELS) {
    if (code == p.auto_settings.mode) mode = code;
  }
  auto_mode.set(mode);
  for (const auto& [code, label] : AUTO_MODE_LABELS) {
    if (code == mode) _auto_mode_disp->set(label);
  }
  profile_var.set(p.name);
  _save_profiles();
  interp.call({status, "configure", "-text",
               "Profile \"" + p.name + "\" loaded (" + std::to_string(p.pairs.size()) + " pairs)."});
  _reconcile_auto();
}

void SyncApp::_profile_selected() {
  if (const SyncProfile* p = _find_profile(trimmed(profile_var.get()))) {
    // Works on a copy, so the profile being applied does not depend on an element of `profiles`
    // staying in place.
    SyncProfile copy = *p;
    _apply_profile(copy);
  }
}

void SyncApp::_profile_new() {
  // Asks for a name in its own dialog; made together with the rest of the profile handling.
}

void SyncApp::_profile_save() {
  // Stores the window into the named profile; made together with the rest of the profile handling.
}

void SyncApp::_profile_delete() {
  // Removes the named profile after asking; made together with the rest of the profile handling.
}

void SyncApp::_save_as() {
  std::string path = _mbox({"tk_getSaveFile", "-title", "Save config", "-defaultextension", ".json",
                            "-initialfile", "qorsync-config.json", "-filetypes",
                            tk::Obj::list({tk::Obj::list({"QOR Sync config", tk::Obj::list({"*.json"})}),
                                           tk::Obj::list({"All files", tk::Obj::list({"*.*"})})})});
  // An empty path means the dialog was cancelled.
  if (!path.empty()) _save(path, false);
}

// With `silent` the outcome is only returned, which lets _on_close save without opening a message
// box on a closing window.
bool SyncApp::_save(const std::string& path, bool silent) {
  std::string error;
  bool ok = write_json(path, _config(), &error);
  if (silent) return ok;
  if (ok) {
    interp.call({status, "configure", "-text", "Config saved: " + path});
  } else {
    _mbox({"tk_messageBox", "-icon", "error", "-title", "QOR Sync", "-message", "Save failed: " + error});
  }
  return ok;
}

// An empty `path_in` asks the user for a file. When the file is missing or holds no JSON object,
// the window stays as it was.
void SyncApp::_load(const std::string& path_in, bool silent) {
  std::string path = path_in;
  if (path.empty()) {
    path = _mbox({"tk_getOpenFile", "-title", "Load config", "-filetypes",
                  tk::Obj::list({tk::Obj::list({"QOR Sync config", tk::Obj::list({"*.json"})}),
                                 tk::Obj::list({"All files", tk::Obj::list({"*.*"})})})});
    if (path.empty()) return;
  }
  std::optional<Json> cfg = read_json(path);
  if (!cfg) return;
  _apply_config(*cfg);
  if (!silent) interp.call({status, "configure", "-text", "Config loaded: " + path});
}

void SyncApp::_open_excludes() {
  // The exclude editor dialog; made together with the rest of the configuration windows.
}

void SyncApp::_show_auto_history() {
  // The sync history window; made together with the automatic job manager.
}

// Both saves read the window's variables and geometry, so they must come before "destroy".
// `closing_` makes a second close request a no-op.
void SyncApp::_on_close() {
  if (closing_) return;
  closing_ = true;
  _stop_auto();
  _pending_manual.reset();
  _manual_paused_auto = false;
  _save(last_config(), true);
  _save_profiles();
  interp.call({"destroy", root});
}

}  // namespace qorsync
