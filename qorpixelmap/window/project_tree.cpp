// The project tree and the selection every tab reads: the tree's list of canvases and pixelmaps, its
// refresh and selection, the lookups of the current canvas, pixelmap and cables, and the object
// commands under the tree (add, duplicate, rename and delete of canvases and pixelmaps).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/window/pixelmap_app.h"

namespace qorpixelmap {

namespace {

// Tk calls its root window ".", so a plain concatenation there would give "..head"; dropping the
// root gives ".head", while a parent ".left" gives ".left.head".
std::string join(const std::string& parent, const std::string& name) {
  return (parent == "." ? std::string() : parent) + "." + name;
}

}  // namespace

// ---- Project tree and selection ------------------------------------------------------------------

void PixelmapApp::_build_tree(const std::string& parent) {
  const std::string head = join(parent, "head");
  interp.call({"label", head, "-text", "PROJECT", "-font", _font_obj(8, "bold"), "-foreground", ACCENT,
               "-background", BG});
  interp.call({"pack", head, "-anchor", "w", "-pady", tk::Obj::list({0, 4})});
  const std::string frame = join(parent, "treeframe");
  interp.call({"frame", frame, "-background", BG});
  interp.call({"pack", frame, "-fill", "both", "-expand", 1});
  // The widget path is kept in a member because the refresh, the selection methods and the event
  // handler all address the tree through it.
  tree = join(frame, "tree");
  const std::string sb = join(frame, "sb");
  interp.call({"ttk::treeview", tree, "-show", "tree", "-selectmode", "browse", "-style", style("Treeview")});
  interp.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::Obj::list({tree, "yview"}),
               "-style", style("Vertical.TScrollbar")});
  // The link runs both ways: the scrollbar moves the tree through yview, and the tree reports its
  // visible part back through set. This half has to wait until both widget paths are known.
  interp.call({tree, "configure", "-yscrollcommand", tk::Obj::list({sb, "set"})});
  interp.call({"pack", tree, "-side", "left", "-fill", "both", "-expand", 1});
  interp.call({"pack", sb, "-side", "right", "-fill", "y"});
  // Tk raises this event for selections made by code as well as by clicks, so the handler compares
  // the row with the current ids before it acts.
  scope_.add(interp.bind(
      tree, "<<TreeviewSelect>>", [this](tk::Event&) { _on_tree_select(); }, tk::BindMode::add, root));
  const std::string row1 = join(parent, "row1"), row2 = join(parent, "row2");
  interp.call({"frame", row1, "-background", BG});
  interp.call({"pack", row1, "-fill", "x", "-pady", tk::Obj::list({6, 0})});
  interp.call({"frame", row2, "-background", BG});
  interp.call({"pack", row2, "-fill", "x", "-pady", tk::Obj::list({4, 0})});
  struct Item {
    // Points at row1 or row2 in this function, so an Item must not be used after the function
    // returns.
    const std::string* row;
    const char* text;
    void (PixelmapApp::*cmd)();
    bool red;
    bool pad;
  };
  const Item items[] = {
      {&row1, "+ Canvas", &PixelmapApp::_add_canvas, false, true},
      {&row1, "+ Pixelmap", &PixelmapApp::_add_pixelmap, false, false},
      {&row2, "Duplicate", &PixelmapApp::_duplicate_selected, false, true},
      {&row2, "Rename", &PixelmapApp::_rename_selected, false, true},
      {&row2, "Delete", &PixelmapApp::_delete_selected, true, false},
  };
  for (const auto& it : items) {
    BtnOptions o;
    o.fs = 8;
    if (it.red) o.fg = RED;
    // The member pointer is copied for the button's callback, because the items array is gone by
    // the time a button is pressed.
    const auto cmd = it.cmd;
    const std::string b = _btn(
        *it.row, it.text, [this, cmd] { (this->*cmd)(); }, o);
    if (it.pad)
      interp.call({"pack", b, "-side", "left", "-padx", tk::Obj::list({0, 4})});
    else
      interp.call({"pack", b, "-side", "left"});
  }
}

// Rebuilds every row from the project rather than patching single ones, so each command that adds,
// removes or renames an object can call it after changing the model. Tree item names change with
// each rebuild, and only _tree_ids links them to object ids.
void PixelmapApp::_refresh_tree(bool keep_selection) {
  const std::string keep_canvas = sel_canvas_id;
  const std::optional<std::string> keep_pm = sel_pm_id;
  // The children of the empty item are the canvas rows; deleting one takes its pixelmap rows
  // along.
  for (const auto& item : interp.call_list({tree, "children", ""}))
    interp.call({tree, "delete", item});
  _tree_ids.clear();
  for (const Canvas& c : project.canvases) {
    // The insert returns the new row's item name, which is stored for lookups and serves as the
    // parent of the pixelmap rows below.
    const std::string cid =
        interp.call({tree, "insert", "", "end", "-text", "\U0001F5A5  " + c.name, "-open", 1});
    _tree_ids.push_back({cid, {"canvas", c.id}});
    for (const Pixelmap& pm : c.pixelmaps) {
      const std::string pid = interp.call({tree, "insert", cid, "end", "-text", "\u25A6  " + pm.name});
      _tree_ids.push_back({pid, {"pixelmap", pm.id}});
    }
  }
  // The pixelmap's row is preferred and the canvas row is used when there is no pixelmap id. If
  // the kept object has just been deleted, no row matches and the tree stays without a selection
  // until the caller picks one.
  if (keep_selection) _select_tree_item(keep_pm && !keep_pm->empty() ? keep_pm : std::optional(keep_canvas));
}

// Matches on the object id alone, without its kind, so canvases and pixelmaps must not share an
// id. An id without a row changes nothing.
void PixelmapApp::_select_tree_item(const std::optional<std::string>& obj_id) {
  if (!obj_id) return;
  for (const auto& [item, entry] : _tree_ids) {
    if (entry.second != *obj_id) continue;
    try {
      // A row that is already selected is not set again, which saves another select event. The see
      // call still runs, so the row is scrolled into view and its parent opened.
      if (interp.call_list({tree, "selection"}) != std::vector<std::string>{item})
        interp.call({tree, "selection", "set", tk::Obj::list({item})});
      interp.call({tree, "see", item});
    } catch (const tk::Error&) {
    }
    return;
  }
}

void PixelmapApp::_on_tree_select() {
  const auto [kind, id] = _selected_kind();
  if (kind == "pixelmap") {
    // _select_pixelmap sets the tree selection, which raises this event again; by then the id
    // equals sel_pm_id, and this test ends the loop.
    if (id != sel_pm_id) _select_pixelmap(*id);
  } else if (kind == "canvas") {
    if (*id == sel_canvas_id) return;
    // The canvas is made current here and not through _select_pixelmap, because that method would
    // move the highlight from the clicked canvas row to its first pixelmap.
    sel_canvas_id = *id;
    const std::optional<std::string> before = sel_pm_id;
    if (Canvas* c = _find_canvas(*id); c && !c->pixelmaps.empty()) sel_pm_id = c->pixelmaps.front().id;
    // The other tabs follow a change of the current pixelmap, so that their fields never write into a
    // pixelmap they do not show.
    if (sel_pm_id != before) {
      Pixelmap* pm = current_pixelmap();
      // The active cables are chosen before the panels load, since the cabling panel looks up its
      // fields by these ids.
      active_route_id = pm && !pm->routes.empty() ? std::optional(pm->routes.front().id) : std::nullopt;
      active_power_id =
          pm && !pm->power_groups.empty() ? std::optional(pm->power_groups.front().id) : std::nullopt;
      _load_props_panel();
      _load_pattern_panel();
      _load_cabling_panel();
    }
    _load_canvas_panel();
    _redraw_preview();
  }
}

// The central way to make a pixelmap current: it sets the canvas, pixelmap and cable ids first,
// then the tree row, then loads the panels, which read those ids. An unknown id returns before
// anything changes, so the old selection stays whole.
void PixelmapApp::_select_pixelmap(const std::string& pmid) {
  auto [c, pm] = _find_pixelmap(pmid);
  if (!pm) return;
  sel_canvas_id = c->id;
  sel_pm_id = pm->id;
  active_route_id = pm->routes.empty() ? std::nullopt : std::optional(pm->routes.front().id);
  active_power_id = pm->power_groups.empty() ? std::nullopt : std::optional(pm->power_groups.front().id);
  _select_tree_item(pmid);
  _load_props_panel();
  _load_pattern_panel();
  _load_cabling_panel();
  _load_canvas_panel();
  _redraw_preview();
}

void PixelmapApp::_show_selection() {
  if (sel_pm_id) {
    _select_pixelmap(*sel_pm_id);
  } else {
    _load_canvas_panel();
    _redraw_preview();
  }
}

// Both halves are set or both are empty. Callers may therefore dereference the id once the kind
// has matched.
std::pair<std::optional<std::string>, std::optional<std::string>> PixelmapApp::_selected_kind() {
  std::vector<std::string> sel;
  try {
    sel = interp.call_list({tree, "selection"});
  } catch (const tk::Error&) {
  }
  if (sel.empty()) return {};
  // The tree is in browse mode and holds at most one selected row, so the first entry is enough.
  for (const auto& [item, entry] : _tree_ids)
    if (item == sel.front()) return {entry.first, entry.second};
  return {};
}

// The pointer leads into project.canvases, so adding or erasing canvases can invalidate it. Keep
// the id, not the pointer, across such a change.
Canvas* PixelmapApp::_find_canvas(std::string_view cid) {
  for (Canvas& c : project.canvases)
    if (c.id == cid) return &c;
  return nullptr;
}

// Returns the pixelmap with the canvas that owns it, or two nulls, so testing the pixelmap is
// enough before using the canvas. Both pointers last only while their vectors are not resized.
std::pair<Canvas*, Pixelmap*> PixelmapApp::_find_pixelmap(std::string_view pmid) {
  for (Canvas& c : project.canvases)
    for (Pixelmap& pm : c.pixelmaps)
      if (pm.id == pmid) return {&c, &pm};
  return {nullptr, nullptr};
}

Canvas* PixelmapApp::current_canvas() {
  return _find_canvas(sel_canvas_id);
}

// Looks the id up afresh on each call, so an id whose pixelmap has been deleted gives null instead
// of a dangling pointer.
Pixelmap* PixelmapApp::current_pixelmap() {
  return sel_pm_id ? _find_pixelmap(*sel_pm_id).second : nullptr;
}

namespace {

// The cable of `cables` with the id `id`, or null (also for no id or an empty one).
template <class Cables>
auto cable_with_id(Cables& cables, const std::optional<std::string>& id) -> decltype(&cables.front()) {
  if (id && !id->empty())
    for (auto& c : cables)
      if (c.id == *id) return &c;
  return nullptr;
}

}  // namespace

Route* PixelmapApp::current_route() {
  Pixelmap* pm = current_pixelmap();
  return pm ? cable_with_id(pm->routes, active_route_id) : nullptr;
}

PowerGroup* PixelmapApp::current_power_group() {
  Pixelmap* pm = current_pixelmap();
  return pm ? cable_with_id(pm->power_groups, active_power_id) : nullptr;
}

// Works on the pixelmap passed in, which need not be the current one. A power group is returned as
// a Route, which lets callers handle both kinds through the same fields.
const Route* PixelmapApp::_active_cable(const Pixelmap& pm, const std::string& kind) const {
  if (kind == "data") return cable_with_id(pm.routes, active_route_id);
  return cable_with_id(pm.power_groups, active_power_id);
}

// ---- Object commands -----------------------------------------------------------------------------

void PixelmapApp::_add_canvas() {
  // The number comes from the count: two canvases give "Canvas 3". After deletions a name can
  // occur twice, which does no harm to lookups because they go by id.
  const auto n = project.canvases.size() + 1;
  // The ids are collected once, before the new objects join the project, and the same set is
  // passed for both the pixelmap and the canvas.
  auto used = project_ids(project);
  Pixelmap pm(Args{{"name", "Pixelmap 1"}});
  pm.id = unused_id(used);
  _apply_remembered_pm_logo(pm);
  std::vector<Pixelmap> pms;
  pms.push_back(std::move(pm));
  project.canvases.emplace_back(Args{{"name", "Canvas " + std::to_string(n)}}, std::move(pms));
  project.canvases.back().id = unused_id(used);
  sel_canvas_id = project.canvases.back().id;
  sel_pm_id = project.canvases.back().pixelmaps.front().id;
  _refresh_tree();
  _select_pixelmap(*sel_pm_id);
}

void PixelmapApp::_add_pixelmap() {
  Canvas* c = current_canvas();
  if (!c) return;
  const auto n = c->pixelmaps.size() + 1;
  // Places the new pixelmap 20 to the right of the last one in the list: a last pixelmap at x 100
  // with width 640 gives 760. An empty canvas starts at 0.
  const std::int64_t x = c->pixelmaps.empty() ? 0 : c->pixelmaps.back().x + c->pixelmaps.back().width() + 20;
  Pixelmap pm(Args{{"name", "Pixelmap " + std::to_string(n)}, {"color", c->next_pm_color()}});
  pm.x = x;
  auto used = project_ids(project);
  pm.id = unused_id(used);
  _apply_remembered_pm_logo(pm);
  // Copied before the move, after which pm no longer has a dependable id.
  const std::string id = pm.id;
  c->pixelmaps.push_back(std::move(pm));
  _refresh_tree();
  _select_pixelmap(id);
}

void PixelmapApp::_duplicate_selected() {
  const auto [kind, id] = _selected_kind();
  if (kind == "pixelmap") {
    auto [c, pm] = _find_pixelmap(*id);
    if (!pm) return;
    auto used = project_ids(project);
    // The copy goes through the dictionary form and still carries the original's ids, so the
    // pixelmap, each route and each power group get new ones below. Otherwise lookups by id would
    // stop at the original.
    Pixelmap d = Pixelmap::from_dict(pm->to_dict());
    d.id = unused_id(used);
    d.name = pm->name + " copy";
    // Shifts the copy so that it does not cover the original exactly: 100, 50 becomes 120, 70.
    d.x = pm->x + 20;
    d.y = pm->y + 20;
    for (Route& r : d.routes)
      r.id = unused_id(used);
    for (PowerGroup& g : d.power_groups)
      g.id = unused_id(used);
    const std::string did = d.id;
    // The list may reallocate here, so pm must not be used after this line; the copy is selected
    // by its saved id.
    c->pixelmaps.push_back(std::move(d));
    _refresh_tree();
    _select_pixelmap(did);
  } else if (kind == "canvas") {
    Canvas* c = _find_canvas(*id);
    if (!c) return;
    auto used = project_ids(project);
    Canvas d = Canvas::from_dict(c->to_dict());
    d.id = unused_id(used);
    d.name = c->name + " copy";
    for (Pixelmap& pm : d.pixelmaps) {
      pm.id = unused_id(used);
      for (Route& r : pm.routes)
        r.id = unused_id(used);
      for (PowerGroup& g : pm.power_groups)
        g.id = unused_id(used);
    }
    // Read before d is moved into the project. It stays empty for a canvas without pixelmaps, and
    // then the current selection is left alone.
    const std::optional<std::string> first =
        d.pixelmaps.empty() ? std::nullopt : std::optional(d.pixelmaps.front().id);
    project.canvases.push_back(std::move(d));
    _refresh_tree();
    if (first) _select_pixelmap(*first);
  }
}

void PixelmapApp::_rename_selected() {
  const auto [kind, id] = _selected_kind();
  if (kind == "pixelmap") {
    Pixelmap* pm = _find_pixelmap(*id).second;
    if (!pm) return;
    const auto answer = _ask_string("Rename", "Pixelmap name:", pm->name);
    // A cancelled dialog and an empty answer are treated alike: the old name stays.
    if (!answer || answer->empty()) return;
    pm->name = *answer;
    _refresh_tree();
    _redraw_preview();
  } else if (kind == "canvas") {
    Canvas* c = _find_canvas(*id);
    if (!c) return;
    const auto answer = _ask_string("Rename", "Canvas name:", c->name);
    if (!answer || answer->empty()) return;
    c->name = *answer;
    _refresh_tree();
  }
}

void PixelmapApp::_delete_selected() {
  const auto [kind, id] = _selected_kind();
  if (kind == "pixelmap") {
    auto [c, pm] = _find_pixelmap(*id);
    if (!pm) return;
    // Keeps at least one pixelmap on the canvas, which is also why front() below is valid after
    // the erase.
    if (c->pixelmaps.size() <= 1) {
      _mbox({"tk_messageBox", "-type", "ok", "-icon", "info", "-title", "QOR Pixelmap", "-message",
             "A canvas needs at least one pixelmap \u2014 delete the canvas instead if you want to remove "
             "this."});
      return;
    }
    if (_mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "Delete pixelmap",
               "-message", "Delete \"" + pm->name + "\"?"}) != "yes")
      return;
    // After the erase pm points at the next element or past the end, so the id needed for the
    // cache is copied first.
    const std::string gone = pm->id;
    // The pointer's distance from the start of the vector is its index: the third pixelmap gives
    // 2.
    c->pixelmaps.erase(c->pixelmaps.begin() + (pm - c->pixelmaps.data()));
    discard_pixelmap_cache(gone);
    _refresh_tree();
    _select_pixelmap(c->pixelmaps.front().id);
  } else if (kind == "canvas") {
    if (project.canvases.size() <= 1) {
      _mbox({"tk_messageBox", "-type", "ok", "-icon", "info", "-title", "QOR Pixelmap", "-message",
             "The project needs at least one canvas."});
      return;
    }
    Canvas* c = _find_canvas(*id);
    if (!c) return;
    if (_mbox({"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", "Delete canvas", "-message",
               "Delete \"" + c->name + "\" and everything on it?"}) != "yes")
      return;
    // The caches are keyed by pixelmap id, so they are dropped while the canvas still holds its
    // pixelmaps.
    for (const Pixelmap& pm : c->pixelmaps)
      discard_pixelmap_cache(pm.id);
    project.canvases.erase(project.canvases.begin() + (c - project.canvases.data()));
    _refresh_tree();
    // At least two canvases existed before the erase, so a first one remains.
    Canvas& nc = project.canvases.front();
    if (!nc.pixelmaps.empty()) {
      _select_pixelmap(nc.pixelmaps.front().id);
    } else {
      // No pixelmap to make current: the first canvas still becomes the current one, so that nothing
      // keeps naming the deleted canvas.
      sel_canvas_id = nc.id;
      _select_tree_item(nc.id);
      _load_canvas_panel();
      _redraw_preview();
    }
  }
}

}  // namespace qorpixelmap
