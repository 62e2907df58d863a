// The Queue & Presets page: the render queue list with its commands, and the presets card
// that saves, lists, loads, deletes, exports and imports named sets of page settings.
//
// Preset names and values reach Tk only as whole Tcl words (variables and -values lists),
// never inside script text, so a name such as "x] [exec ..." stays a name.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/start_files.h"
#include "qorgenerator/core/state_files.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/generator_tab.h"
#include "text/case.h"
#include "text/json.h"
#include "text/strings.h"
#include "ui/message_boxes.h"
#include "ui/widgets.h"

namespace qorgenerator {

namespace {

// Shared by the message boxes of this page, including the overwrite question.
constexpr const char* kTitle = "QOR Generator";

}  // namespace

// Writes the whole preset set and tells the user about any trouble itself. Callers only have to
// stop on false, without a second message. Setting an unreadable old file aside still counts as
// success, because the new presets were written.
bool QORGeneratorTab::write_presets(const Json& presets) {
  std::filesystem::path aside;
  std::string error;
  if (!save_presets(presets, &aside, &error)) {
    _message_box("error", kTitle, platform::save_failure_notice(PRESETS_FILE(), error));
    return false;
  }
  if (!aside.empty()) {
    // Its presets are not lost: say where the old file went.
    _message_box("warning", kTitle,
                 "The preset file could not be read, so it was kept as:\n" + aside.string() +
                     "\nand a new one was started.");
  }
  return true;
}

namespace {}  // namespace

// For example "../a" becomes ".._a" and then "_a.json", while a name of dots only, such as "...",
// ends up as "preset.json".
std::string QORGeneratorTab::preset_export_file_name(std::string_view preset_name) {
  // The user still confirms in the dialog, but a proposed name never points into another
  // folder: separators become "_" and leading dots go.
  std::string out(preset_name);
  std::replace(out.begin(), out.end(), '/', '_');
  std::replace(out.begin(), out.end(), '\\', '_');
  // With nothing but dots, find_first_not_of gives npos and erase removes the whole string, which
  // the next line then replaces.
  out.erase(0, out.find_first_not_of('.'));
  if (out.empty()) out = "preset";
  return out + ".json";
}

// Builds the page from the top down and resets the state that goes with the list: row paths, sort
// column and direction, and staged jobs. A rebuilt page therefore starts with an empty, unsorted
// queue.
void QORGeneratorTab::_build_queue_tab(const std::string& parent) {
  const std::string head = child(parent, "head");
  ui::flat_frame(interp_, head, BG);
  interp_.call({"pack", head, "-fill", "x", "-padx", px(12), "-pady", tk::Obj::list({px(8), 0})});
  const std::string title = head + ".title";
  interp_.call({"ttk::label", title, "-text", "RENDER QUEUE", "-style", "QGHead.TLabel"});
  interp_.call({"pack", title, "-side", "left"});
  RoundButton& render = _btn(
      head, "\u25b6  Render Staged Jobs", [this] { _render_staged(); }, true);
  interp_.call({"pack", render.path(), "-side", "right"});
  // Packed to the right after the render button, so it stands to the left of it.
  RoundButton& cancel = _btn(head, "\u2715  Cancel Selected", [this] { _cancel_selected_jobs(); });
  interp_.call({"pack", cancel.path(), "-side", "right", "-padx", tk::Obj::list({0, px(8)})});

  // These describe rows and a sort order of a list that is about to be created anew; kept values
  // would refer to rows it does not have.
  _queue_paths.clear();
  _queue_sort_col.reset();
  _queue_sort_reverse = false;

  tree_queue = child(parent, "queue");
  interp_.call({"ttk::treeview", tree_queue, "-style", "QG.Treeview", "-columns", tk::Obj::list({"label", "status"}),
                "-show", "headings", "-height", 10});
  const std::pair<const char*, const char*> headings[] = {{"label", "Job \u25be"},
                                                          {"status", "Status \u25be"}};
  // The column id is copied into a string and captured by value, since the handler runs long after
  // this loop has ended.
  for (const auto& heading : headings) {
    const std::string c = heading.first;
    interp_.call({tree_queue, "heading", c, "-text", heading.second, "-command",
                  interp_.command(tree_queue, [this, c] { _sort_queue_by(c); })});
  }
  interp_.call({tree_queue, "column", "label", "-width", px(360)});
  interp_.call({tree_queue, "column", "status", "-width", px(200)});
  interp_.call({"pack", tree_queue, "-fill", "both", "-expand", 1, "-padx", px(12), "-pady", px(8)});

  const std::string tip = child(parent, "tip");
  // On the page itself, not on a card: the page's ground, not the cards' shade of the dim style.
  interp_.call({"ttk::label", tip, "-style", "QGDim.TLabel", "-background", BG, "-wraplength", px(560), "-text",
                "Tip: click a column heading to sort by it. Right-click a job for more options (cancel a "
                "running render, open its output folder)."});
  interp_.call({"pack", tip, "-anchor", "w", "-padx", px(12)});

  // The menu is a child of the list, so Tk destroys it together with the list.
  _queue_menu = tree_queue + ".menu";
  // In the page's colours: Tk's light grey menu is no colour of the design.
  interp_.call({"menu", _queue_menu, "-tearoff", 0, "-background", CARD2, "-foreground", FG, "-activebackground",
                SEL_BG, "-activeforeground", FG, "-disabledforeground", MUTED, "-relief", "flat", "-borderwidth", 1,
                "-activeborderwidth", 0});
  // The same handler as the Cancel Selected button, so the menu too acts on the list's selection
  // and not on a job passed to it.
  interp_.call({_queue_menu, "add", "command", "-label", "Cancel job", "-command",
                interp_.command(tree_queue, [this] { _cancel_selected_jobs(); })});
  interp_.call({_queue_menu, "add", "command", "-label", "Open output folder", "-command",
                interp_.command(tree_queue, [this] { _open_selected_job_folder(); })});
  // Unmap comes however the menu closes, by a choice or by being dismissed, so the grab is
  // released in both cases.
  interp_.bind(_queue_menu, "<Unmap>", [this](tk::Event&) { _release_queue_menu_grab(); });
  // Two kinds of coordinates: y is measured inside the list and can identify the row, while x_root
  // and y_root are screen positions, which a popup menu needs.
  interp_.bind(tree_queue, "<Button-3>",
               [this](tk::Event& e) { _on_queue_right_click(e.y, e.x_root, e.y_root); });

  build_presets_card(parent);
  // The new list has no rows, so no job may remain staged from before.
  _staged_jobs.clear();
}

// Builds the card in an order its handlers depend on: the search and pick variables and the
// combobox must exist before the final refresh fills them.
void QORGeneratorTab::build_presets_card(const std::string& parent) {
  // The three dialogs are replaceable functions. A default is installed only where none is set, so
  // one supplied before the page is built stays in use and a rebuild does not overwrite it.
  if (!_ask_save_json) {
    _ask_save_json = [this](const std::string& initial_file) {
      // An empty answer means the dialog was cancelled; both callers of the file dialogs test for
      // that and return quietly.
      return ui::run_file_dialog(
          interp_, {"tk_getSaveFile", "-parent", interp_.call({"winfo", "toplevel", path_}),
                    "-defaultextension", ".json", "-initialfile", initial_file, "-filetypes",
                    tk::Obj::list({tk::Obj::list({"JSON", tk::Obj::list({".json", ".JSON"})})})});
    };
  }
  if (!_ask_open_json) {
    _ask_open_json = [this] {
      return ui::run_file_dialog(
          interp_, {"tk_getOpenFile", "-parent", interp_.call({"winfo", "toplevel", path_}), "-filetypes",
                    tk::Obj::list({tk::Obj::list({"JSON", case_blind_patterns("*.json")})})});
    };
  }
  if (!_ask_yes_no) {
    _ask_yes_no = [this](const std::string& title, const std::string& text) {
      // tk_messageBox returns the name of the pressed button, so anything but "yes" counts as a
      // refusal.
      return interp_.call({"tk_messageBox", "-parent", interp_.call({"winfo", "toplevel", path_}), "-icon",
                           "question", "-type", "yesno", "-title", title, "-message", text}) == "yes";
    };
  }

  const std::string card = _card(parent, "PRESETS");
  const std::string intro = child(card, "intro");
  interp_.call({"ttk::label", intro, "-style", "QGDim.TLabel", "-wraplength", px(560), "-text",
                "A preset can capture Test Patterns, A/V Sync and/or LTC Generator settings \u2014 tick "
                "which tabs to include below. Unticked tabs are simply left untouched when the preset is "
                "loaded later."});
  interp_.call({"pack", intro, "-anchor", "w", "-pady", tk::Obj::list({0, px(6)})});

  const std::string include = _row(card);
  caption(include, "Include", 10);
  const std::pair<const char*, const char*> ticks[] = {{"v_preset_inc_patterns", "Test Patterns"},
                                                       {"v_preset_inc_avsync", "A/V Sync"},
                                                       {"v_preset_inc_ltc", "LTC Generator"}};
  for (const auto& tick : ticks) {
    tk::Var& v = var(tick.first, "1");
    // Set explicitly, so all three boxes start ticked whatever the variable held before.
    v.set_bool(true);
    const std::string cb = child(include, "tick");
    interp_.call({"ttk::checkbutton", cb, "-text", tick.second, "-variable", v.name(), "-style", "QG.TCheckbutton"});
    // Compares pointers, not text. That works because tick refers to an element of this same
    // array; only the last box matches and goes without the gap to its right.
    if (tick.first == ticks[2].first)
      interp_.call({"pack", cb, "-side", "left"});
    else
      interp_.call({"pack", cb, "-side", "left", "-padx", tk::Obj::list({0, px(10)})});
  }

  const std::string name_row = _row(card);
  tk::Var& name = var("v_preset_name");
  name.set("");
  interp_.call({"pack", _entry(name_row, name, 24), "-side", "left"});
  RoundButton& save = _btn(
      name_row, "\U0001f4be  Save ticked tabs as preset", [this] { _save_preset(); }, true);
  interp_.call({"pack", save.path(), "-side", "left", "-padx", tk::Obj::list({px(8), 0})});

  tk::Var& search = var("v_preset_search");
  // Cleared before the trace is added, because the filter it runs configures cb_presets, which is
  // created further down.
  search.set("");
  search.trace_write([this] { _on_preset_search(); });
  const std::string search_row = _row(card);
  caption(search_row, "Search", 10);
  interp_.call({"pack", _entry(search_row, search, 28), "-side", "left"});

  const std::string pick_row = _row(card);
  // Tied to the combobox by -textvariable: reading it gives the picked name, and setting it to ""
  // empties the box. The commands below take their preset from this variable alone.
  tk::Var& pick = var("v_preset_pick");
  pick.set("");
  _all_preset_names.clear();
  cb_presets = child(pick_row, "presets");
  _combobox(cb_presets, {"-textvariable", pick.name(), "-state", "readonly", "-width", 28});
  interp_.call({"pack", cb_presets, "-side", "left"});
  const std::pair<const char*, void (QORGeneratorTab::*)()> commands[] = {
      {"\U0001f4c2  Load", &QORGeneratorTab::_load_preset},
      {"\U0001f5d1  Delete", &QORGeneratorTab::_delete_preset},
      {"\u21e9  Export to JSON\u2026", &QORGeneratorTab::_export_presets_json},
      {"\u21e7  Import from JSON\u2026", &QORGeneratorTab::_import_presets_json}};
  for (const auto& command : commands) {
    // The member pointer is copied to a local so that each button's handler holds its own command.
    void (QORGeneratorTab::*fn)() = command.second;
    RoundButton& b = _btn(pick_row, command.first, [this, fn] { (this->*fn)(); });
    interp_.call({"pack", b.path(), "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  }

  const std::string tip = child(card, "tip");
  interp_.call(
      {"ttk::label", tip, "-style", "QGDim.TLabel", "-wraplength", px(560), "-text",
       "Tip: type in the search field above to filter the preset list. Export writes the selected preset to "
       "a JSON file you choose; with nothing selected it exports every saved preset at once. Import reads a "
       "file in that same format and adds its presets to your list, asking first if any name would "
       "overwrite one you already have."});
  interp_.call({"pack", tip, "-anchor", "w", "-pady", tk::Obj::list({px(4), 0})});

  // Has to come last, as it fills the combobox and checks the pick.
  _refresh_presets_list();
}

// Reads the names from the file again instead of patching the list in memory, so the list shows
// what was really stored. Called after each save, delete and import.
void QORGeneratorTab::_refresh_presets_list() {
  const Json presets = load_presets();
  _all_preset_names.clear();
  for (const auto& item : presets.items())
    _all_preset_names.push_back(item.key());
  // Byte order of UTF-8 is code-point order: capitals before small letters.
  std::sort(_all_preset_names.begin(), _all_preset_names.end());
  _apply_preset_filter();
}

// Offers the names containing the search text, ignoring case. Unlike the pattern search, no match
// leaves the list empty, and a pick that is no longer offered is dropped.
void QORGeneratorTab::_apply_preset_filter() {
  const std::string query = text::lower(text::strip(var("v_preset_search").get()));
  std::vector<std::string> offered;
  for (const std::string& n : _all_preset_names)
    if (query.empty() || text::lower(n).find(query) != std::string::npos) offered.push_back(n);
  try {
    std::vector<tk::Obj> values(offered.begin(), offered.end());
    interp_.call({cb_presets, "configure", "-values", tk::Obj::list(values)});
  } catch (const tk::Error&) {
    // The list may be gone with its window; the pick below is still kept in step.
  }
  tk::Var& pick = var("v_preset_pick");
  // Keeps the commands from acting on a preset the user cannot see. With "Bars" picked, typing
  // "ltc" clears the pick; Load and Delete then do nothing, and Export writes every preset.
  if (std::find(offered.begin(), offered.end(), pick.get()) == offered.end()) pick.set("");
}

void QORGeneratorTab::_on_preset_search() {
  _apply_preset_filter();
}

// Stores the ticked tabs under the trimmed name. An existing preset of that name is replaced as a
// whole, without a question, so a tab it held before but which is not ticked now is no longer in
// it.
void QORGeneratorTab::_save_preset() {
  const std::string name(text::strip(var("v_preset_name").get()));
  if (name.empty()) {
    _message_box("warning", kTitle, "Enter a preset name first.");
    return;
  }
  std::vector<std::string> included;
  // Pairs each tick box with its section key. The keys must be the ones _collect_all_sections
  // uses, or the section would be saved empty.
  const std::pair<const char*, const char*> ticks[] = {
      {"v_preset_inc_patterns", "patterns"}, {"v_preset_inc_avsync", "avsync"}, {"v_preset_inc_ltc", "ltc"}};
  for (const auto& tick : ticks)
    if (var(tick.first).get_bool_or(false)) included.emplace_back(tick.second);
  if (included.empty()) {
    _message_box("warning", kTitle,
                 "Tick at least one tab (Test Patterns, A/V Sync, LTC Generator) to save.");
    return;
  }
  const Json all = _collect_all_sections();
  // Loaded just before the change, so the write puts back all other presets as the file has them
  // now.
  Json presets = load_presets();
  Json record = Json::object();
  record["sections"] = Json::object();
  // A ticked tab without collected settings still gets an empty object, so each name in "included"
  // has an entry in "sections".
  for (const std::string& s : included)
    record["sections"][s] = all.contains(s) ? all[s] : Json::object();
  record["included"] = included;
  presets[name] = std::move(record);
  // On failure the user has already been told, and the list still matches the file.
  if (!write_presets(presets)) return;
  _refresh_presets_list();
  std::string joined;
  for (const std::string& s : included)
    joined += (joined.empty() ? "" : ", ") + s;
  _message_box("info", kTitle, "Preset \"" + name + "\" saved (" + joined + ").");
}

// Applies the picked preset to the pages. Nothing picked, a name no longer in the file or an empty
// record does nothing, without a message.
void QORGeneratorTab::_load_preset() {
  const std::string name = var("v_preset_pick").get();
  const Json presets = load_presets();
  // The iterator points into presets, which must stay alive until the sections have been taken
  // from it.
  const auto it = presets.find(name);
  // The end check must come before the entry is looked at, as an end iterator may not be
  // dereferenced.
  if (name.empty() || it == presets.end() || it->empty() || it->is_null()) return;
  // Every value is checked against its field before it reaches a page, once: a legacy flat entry
  // is read as a Test Patterns preset (a missing frame rate blanks the field, which no second
  // check would let through) and stays flat in the file.
  const Json sections = preset_sections_to_apply(*it);
  if (!sections.empty()) apply_cleaned_sections(sections);
}

// Removes the picked preset from the file at once, without asking. The list is refreshed from the
// file on both outcomes, so it shows the preset again if the write failed.
void QORGeneratorTab::_delete_preset() {
  tk::Var& pick = var("v_preset_pick");
  const std::string name = pick.get();
  Json presets = load_presets();
  if (name.empty() || !presets.contains(name)) return;
  presets.erase(name);
  if (!write_presets(presets)) {
    // The preset is still in the file: keep it picked (write_presets said so), rather than look
    // deleted.
    _refresh_presets_list();
    return;
  }
  _refresh_presets_list();
  pick.set("");
}

// Writes either the picked preset or, with no valid pick, the whole set. Both have the same shape,
// an object of records keyed by name, so _import_presets_json can read either.
void QORGeneratorTab::_export_presets_json() {
  const Json presets = load_presets();
  const std::string name = var("v_preset_pick").get();
  Json data = Json::object();
  // The name of the preset file itself is proposed for a full export; a single preset proposes its
  // own name instead.
  std::string proposed = PRESETS_FILE().filename().string();
  if (!name.empty() && presets.contains(name)) {
    // Wrapped in an object under its name, since the record itself does not contain the name.
    data[name] = presets[name];
    proposed = preset_export_file_name(name);
  } else {
    data = presets;
  }
  // Checked before the dialog opens, so the user is not asked for a file that would have nothing
  // in it.
  if (data.empty()) {
    _message_box("warning", kTitle, "No presets to export yet.");
    return;
  }
  const std::string target = _ask_save_json(proposed);
  if (target.empty()) return;
  std::string error;
  if (!platform::replace_picked_file(target, generator_json_text(data), &error)) {
    // The file chosen and why, never the temporary the export was being written under.
    _message_box("error", kTitle,
                 "Could not export: " + target +
                     (error.empty() ? "" : " (" + platform::error_reason(error) + ")"));
    return;
  }
  _message_box("info", kTitle, "Exported to:\n" + target);
}

// Reads, filters, asks and only then writes: every early return leaves the stored presets as they
// were.
void QORGeneratorTab::_import_presets_json() {
  const std::string source = _ask_open_json();
  if (source.empty()) return;
  std::string error;
  std::optional<Json> parsed;
  // A failed read and a failed parse both leave parsed empty and put the reason in error, so one
  // check below handles both.
  if (const std::optional<std::string> content =
          platform::read_user_file(source, platform::kSettingsFileLimit, &error)) {
    parsed = text::json_loads(*content, &error);
  } else if (error.empty()) {
    // Used when the read failed without a text of its own. errno has to be read right here, before
    // another call can change it.
    error = std::strerror(errno);
  }
  if (!parsed) {
    _message_box("error", kTitle, "Could not read that file:\n" + error);
    return;
  }
  if (!parsed->is_object() || parsed->empty()) {
    _message_box("error", kTitle, "That file has no presets in it.");
    return;
  }
  // Entries are kept as they stand; their values are checked each time a preset is loaded.
  Json incoming = Json::object();
  // Unsuitable entries are dropped one by one and the rest still come in. The closing message
  // counts only those kept: a file with five entries, two of them unsuitable, reports 3.
  for (const auto& item : parsed->items())
    if (is_importable_preset(item.value())) incoming[item.key()] = item.value();
  if (incoming.empty()) {
    _message_box("error", kTitle, "That file has no valid presets in it.");
    return;
  }
  Json presets = load_presets();
  std::vector<std::string> overwrite;
  // Only names already present need consent; new ones are added without a question.
  for (const auto& item : incoming.items())
    if (presets.contains(item.key())) overwrite.push_back(item.key());
  std::sort(overwrite.begin(), overwrite.end());
  if (!overwrite.empty()) {
    std::string names;
    // At most eight names are spelled out, to keep the box readable. With ten clashes the text
    // lists eight and an ellipsis, while the count still says 10.
    for (std::size_t i = 0; i < overwrite.size() && i < 8; ++i)
      names += (i ? ", " : "") + overwrite[i];
    if (overwrite.size() > 8) names += "\u2026";
    const std::string question = "This file also contains " + std::to_string(overwrite.size()) +
                                 " preset(s) you already have (" + names +
                                 "), which would be overwritten.\n\nContinue?";
    // A refusal drops the whole import, including presets whose names would not clash.
    if (!_ask_yes_no(kTitle, question)) return;
  }
  // A clashing preset is replaced entirely; its old and new settings are not merged.
  for (const auto& item : incoming.items())
    presets[item.key()] = item.value();
  if (!write_presets(presets)) return;
  _refresh_presets_list();
  _message_box("info", kTitle, "Imported " + std::to_string(incoming.size()) + " preset(s) from:\n" + source);
}

}  // namespace qorgenerator

namespace qorgenerator {

// The A/V Sync page's settings in the sections record: its table keys, then the logo centre.
Json QORGeneratorTab::_collect_avsync_section() {
  // The logo centre is held in plain numbers, not in page variables, so the table does not cover
  // it and the two values are added by hand. The keys must match those read in
  // _apply_avsync_section.
  Json out = collect_section_vars(AVSYNC_SECTION_VARS);
  out["av_logo_custom_x"] = v_av_logo_custom_x;
  out["av_logo_custom_y"] = v_av_logo_custom_y;
  return out;
}

// `d` is a cleaned section (see clean_section): only checked values, positions finite in 0..1.
void QORGeneratorTab::_apply_avsync_section(const Json& d) {
  // All values are put in place before the preview and the audio are restarted, so that both start
  // from the complete new settings.
  apply_section_vars(AVSYNC_SECTION_VARS, d);
  const std::pair<const char*, double*> centres[] = {{"av_logo_custom_x", &v_av_logo_custom_x},
                                                     {"av_logo_custom_y", &v_av_logo_custom_y}};
  for (const auto& centre : centres) {
    const auto it = d.find(centre.first);
    // A missing or non-numeric entry leaves the current centre as it is, each coordinate on its
    // own.
    if (it != d.end() && it->is_number()) *centre.second = it->get<double>();
  }
  // A failing redraw must not stop the pages applied after this one.
  try {
    _draw_av_preview();
  } catch (...) {
  }
  // A try of its own, so the audio is still restarted when the drawing above has failed.
  try {
    _restart_avsync_audio_debounced();
  } catch (...) {
  }
}

}  // namespace qorgenerator
