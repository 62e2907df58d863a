// The preview column: the mode line, the Snap switch, the zoom buttons and the preview canvas that
// shows the current canvas with its pixelmaps, drawn through the render cache.

#include <algorithm>
#include <cmath>

#include "qorpixelmap/definitions.h"
#include "qorpixelmap/export.h"
#include "qorpixelmap/pixelmap_app.h"
#include "qorpixelmap/renderer.h"
#include "raster/draw.h"
#include "text/json.h"

namespace qorpixelmap {

namespace {

// The root window's path is a bare ".", which is dropped before the new dot is added: join(".",
// "top") gives ".top" and join(".w", "top") gives ".w.top".
std::string join(const std::string& parent, const char* name) {
  return (parent == "." ? std::string() : parent) + "." + name;
}

// The largest preview image, in pixels: a zoom that would make a larger one is held back to this.
constexpr double kPreviewMaxPixels = 16.0 * 1024 * 1024;

// The preview's scale for a w x h canvas: `scale`, or less when the shown image would pass the bound.
double bounded_scale(double scale, std::int64_t w, std::int64_t h) {
  // The scale acts on both sides, so the pixel count grows with its square: an 8000 x 4000 canvas
  // at 1.0 would need 32,000,000 pixels against the 16,777,216 allowed, and comes back as
  // sqrt(0.524), about 0.724.
  const double shown = static_cast<double>(w) * scale * static_cast<double>(h) * scale;
  if (shown <= kPreviewMaxPixels) return scale;
  return std::sqrt(kPreviewMaxPixels / (static_cast<double>(w) * static_cast<double>(h)));
}

}  // namespace

// Sets mode_lbl, pv_frame and pv_canvas, the widget paths the redraw, fit and mode-line methods
// hand to Tk, so it has to run before a redraw.
void PixelmapApp::_build_preview(const std::string& parent) {
  const std::string top = join(parent, "top");
  interp.call({"frame", top, "-background", BG});
  interp.call({"pack", top, "-fill", "x", "-padx", tk::Obj::list({10, 0}), "-pady", tk::Obj::list({0, 4})});
  mode_lbl = join(top, "mode");
  interp.call({"label", mode_lbl, "-font", _font_obj(8), "-foreground", FG_DIM, "-background", BG});
  interp.call({"pack", mode_lbl, "-side", "left"});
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
  // Each button is packed to the right and so lands left of the one before it: on screen the row
  // reads plus, 100%, Fit, minus, Snap.
  for (const Zoom& z :
       {Zoom{"\uFF0D", 9, 0.8}, Zoom{"Fit", 8, 0}, Zoom{"100%", 8, -1}, Zoom{"\uFF0B", 9, 1.25}}) {
    // Copied because the list behind `z` is gone by the time a click runs the lambda.
    const double f = z.factor;
    BtnOptions o;
    o.fs = z.fs;
    const std::string b = _btn(
        top, z.text,
        [this, f] {
          if (f == 0) {
            _fit_zoom();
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
  pv_frame = join(parent, "pv");
  interp.call({"frame", pv_frame, "-background", BORDER});
  interp.call({"pack", pv_frame, "-fill", "both", "-expand", 1, "-padx", tk::Obj::list({10, 0})});
  pv_canvas = join(pv_frame, "c");
  const std::string xs = join(pv_frame, "xs"), ys = join(pv_frame, "ys");
  interp.call({"canvas", pv_canvas, "-background", "#0c0c0e", "-highlightthickness", 0});
  interp.call(
      {"ttk::scrollbar", xs, "-orient", "horizontal", "-command", tk::Obj::list({pv_canvas, "xview"})});
  interp.call({"ttk::scrollbar", ys, "-orient", "vertical", "-command", tk::Obj::list({pv_canvas, "yview"})});
  interp.call({pv_canvas, "configure", "-xscrollcommand", tk::Obj::list({xs, "set"}), "-yscrollcommand",
               tk::Obj::list({ys, "set"})});
  // The 3 px of padding let pv_frame's background show as a border, which _update_mode_line
  // recolours while drawing.
  interp.call({"grid", pv_canvas, "-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 3, "-pady", 3});
  interp.call({"grid", ys, "-row", 0, "-column", 1, "-sticky", "ns"});
  interp.call({"grid", xs, "-row", 1, "-column", 0, "-sticky", "ew"});
  interp.call({"grid", "rowconfigure", pv_frame, 0, "-weight", 1});
  interp.call({"grid", "columnconfigure", pv_frame, 0, "-weight", 1});
  scope_.add(interp.bind(
      pv_canvas, "<Button-1>",
      [this](tk::Event& e) {
        Canvas* c = current_canvas();
        if (!c || _preview_scale <= 0) return;
        // Event positions count from the widget's corner: canvasx adds the scrolled distance and
        // the division undoes the zoom. Scrolled by 100, a click at 60 with scale 0.5 is canvas
        // pixel 320.
        const double cx = std::stod(interp.call({pv_canvas, "canvasx", e.x})) / _preview_scale;
        const double cy = std::stod(interp.call({pv_canvas, "canvasy", e.y})) / _preview_scale;
        // Later pixelmaps are drawn over earlier ones, so the search runs backwards and the
        // topmost one under the pointer wins.
        for (auto it = c->pixelmaps.rbegin(); it != c->pixelmaps.rend(); ++it) {
          // The right and bottom edges are excluded, so where two pixelmaps touch, a click on the
          // seam belongs to just one of them.
          if (cx >= it->x && cy >= it->y && cx < it->x + it->width() && cy < it->y + it->height()) {
            if (it->id != sel_pm_id) _select_pixelmap(it->id);
            return;
          }
        }
      },
      tk::BindMode::add, root));
  // The wheel over the preview zooms, one step per event; X reports it as buttons 4 and 5.
  scope_.add(interp.bind(
      pv_canvas, "<MouseWheel>", [this](tk::Event& e) { _on_preview_wheel(e.delta); }, tk::BindMode::add,
      root));
  scope_.add(interp.bind(
      pv_canvas, "<Button-4>", [this](tk::Event&) { _on_preview_wheel(120); }, tk::BindMode::add, root));
  scope_.add(interp.bind(
      pv_canvas, "<Button-5>", [this](tk::Event&) { _on_preview_wheel(-120); }, tk::BindMode::add, root));
  // The middle button pans, the picture following the pointer one to one.
  scope_.add(interp.bind(
      pv_canvas, "<Button-2>",
      [this](tk::Event& e) {
        interp.call({pv_canvas, "scan", "mark", e.x, e.y});
      },
      tk::BindMode::add, root));
  scope_.add(interp.bind(
      pv_canvas, "<B2-Motion>",
      [this](tk::Event& e) {
        // The gain is spelled out because Tk's own default moves the view ten times the pointer's
        // travel.
        interp.call({pv_canvas, "scan", "dragto", e.x, e.y, 1});
      },
      tk::BindMode::add, root));
  scope_.add(interp.bind(
      pv_canvas, "<Configure>",
      [this](tk::Event&) {
        // Resizing sends a burst of these events; each one replaces the waiting job, so the redraw
        // runs once, 150 ms after the last.
        if (_preview_configure_job) interp.cancel(*_preview_configure_job);
        _preview_configure_job = interp.after(
            150,
            [this] {
              // Cleared first, so a later resize does not try to cancel a timer that has already
              // fired.
              _preview_configure_job.reset();
              _redraw_preview();
            },
            root);
      },
      tk::BindMode::add, root));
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
  // The path is empty until _build_preview has reached the frame, and Tk would reject an empty
  // widget name.
  if (!pv_frame.empty())
    interp.call({pv_frame, "configure", "-background", drawing ? DRAW_MODE_COLOR : BORDER});
}

void PixelmapApp::_redraw_preview() {
  _update_mode_line();
  Canvas* c = current_canvas();
  if (!c) return;
  _update_canvas_size_label(*c);
  interp.call({pv_canvas, "delete", "all"});
  try {
    // Drawn at the scale it is shown at, so the preview never holds a full-size canvas image.
    const auto [cw, ch] = c->bounds();
    // The held-back scale is stored, not just used: click positions, the selection outline and the
    // next zoom step must all work with the scale of the picture on screen.
    _preview_scale = bounded_scale(_preview_scale, cw, ch);
    // The old picture is let go before the new one is rendered, so the two are not held in memory
    // together.
    _preview_pil_img.reset();
    _preview_pil_img = render_canvas_scaled(*c, _preview_scale);
    const raster::Image& shown = *_preview_pil_img;
    // One photo serves all redraws. The canvas item refers to it by name, so it has to outlive
    // this call.
    if (!_tk_preview_img) _tk_preview_img = std::make_unique<tk::Photo>(interp);
    _tk_preview_img->put({shown.rgba.data(), shown.width, shown.height, 0});
    interp.call({pv_canvas, "create", "image", 0, 0, "-anchor", "nw", "-image", _tk_preview_img->name()});
    interp.call({pv_canvas, "configure", "-scrollregion", tk::Obj::list({0, 0, shown.width, shown.height})});
    // The selected pixelmap may sit on another canvas, where its coordinates mean nothing here;
    // the outline is drawn only when its owner is the canvas shown.
    if (Pixelmap* pm = current_pixelmap(); pm && _find_pixelmap(pm->id).first == c) {
      const double s = _preview_scale;
      interp.call({pv_canvas, "create", "rectangle", pm->x * s, pm->y * s, (pm->x + pm->width()) * s,
                   (pm->y + pm->height()) * s, "-outline", ACCENT, "-width", 2});
    }
  } catch (const std::exception& e) {
    _preview_pil_img.reset();
    interp.call({pv_canvas, "create", "text", 12, 12, "-anchor", "nw", "-fill", RED, "-text",
                 std::string("Could not render preview:\n") + e.what()});
  }
}

void PixelmapApp::_zoom_by(double factor) {
  // Steps stay within 0.05 to 8: 7.0 times 1.25 would be 8.75 and becomes 8. The redraw may lower
  // the result further for a large canvas.
  _preview_scale = std::max(0.05, std::min(8.0, _preview_scale * factor));
  _redraw_preview();
}

void PixelmapApp::_zoom_to(double s) {
  _preview_scale = s;
  _redraw_preview();
}

// Only the sign of `delta` counts. The two factors are reciprocals, so a step in and a step out
// return to the same scale unless a limit cut one short.
void PixelmapApp::_on_preview_wheel(int delta) {
  if (delta > 0)
    _zoom_by(1.1);
  else if (delta < 0)
    _zoom_by(0.9090909090909091);
}

void PixelmapApp::_fit_zoom() {
  Canvas* c = current_canvas();
  if (!c) return;
  int w = 0, h = 0;
  try {
    w = std::stoi(interp.call({"winfo", "width", pv_canvas}));
    h = std::stoi(interp.call({"winfo", "height", pv_canvas}));
  } catch (const std::exception&) {
  }
  const auto [cw, ch] = c->bounds();
  // A width or height of 1 or less means Tk has not laid the widget out yet; the scale then stays
  // as it was. Otherwise the tighter side decides: 900 x 600 of room for a 3000 x 1500 canvas
  // gives min(0.3, 0.4) = 0.3.
  if (w > 1 && h > 1 && cw > 0 && ch > 0)
    _preview_scale =
        std::clamp(std::min(static_cast<double>(w) / cw, static_cast<double>(h) / ch), 0.01, 8.0);
  _redraw_preview();
}

void PixelmapApp::_initial_zoom_fit(int attempts) {
  int w = 0, h = 0;
  try {
    w = std::stoi(interp.call({"winfo", "width", pv_canvas}));
    h = std::stoi(interp.call({"winfo", "height", pv_canvas}));
  } catch (const std::exception&) {
  }
  // Looks again every 50 ms until the widget has a real size. Counted from 0, that is 20 retries
  // or about a second, after which _fit_zoom runs regardless.
  if ((w <= 1 || h <= 1) && attempts < 20) {
    scope_.add(interp.after(
        50, [this, attempts] { _initial_zoom_fit(attempts + 1); }, root));
    return;
  }
  _fit_zoom();
}

void PixelmapApp::_undo_last_click() {
  if (_click_undo_stack.empty()) return;
  const std::string kind = _click_undo_stack.back().first, id = _click_undo_stack.back().second;
  // The entry is used up even when no pixelmap is selected or its run is gone, so a stale click
  // cannot block the older ones beneath it.
  _click_undo_stack.pop_back();
  Pixelmap* pm = current_pixelmap();
  if (!pm) return;
  // A generic lambda, because routes and power groups are lists of different types; the first run
  // with the id and a non-empty path loses its last tile.
  auto take_back = [&](auto& cables) {
    for (auto& r : cables)
      if (r.id == id && !r.path.empty()) {
        r.path.pop_back();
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
  v_draw_route->set_bool(false);
  v_draw_power->set_bool(false);
  _update_mode_line();
}

}  // namespace qorpixelmap
