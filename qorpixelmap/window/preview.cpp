// The preview column: the mode line, the Snap switch, the zoom buttons and the preview canvas that
// shows the current canvas with its pixelmaps, drawn through the render cache.

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/render/export.h"
#include "qorpixelmap/render/renderer.h"
#include "qorpixelmap/render/view_render.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "raster/draw.h"
#include "text/json.h"

namespace qorpixelmap {

namespace {

std::string join(const std::string& parent, const char* name) {
  return (parent == "." ? std::string() : parent) + "." + name;
}

// The part of a W x H picture that the preview's window shows (empty when none): the drawing-area box
// in view, clipped to the picture. A preview not laid out yet counts as 900 x 700, the size the fit
// assumes then.
raster::PixelBox visible_part(PixelmapApp& a, std::int64_t W, std::int64_t H) {
  const int x0 = static_cast<int>(std::floor(std::stod(a.interp.call({a.pv_canvas, "canvasx", 0}))));
  const int y0 = static_cast<int>(std::floor(std::stod(a.interp.call({a.pv_canvas, "canvasy", 0}))));
  int w = std::stoi(a.interp.call({"winfo", "width", a.pv_canvas}));
  int h = std::stoi(a.interp.call({"winfo", "height", a.pv_canvas}));
  if (w <= 1 || h <= 1) w = 900, h = 700;
  return {std::max(0, x0), std::max(0, y0), static_cast<int>(std::min<std::int64_t>(x0 + w - 1, W - 1)),
          static_cast<int>(std::min<std::int64_t>(y0 + h - 1, H - 1))};
}

// The half-open rectangle test every hit uses: left and top edges in, right and bottom edges out.
bool holds(double rx, double ry, double rw, double rh, double px, double py) {
  return rx <= px && px < rx + rw && ry <= py && py < ry + rh;
}

// A pointer position to a whole pixel: to the nearest, an exact half to the even neighbour.
std::int64_t round_half_even(double v) {
  return static_cast<std::int64_t>(std::nearbyint(v));
}

std::string position_text(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : std::string("None");
}

}  // namespace

void PixelmapApp::_build_preview(const std::string& parent) {
  const std::string top = join(parent, "top");
  interp.call({"frame", top, "-background", BG});
  interp.call({"pack", top, "-fill", "x", "-padx", tk::Obj::list({10, 0}), "-pady", tk::Obj::list({0, 4})});
  mode_lbl = join(top, "mode");
  // Held at its start: a window too narrow for the whole line cuts the hint at its end, never the mode.
  interp.call(
      {"label", mode_lbl, "-font", _font_obj(8), "-foreground", FG_DIM, "-background", BG, "-anchor", "w"});
  snap_var_ = std::make_unique<tk::Var>(interp, snap_enabled ? "1" : "0");
  const std::string snap = join(top, "snap");
  interp.call({"ttk::checkbutton", snap, "-text", "Snap", "-variable", snap_var_->name(), "-style",
               style("TCheckbutton"), "-cursor", "hand2", "-command",
               interp.command(root, [this] { snap_enabled = snap_var_->get_bool_or(true); })});
  interp.call({"pack", snap, "-side", "right", "-padx", tk::Obj::list({10, 6})});
  struct Zoom {
    const char* text;
    int fs;
    double factor;  // 0: fit, -1: 100 %
  };
  for (const Zoom& z :
       {Zoom{"\uFF0D", 9, 0.8}, Zoom{"Fit", 8, 0}, Zoom{"100%", 8, -1}, Zoom{"\uFF0B", 9, 1.25}}) {
    const double f = z.factor;
    BtnOptions o;
    o.fs = z.fs;
    const std::string b = _btn(
        top, z.text,
        [this, f] {
          if (f == 0) {
            _zoom_fit();
            return;
          }
          if (f < 0)
            _zoom_to(1.0);
          else
            _zoom_by(f);
        },
        o);
    interp.call(
        {"pack", b, "-side", "right", "-padx", f == 1.25 ? tk::Obj::list({2, 6}) : tk::Obj::list({2, 0})});
  }
  // The mode line goes in last, at the left: a narrow window cuts its text, never a button.
  interp.call({"pack", mode_lbl, "-side", "left"});
  pv_frame = join(parent, "pv");
  interp.call({"frame", pv_frame, "-background", BORDER});
  interp.call({"pack", pv_frame, "-fill", "both", "-expand", 1, "-padx", tk::Obj::list({10, 0})});
  pv_canvas = join(pv_frame, "c");
  const std::string xs = join(pv_frame, "xs"), ys = join(pv_frame, "ys");
  interp.call({"canvas", pv_canvas, "-background", "#0c0c0e", "-highlightthickness", 0});
  interp.call(
      {"ttk::scrollbar", xs, "-orient", "horizontal", "-command", tk::Obj::list({pv_canvas, "xview"}), "-style",
       style("Horizontal.TScrollbar")});
  interp.call({"ttk::scrollbar", ys, "-orient", "vertical", "-command", tk::Obj::list({pv_canvas, "yview"}),
               "-style", style("Vertical.TScrollbar")});
  // Only the part of the picture in view is drawn: a view that scrolls past it draws again when idle.
  auto scroll_cmd = [this](const std::string& bar) {
    return interp.command(root, [this, bar](const std::vector<std::string>& args) {
      if (args.size() < 2) return;
      interp.call({bar, "set", args[0], args[1]});
      // After a failed render the region changes of that render ask for nothing: drawing again would
      // fail again and again. The next change of the document or the view draws again.
      if (_preview_view_job || !_preview_pil_img || _preview_failed) return;
      const Canvas* c = current_canvas();
      if (!c) return;
      // A view past the picture's edges (a pan beyond a small picture) needs nothing more drawn.
      const auto [W, H] = preview_picture_size(*c, _preview_scale);
      const raster::PixelBox v = visible_part(*this, W, H);
      const raster::PixelBox& b = _preview_shown_box;
      if (v.empty() || (v.x0 >= b.x0 && v.y0 >= b.y0 && v.x1 <= b.x1 && v.y1 <= b.y1)) return;
      _preview_view_job = interp.after_idle(
          [this] {
            _preview_view_job.reset();
            _redraw_preview();
          },
          root);
    });
  };
  interp.call({pv_canvas, "configure", "-xscrollcommand", scroll_cmd(xs), "-yscrollcommand", scroll_cmd(ys)});
  interp.call({"grid", pv_canvas, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 3, "-pady", 3});
  interp.call({"grid", ys, "-row", 0, "-column", 1, "-sticky", "ns"});
  interp.call({"grid", xs, "-row", 1, "-column", 0, "-sticky", "ew"});
  interp.call({"grid", "rowconfigure", pv_frame, 0, "-weight", 1});
  interp.call({"grid", "columnconfigure", pv_frame, 0, "-weight", 1});
  // The left button selects, draws and drags, the middle button pans, the wheel zooms (X reports it as
  // buttons 4 and 5, each one notch).
  auto on = [this](const char* seq, std::function<void(tk::Event&)> fn) {
    scope_.add(interp.bind(pv_canvas, seq, std::move(fn), tk::BindMode::add, root));
  };
  on("<Button-1>", [this](tk::Event& e) { _on_preview_click(e.x, e.y); });
  on("<B1-Motion>", [this](tk::Event& e) { _on_preview_drag(e.x, e.y); });
  on("<ButtonRelease-1>", [this](tk::Event&) { _on_preview_release(); });
  on("<Configure>", [this](tk::Event&) { _on_preview_configure(); });
  on("<MouseWheel>", [this](tk::Event& e) { _on_preview_wheel(e.delta); });
  on("<Button-4>", [this](tk::Event&) { _on_preview_wheel(120); });
  on("<Button-5>", [this](tk::Event&) { _on_preview_wheel(-120); });
  on("<Button-2>", [this](tk::Event& e) { interp.call({pv_canvas, "scan", "mark", e.x, e.y}); });
  on("<B2-Motion>", [this](tk::Event& e) { interp.call({pv_canvas, "scan", "dragto", e.x, e.y, 1}); });
}

void PixelmapApp::_update_mode_line() {
  const bool drawing = cabling_mode != "select";
  const char* text =
      cabling_mode == "select" ? "Mode: Select / Move  (click a pixelmap to select, drag to reposition)"
      : cabling_mode == "route"
          ? "\u25CF DRAWING \u2014 Data Route  (click tiles in order \u00B7 uncheck \"Draw manually\" or "
            "switch tab to stop)"
      : cabling_mode == "power"
          ? "\u25CF DRAWING \u2014 Power Route  (click tiles to add/remove \u00B7 uncheck \"Draw "
            "manually\" or switch tab to stop)"
          : "";
  interp.call({mode_lbl, "configure", "-text", text, "-foreground", drawing ? DRAW_MODE_COLOR : FG_DIM,
               "-font", drawing ? _font_obj(9, "bold") : _font_obj(8)});
  if (!pv_frame.empty())
    interp.call({pv_frame, "configure", "-background", drawing ? DRAW_MODE_COLOR : BORDER});
}

void PixelmapApp::_redraw_preview() {
  _preview_drawn_size = {-1, -1};  // until this drawing is done
  _update_mode_line();
  Canvas* c = current_canvas();
  if (!c) return;
  if (!canvas_size_lbl.empty()) _update_canvas_size_label(*c);
  if (!IMAGING_AVAILABLE || _preview_deferred) return;
  // The scroll region takes the whole picture's size first, so that the view it confines is the one the
  // drawn part must cover; a render that fails puts the old region back.
  const std::string old_region = interp.call({pv_canvas, "cget", "-scrollregion"});
  raster::PixelBox box;
  raster::Image shown;  // its size only: its pixels go to the image band by band
  try {
    const auto [W, H] = preview_picture_size(*c, _preview_scale);
    interp.call({pv_canvas, "configure", "-scrollregion", tk::Obj::list({0, 0, W, H})});
    box = visible_part(*this, W, H);
    _put_preview_bands(*c, box, shown);
  } catch (const std::exception& e) {
    _preview_failed = true;
    if (_preview_view_job) {
      interp.cancel(*_preview_view_job);
      _preview_view_job.reset();
    }
    interp.call({pv_canvas, "configure", "-scrollregion", old_region});
    // A <Configure> that leaves the canvas at this size is no new view: it would only fail again.
    _preview_drawn_size = _preview_canvas_size();
    interp.call({pv_canvas, "delete", "all"});
    interp.call({pv_canvas, "create", "text", 20, 20, "-anchor", "nw", "-fill", RED, "-text",
                 std::string("Could not render preview:\n") + e.what()});
    return;
  }
  _preview_failed = false;
  _preview_drawn_size = _preview_canvas_size();
  _preview_shown_box = box;
  _preview_pil_img = std::move(shown);
  interp.call({pv_canvas, "delete", "all"});
  // A view wholly beside the picture shows none of it.
  if (!_preview_pil_img->empty())
    interp.call(
        {pv_canvas, "create", "image", box.x0, box.y0, "-anchor", "nw", "-image", _tk_preview_img->name()});
  _draw_selection_outline();
}

// The part `box` of the picture goes to the preview's image in bands of rows, each drawn and handed to
// the display server before the next is made: the whole part is never held here at once. `shown` takes
// the part's size (empty when the box shows none of the picture).
void PixelmapApp::_put_preview_bands(const Canvas& c, raster::PixelBox box, raster::Image& shown) {
  box = clip_to_picture(c, _preview_scale, box);
  if (box.empty()) {
    // Drawn all the same: a canvas too large to draw fails here as it would in view.
    render_canvas_view(c, _preview_scale, box);
    return;
  }
  const int bw = box.x1 - box.x0 + 1, bh = box.y1 - box.y0 + 1;
  constexpr int kBandPixels = 16 * 1024;
  const int rows = std::max(1, kBandPixels / bw);
  bool sized = false;
  // Each band asks for every pixelmap: the first band's answers serve the others.
  const PixelmapRenderPass pass;
  for (int y = box.y0; y <= box.y1; y += rows) {
    const raster::PixelBox band{box.x0, y, box.x1, std::min(box.y1, y + rows - 1)};
    const raster::Image part = render_canvas_view(c, _preview_scale, band);
    if (!sized) {
      if (!_tk_preview_img) _tk_preview_img = std::make_unique<tk::ServerImage>(interp);
      _tk_preview_img->resize(bw, bh);
      sized = true;
    }
    _tk_preview_img->put({part.rgba.data(), part.width, part.height, 0}, 0, y - box.y0);
  }
  shown.width = bw;
  shown.height = bh;
}

void PixelmapApp::_draw_selection_outline() {
  Pixelmap* pm = current_pixelmap();
  if (!pm || _find_pixelmap(pm->id).first != current_canvas()) return;
  const double s = _preview_scale;
  const double x = static_cast<double>(pm->x), y = static_cast<double>(pm->y);
  interp.call({pv_canvas, "create", "rectangle", x * s, y * s, (x + static_cast<double>(pm->width())) * s,
               (y + static_cast<double>(pm->height())) * s, "-outline", "#ffffff", "-width", 2, "-dash",
               tk::Obj::list({5, 3}), "-fill", ""});
}

// ---- Zoom, fit, pan and resize -------------------------------------------------------------------

void PixelmapApp::_zoom_fit() {
  Canvas* c = current_canvas();
  if (!c) return;
  const auto [w, h] = c->bounds();
  double cw = 900, ch = 700;
  try {
    cw = std::max(1, std::stoi(interp.call({"winfo", "width", pv_canvas})));
    ch = std::max(1, std::stoi(interp.call({"winfo", "height", pv_canvas})));
  } catch (const std::exception&) {
    cw = 900, ch = 700;
  }
  _preview_scale = std::max(0.05, std::min({cw / static_cast<double>(w), ch / static_cast<double>(h), 4.0}));
  _redraw_preview();
}

void PixelmapApp::_zoom_by(double factor) {
  _preview_scale = std::max(0.05, std::min(8.0, _preview_scale * factor));
  _redraw_preview();
}

void PixelmapApp::_zoom_to(double s) {
  _preview_scale = s;
  _redraw_preview();
}

void PixelmapApp::_on_preview_wheel(int delta) {
  if (delta > 0)
    _zoom_by(1.1);
  else if (delta < 0)
    _zoom_by(0.9090909090909091);
}

void PixelmapApp::_initial_zoom_fit(int attempts) {
  int w = 0, h = 0;
  try {
    w = std::stoi(interp.call({"winfo", "width", pv_canvas}));
    h = std::stoi(interp.call({"winfo", "height", pv_canvas}));
  } catch (const std::exception&) {
    w = h = 0;
  }
  if ((w <= 1 || h <= 1) && attempts < 20) {
    // Owned by the window, so a retry due after it has closed is dropped with it.
    scope_.add(interp.after(
        50, [this, attempts] { _initial_zoom_fit(attempts + 1); }, root));
    return;
  }
  _zoom_fit();
}

void PixelmapApp::_on_preview_configure() {
  if (_preview_configure_job) interp.cancel(*_preview_configure_job);
  _preview_configure_job = interp.after(
      150, [this] { _preview_configure_fire(); }, root);
}

std::pair<int, int> PixelmapApp::_preview_canvas_size() {
  return {std::stoi(interp.call({"winfo", "width", pv_canvas})), std::stoi(interp.call({"winfo", "height", pv_canvas}))};
}

void PixelmapApp::_preview_configure_fire() {
  _preview_configure_job.reset();
  // The first drawing at the window's first exposure has its final size already: the <Configure>
  // that mapping brings would otherwise render the same picture again.
  if (_preview_canvas_size() == _preview_drawn_size) return;
  _redraw_preview();
}

std::pair<double, double> PixelmapApp::_canvas_to_image_xy(int x, int y) {
  const double cx = std::stod(interp.call({pv_canvas, "canvasx", x}));
  const double cy = std::stod(interp.call({pv_canvas, "canvasy", y}));
  const double s = _preview_scale == 0 ? 1.0 : _preview_scale;
  return {cx / s, cy / s};
}

// ---- Click: selection, manual drawing and undo ---------------------------------------------------

Pixelmap* PixelmapApp::_hit_pixelmap(double img_x, double img_y) {
  Canvas* c = current_canvas();
  if (!c) return nullptr;
  for (auto it = c->pixelmaps.rbegin(); it != c->pixelmaps.rend(); ++it)
    if (holds(static_cast<double>(it->x), static_cast<double>(it->y), static_cast<double>(it->width()),
              static_cast<double>(it->height()), img_x, img_y))
      return &*it;
  return nullptr;
}

void PixelmapApp::_on_preview_click(int x, int y) {
  // A field being edited is applied before the click can select another pixelmap and load the fields
  // over it, as a click in the tree does: the focus leaves the field, and its handler runs first.
  const std::string focused = interp.call({"focus"});
  if (!focused.empty() && focused != pv_canvas && interp.window_exists(focused) &&
      interp.call({"winfo", "toplevel", focused}) == interp.call({"winfo", "toplevel", pv_canvas})) {
    interp.call({"focus", pv_canvas});
    interp.call({"event", "generate", focused, "<FocusOut>", "-detail", "NotifyNonlinear"});
  }
  const auto [img_x, img_y] = _canvas_to_image_xy(x, y);
  if (cabling_mode == "select") {
    // Logos lie over the pixelmaps: the canvas logo first, then each pixelmap's own, topmost first.
    if (Canvas* c = current_canvas()) {
      if (const auto r = logo_rect(*c);
          r && holds(static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->w),
                     static_cast<double>(r->h), img_x, img_y)) {
        _drag_logo = true;
        _drag_off = std::pair{img_x - static_cast<double>(r->x), img_y - static_cast<double>(r->y)};
        return;
      }
      for (auto it = c->pixelmaps.rbegin(); it != c->pixelmaps.rend(); ++it) {
        const auto pr = pm_logo_rect(*it);
        if (!pr) continue;
        const double alx = static_cast<double>(it->x + pr->x), aly = static_cast<double>(it->y + pr->y);
        if (holds(alx, aly, static_cast<double>(pr->w), static_cast<double>(pr->h), img_x, img_y)) {
          _drag_pm_logo_id = it->id;
          _drag_off = std::pair{img_x - alx, img_y - aly};
          return;
        }
      }
    }
    Pixelmap* hit = _hit_pixelmap(img_x, img_y);
    if (!hit) return;
    const std::string id = hit->id;
    if (id != sel_pm_id) _select_pixelmap(id);
    Pixelmap* pm = _find_pixelmap(id).second;
    if (!pm) return;
    _drag_pm_id = id;
    _drag_off = std::pair{img_x - static_cast<double>(pm->x), img_y - static_cast<double>(pm->y)};
    return;
  }
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  std::optional<TileAddress> tile;
  if (holds(static_cast<double>(pm->x), static_cast<double>(pm->y), static_cast<double>(pm->width()),
            static_cast<double>(pm->height()), img_x, img_y))
    tile = pm->tile_at_point(img_x - static_cast<double>(pm->x), img_y - static_cast<double>(pm->y));
  if (!tile) {
    // A press beside the pixelmap being cabled ends drawing, so dragging works again.
    _disable_draw_mode();
    return;
  }
  if (cabling_mode != "route" && cabling_mode != "power") return;
  const std::string kind = cabling_mode == "route" ? "data" : "power";
  Route* cable = _current_cable(kind);
  if (!cable) return;
  if (cable->path.empty() || !(cable->path.back() == *tile)) {
    cable->path.push_back(*tile);
    _click_undo_stack.emplace_back(kind, cable->id);
  }
  _refresh_cable_list(*pm, kind);
  _redraw_preview();
}

void PixelmapApp::_undo_last_click() {
  if (_click_undo_stack.empty()) return;
  const std::string kind = _click_undo_stack.back().first, item_id = _click_undo_stack.back().second;
  _click_undo_stack.pop_back();
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // Found by kind and id, not by which cable is active: each tile goes back from the cable it went to.
  auto take_back = [&](auto& cables) {
    for (auto& cable : cables)
      if (cable.id == item_id) {
        if (!cable.path.empty()) cable.path.pop_back();
        _refresh_cable_list(*pm, kind);
        _redraw_preview();
        return;
      }
  };
  if (kind == "data")
    take_back(pm->routes);
  else
    take_back(pm->power_groups);
}

void PixelmapApp::_disable_draw_mode() {
  if (cabling_mode == "select") return;
  cabling_mode = "select";
  if (v_draw_route) v_draw_route->set_bool(false);
  if (v_draw_power) v_draw_power->set_bool(false);
  _update_mode_line();
}

// ---- Dragging with snapping and release ----------------------------------------------------------

void PixelmapApp::_on_preview_drag(int x, int y) {
  if (cabling_mode != "select" || !_drag_off) return;
  const auto [img_x, img_y] = _canvas_to_image_xy(x, y);
  const auto [ox, oy] = *_drag_off;
  if (_drag_logo) {
    Canvas* c = current_canvas();
    if (!c) return;
    c->logo_x = round_half_even(img_x - ox);
    c->logo_y = round_half_even(img_y - oy);
    _redraw_preview();
    return;
  }
  if (_drag_pm_logo_id) {
    Pixelmap* pm = _find_pixelmap(*_drag_pm_logo_id).second;
    if (!pm) return;
    // The pixelmap's corner comes off before rounding: the logo's place counts from it.
    pm->logo_x = round_half_even(img_x - ox - static_cast<double>(pm->x));
    pm->logo_y = round_half_even(img_y - oy - static_cast<double>(pm->y));
    _redraw_preview();
    return;
  }
  if (!_drag_pm_id) return;
  Pixelmap* pm = _find_pixelmap(*_drag_pm_id).second;
  if (!pm) return;
  const auto snapped = _snap_point(*pm, round_half_even(img_x - ox), round_half_even(img_y - oy));
  pm->x = snapped.first;
  pm->y = snapped.second;
  _redraw_preview();
}

std::pair<std::int64_t, std::int64_t> PixelmapApp::_snap_point(const Pixelmap& pm, std::int64_t x,
                                                               std::int64_t y) {
  if (!snap_enabled) return {x, y};
  Canvas* c = current_canvas();
  if (!c) return {x, y};
  const std::int64_t w = pm.width(), h = pm.height();
  const auto [cw, ch] = c->bounds();
  const double s = _preview_scale == 0 ? 1.0 : _preview_scale;
  // About 8 screen pixels at the current zoom, never under 4 canvas pixels.
  const std::int64_t t =
      std::max<std::int64_t>(4, static_cast<std::int64_t>(std::trunc(8.0 / std::max(0.05, s))));
  std::vector<std::int64_t> xs{0, cw - w}, ys{0, ch - h};
  for (const Pixelmap& o : c->pixelmaps) {
    if (o.id == pm.id) continue;
    const std::int64_t ow = o.width(), oh = o.height();
    xs.insert(xs.end(), {o.x, o.x - w, o.x + ow, o.x + ow - w});
    ys.insert(ys.end(), {o.y, o.y - h, o.y + oh, o.y + oh - h});
  }
  // The nearest candidate, the first of equal ones, when it lies within the threshold.
  auto pull = [t](std::int64_t v, const std::vector<std::int64_t>& cands) {
    std::int64_t best = cands.front();
    for (std::int64_t cand : cands)
      if (std::llabs(cand - v) < std::llabs(best - v)) best = cand;
    return std::llabs(best - v) <= t ? best : v;
  };
  return {pull(x, xs), pull(y, ys)};
}

void PixelmapApp::_on_preview_release() {
  if (_drag_logo && v_logo_x && v_logo_y)
    if (Canvas* c = current_canvas()) {
      v_logo_x->set(position_text(c->logo_x));
      v_logo_y->set(position_text(c->logo_y));
    }
  // The Pixelmap tab's position fields follow the drop; a tab not built yet keeps them for later.
  Pixelmap* kept = tab_pm_.built ? nullptr : tab_pm_.shown ? &*tab_pm_.shown : nullptr;
  if (_drag_pm_logo_id && ((v_pm_logo_x && v_pm_logo_y) || kept))
    if (Pixelmap* pm = current_pixelmap(); pm && pm->id == *_drag_pm_logo_id) {
      if (kept) {
        kept->logo_x = pm->logo_x;
        kept->logo_y = pm->logo_y;
      } else {
        v_pm_logo_x->set(position_text(pm->logo_x));
        v_pm_logo_y->set(position_text(pm->logo_y));
      }
    }
  if (_drag_pm_id && ((v_pm_x && v_pm_y) || kept)) {
    const Pixelmap* pm = current_pixelmap();
    if (kept) {
      kept->x = pm ? pm->x : 0;
      kept->y = pm ? pm->y : 0;
    } else {
      v_pm_x->set(pm ? std::to_string(pm->x) : std::string("0"));
      v_pm_y->set(pm ? std::to_string(pm->y) : std::string("0"));
    }
  }
  _drag_logo = false;
  _drag_pm_logo_id.reset();
  _drag_pm_id.reset();
  _drag_off.reset();
}

}  // namespace qorpixelmap
