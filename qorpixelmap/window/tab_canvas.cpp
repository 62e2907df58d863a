// The Canvas tab: size, background and border of the selected canvas and its logo overlay, the
// loader that fills them from the canvas, and the commands and field handlers that write them back.

#include <algorithm>
#include <cmath>

#include "qorpixelmap/model/definitions.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "text/numbers.h"
#include "text/strings.h"

namespace qorpixelmap {

namespace {

// Tk's root window is ".", so a plain join would give "..name"; dropping the parent in that case
// gives ".name". Any other parent is joined as it stands: ".a" and "b" give ".a.b".
std::string child(const std::string& parent, const std::string& name) {
  return (parent == "." ? std::string() : parent) + "." + name;
}

// An unset position is shown as the word "None", so the user can tell it from a stored 0.
std::string position_text(const std::optional<std::int64_t>& v) {
  return v ? std::to_string(*v) : "None";
}

}  // namespace

// Builds the widgets once under `parent` and leaves their paths and variables in members for the
// loader and handlers below. The variables come first because the entries and the checkbutton are
// tied to them. Their starting texts are only placeholders until _load_canvas_panel fills in a
// real canvas.
void PixelmapApp::_build_canvas_tab(const std::string& parent) {
  auto var = [&](const char* initial) { return std::make_unique<tk::Var>(interp, initial); };
  v_canvas_w = var("0");
  v_canvas_h = var("0");
  v_show_bg_border = var("1");
  v_bg_border_px = var("3");
  v_logo_x = var("0");
  v_logo_y = var("0");
  v_logo_scale = var("1.0");
  v_logo_opacity = var("1.0");
  // One counter feeds both name() and swatch_cell(), so siblings never share a path: the first
  // frame is cvf0, the next cvf1, the cell inside it cell2, the checkbutton cvchk3.
  int seq = 0;
  auto name = [&](const char* stem) {
    return child(parent, std::string("cv") + stem + std::to_string(seq++));
  };
  auto label = [&](const std::string& in, const std::string& text, tk::Obj font, const char* fg) {
    return _tab_label(in, text, std::move(font), fg);
  };
  auto heading = [&](const char* text, tk::Obj pady) { _tab_heading(parent, text, std::move(pady)); };
  auto frame = [&](tk::Obj pady) {
    const std::string f = name("f");
    interp.call({"frame", f, "-background", CARD});
    interp.call({"pack", f, "-fill", "x", "-padx", 10, "-pady", pady});
    return f;
  };
  auto separator = [&] { _tab_rule(parent, tk::Obj::list({14, 8})); };
  // Commits an entry on Return and again when the focus leaves it. Pressing Return and then
  // tabbing away therefore runs the handler twice, so a handler bound here must give the same
  // result when repeated on unchanged text. The add mode keeps bindings the widget already has.
  auto on_apply = [this](const std::string& w, void (PixelmapApp::*fn)()) {
    for (const char* ev : {"<Return>", "<FocusOut>"})
      scope_.add(interp.bind(
          w, ev, [this, fn](tk::Event&) { (this->*fn)(); }, tk::BindMode::add, root));
  };
  // Returns the cell for placing in a grid row, but writes the path of the coloured frame inside
  // it to `swatch`. That member is what the loader and the colour pickers repaint later, so it
  // must be the member itself and not a copy.
  auto swatch_cell = [&](const std::string& grid, const char* colour, void (PixelmapApp::*pick)(),
                         std::string& swatch) {
    const std::string cell = child(grid, "cell" + std::to_string(seq++));
    interp.call({"frame", cell, "-background", CARD});
    swatch = child(cell, "sw");
    interp.call(
        {"frame", swatch, "-width", px(24), "-height", px(18), "-background", colour, "-cursor", "hand2"});
    interp.call({"pack", swatch, "-side", "left"});
    scope_.add(interp.bind(
        swatch, "<Button-1>", [this, pick](tk::Event&) { (this->*pick)(); }, tk::BindMode::add, root));
    return cell;
  };

  heading("CANVAS SIZE", tk::Obj::list({10, 2}));
  const std::string hint = label(parent, "0 x 0 = automatic (bounding box of every pixelmap on this canvas).",
                                 _font_obj(8), FG_DIM);
  interp.call({hint, "configure", "-wraplength", px(280), "-justify", "left"});
  interp.call({"pack", hint, "-anchor", "w", "-padx", 10});
  const std::string cf = frame(tk::Obj::list({6, 0}));
  // Both entries share one handler, which reads the whole group of canvas fields, so leaving
  // either one commits both.
  for (auto [text, v] : {std::pair{"Width", v_canvas_w.get()}, std::pair{"Height", v_canvas_h.get()}}) {
    const std::string l = label(cf, text, _font_obj(8), FG_DIM);
    interp.call({"pack", l, "-side", "left", "-padx", tk::Obj::list({0, 4})});
    const std::string e = _entry(cf, *v, 8);
    interp.call({"pack", e, "-side", "left", "-padx", tk::Obj::list({0, 10})});
    on_apply(e, &PixelmapApp::_apply_canvas_fields);
  }
  canvas_size_lbl = label(parent, "Actual size: \u2014 x \u2014 px", _font_obj(8, "bold"), ACCENT);
  interp.call({"pack", canvas_size_lbl, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({6, 0})});
  separator();

  heading("CANVAS BACKGROUND", 0);
  const std::string bgf = frame(tk::Obj::list({6, 0}));
  _row(bgf, "Fill colour", swatch_cell(bgf, "#3a3a44", &PixelmapApp::_pick_bg_color, _bg_color_swatch), 0);
  // The checkbutton updates its variable before it runs its command, so the handler already reads
  // the new state. The same call also commits whatever stands in the size and border width
  // entries.
  const std::string chk = name("chk");
  interp.call({"ttk::checkbutton", chk, "-text", "Show border around canvas", "-variable",
               v_show_bg_border->name(), "-style", style("Card.TCheckbutton"), "-cursor", "hand2", "-command",
               interp.command(root, [this] { _apply_canvas_fields(); })});
  interp.call({"pack", chk, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({6, 0})});
  const std::string bbf = frame(tk::Obj::list({6, 0}));
  // _row hands back the row index for the next call, which places the border width under the
  // border colour.
  int r = _row(bbf, "Border colour",
               swatch_cell(bbf, "#6a6a78", &PixelmapApp::_pick_bg_border_color, _bg_border_color_swatch), 0);
  const std::string bwe = _entry(bbf, *v_bg_border_px, 6);
  on_apply(bwe, &PixelmapApp::_apply_canvas_fields);
  _row(bbf, "Border width (px)", bwe, r);
  separator();

  heading("LOGO / BRANDING OVERLAY", 0);
  const std::string lb = frame(tk::Obj::list({6, 0}));
  BtnOptions small;
  small.fs = 8;
  BtnOptions red = small;
  red.fg = RED;
  const std::string b1 = _btn(
      lb, "Import image\u2026", [this] { _import_logo(); }, small);
  const std::string b2 = _btn(
      lb, "Restore default (QC)", [this] { _restore_logo(); }, small);
  const std::string b3 = _btn(
      lb, "Remove logo", [this] { _remove_logo(); }, red);
  interp.call({"pack", b1, "-side", "left", "-padx", tk::Obj::list({0, 4})});
  interp.call({"pack", b2, "-side", "left", "-padx", tk::Obj::list({0, 4})});
  interp.call({"pack", b3, "-side", "left"});
  logo_path_lbl = label(parent, "(default QOR Convert logo)", _font_obj(8), FG_DIM);
  interp.call({logo_path_lbl, "configure", "-wraplength", px(280), "-justify", "left"});
  interp.call({"pack", logo_path_lbl, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({4, 0})});
  const std::string lf = frame(tk::Obj::list({8, 0}));
  // The logo fields sit in a new frame with its own grid, so the row count starts again at 0.
  r = 0;
  for (auto [text, v] :
       {std::pair{"X", v_logo_x.get()}, std::pair{"Y", v_logo_y.get()},
        std::pair{"Scale", v_logo_scale.get()}, std::pair{"Opacity (0-1)", v_logo_opacity.get()}}) {
    const std::string e = _entry(lf, *v, 8);
    on_apply(e, &PixelmapApp::_apply_logo_fields);
    r = _row(lf, text, e, r);
  }
}

// Copies the current canvas into the widgets. It does nothing without a canvas, or before the tab
// is built, which a null v_canvas_w shows.
void PixelmapApp::_load_canvas_panel() {
  Canvas* c = current_canvas();
  if (!c || !v_canvas_w) return;
  // While this is set, both apply handlers return at once, so a half-filled panel cannot be
  // written back over the canvas being loaded.
  _suspend_apply = true;
  try {
    v_canvas_w->set(std::to_string(c->width));
    v_canvas_h->set(std::to_string(c->height));
    _update_canvas_size_label(*c);
    v_show_bg_border->set_bool(c->show_bg_border);
    v_bg_border_px->set(std::to_string(c->bg_border_px));
    _paint_swatch(_bg_color_swatch, c->bg_color);
    _paint_swatch(_bg_border_color_swatch, c->bg_border_color);
    v_logo_x->set(position_text(c->logo_x));
    v_logo_y->set(position_text(c->logo_y));
    v_logo_scale->set(text::float_repr(c->logo_scale));
    v_logo_opacity->set(text::float_repr(c->logo_opacity));
    interp.call({logo_path_lbl, "configure", "-text", _logo_status_text(*c)});
  } catch (...) {
    // The flag must be cleared on failure too; left set, it would make every later edit in these
    // fields be ignored.
    _suspend_apply = false;
    throw;
  }
  _suspend_apply = false;
}

// Writes the size and border fields to the current canvas. The upper limits are applied here with
// std::min. The limited numbers go to the canvas only: this handler does not reset the entry
// texts.
void PixelmapApp::_apply_canvas_fields() {
  if (_suspend_apply) return;
  Canvas* c = current_canvas();
  if (!c) return;
  auto size = [](std::int64_t v) { return std::min<std::int64_t>(LIMIT_SIZE_PX, v); };
  c->width = size(_int(v_canvas_w->get(), c->width, 0));
  c->height = size(_int(v_canvas_h->get(), c->height, 0));
  c->show_bg_border = v_show_bg_border->get_bool_or(c->show_bg_border);
  c->bg_border_px = std::min<std::int64_t>(LIMIT_STROKE_PX, _int(v_bg_border_px->get(), c->bg_border_px, 0));
  // Must follow the writes above, since the label is worked out from the canvas and not from the
  // entries.
  _update_canvas_size_label(*c);
  _redraw_preview();
}

// Shows the size that bounds() reports, which need not be the numbers typed in. An empty label
// path means the tab has no label yet, and the call is skipped.
void PixelmapApp::_update_canvas_size_label(const Canvas& c) {
  if (canvas_size_lbl.empty()) return;
  const auto [w, h] = c.bounds();
  // One missing dimension is enough: 800 x 0 is marked "(auto)" just like 0 x 0.
  const bool automatic = c.width <= 0 || c.height <= 0;
  interp.call({canvas_size_lbl, "configure", "-text",
               "Actual size: " + std::to_string(w) + " x " + std::to_string(h) + " px" +
                   (automatic ? "  (auto)" : "")});
}

namespace {

// The picker behind a canvas swatch: the chosen colour goes into `field` of the current canvas and
// onto the swatch; a cancel changes nothing.
void pick_canvas_colour(PixelmapApp& app, const char* title, std::string Canvas::*field,
                        const std::string& swatch) {
  Canvas* c = app.current_canvas();
  if (!c) return;
  // The id is copied because `c` may point to a deleted canvas once the dialog returns; only the
  // copy can then be used to look it up again.
  const std::string id = c->id;
  const auto chosen = app._choose_colour(title, c->*field);
  // The chooser ran the event loop: the canvas may have gone meanwhile.
  if (!chosen || !(c = app._find_canvas(id))) return;
  // Writes through the pointer found again after the dialog, so the colour goes to the canvas the
  // picker was opened for, even if another has become current.
  c->*field = *chosen;
  app.interp.call({swatch, "configure", "-background", *chosen});
  app._redraw_preview();
}

}  // namespace

void PixelmapApp::_pick_bg_color() {
  pick_canvas_colour(*this, "Background colour", &Canvas::bg_color, _bg_color_swatch);
}

void PixelmapApp::_pick_bg_border_color() {
  pick_canvas_colour(*this, "Border colour", &Canvas::bg_border_color, _bg_border_color_swatch);
}

// Changes the canvas only after three checks: a file was chosen, the canvas still exists, and the
// file can be drawn. Like the colour picker, it holds the canvas by id while the dialog is open.
void PixelmapApp::_import_logo() {
  Canvas* c = current_canvas();
  if (!c) return;
  const std::string id = c->id;
  const std::string path =
      _mbox({"tk_getOpenFile", "-title", "Import logo", "-filetypes",
             tk::Obj::list({tk::Obj::list({"Images", tk::Obj::list({"*.png", "*.jpg", "*.jpeg"})}),
                            tk::Obj::list({"All files", tk::Obj::list({"*"})})})});
  if (path.empty() || !(c = _find_canvas(id))) return;
  // A file that cannot be drawn is said so at once; it would otherwise show as no logo at all.
  if (const auto why = logo_file_problem(path)) {
    _mbox({"tk_messageBox", "-type", "ok", "-icon", "error", "-title", "Import logo", "-message", *why});
    return;
  }
  // Path and mode are set as a pair, and before the label is refreshed, because _logo_status_text
  // reads them from the canvas.
  c->logo_path = path;
  c->logo_mode = "custom";
  interp.call({logo_path_lbl, "configure", "-text", _logo_status_text(*c)});
  _redraw_preview();
}

// Only the mode and path are reset; position, scale and opacity stay as the user left them.
void PixelmapApp::_restore_logo() {
  Canvas* c = current_canvas();
  if (!c) return;
  c->logo_mode = "default";
  c->logo_path = "";
  interp.call({logo_path_lbl, "configure", "-text", _logo_status_text(*c)});
  _redraw_preview();
}

void PixelmapApp::_remove_logo() {
  Canvas* c = current_canvas();
  if (!c) return;
  // "none" and "default" both go with an empty path, so the mode alone tells a removed logo from
  // the built-in one.
  c->logo_mode = "none";
  c->logo_path = "";
  interp.call({logo_path_lbl, "configure", "-text", _logo_status_text(*c)});
  _redraw_preview();
}

// Writes the logo fields to the current canvas. Each is parsed on its own, so one unreadable text
// leaves just that value as it was while the others are still stored.
void PixelmapApp::_apply_logo_fields() {
  if (_suspend_apply) return;
  Canvas* c = current_canvas();
  if (!c) return;
  // "None" (the default place) and other texts that are no number keep the stored position.
  auto position = [](const std::string& text, std::optional<std::int64_t> current) {
    const auto v = _finite(text);
    // Converting a double outside the 64-bit range to an integer is undefined, and that range ends
    // near 9.22e18. The test therefore has to come before the cast; the clamp after it would be
    // too late.
    if (!v || std::fabs(*v) >= 9.2e18) return current;
    // Fractions are cut towards zero before the limits apply: 12.9 becomes 12 and -3.7 becomes -3.
    return std::optional<std::int64_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(std::trunc(*v)),
                                                                -LIMIT_POSITION_PX, LIMIT_POSITION_PX));
  };
  c->logo_x = position(v_logo_x->get(), c->logo_x);
  c->logo_y = position(v_logo_y->get(), c->logo_y);
  // Zero is a value of its own: 0 and negative numbers give 0.0, while a tiny positive one is
  // raised to 0.01. So -2 gives 0.0 and 0.004 gives 0.01.
  if (const auto v = _finite(v_logo_scale->get()))
    c->logo_scale = *v <= 0 ? 0.0 : std::min(LIMIT_SCALE, std::max(0.01, *v));
  // Values outside the range go to the nearest end: 1.7 becomes 1.0 and -0.2 becomes 0.0.
  if (const auto v = _finite(v_logo_opacity->get())) c->logo_opacity = std::max(0.0, std::min(1.0, *v));
  _redraw_preview();
}

}  // namespace qorpixelmap
