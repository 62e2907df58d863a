// The comparison run and the results tree: the background comparison, the rows, groups, folds and
// sorting of the tree, action editing, the count line, exclusions made from the results, the
// context menu and showing a compared file in the file manager.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "platform/process.h"
#include "qorsync/window/sync_app.h"
#include "text/case.h"
#include "text/uri.h"
#include "text/utf8.h"

namespace qorsync {

// File names may be any bytes; Tk gets valid UTF-8, with U+FFFD for what is not.
std::string shown(std::string_view name) {
  if (text::is_valid_utf8(name)) return std::string(name);
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t cp = text::next_code_point(name, pos);
    text::append_utf8(out, cp >= 0xDC80 && cp <= 0xDCFF ? U'\uFFFD' : cp);
  }
  return out;
}

std::string visible_controls(std::string_view name) {
  std::string out;
  for (char c : shown(name)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) {
      text::append_utf8(out, static_cast<char32_t>(0x2400 + u));
    } else if (u == 0x7f) {
      text::append_utf8(out, U'\u2421');
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// On this system "/" is the only separator; a "\" is part of a name.
std::string base_name(const std::string& rel) {
  std::size_t cut = rel.rfind('/');
  return cut == std::string::npos ? rel : rel.substr(cut + 1);
}

std::string folder_of(const std::string& rel) {
  std::size_t cut = rel.rfind('/');
  if (cut == std::string::npos) return ".";
  std::string f = rel.substr(0, cut);
  while (!f.empty() && f.back() == '/')
    f.pop_back();
  return f.empty() ? "." : f;
}

void clear_tree(SyncApp& app) {
  std::vector<tk::Obj> kids;
  for (const std::string& k : app.interp.call_list({app.tree, "children", ""}))
    kids.emplace_back(k);
  if (!kids.empty()) app.interp.call({app.tree, "delete", tk::Obj::list(kids)});
}

std::string label_of(std::span<const CodeText> table, const std::string& code) {
  const char* t = lookup(table, code);
  return t ? t : code;
}

std::string joined(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? sep : "") + items[i];
  return out;
}

}  // namespace

// ---- Comparison run -------------------------------------------------------------------------------

void SyncApp::_compare_clicked() {
  if (busy) return;
  std::vector<FolderPair> todo = filled_pairs();
  if (todo.empty()) {
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message",
           "Fill in at least one folder pair (left and right)."});
    return;
  }
  std::string name = trimmed(profile_var.get());
  SyncProfile* p = name.empty() ? nullptr : _find_profile(name);
  if (p) {
    SyncProfile fresh = _profile_from_ui(name);
    for (auto it = fresh.begin(); it != fresh.end(); ++it)
      (*p)[it.key()] = it.value();
  }
  _autosave(true, p != nullptr);
  if (_dead()) return;
  if (p) _reconcile_auto();
  busy = true;
  _left_alone.clear();
  interp.call({status, "configure", "-text", "Comparing\u2026", "-cursor", ""});
  clear_tree(*this);
  // The worker gets its own copies: the window may change its pairs and patterns meanwhile. What
  // they were goes back with the result, so that the plan runs only while the window shows them.
  std::thread([q = q, todo, mode = mode_var.get(), excludes = exclude_patterns, basis = _plan_basis(todo)] {
    MsgCompared msg;
    try {
      msg = _compare_worker(todo, mode, excludes);
    } catch (const std::exception& e) {
      // Whatever stops the comparison, its end reaches the window, which leaves its busy state.
      msg.error = e.what();
    } catch (...) {
      msg.error = "unknown failure";
    }
    msg.made_for = basis;
    q->put(std::move(msg));
  }).detach();
}

MsgCompared SyncApp::_compare_worker(const std::vector<FolderPair>& todo, const std::string& mode,
                                     const PatternList& excludes) {
  MsgCompared msg;
  try {
    for (const FolderPair& p : todo) {
      std::vector<std::string> missing;
      if (!_dir_available(p.left)) missing.push_back(p.left);
      if (!_dir_available(p.right)) missing.push_back(p.right);
      if (!missing.empty()) {
        msg.unavailable.push_back({p.left, p.right, missing});
        continue;
      }
      msg.cleaned += cleanup_qstmp(p.left, &excludes);
      msg.cleaned += cleanup_qstmp(p.right, &excludes);
      msg.plans.push_back(plan_pair(p.left, p.right, &excludes, mode, false));
    }
  } catch (const std::exception& e) {
    msg.error = e.what();  // the pairs compared so far stay in the result
  }
  return msg;
}

void SyncApp::_show_compared(MsgCompared msg) {
  entries_by_pair = std::move(msg.plans);
  plan_made_for = std::move(msg.made_for);
  _flat.clear();
  std::size_t files = 0, planned = 0;
  _left_alone.clear();
  for (std::size_t pi = 0; pi < entries_by_pair.size(); ++pi) {
    const PairPlan& p = entries_by_pair[pi];
    files += p.entries.size();
    for (const SideHold& h : p.holds)
      _left_alone.push_back(shown(h.hold.reason));
    for (std::size_t ei = 0; ei < p.entries.size(); ++ei) {
      const SyncEntry& e = p.entries[ei];
      if (e.category == "equal" && e.action == A_NONE) continue;
      _flat.push_back({pi, ei, &e, p.left_root, p.right_root});
      planned += e.action != A_NONE;
    }
  }
  busy = false;
  std::string note;
  if (!msg.unavailable.empty())
    note += "  \u00b7  " + std::to_string(msg.unavailable.size()) + " pair(s) skipped (folder unavailable)";
  if (msg.cleaned != 0)
    note += "  \u00b7  " + std::to_string(msg.cleaned) + " leftover .qstmp file" +
            (msg.cleaned == 1 ? "" : "s") + " cleaned up";
  // What a side could not read, its links and its special files are left alone: say so rather than
  // hide it, and list them on a click.
  if (!_left_alone.empty())
    note += "  \u00b7  " + std::to_string(_left_alone.size()) + " unreadable or linked item(s) left alone";
  if (!msg.error.empty()) note += "  \u00b7  the comparison stopped early: " + shown(msg.error);
  interp.call({status, "configure", "-text",
               "Done: " + std::to_string(files) + " files compared, " + std::to_string(planned) +
                   " actions planned." + note,
               "-cursor", _left_alone.empty() ? "" : "hand2"});
  _render();
  if (!msg.unavailable.empty()) {
    std::vector<std::string> lines;
    for (const UnavailablePair& u : msg.unavailable) {
      lines.push_back(u.left + "  \u2192  " + u.right);
      for (const std::string& r : u.roots)
        lines.push_back("    \u2717 not available: " + r);
    }
    _mbox({"tk_messageBox", "-icon", "warning", "-title", "QOR Sync \u2014 folder unavailable", "-message",
           "These pairs were skipped because a folder is not available (e.g. an offline network share). They "
           "will "
           "NOT be synced:\n\n" +
               joined(lines, "\n")});
  }
}

void SyncApp::_show_left_alone() {
  if (_left_alone.empty()) return;
  // Every item, however many: a scrolled list, where a box would run off the screen; a deep path
  // wraps, so that its end shows.
  TextWindow tw = text_window(*this, "left_alone", "QOR Sync \u2014 left alone", "640x420", "LEFT ALONE",
                              "The comparison left these alone; they will NOT be synced, and nothing of their "
                              "names is copied over or deleted on the other side.",
                              600, true);
  for (const std::string& item : _left_alone)
    interp.call({tw.txt, "insert", "end", "\u2717 " + visible_controls(item) + "\n", "line"});
  interp.call({tw.txt, "configure", "-state", "disabled"});
  const std::string w = tw.w;
  interp.call({"pack", _btn(tw.bar, "Close", [this, w] { interp.call({"destroy", w}); }), "-side", "right"});
}

// ---- Rendering and sorting ------------------------------------------------------------------------

void SyncApp::_heading_labels() {
  const std::pair<const char*, const char*> heads[] = {
      {"name", "#0"}, {"left", "left"}, {"act", "act"}, {"right", "right"}, {"cat", "cat"}};
  const char* texts[] = {"File", "Left", "Action", "Right", "Status"};
  std::string arrow = _sort_desc ? " \u25be" : " \u25b2";
  for (int i = 0; i < 5; ++i)
    interp.call({tree, "heading", heads[i].second, "-text",
                 std::string(texts[i]) + (_sort_key == heads[i].first ? arrow : "")});
}

std::string SyncApp::_act_tag(const std::string& action, const std::string& category) {
  if (action == A_DELR || action == A_DELL) return "del";
  if (lookup(CAT_COLORS, category)) return "cat_" + category;
  return "none";
}

void SyncApp::_insert_leaf(const std::string& parent, const FlatEntry& f, const std::string& name) {
  const SyncEntry& e = *f.entry;
  std::string stripe = _stripe % 2 == 0 ? "odd" : "even";
  ++_stripe;
  std::string iid = interp.call({tree, "insert", parent, "end", "-text", shown(name), "-values",
                                 tk::Obj::list({_fmt(e.left), label_of(ACTION_LABEL, e.action), _fmt(e.right),
                                                label_of(CAT_LABEL, e.category)}),
                                 "-tags", tk::Obj::list({_act_tag(e.action, e.category), stripe})});
  _iid_map[iid] = {f.pair_index, f.entry_index};
}

namespace {

// The sort key of an entry: (number, text, text) compared in that order; unused parts stay equal.
struct SortKey {
  long long number = 0;
  std::string label;
  std::string rel;
  auto operator<=>(const SortKey&) const = default;
};

SortKey sort_value(const SyncEntry& e, const std::string& key) {
  std::string rel = text::lower(e.rel.str());  // lower-cased UTF-8 in byte order is code-point order
  if (key == "left") return {e.left ? e.left->size : -1, {}, rel};
  if (key == "right") return {e.right ? e.right->size : -1, {}, rel};
  if (key == "act") return {0, label_of(ACTION_LABEL, e.action), rel};
  if (key == "cat") return {0, label_of(CAT_LABEL, e.category), rel};
  return {0, {}, rel};
}

}  // namespace

void SyncApp::_render() {
  clear_tree(*this);
  _iid_map.clear();
  _heading_labels();
  _stripe = 0;
  bool multi = entries_by_pair.size() > 1;
  bool folders = folder_view.get_bool_or(false);
  std::vector<std::vector<const FlatEntry*>> groups(entries_by_pair.size());
  for (const FlatEntry& f : _flat) {
    if (f.pair_index < groups.size()) groups[f.pair_index].push_back(&f);
  }
  for (std::size_t pi = 0; pi < groups.size(); ++pi) {
    std::vector<const FlatEntry*>& group = groups[pi];
    if (group.empty()) continue;
    std::vector<std::pair<SortKey, const FlatEntry*>> keyed;
    for (const FlatEntry* f : group)
      keyed.emplace_back(sort_value(*f->entry, _sort_key), f);
    // Stable in both directions: equal keys keep their order, also when descending.
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return _sort_desc ? b.first < a.first : a.first < b.first;
    });
    std::string parent;
    if (multi) {
      const PairPlan& p = entries_by_pair[pi];
      parent = interp.call({tree, "insert", "", "end", "-text",
                            shown("\u2590  Pair " + std::to_string(pi + 1) + "     " + p.left_root +
                                  "  \u2192  " + p.right_root),
                            "-values", tk::Obj::list({"", "", "", ""}), "-open", 1, "-tags",
                            tk::Obj::list({"pairhdr"})});
    }
    if (!folders) {
      for (const auto& [k, f] : keyed)
        _insert_leaf(parent, *f, f->entry->rel);
      continue;
    }
    std::vector<std::string> order;
    std::map<std::string, std::vector<const FlatEntry*>> by_folder;
    for (const auto& [k, f] : keyed) {
      std::string folder = folder_of(f->entry->rel);
      auto [it, fresh] = by_folder.try_emplace(folder);
      if (fresh) order.push_back(folder);
      it->second.push_back(f);
    }
    for (const std::string& folder : order) {
      std::string row =
          interp.call({tree, "insert", parent, "end", "-text",
                       "\U0001F4C1  " + (folder == "." ? std::string("(root)") : shown(folder)), "-values",
                       tk::Obj::list({"", "", "", ""}), "-open", 1, "-tags", tk::Obj::list({"folder"})});
      for (const FlatEntry* f : by_folder[folder])
        _insert_leaf(row, *f, base_name(f->entry->rel));
    }
  }
  _update_count();
}

void SyncApp::_sort(const std::string& key) {
  if (key == _sort_key) {
    _sort_desc = !_sort_desc;
  } else {
    _sort_key = key;
    _sort_desc = false;
  }
  _render();
}

// ---- Folding, selection and action editing --------------------------------------------------------

bool SyncApp::_is_open(const std::string& iid) {
  try {
    std::string v = interp.call({tree, "item", iid, "-open"});
    return v == "1" || v == "True" || v == "true";
  } catch (const tk::Error&) {
    return true;
  }
}

void SyncApp::_on_tree_click(tk::Event& ev) {
  std::string row = interp.call({tree, "identify", "row", ev.x, ev.y});
  if (row.empty() || _iid_map.count(row)) return;
  try {
    interp.call({tree, "item", row, "-open", _is_open(row) ? 0 : 1});
  } catch (const tk::Error&) {
  }
  ev.stop = true;
}

void SyncApp::_toggle_collapse_all() {
  bool any_open = false;
  for (const std::string& t : interp.call_list({tree, "children", ""})) {
    if (!_iid_map.count(t) && _is_open(t)) any_open = true;
  }
  bool expand = !any_open;
  std::function<void(const std::string&)> walk = [&](const std::string& parent) {
    for (const std::string& c : interp.call_list({tree, "children", parent})) {
      if (!_iid_map.count(c)) {
        try {
          interp.call({tree, "item", c, "-open", expand ? 1 : 0});
        } catch (const tk::Error&) {
        }
      }
      walk(c);
    }
  };
  walk("");
  try {
    _collapse_text(expand ? "\u25bc  Collapse all" : "\u25b6  Expand all");
  } catch (const tk::Error&) {
  }
}

std::vector<std::string> SyncApp::_selected_leaves() {
  std::vector<std::string> out;
  std::function<void(const std::string&)> collect = [&](const std::string& iid) {
    if (_iid_map.count(iid)) {
      out.push_back(iid);
      return;
    }
    for (const std::string& c : interp.call_list({tree, "children", iid}))
      collect(c);
  };
  for (const std::string& iid : interp.call_list({tree, "selection"}))
    collect(iid);
  return out;
}

std::vector<SyncApp::Selected> SyncApp::_selected_entries() {
  std::vector<Selected> out;
  for (const std::string& iid : _selected_leaves()) {
    auto it = _iid_map.find(iid);
    if (it == _iid_map.end()) continue;
    auto [pi, ei] = it->second;
    if (pi >= entries_by_pair.size() || ei >= entries_by_pair[pi].entries.size()) continue;
    PairPlan& p = entries_by_pair[pi];
    out.push_back({p.left_root, p.right_root, &p.entries[ei]});
  }
  return out;
}

void SyncApp::_apply_action(const std::string& iid, const std::string& act) {
  auto it = _iid_map.find(iid);
  if (it == _iid_map.end()) return;
  SyncEntry& e = entries_by_pair.at(it->second.first).entries.at(it->second.second);
  e.action = act;
  std::vector<tk::Obj> values;
  for (const std::string& v : interp.call_list({tree, "item", iid, "-values"}))
    values.emplace_back(v);
  if (values.size() > 1) values[1] = label_of(ACTION_LABEL, act);
  std::vector<tk::Obj> tags = {_act_tag(act, e.category)};
  for (const std::string& t : interp.call_list({tree, "item", iid, "-tags"})) {
    if (t == "odd" || t == "even") tags.emplace_back(t);
  }
  interp.call({tree, "item", iid, "-values", tk::Obj::list(values), "-tags", tk::Obj::list(tags)});
}

void SyncApp::_set_action(const std::string& act) {
  for (const std::string& iid : _selected_leaves())
    _apply_action(iid, act);
  _update_count();
}

void SyncApp::_cycle_action(int x, int y) {
  // Only the file row under the pointer changes: a double-click on a header or folder row leaves the
  // focus on the file row clicked before, which must keep its action.
  std::string focus = interp.call({tree, "focus"});
  std::string under = interp.call({tree, "identify", "row", x, y});
  if (focus.empty() || under != focus) return;
  auto it = _iid_map.find(focus);
  if (it == _iid_map.end()) return;
  const SyncEntry& e = entries_by_pair.at(it->second.first).entries.at(it->second.second);
  static const char* const kCycle[] = {A_L2R, A_R2L, A_DELR, A_DELL, A_NONE};
  int at = 4;
  for (int i = 0; i < 5; ++i) {
    if (e.action == kCycle[i]) at = i;
  }
  _apply_action(focus, kCycle[(at + 1) % 5]);
  _update_count();
}

// ---- Count line -----------------------------------------------------------------------------------

void SyncApp::_update_count() {
  std::int64_t actions = 0, deletions = 0;
  for (const PairPlan& p : entries_by_pair) {
    for (const SyncEntry& e : p.entries) {
      actions += e.action != A_NONE;
      deletions += e.action == A_DELR || e.action == A_DELL;
    }
  }
  interp.call({count_lbl, "configure", "-text",
               std::to_string(actions) + " actions \u00b7 " + std::to_string(deletions) +
                   " deletions \u00b7 " + human_size(_transfer_bytes()) + " to transfer"});
}

std::int64_t SyncApp::_transfer_bytes() const {
  std::int64_t total = 0;
  for (const PairPlan& p : entries_by_pair) {
    for (const SyncEntry& e : p.entries) {
      if (e.action == A_L2R && e.left) {
        total += e.left->size;
      } else if (e.action == A_R2L && e.right) {
        total += e.right->size;
      }
    }
  }
  return total;
}

// ---- Exclusions from the results ------------------------------------------------------------------

// A name taken into a pattern matches only itself: each wildcard character becomes a one-character set,
// and so does a "\\", which outside a set would part the pattern into folder and name. Blanks at
// either end of the name are sets too, since the pattern list trims blanks around what a user types
// ("b.txt " must not become "b.txt", nor " " nothing at all).
std::string literal_pattern(std::string_view name) {
  auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
  std::size_t lead = 0, tail = name.size();
  while (lead < name.size() && blank(static_cast<unsigned char>(name[lead])))
    ++lead;
  while (tail > lead && blank(static_cast<unsigned char>(name[tail - 1])))
    --tail;
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '[' || c == '*' || c == '?' || c == '\\' || i < lead || i >= tail) {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> SyncApp::_exc_patterns_for(const std::string& mode) {
  std::vector<std::string> out;
  for (const Selected& s : _selected_entries()) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    const std::string& rel = s.entry->rel;
    for (;;) {
      std::size_t cut = rel.find('/', start);
      parts.push_back(rel.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    const std::string& file = parts.back();
    std::string pat;
    if (mode == "ext") {
      std::size_t dot = file.rfind('.');
      if (dot != std::string::npos && dot + 1 < file.size())
        pat = "*." + literal_pattern(text::lower(file.substr(dot + 1)));
    } else if (mode == "name") {
      pat = literal_pattern(file);
    } else if (parts.size() >= 2) {
      pat = literal_pattern(parts[parts.size() - 2]);
    }
    if (!pat.empty() && std::find(out.begin(), out.end(), pat) == out.end()) out.push_back(pat);
  }
  return out;
}

void SyncApp::_exclude_add(const std::string& mode) {
  std::vector<std::string> pats = _exc_patterns_for(mode);
  if (pats.empty()) return;
  for (const std::string& p : pats) {
    if (std::find(exclude_patterns.begin(), exclude_patterns.end(), p) == exclude_patterns.end())
      exclude_patterns.push_back(p);
  }
  _save_excludes();
  if (_dead()) return;
  interp.call({status, "configure", "-text",
               "Added to exclude: " + visible_controls(joined(pats, ", ")) + " \u2014 recomparing\u2026"});
  _recompare_after_exclude();
}

void SyncApp::_exclude_remove() {
  std::set<std::string> drop;
  for (const char* kind : {"ext", "name", "folder"}) {
    for (const std::string& p : _exc_patterns_for(kind))
      drop.insert(p);
  }
  std::size_t before = exclude_patterns.size();
  std::vector<std::string> kept;
  for (const std::string& p : exclude_patterns) {
    if (!drop.count(p)) kept.push_back(p);
  }
  exclude_patterns = std::move(kept);
  _save_excludes();
  if (_dead()) return;
  interp.call({status, "configure", "-text",
               "Removed " + std::to_string(before - exclude_patterns.size()) +
                   " pattern(s) from exclude \u2014 recomparing\u2026"});
  _recompare_after_exclude();
}

void SyncApp::_save_excludes() {
  SyncProfile* p = _find_profile(trimmed(profile_var.get()));
  if (p) (*p)["excludes"] = exclude_patterns;
  _autosave(true, p != nullptr);
}

void SyncApp::_recompare_after_exclude() {
  if (!busy && !entries_by_pair.empty()) _compare_clicked();
}

// ---- Context menu and reveal ----------------------------------------------------------------------

void SyncApp::_popup_menu(tk::Event& ev) {
  std::string row = interp.call({tree, "identify", "row", ev.x, ev.y});
  std::vector<std::string> sel = interp.call_list({tree, "selection"});
  if (!row.empty() && std::find(sel.begin(), sel.end(), row) == sel.end()) {
    interp.call({tree, "selection", "set", tk::Obj::list({row})});
    sel = {row};
  }
  if (sel.empty()) return;
  std::string side;
  try {
    std::string col = interp.call({tree, "identify", "column", ev.x, ev.y});
    if (col == "#0" || col == "#1" || col == "#2") side = "left";
    if (col == "#3" || col == "#4") side = "right";
  } catch (const tk::Error&) {
  }
  interp.call({menu, "delete", 0, "end"});
  add_action_entries();
  auto add = [&](const std::string& label, tk::Callback fn) {
    interp.call({menu, "add", "command", "-label", label, "-command", interp.command(root, std::move(fn))});
  };
  if (!_selected_entries().empty()) {
    std::vector<std::string> exts = _exc_patterns_for("ext"), names = _exc_patterns_for("name"),
                             folders = _exc_patterns_for("folder");
    interp.call({menu, "add", "separator"});
    add("\U0001F4C1  Show in Explorer", [this, side] { _reveal_selected(side); });
    interp.call({menu, "add", "separator"});
    if (!exts.empty())
      add("\u2298  Exclude " + std::string(exts.size() == 1 ? "extension" : "extensions") + "  " +
              visible_controls(joined(exts, ", ")),
          [this] { _exclude_add("ext"); });
    if (!names.empty())
      add("\u2298  Exclude file name  " +
              (names.size() == 1 ? visible_controls(names[0]) : std::to_string(names.size()) + " files"),
          [this] { _exclude_add("name"); });
    if (!folders.empty())
      add("\u2298  Exclude " + std::string(folders.size() == 1 ? "folder" : "folders") + "  " +
              visible_controls(joined(folders, ", ")),
          [this] { _exclude_add("folder"); });
    std::vector<std::string> matching;
    for (const auto* list : {&exts, &names, &folders}) {
      for (const std::string& p : *list) {
        if (std::find(exclude_patterns.begin(), exclude_patterns.end(), p) != exclude_patterns.end())
          matching.push_back(p);
      }
    }
    if (!matching.empty())
      add("\u2713  Remove from exclude list  (" + visible_controls(joined(matching, ", ")) + ")",
          [this] { _exclude_remove(); });
  }
  interp.call({menu, "add", "separator"});
  add("Edit exclude list\u2026", [this] { _open_excludes(); });
  if (!_menu_poster) _menu_poster.emplace(interp, menu);
  // Where posting returns at once (X11) the menu is still up and works through its grab: a click
  // elsewhere or Escape takes it down only while it has the grab. Its <Unmap> binding lets go then.
  if (!_menu_poster->post(ev.x_root, ev.y_root)) _release_menu_grab();
}

void SyncApp::_release_menu_grab() {
  try {
    if (std::string(interp.call({"grab", "current", menu})) == menu) interp.call({"grab", "release", menu});
  } catch (const tk::Error&) {
  }
}

namespace {

bool is_real_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::symlink_status(p, ec));
}

// Asks the desktop's file manager to show items or folders; the folder is opened as a folder when
// no file manager answers. No shell is involved: every path is one argument.
void show_in_file_manager(const std::string& method, const std::string& target, const std::string& folder) {
  std::thread([method, target, folder] {
    platform::ProcessSpec spec;
    spec.argv = {"gdbus",
                 "call",
                 "--session",
                 "--dest",
                 "org.freedesktop.FileManager1",
                 "--object-path",
                 "/org/freedesktop/FileManager1",
                 "--method",
                 "org.freedesktop.FileManager1." + method,
                 "['" + text::file_uri(target) + "']",
                 ""};
    spec.timeout = std::chrono::seconds(10);
    platform::ProcessResult r = platform::run_process(spec);
    if (r.exit_code == 0 || folder.empty() || !is_real_dir(folder)) return;
    platform::ProcessSpec open;
    open.argv = {"gio", "open", folder};
    open.timeout = std::chrono::seconds(10);
    platform::run_process(open);
  }).detach();
}

}  // namespace

void SyncApp::_reveal_selected(const std::string& side) {
  std::vector<Selected> sel = _selected_entries();
  if (sel.empty()) return;
  const Selected& s = sel.front();
  bool has_left = s.entry->left.has_value(), has_right = s.entry->right.has_value();
  bool use_right = false;
  if (side == "right" && has_right) {
    use_right = true;
  } else if (side == "left" && has_left) {
    use_right = false;
  } else {
    use_right = !has_left && has_right;
  }
  try {
    namespace fs = std::filesystem;
    fs::path root_path(use_right ? s.right_root : s.left_root);
    fs::path rel(s.entry->rel);
    for (const fs::path& part : rel) {
      if (part == ".." || part == "." || part.is_absolute()) return;  // must stay below the root
    }
    fs::path path = root_path / rel;
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec) {
      show_in_file_manager("ShowItems", path.string(), path.parent_path().string());
    } else if (is_real_dir(path.parent_path())) {
      show_in_file_manager("ShowFolders", path.parent_path().string(), path.parent_path().string());
    }
  } catch (const std::exception&) {
  }
}

}  // namespace qorsync
