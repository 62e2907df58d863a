// The form pieces every page of the generator's panel is built from: cards, collapsible sections,
// rows, entries, buttons and captions, and the font, colour, codec and frame-time rows with their
// dropdowns.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/core/text_helpers.h"
#include "qorgenerator/window/dpi.h"
#include "qorgenerator/window/form_pieces.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/window/widgets.h"
#include "text/strings.h"
#include "ui/dropdown_wheel.h"
#include "ui/flat_look.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace qorgenerator {

namespace {

using panel::font;

tk::Obj values_list(const std::vector<std::string>& values) {
  std::vector<tk::Obj> words(values.begin(), values.end());
  return tk::Obj::list(words);
}

// Keeps a combo box that stands after a row's caption at `chars` characters, or at as many as
// the rest of the row holds when that is less: the options column has a fixed width, and the
// box's font and frame (the host's styles among them) may ask for more than it leaves.
void fit_combobox_to_row(tk::Interp& in, const std::string& row, const std::string& combo, long long chars) {
  in.bind(row, "<Configure>", [&in, row, combo, chars](tk::Event&) {
    try {
      // What stands on its left (the caption) takes its asked width first.
      long long room = std::stoll(in.call({"winfo", "width", row}));
      for (const std::string& w : in.call_list({"pack", "slaves", row})) {
        if (w == combo) break;
        room -= std::stoll(in.call({"winfo", "reqwidth", w}));
      }
      // Tk gives an entry's width in widths of the digit "0" of its font.
      const long long digit =
          std::max(1LL, std::stoll(in.call({"font", "measure", in.call({combo, "cget", "-font"}), "0"})));
      const long long now = std::stoll(in.call({combo, "cget", "-width"}));
      const long long frame = std::stoll(in.call({"winfo", "reqwidth", combo})) - now * digit;
      const long long fits = (room - frame) / digit;
      if (fits < 1) return;  // not laid out yet
      const long long want = std::min(chars, fits);
      if (want != now) in.call({combo, "configure", "-width", want});
    } catch (const std::exception&) {
      // A row being destroyed: nothing to fit.
    }
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Cards, sections, rows, entries and buttons
// ---------------------------------------------------------------------------------------

std::string QORGeneratorTab::_card(const std::string& parent, const std::string& title, bool expand) {
  ui::RoundedCardOptions o;
  o.bg = BG;
  o.fill = CARD;
  o.outline = BORDER;
  o.radius = static_cast<double>(px(14));
  o.expand = expand;
  RoundedCard& card = *cards_.emplace_back(std::make_unique<RoundedCard>(interp_, child(parent, "card"), o));
  if (!expand) {
    // The card takes its content's height once the content is laid out; until then it stands at
    // the least height that shows its content, not at a canvas's default size, so that the page
    // is not drawn once at sizes it never keeps.
    interp_.call({card.canvas(), "configure", "-height", 2 * card.pad() + 1});
  }
  const char* fill = expand ? "both" : "x";
  interp_.call({"pack", card.path(), "-fill", fill, "-expand", expand ? 1 : 0, "-padx", px(12), "-pady",
                tk::Obj::list({px(8), 0})});
  const std::string content = child(card.inner(), "content");
  ui::flat_frame(interp_, content, CARD);
  interp_.call({"pack", content, "-fill", fill, "-expand", expand ? 1 : 0, "-padx", px(14), "-pady", px(12)});
  if (!title.empty()) {
    const std::string label = child(content, "title");
    interp_.call({"ttk::label", label, "-text", title, "-style", "QGCardHead.TLabel"});
    interp_.call({"pack", label, "-anchor", "w", "-pady", tk::Obj::list({0, px(8)})});
  }
  return content;
}

std::string QORGeneratorTab::_section_header(const std::string& parent, const std::string& title,
                                             bool start_expanded, std::optional<long long> pad_top) {
  const long long top = pad_top ? *pad_top : px(10);
  const std::string header = child(parent, "sechead");
  const std::string body = child(parent, "secbody");
  ui::flat_frame(interp_, header, CARD);
  interp_.call({"pack", header, "-fill", "x", "-anchor", "w", "-pady", tk::Obj::list({top, 0})});
  ui::flat_frame(interp_, body, CARD);
  RowState* row = rows_.emplace_back(std::make_unique<RowState>()).get();
  row->expanded = start_expanded;
  row->display_var = std::make_unique<tk::Var>(interp_, start_expanded ? "\u25be" : "\u25b8");
  const std::string arrow = header + ".arrow";
  const std::string label = header + ".title";
  interp_.call({"ttk::label", arrow, "-textvariable", row->display_var->name(), "-style", "QGCardHead.TLabel",
                "-width", 2, "-cursor", "hand2"});
  interp_.call({"pack", arrow, "-side", "left"});
  interp_.call({"ttk::label", label, "-text", title, "-style", "QGCardHead.TLabel", "-cursor", "hand2"});
  interp_.call({"pack", label, "-side", "left", "-anchor", "w"});
  tk::Interp& in = interp_;
  auto toggle = [&in, row, header, body](tk::Event&) {
    row->expanded = !row->expanded;
    if (row->expanded) {
      in.call({"pack", body, "-fill", "x", "-anchor", "w", "-after", header});
    } else {
      in.call({"pack", "forget", body});
    }
    row->display_var->set(row->expanded ? "\u25be" : "\u25b8");
  };
  for (const std::string& w : {header, arrow, label})
    interp_.bind(w, "<Button-1>", toggle);
  if (start_expanded) interp_.call({"pack", body, "-fill", "x", "-anchor", "w", "-after", header});
  return body;
}

std::string QORGeneratorTab::_row(const std::string& parent) {
  const std::string row = child(parent, "row");
  ui::flat_frame(interp_, row, CARD);
  interp_.call({"pack", row, "-fill", "x", "-pady", px(4)});
  return row;
}

std::string QORGeneratorTab::_entry(const std::string& parent, tk::Var& v, int width) {
  const std::string e = child(parent, "entry");
  // Its one-pixel ring in the outline colour, the theme's light grey ring being no colour of the design.
  interp_.call({"entry", e, "-textvariable", v.name(), "-width", width, "-background", CARD2, "-foreground",
                FG, "-relief", "flat", "-insertbackground", ACCENT, "-font", font(9), "-highlightbackground",
                BORDER, "-highlightcolor", BORDER});
  return e;
}

RoundButton& QORGeneratorTab::_btn(const std::string& parent, const std::string& text,
                                   std::function<void()> command, bool primary) {
  ui::RoundButtonOptions o;
  o.text = text;
  o.command = std::move(command);
  o.bg = CARD;
  o.fill = primary ? SEL_BG : CARD2;
  o.hover = primary ? _mix(SEL_BG, ACCENT, 0.35) : _mix(CARD2, "#ffffff", 0.08);
  o.fg = primary ? ACCENT : FG;
  o.font = font(9, primary);
  o.padx = primary ? 14 : 12;
  o.pady = primary ? 7 : 6;
  o.radius = 10;
  o.outline = primary ? ACCENT2 : BORDER;
  return *buttons_.emplace_back(std::make_unique<RoundButton>(interp_, child(parent, "btn"), o));
}

int QORGeneratorTab::caption_chars(const std::string&, int width) {
  // A negative width is the least a themed label takes: the caption lines up with its
  // neighbours at `width` characters and still shows a longer text whole, in whatever font
  // the style gives it when it is drawn.
  return width > 0 ? -width : width;
}

void QORGeneratorTab::caption(const std::string& row, const std::string& text, int width) {
  const std::string l = child(row, "label");
  if (width > 0) {
    interp_.call({"ttk::label", l, "-text", text, "-style", "QGLabel.TLabel", "-width", caption_chars(text, width)});
  } else {
    interp_.call({"ttk::label", l, "-text", text, "-style", "QGLabel.TLabel"});
  }
  interp_.call({"pack", l, "-side", "left"});
}

std::string QORGeneratorTab::_labeled_entry(const std::string& parent, const std::string& label, tk::Var& v,
                                            int width) {
  const std::string row = _row(parent);
  caption(row, label);
  const std::string e = _entry(row, v, width);
  interp_.call({"pack", e, "-side", "left", "-padx", tk::Obj::list({px(6), 0})});
  return e;
}

// ---------------------------------------------------------------------------------------
// Font, colour, codec and frame-time rows
// ---------------------------------------------------------------------------------------

std::string QORGeneratorTab::_default_font_label() {
  if (!default_font_label_) {
    // Tk names the family fontconfig really draws the interface font with here.
    std::string family = ui_font_family();
    try {
      family = interp_.call({"font", "actual", tk::Obj::list({family, 9}), "-family"});
    } catch (const tk::Error&) {
    }
    default_font_label_ = "App default (" + family + ")";
  }
  return *default_font_label_;
}

void QORGeneratorTab::_combobox(const std::string& path, std::initializer_list<tk::Obj> options) {
  std::vector<tk::Obj> words{"ttk::combobox", path, "-style", "QG.TCombobox"};
  words.insert(words.end(), options.begin(), options.end());
  interp_.call(words);
  // The list's rows in the theme's font, Tk's default size, as the generator shows them on its own.
  ui::dark_dropdown_list(interp_, path,
                         {"QG.ComboboxPopdownFrame", "QG.Vertical.TScrollbar", std::string(CARD2), std::string(FG),
                          std::string(SEL_BG), std::string(FG), font(ui::TK_DEFAULT_SIZE)});
  // The pages scroll under the wheel: a dropdown passing under the pointer keeps its choice.
  ui::pass_wheel_on(interp_, path);
}

std::string QORGeneratorTab::_fps_combobox(const std::string& parent, tk::Var& v, FpsKey dflt) {
  v.set(_fps_choice_label(dflt));
  std::vector<tk::Obj> labels;
  for (FpsKey key : FPS_CHOICES)
    labels.emplace_back(_fps_choice_label(key));
  const std::string combo = child(parent, "fps");
  _combobox(combo, {"-textvariable", v.name(), "-state", "readonly", "-width", 10, "-values", tk::Obj::list(labels)});
  return combo;
}

const FontList& QORGeneratorTab::_installed_fonts() {
  if (!_font_list_cache) {
    try {
      _font_list_cache = list_installed_fonts();
    } catch (...) {
      _font_list_cache = FontList{};
    }
  }
  return *_font_list_cache;
}

// A read-only dropdown showing `st.display_var`: a pick writes the value `values` maps the
// shown text to (`fallback` for any other text) into `var` and redraws the preview; every
// later write of `var` shows `shown_of` of the new value, when that differs.
std::string QORGeneratorTab::dropdown(const std::string& row, int width,
                                      const std::vector<std::string>& choices, RowState& st, tk::Var& var,
                                      const std::map<std::string, std::string>& values,
                                      const std::string& fallback,
                                      const std::function<std::string(const std::string&)>& shown_of) {
  const std::string combo = child(row, "choices");
  _combobox(combo, {"-state", "readonly", "-width", width, "-values", values_list(choices), "-textvariable",
                    st.display_var->name()});
  RowState* sp = &st;
  tk::Var* pv = &var;
  const std::map<std::string, std::string>* map = &values;
  interp_.bind(combo, "<<ComboboxSelected>>", [this, sp, pv, map, fallback](tk::Event&) {
    auto it = map->find(sp->display_var->get());
    pv->set(it == map->end() ? fallback : it->second);
    _update_preview();
  });
  var.trace_write([sp, pv, shown_of] {
    std::string want = shown_of(pv->get());
    if (sp->display_var->get() != want) sp->display_var->set(want);
  });
  return combo;
}

std::string QORGeneratorTab::_font_row(const std::string& parent, const std::string& label, tk::Var& path_var,
                                       std::function<void()> browse_cmd) {
  RowState* st = rows_.emplace_back(std::make_unique<RowState>()).get();
  const std::string DEFAULT_FONT_LABEL = _default_font_label();
  std::vector<std::string> display{DEFAULT_FONT_LABEL};
  for (const auto& [name, path] : _installed_fonts()) {
    st->name_by_path[path] = name;
    st->path_by_name[name] = path;
    display.push_back(name);
  }
  st->path_by_name[DEFAULT_FONT_LABEL] = "";
  auto shown = [st, DEFAULT_FONT_LABEL](const std::string& path) -> std::string {
    if (path.empty()) return DEFAULT_FONT_LABEL;
    auto it = st->name_by_path.find(path);
    return it == st->name_by_path.end() ? DEFAULT_FONT_LABEL : it->second;
  };
  st->display_var = std::make_unique<tk::Var>(interp_, shown(path_var.get()));

  const std::string row = _row(parent);
  // The caption is short ("Font"): the list and its "Browse…" share the rest of the line.
  caption(row, label, 8);
  const std::string combo = dropdown(row, 26, display, *st, path_var, st->path_by_name, "", shown);
  interp_.call(
      {"pack", combo, "-side", "left", "-fill", "x", "-expand", 1, "-padx", tk::Obj::list({px(6), 0})});
  tk::Var* pv = &path_var;
  // Beside the list, on its right: the two ways to pick a font stand on one line.
  RoundButton& browse = _btn(row, "Browse\u2026", [st, pv, shown, browse_cmd] {
    if (browse_cmd) browse_cmd();
    st->display_var->set(shown(pv->get()));
  });
  interp_.call({"pack", browse.path(), "-side", "right", "-padx", tk::Obj::list({px(6), 0}), "-before", combo});
  return combo;
}

std::string QORGeneratorTab::_safe_color(std::string_view text, std::string_view fallback) {
  return colour_field_hex(text, fallback);
}

void QORGeneratorTab::_safe_swatch_update(const std::string& swatch, tk::Var& v, std::string_view fallback) {
  try {
    interp_.call({swatch, "configure", "-background", _safe_color(v.get(), fallback)});
  } catch (const tk::Error&) {
    // The swatch has gone with its window.
  }
}

std::string QORGeneratorTab::_color_row(const std::string& parent, const std::string& label, tk::Var& v,
                                        std::string_view fallback_view) {
  const std::string fallback(fallback_view);
  const std::string row = _row(parent);
  caption(row, label);
  const std::string e = _entry(row, v, 9);
  interp_.call({"pack", e, "-side", "left", "-padx", tk::Obj::list({px(6), px(4)})});
  const std::string swatch = child(row, "swatch");
  interp_.call({"canvas", swatch, "-width", px(22), "-height", px(18), "-highlightthickness", 1,
                "-highlightbackground", BORDER, "-background", "#ffffff"});
  _safe_swatch_update(swatch, v, fallback);
  tk::Var* pv = &v;
  interp_.bind(swatch, "<Button-1>", [this, swatch, pv, fallback](tk::Event&) {
    std::string chosen;
    try {
      chosen = _choose_color ? _choose_color(_safe_color(pv->get(), fallback)) : std::string();
    } catch (...) {
      return;
    }
    if (chosen.empty()) return;
    pv->set(chosen);
    _safe_swatch_update(swatch, *pv, fallback);
    _update_preview();
  });
  interp_.call({"pack", swatch, "-side", "left"});
  v.trace_write([this, swatch, pv, fallback] {
    if (interp_.window_exists(swatch)) _safe_swatch_update(swatch, *pv, fallback);
  });
  return swatch;
}

FpsKey QORGeneratorTab::_fps_key_from_label(std::string_view label) {
  return fps_key_from_label(label);
}

std::string QORGeneratorTab::_frame_ms_text(std::string_view fps_label) {
  return frame_ms_text(fps_label);
}

std::string QORGeneratorTab::_fps_ms_label(const std::string& parent, tk::Var& fps_var) {
  const std::string l = child(parent, "framems");
  interp_.call({"ttk::label", l, "-text", _frame_ms_text(fps_var.get()), "-style", "QGDim.TLabel"});
  interp_.call({"pack", l, "-side", "left", "-padx", tk::Obj::list({px(8), 0})});
  tk::Var* pv = &fps_var;
  fps_var.trace_write([this, l, pv] {
    try {
      if (interp_.window_exists(l)) interp_.call({l, "configure", "-text", _frame_ms_text(pv->get())});
    } catch (...) {
    }
  });
  return l;
}

std::string QORGeneratorTab::_codec_row(const std::string& parent, const std::string& label,
                                        tk::Var& codec_var, std::optional<std::vector<Label>> choices) {
  std::vector<Label> list =
      choices ? *choices : std::vector<Label>(CODEC_CHOICES.begin(), CODEC_CHOICES.end());
  RowState* st = rows_.emplace_back(std::make_unique<RowState>()).get();
  std::vector<std::string> labels;
  for (const auto& [key, text] : list) {
    st->label_to_codec[std::string(text)] = std::string(key);
    labels.emplace_back(text);
  }
  st->first_label = labels.empty() ? std::string() : labels.front();
  auto label_of = [st](const std::string& key) {
    const CodecInfo* info = codec_info(key);
    return info ? std::string(info->label) : st->first_label;
  };
  st->display_var = std::make_unique<tk::Var>(interp_, label_of(codec_var.get()));
  const std::string row = _row(parent);
  caption(row, label, 14);
  const std::string combo =
      dropdown(row, 30, labels, *st, codec_var, st->label_to_codec, "libx264", label_of);
  interp_.call({"pack", combo, "-side", "left"});
  fit_combobox_to_row(interp_, row, combo, 30);
  return combo;
}

}  // namespace qorgenerator
