// The comparison run and the results list: what the window's layout binds and the message pump
// hands over. The comparison itself runs on a worker thread over copies of the pairs and patterns.
#include <algorithm>
#include <thread>

#include "qorsync/sync_app.h"
#include "text/case.h"
#include "text/utf8.h"

namespace qorsync {

namespace {

// File names may be any bytes; Tk gets valid UTF-8, with U+FFFD for what is not.
std::string shown(std::string_view name) {
  if (text::is_valid_utf8(name)) return std::string(name);
  std::string out;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t cp = text::next_code_point(name, pos);
    // Values U+DC80 to U+DCFF are lone surrogates, which valid UTF-8 cannot carry, so they are
    // replaced before the text reaches Tk.
    text::append_utf8(out, cp >= 0xDC80 && cp <= 0xDCFF ? U'\uFFFD' : cp);
  }
  return out;
}

std::string base_name(const std::string& rel) {
  std::size_t cut = rel.rfind('/');
  return cut == std::string::npos ? rel : rel.substr(cut + 1);
}

// "a/b/c.txt" gives "a/b"; a name without "/" gives an empty string, which _render labels
// "(root)".
std::string folder_of(const std::string& rel) {
  std::size_t cut = rel.rfind('/');
  return cut == std::string::npos ? std::string() : rel.substr(0, cut);
}

void clear_tree(SyncApp& app) {
  std::vector<tk::Obj> kids;
  for (const std::string& k : app.interp.call_list({app.tree, "children", ""}))
    kids.emplace_back(k);
  // Deleting the top rows is enough, as Tk removes everything below them too.
  app.interp.call({app.tree, "delete", tk::Obj::list(kids)});
}

}  // namespace

void SyncApp::_compare_clicked() {
  if (busy) return;
  std::vector<FolderPair> todo = filled_pairs();
  if (todo.empty()) {
    _mbox({"tk_messageBox", "-icon", "info", "-title", "QOR Sync", "-message",
           "Fill in at least one folder pair (left and right)."});
    return;
  }
  _save(last_config(), true);
  busy = true;
  interp.call({status, "configure", "-text", "Comparing\u2026"});
  clear_tree(*this);
  // The worker gets its own copies: the window may change its pairs and patterns meanwhile.
  std::thread([q = q, todo, mode = mode_var.get(), excludes = exclude_patterns] {
    MsgCompared msg;
    try {
      msg = _compare_worker(todo, mode, excludes);
    } catch (const std::exception&) {
      // An empty result still ends the comparison, so the window does not stay busy.
    }
    // Posted whether or not the worker threw, because `busy` blocks further clicks until
    // _show_compared clears it. After a throw the plans of earlier pairs are lost too, since `msg`
    // is assigned only on return.
    q->put(std::move(msg));
  }).detach();
}

// Runs on the detached thread without a SyncApp object, so it must not touch widgets or window
// state; everything it finds travels in the returned message.
MsgCompared SyncApp::_compare_worker(const std::vector<FolderPair>& todo, const std::string& mode,
                                     const PatternList& excludes) {
  MsgCompared msg;
  for (const FolderPair& p : todo) {
    std::vector<std::string> missing;
    if (!_dir_available(p.left)) missing.push_back(p.left);
    // The right side is probed only when the left one answered, so a pair names at most one
    // missing folder and waits for at most one failed probe.
    if (missing.empty() && !_dir_available(p.right)) missing.push_back(p.right);
    if (!missing.empty()) {
      msg.unavailable.push_back({p.left, p.right, missing});
      continue;
    }
    // Clean-up comes before planning, so the scan in plan_pair no longer meets the temporaries
    // removed here.
    msg.cleaned += cleanup_qstmp(p.left, &excludes);
    msg.cleaned += cleanup_qstmp(p.right, &excludes);
    // With `unattended` false, a mirror plan keeps its deletions even when the left folder is
    // empty; they appear in the list as planned actions.
    msg.plans.push_back(plan_pair(p.left, p.right, &excludes, mode, false));
  }
  return msg;
}

void SyncApp::_show_compared(MsgCompared msg) {
  busy = false;
  // This frees the old entries. The pointers in `_flat` and the indexes in `_iid_map` still refer
  // to them until _render rebuilds both, so nothing in between may use either.
  entries_by_pair = std::move(msg.plans);
  std::size_t files = 0, planned = 0, held = 0;
  for (const PairPlan& p : entries_by_pair) {
    files += p.entries.size();
    // Holds are kept per side: a folder unreadable on both sides counts as two.
    held += p.holds.size();
    for (const SyncEntry& e : p.entries)
      planned += e.action != A_NONE;
  }
  std::string extra;
  if (!msg.unavailable.empty())
    extra += "  \u00b7  " + std::to_string(msg.unavailable.size()) + " pair(s) skipped (folder unavailable)";
  if (msg.cleaned != 0)
    extra += "  \u00b7  " + std::to_string(msg.cleaned) + " leftover .qstmp file" +
             (msg.cleaned == 1 ? "" : "s") + " cleaned up";
  // Places a side could not read are left alone; say so rather than hide it.
  if (held != 0) extra += "  \u00b7  " + std::to_string(held) + " unreadable or linked folder(s) left alone";
  interp.call({status, "configure", "-text",
               "Done: " + std::to_string(files) + " files compared, " + std::to_string(planned) +
                   " actions planned." + extra});
  _render();
  // Shown last, so the status line and the list are already filled in when the box opens.
  if (!msg.unavailable.empty()) {
    std::string lines;
    for (const UnavailablePair& u : msg.unavailable) {
      std::string roots;
      for (const std::string& r : u.roots)
        roots += (roots.empty() ? "" : ", ") + r;
      lines += u.left + "  \u2192  " + u.right + "\n(not available: " + roots + ")\n";
    }
    _mbox({"tk_messageBox", "-icon", "warning", "-title", "QOR Sync", "-message",
           "Some folder pairs were skipped because a folder is not available:\n\n" + lines});
  }
}

void SyncApp::_heading_labels() {
  // Pairs each Tk column with its sort key; the tree column is "#0" to Tk but "name" to _sort.
  // `texts` is matched by position, so both arrays must keep the same order.
  const std::pair<const char*, const char*> heads[] = {
      {"#0", "name"}, {"left", "left"}, {"act", "act"}, {"right", "right"}, {"cat", "cat"}};
  const char* texts[] = {"File", "Left", "Action", "Right", "Status"};
  for (int i = 0; i < 5; ++i) {
    std::string t = texts[i];
    if (_sort_key == heads[i].second) t += _sort_desc ? " \u25be" : " \u25b2";
    interp.call({tree, "heading", heads[i].first, "-text", t});
  }
}

std::string SyncApp::_act_tag(const std::string& action, const std::string& category) {
  // Deletion wins over the category: a "right_only" entry set to A_DELR is tagged "del", not by
  // its category.
  if (action == A_DELR || action == A_DELL) return "del";
  if (lookup(CAT_COLORS, category)) return "cat_" + category;
  return "none";
}

void SyncApp::_insert_leaf(const std::string& parent, const FlatEntry& f) {
  const SyncEntry& e = *f.entry;
  // A code without a label is shown as it stands.
  const char* act = lookup(ACTION_LABEL, e.action);
  const char* cat = lookup(CAT_LABEL, e.category);
  std::string iid = interp.call(
      {tree, "insert", parent, "end", "-text", shown(base_name(e.rel)), "-values",
       tk::Obj::list({_fmt(e.left), act ? act : e.action, _fmt(e.right), cat ? cat : e.category}), "-tags",
       tk::Obj::list({_act_tag(e.action, e.category), _stripe % 2 == 0 ? "odd" : "even"})});
  // Counts file rows only, so pair and folder rows do not disturb the alternation.
  ++_stripe;
  // Only file rows enter this map; the other methods tell them from pair and folder rows by
  // looking here.
  _iid_map[iid] = {f.pair_index, f.entry_index};
}

void SyncApp::_render() {
  clear_tree(*this);
  _iid_map.clear();
  _heading_labels();
  _stripe = 0;
  _flat.clear();
  for (std::size_t pi = 0; pi < entries_by_pair.size(); ++pi) {
    const PairPlan& p = entries_by_pair[pi];
    for (std::size_t ei = 0; ei < p.entries.size(); ++ei) {
      const SyncEntry& e = p.entries[ei];
      // Only equal entries with nothing to do are hidden. Any other entry set to no action keeps
      // its row, so the choice can be changed back.
      if (e.category == "equal" && e.action == A_NONE) continue;
      _flat.push_back({pi, ei, &e, p.left_root, p.right_root});
    }
  }
  auto label_of = [](std::span<const CodeText> table, const std::string& code) {
    const char* t = lookup(table, code);
    return std::string(t ? t : code);
  };
  auto key_of = [&](const FlatEntry& f) {
    const SyncEntry& e = *f.entry;
    std::string rel = text::lower(e.rel);
    if (_sort_key == "act") return std::make_pair(label_of(ACTION_LABEL, e.action), rel);
    if (_sort_key == "cat") return std::make_pair(label_of(CAT_LABEL, e.category), rel);
    if (_sort_key == "left" || _sort_key == "right") {
      const auto& side = _sort_key == "left" ? e.left : e.right;
      char stamp[64];
      // Zero padding to a fixed width makes text order match time order: 5.5 becomes
      // "0000000000005.500000" and sorts before 10.0. The "1" or "0" put in front sorts entries
      // missing on that side first when ascending.
      std::snprintf(stamp, sizeof stamp, "%020.6f", side ? side->mtime : 0.0);
      return std::make_pair(std::string(side ? "1" : "0") + stamp, rel);
    }
    // The exact path breaks ties between names that differ only in case, such as "A.txt" and
    // "a.txt".
    return std::make_pair(rel, e.rel);
  };
  // Descending order swaps the operands instead of negating the result, which would call equal
  // keys less than each other and break the sort's ordering rule. Equal keys, such as the same
  // path in two pairs, keep pair order both ways.
  std::stable_sort(_flat.begin(), _flat.end(), [&](const FlatEntry& a, const FlatEntry& b) {
    return _sort_desc ? key_of(b) < key_of(a) : key_of(a) < key_of(b);
  });
  bool headers = entries_by_pair.size() > 1, folders = folder_view.get_bool_or(false);
  std::map<std::size_t, std::string> pair_rows;
  // Keyed by pair as well, so "docs" in two pairs gets two rows. Rows are made when their first
  // entry comes up, so groups follow the sort order and empty ones never appear. Folders are not
  // nested: "a/b" is a single row.
  std::map<std::pair<std::size_t, std::string>, std::string> folder_rows;
  for (const FlatEntry& f : _flat) {
    std::string parent;
    if (headers) {
      auto [it, fresh] = pair_rows.try_emplace(f.pair_index);
      if (fresh)
        it->second =
            interp.call({tree, "insert", "", "end", "-text", shown(f.left_root + "  \u2192  " + f.right_root),
                         "-open", 1, "-tags", tk::Obj::list({"pairhdr"})});
      parent = it->second;
    }
    if (folders) {
      std::string folder = folder_of(f.entry->rel);
      auto [it, fresh] = folder_rows.try_emplace({f.pair_index, folder});
      if (fresh)
        it->second =
            interp.call({tree, "insert", parent, "end", "-text", folder.empty() ? "(root)" : shown(folder),
                         "-open", 1, "-tags", tk::Obj::list({"folder"})});
      parent = it->second;
    }
    _insert_leaf(parent, f);
  }
  _update_count();
}

// Choosing the current column again flips the direction; a new column starts ascending. Chosen
// actions survive the redraw because they live in `entries_by_pair`, but row ids and the selection
// do not.
void SyncApp::_sort(const std::string& key) {
  if (key == _sort_key) {
    _sort_desc = !_sort_desc;
  } else {
    _sort_key = key;
    _sort_desc = false;
  }
  _render();
}

namespace {

// The entry behind a file row.
SyncEntry* entry_of(SyncApp& app, const std::string& iid) {
  auto it = app._iid_map.find(iid);
  // Pair and folder rows have no entry, so callers must handle null.
  if (it == app._iid_map.end()) return nullptr;
  return &app.entries_by_pair[it->second.first].entries[it->second.second];
}

void apply_action(SyncApp& app, const std::string& iid, const std::string& act) {
  SyncEntry* e = entry_of(app, iid);
  if (!e) return;
  // A blocked entry accepts an action here as well, but run_actions then records an error instead
  // of touching the file.
  e->action = act;
  const char* label = lookup(ACTION_LABEL, act);
  app.interp.call({app.tree, "set", iid, "act", label ? label : act});
  std::vector<std::string> tags = app.interp.call_list({app.tree, "item", iid, "-tags"});
  // Setting -tags replaces the whole list, so the row's stripe is read back first and kept. The
  // row is not moved, even when the list is sorted by action.
  std::string stripe = std::find(tags.begin(), tags.end(), "even") != tags.end() ? "even" : "odd";
  app.interp.call(
      {app.tree, "item", iid, "-tags", tk::Obj::list({SyncApp::_act_tag(act, e->category), stripe})});
}

void leaves_below(SyncApp& app, const std::string& iid, std::vector<std::string>& out) {
  if (app._iid_map.count(iid)) {
    out.push_back(iid);
    return;
  }
  for (const std::string& c : app.interp.call_list({app.tree, "children", iid}))
    leaves_below(app, c, out);
}

}  // namespace

// A selected pair or folder row stands for all file rows below it. A file selected along with its
// folder is collected twice, which is harmless because the same action is set again.
void SyncApp::_set_action(const std::string& act) {
  std::vector<std::string> leaves;
  for (const std::string& iid : interp.call_list({tree, "selection"}))
    leaves_below(*this, iid, leaves);
  for (const std::string& iid : leaves)
    apply_action(*this, iid, act);
  _update_count();
}

void SyncApp::_cycle_action() {
  std::string focus = interp.call({tree, "focus"});
  SyncEntry* e = focus.empty() ? nullptr : entry_of(*this, focus);
  if (!e) return;
  static const char* const kCycle[] = {A_L2R, A_R2L, A_DELR, A_DELL, A_NONE};
  // An action not in the cycle counts as A_NONE, so the next step is A_L2R: (4 + 1) % 5 is 0.
  int at = 4;
  for (int i = 0; i < 5; ++i) {
    if (e->action == kCycle[i]) at = i;
  }
  apply_action(*this, focus, kCycle[(at + 1) % 5]);
  _update_count();
}

void SyncApp::_on_tree_click(tk::Event& ev) {
  std::string row = interp.call({tree, "identify", "row", ev.x, ev.y});
  if (row.empty() || _iid_map.count(row)) return;
  try {
    // Tcl accepts several spellings of true, so it is asked to judge the value; -strict makes an
    // empty value count as closed.
    bool open =
        interp.call({"string", "is", "true", "-strict", interp.call({tree, "item", row, "-open"})}) == "1";
    interp.call({tree, "item", row, "-open", open ? 0 : 1});
  } catch (const tk::Error&) {
  }
  ev.stop = true;
}

void SyncApp::_toggle_collapse_all() {
  std::vector<std::string> tops = interp.call_list({tree, "children", ""});
  // One open top row is enough to collapse everything. Open folders inside closed pair rows do not
  // count, so in that case all are expanded.
  bool any_open = false;
  for (const std::string& t : tops) {
    if (!_iid_map.count(t) &&
        interp.call({"string", "is", "true", "-strict", interp.call({tree, "item", t, "-open"})}) == "1")
      any_open = true;
  }
  std::function<void(const std::string&)> set_all = [&](const std::string& parent) {
    for (const std::string& c : interp.call_list({tree, "children", parent})) {
      if (_iid_map.count(c)) continue;
      interp.call({tree, "item", c, "-open", any_open ? 0 : 1});
      set_all(c);
    }
  };
  set_all("");
  // The label names what the next click will do, not what was just done.
  interp.call(
      {_collapse_lbl, "configure", "-text", any_open ? "\u25b6  Expand all" : "\u25bc  Collapse all"});
}

void SyncApp::_popup_menu(tk::Event& ev) {
  std::string row = interp.call({tree, "identify", "row", ev.x, ev.y});
  std::vector<std::string> sel = interp.call_list({tree, "selection"});
  // A click on a row outside the selection selects that row alone; a click inside it keeps the
  // whole selection for the menu's actions.
  if (!row.empty() && std::find(sel.begin(), sel.end(), row) == sel.end()) {
    interp.call({tree, "selection", "set", tk::Obj::list({row})});
    sel = {row};
  }
  if (sel.empty()) return;
  interp.call({menu, "delete", 0, "end"});
  add_action_entries();
  interp.call({menu, "add", "separator"});
  interp.call({menu, "add", "command", "-label", "Edit exclude list\u2026", "-command",
               interp.command(root, [this] { _open_excludes(); })});
  try {
    interp.call({"tk_popup", menu, ev.x_root, ev.y_root});
  } catch (const tk::Error&) {
  }
  // Has its own try block so the grab is released even when showing the menu failed.
  try {
    interp.call({"grab", "release", menu});
  } catch (const tk::Error&) {
  }
}

void SyncApp::_update_count() {
  std::int64_t actions = 0, deletions = 0;
  for (const PairPlan& p : entries_by_pair) {
    for (const SyncEntry& e : p.entries) {
      // Deletions count as actions too: three copies and two deletions read "5 actions" and "2
      // deletions".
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
      // Only the side copied from counts, as in the totals of run_actions; deletions add nothing.
      if (e.action == A_L2R && e.left) total += e.left->size;
      if (e.action == A_R2L && e.right) total += e.right->size;
    }
  }
  return total;
}

}  // namespace qorsync
