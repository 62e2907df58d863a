// The per-file settings form: the window's frame, the header, the seventeen section cards with their
// rows, the codec-dependent cards, and the name and rotation previews.
#include <algorithm>
#include <cmath>

#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/engine/command_builder.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"
#include "text/case.h"
#include "text/numbers.h"

namespace qorconvert {

// Builds the settings form from top to bottom and keeps its dependent parts current while the user
// edits. _build_ui creates the scrolling frame, then passes one FormKit through the card builders,
// which bind each control to a tk::Var of the dialog. Traces on those variables refresh the
// codec-dependent cards, the output name and the rotated size. The codec cards come first, because
// that step empties _xform_cards before the later builders fill it. _settle_form runs after the
// cards exist, since it hides the ones that do not apply.
std::shared_ptr<RoundEntry> FileSettingsDialog::make_entry(const std::string& parent, tk::Var& var,
                                                           double width, const std::string& ph,
                                                           bool fixed_width) {
  RoundEntryOptions o;
  o.textvariable = var.name();
  o.bg = std::string(CARD);
  o.height = 30;
  // An entry without a fixed width is stretched by the packer. Those callers pass 0 as the width,
  // and it is not used.
  if (fixed_width) o.width = width;
  o.placeholder = ph;
  auto e = std::make_shared<RoundEntry>(interp, child(parent, "e"), o);
  // The dialog shares ownership, so callers may drop the returned pointer. The destructor releases
  // the list after the window is destroyed.
  entries_.push_back(e);
  return e;
}

// The bg argument is the colour of the surface behind the rounded shape, so callers pass the card
// or window colour to match the container. The button is created but not packed, and buttons_
// keeps it alive when the caller lets go of the pointer.
std::shared_ptr<RoundButton> FileSettingsDialog::make_button(
    const std::string& parent, const std::string& text, std::function<void()> command, const std::string& bg,
    const std::string& fill, const std::string& hover, const std::string& fg, tk::Obj font, double padx,
    double pady, double radius) {
  RoundButtonOptions o;
  o.text = text;
  o.command = std::move(command);
  o.bg = bg;
  o.fill = fill;
  o.hover = hover;
  o.fg = fg;
  o.font = std::move(font);
  o.padx = padx;
  o.pady = pady;
  o.radius = radius;
  auto b = std::make_shared<RoundButton>(interp, child(parent, "b"), o);
  buttons_.push_back(b);
  return b;
}

// The helpers every section of the form builds with. They hold what the build's sections share:
// the window, the frame that takes the cards, the number of files and the form's spacing.
struct FileSettingsDialog::FormKit {
  // A plain reference: the kit lives on the stack of _build_ui and must not be kept longer. Event
  // handlers therefore capture the dialog or copies of paths, not the kit.
  FileSettingsDialog& d;
  std::string w;      // the dialog's window
  std::string inner;  // the frame inside the scrolling canvas, that holds every card
  std::size_t n = 0;  // the files the dialog edits
  // _upd_codec_sections repeats this 14 when it packs a card again, so the two have to change
  // together or such cards lose their alignment.
  int pad = 14;
  std::string bg{BG}, card{CARD}, fg{FG}, dim{FG_DIM};

  // Creates a card and stores it in the dialog's list, which keeps it alive. Placing it is left to
  // the caller.
  std::shared_ptr<RoundedCard> new_card(const std::string& parent) const {
    RoundedCardOptions o;
    o.bg = bg;
    o.fill = card;
    o.outline = std::string(BORDER);
    o.radius = 12;
    auto c = std::make_shared<RoundedCard>(d.interp, d.child(parent, "card"), o);
    d._cards.push_back(c);
    return c;
  }
  // A wrapped text breaks at its own width, which follows the card, so no line runs past the edge.
  void follow_width(const std::string& l) const {
    tk::Interp& interp = d.interp;
    interp.bind(l, "<Configure>", [&interp, l](tk::Event& e) {
      // The label's own border and padding come on top of the wrapped lines.
      const int wrap = e.width - 8;
      // Before layout the label reports a tiny width, and a wrap length of zero or less would turn
      // wrapping off or make no sense. Once laid out, a width of 400 wraps at 392.
      if (wrap <= 1) return;
      try {
        // A new wrap length can change the label's size and so raise this same event again.
        // Skipping an equal value ends that loop.
        if (interp.call({l, "cget", "-wraplength"}) != std::to_string(wrap))
          interp.call({l, "configure", "-wraplength", wrap});
      } catch (const tk::Error&) {
      }
    });
  }
  // Adds a titled card at the end of the form and returns the frame for its rows together with the
  // card. It packs the card at once, so the order of the calls is the order on screen. The title
  // is recorded even for a card that is hidden later.
  std::pair<std::string, std::shared_ptr<RoundedCard>> section(const std::string& title) const {
    tk::Interp& interp = d.interp;
    auto c = new_card(inner);
    interp.call({"pack", c->path(), "-fill", "x", "-padx", pad, "-pady", tk::Obj::list({0, 8})});
    const std::string head = d.child(c->inner(), "head");
    interp.call({"label", head, "-text", title, "-font", tk::Obj::list({FONT, 8, "bold"}), "-fg",
                 std::string(ACCENT), "-bg", card});
    interp.call({"pack", head, "-anchor", "w", "-padx", 12, "-pady", tk::Obj::list({10, 5})});
    const std::string body = d.child(c->inner(), "body");
    interp.call({"frame", body, "-bg", card});
    interp.call({"pack", body, "-fill", "x", "-padx", 12, "-pady", tk::Obj::list({0, 12})});
    d._section_titles.push_back(title);
    return std::pair{body, c};
  }
  // Creates the label without placing it, because callers use both pack and grid for it.
  std::string lbl(const std::string& parent, const std::string& text) const {
    const std::string l = d.child(parent, "l");
    d.interp.call({"label", l, "-text", text, "-font", tk::Obj::list({FONT, 8}), "-fg", dim, "-bg", card});
    return l;
  }
  // The width is given in characters at 9 units each, with a floor of 52: 14 gives 126 and 6 gives
  // 54, while 5 would give 45 and becomes 52.
  std::shared_ptr<RoundEntry> ent(const std::string& parent, tk::Var& var, int width = 14,
                                  const std::string& ph = "") const {
    return d.make_entry(parent, var, std::max(52, 9 * width), ph);
  }
  std::string row(const std::string& parent) const {
    const std::string r = d.child(parent, "row");
    d.interp.call({"frame", r, "-bg", card});
    d.interp.call({"pack", r, "-anchor", "w"});
    return r;
  }
  // Radios that share a variable form one group, so the selected one is whichever has a value
  // equal to the variable's text.
  void radio(const std::string& parent, tk::Var& var, std::string_view text, std::string_view value,
             int gap) const {
    const std::string rb = d.child(parent, "rb");
    d.interp.call({"ttk::radiobutton", rb, "-text", std::string(text), "-value", std::string(value),
                   "-variable", var.name(), "-style", "Card.TRadiobutton", "-cursor", "hand2"});
    d.interp.call({"pack", rb, "-side", "left", "-padx", tk::Obj::list({0, gap})});
  }
  // One radio per value of `choice`, after the one that stores nothing (unless `with_default` is off).
  void radios(const std::string& parent, tk::Var& var, const SettingChoice& choice, int gap = 8,
              bool with_default = true) const {
    // The default radio stores an empty string, which leaves the setting to the global one instead
    // of overriding it for the file.
    if (with_default) radio(parent, var, choice.dialog_default, "", gap);
    for (const ChoiceValue& c : choice.values)
      radio(parent, var, c.dialog_text(), c.value, gap);
  }
  void hint(const std::string& parent, const std::string& text, bool wrap) const {
    tk::Interp& interp = d.interp;
    const std::string l = d.child(parent, "hint");
    std::vector<tk::Obj> words = {"ttk::label",     l,          "-text", text, "-style",
                                  "CardDim.TLabel", "-justify", "left"};
    // The fixed length serves until the first layout. After that follow_width adapts it to the
    // real width of the card.
    if (wrap) words.insert(words.end(), {"-wraplength", px(460), "-anchor", "w"});
    interp.call(words);
    if (wrap) {
      interp.call({"pack", l, "-anchor", "w", "-fill", "x", "-pady", tk::Obj::list({3, 0})});
      follow_width(l);
    } else {
      interp.call({"pack", l, "-anchor", "w", "-pady", tk::Obj::list({3, 0})});
    }
  }
  // Packs the button to the left straight away. A caller that wants it elsewhere has to unpack it
  // first, as the folder row does.
  std::shared_ptr<RoundButton> small_button(const std::string& parent, const std::string& text,
                                            std::function<void()> cmd) const {
    auto b = d.make_button(parent, text, std::move(cmd), card, std::string(CARD2), "#2e2e38", dim,
                           tk::Obj::list({FONT, 8}), 10, 5, 8);
    d.interp.call({"pack", b->path(), "-side", "left", "-padx", tk::Obj::list({6, 0})});
    return b;
  }
};

void FileSettingsDialog::_build_ui(const std::string& w) {
  // The viewer has its own layout and none of the form's cards, so fields such as _name_preview
  // and _rotate_out_lbl stay unset there. The methods that refresh them test for that.
  if (_preview_only) {
    _build_preview_only(w);
    return;
  }
  // The frame is built while the kit is being initialised, because the kit needs its path as the
  // parent of the cards.
  const FormKit k{*this, w, _build_form_frame(w), infos.size()};
  _build_form_header(k);
  // 1-5: the codec cards.
  _build_codec_cards(k);
  // 6-11.
  _build_output_cards(k);
  // 12-17.
  _build_transform_cards(k);
  // 18, 19.
  _settle_form(k);
  // 20. The button row.
  _build_button_row(k);
}

// Builds the fixed parts around the form and returns the frame that takes the cards. The packing
// order decides who gives way in a small window: the button bar comes first, then the preview
// pane, then the scrollbar, and the canvas gets what is left.
std::string FileSettingsDialog::_build_form_frame(const std::string& w) {
  const std::string bg(BG);
  _btn_bar = child(w, "btnbar");
  interp.call({"frame", *_btn_bar, "-bg", bg});
  interp.call({"pack", *_btn_bar, "-side", "bottom", "-fill", "x"});
  // A preview can show one file. For several files _left_pane and _preview_box stay unset, and the
  // pane methods return early when they find them so.
  if (infos.size() == 1) {
    _left_pane = child(w, "left");
    interp.call({"frame", *_left_pane, "-bg", bg});
    interp.call({"pack", *_left_pane, "-side", "left", "-fill", "both", "-expand", 1});
    const std::string top = child(*_left_pane, "pvtop");
    interp.call({"frame", top, "-bg", bg});
    interp.call({"pack", top, "-side", "top", "-fill", "x", "-padx", 14, "-pady", tk::Obj::list({10, 2})});
    const std::string chk = child(top, "showpv");
    interp.call({"ttk::checkbutton", chk, "-text", "Enable preview video", "-variable",
                 v_show_preview->name(), "-style", "Card.TCheckbutton", "-cursor", "hand2", "-command",
                 interp.command(w, [this] { _toggle_settings_preview(); })});
    interp.call({"pack", chk, "-anchor", "w"});
    _preview_box = child(*_left_pane, "pvbox");
    interp.call({"frame", *_preview_box, "-bg", bg});
    interp.call({"pack", *_preview_box, "-side", "top", "-fill", "both", "-expand", 1});
  }
  const std::string cv = child(w, "form");
  interp.call({"canvas", cv, "-bg", bg, "-highlightthickness", 0});
  const std::string vsb = child(w, "vsb");
  interp.call({"ttk::scrollbar", vsb, "-orient", "vertical", "-command", tk::Obj::list({cv, "yview"})});
  interp.call({cv, "configure", "-yscrollcommand", tk::Obj::list({vsb, "set"})});
  _scroll_vsb = vsb;
  // Packed before the canvas, so that a narrow window takes width from the canvas and the
  // scrollbar stays visible.
  interp.call({"pack", vsb, "-side", "right", "-fill", "y"});
  interp.call({"pack", cv, "-side", "left", "-fill", "both", "-expand", 1});
  // _fit_panes rebuilds this path from the canvas name plus ".inner" to measure the form, so the
  // name has to stay the same in both places.
  const std::string inner = cv + ".inner";
  interp.call({"ttk::frame", inner, "-style", "TFrame"});
  const std::string inner_win =
      interp.call({cv, "create", "window", 0, 0, "-window", inner, "-anchor", "nw"});
  // A canvas does not follow the size of its content by itself. Whenever a card appears,
  // disappears or wraps differently, the frame changes size and the scroll range is taken anew.
  interp.bind(inner, "<Configure>", [this, cv](tk::Event&) {
    interp.call({cv, "configure", "-scrollregion", interp.call_obj({cv, "bbox", "all"})});
  });
  // A window item on a canvas keeps its own width unless told otherwise. Passing the canvas width
  // on makes the cards fill the form and gives the wrapping labels a width to follow.
  interp.bind(cv, "<Configure>", [this, cv, inner_win](tk::Event& e) {
    interp.call({cv, "itemconfigure", inner_win, "-width", e.width});
  });
  // The wheel scrolls the form wherever the pointer is in the dialog; X11 sends buttons 4 and 5.
  auto on_mw = [this, cv](int delta) {
    try {
      // One wheel notch is 120 and a positive delta scrolls up: 240 gives -2 units. The division
      // is truncated toward zero, so a delta of 60 gives 0 and does not scroll. Buttons 4 and 5
      // are passed in as 120 and -120, one unit each way.
      const auto units = static_cast<long long>(std::trunc(-static_cast<double>(delta) / 120.0));
      if (units != 0) interp.call({cv, "yview", "scroll", units, "units"});
    } catch (...) {
    }
  };
  interp.bind(
      w, "<MouseWheel>", [on_mw](tk::Event& e) { on_mw(e.delta); }, tk::BindMode::add, w);
  interp.bind(
      w, "<Button-4>", [on_mw](tk::Event&) { on_mw(120); }, tk::BindMode::add, w);
  interp.bind(
      w, "<Button-5>", [on_mw](tk::Event&) { on_mw(-120); }, tk::BindMode::add, w);
  _scroll_cv = cv;
  return inner;
}

void FileSettingsDialog::_build_form_header(const FormKit& k) {
  const std::string &card = k.card, &fg = k.fg, &dim = k.dim;
  // The header is a card without a section title, so it does not appear in _section_titles.
  auto hdr = k.new_card(k.inner);
  interp.call({"pack", hdr->path(), "-fill", "x", "-padx", k.pad, "-pady", tk::Obj::list({k.pad, 8})});
  const std::string hf = hdr->inner();
  if (k.n == 1) {
    const std::string l1 = child(hf, "rel");
    interp.call({"label", l1, "-text", infos[0]->rel_path, "-font", tk::Obj::list({FONT, 9, "bold"}), "-fg",
                 fg, "-bg", card, "-wraplength", px(520), "-anchor", "w"});
    interp.call({"pack", l1, "-anchor", "w", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({8, 2})});
    k.follow_width(l1);
    _info_lbl = child(hf, "info");
    interp.call({"label", *_info_lbl, "-text", "Scanning\u2026", "-font", tk::Obj::list({FONT, 8}), "-fg",
                 dim, "-bg", card, "-justify", "left", "-wraplength", px(520), "-anchor", "w"});
    interp.call({"pack", *_info_lbl, "-anchor", "w", "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({0, 2})});
    k.follow_width(*_info_lbl);
    const std::string l3 = child(hf, "hint");
    interp.call({"label", l3, "-text", "Empty field = use global setting", "-font", tk::Obj::list({FONT, 8}),
                 "-fg", dim, "-bg", card});
    interp.call({"pack", l3, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({0, 8})});
    // The probe starts after _info_lbl has been created, so its result has a label to go to. It
    // needs a source path and a non-empty ffprobe path.
    if (!infos[0]->path.empty() && _app && _app->ffprobe_path && !_app->ffprobe_path->empty())
      _probe_info(infos[0]->path);
  } else {
    // Several files have no common facts to show. The unset label tells other code that there is
    // none to fill.
    _info_lbl.reset();
    const std::string l = child(hf, "count");
    interp.call({"label", l, "-text", "Overrides for " + std::to_string(k.n) + " selected files", "-font",
                 tk::Obj::list({FONT, 10, "bold"}), "-fg", fg, "-bg", card});
    interp.call({"pack", l, "-anchor", "w", "-padx", 10, "-pady", 8});
  }
}

// Builds the codec choice and the four cards that depend on it. The four are created and packed
// whatever the codec is, and _upd_codec_sections later decides which of them stay visible, so
// switching codecs never has to build widgets.
void FileSettingsDialog::_build_codec_cards(const FormKit& k) {
  const std::string &card = k.card, &fg = k.fg;
  {
    auto [body, c] = k.section("CODEC");
    // Kept as the anchor for the dependent cards, which are packed right below this one when they
    // reappear.
    _codec_card = c;
    const std::string r = k.row(body);
    k.radio(r, *v_codec, "default", "", 8);
    for (const CodecChoice& cc : CODECS)
      k.radio(r, *v_codec, cc.label, cc.value, 8);
    const std::string pr = child(body, "pick");
    interp.call({"frame", pr, "-bg", card});
    interp.call({"pack", pr, "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
    // The picker button is offered only when the dialog belongs to an app.
    if (_app) {
      auto b = make_button(
          pr, "  More codecs\u2026  ", [this] { _pick_codec_dialog(); }, card, std::string(CARD2), "#313131",
          fg, tk::Obj::list({FONT, 9}), 10, 5, 9);
      interp.call({"pack", b->path(), "-side", "left"});
    }
    _codec_pick_lbl = child(pr, "picklbl");
    interp.call({"ttk::label", *_codec_pick_lbl, "-text", "", "-style", "CardDim.TLabel"});
    interp.call({"pack", *_codec_pick_lbl, "-side", "left", "-padx", tk::Obj::list({10, 0})});
  }
  // One table row per dependent card. The slot is a pointer to the dialog member that will hold
  // the card, which lets one loop fill four different fields.
  struct CondCard {
    const char* title;
    std::shared_ptr<RoundedCard> FileSettingsDialog::*slot;
    tk::Var* var;
    const SettingChoice* choice;
    const char* text;
  };
  const CondCard cond[] = {
      {"AME \u2014 SEND ORIGINAL", &FileSettingsDialog::_ame_ovr_card, v_no_prores.get(),
       &RECORD_AME_NO_PRORES_CHOICE,
       "Override the \"send original (no ProRes)\" choice for this file: send the source straight to AME, or "
       "force the ProRes 4444 intermediate."},
      {"WAV FORMAT", &FileSettingsDialog::_wav_ovr_card, v_wav_fmt.get(), &WAV_FMT_CHOICE,
       "PCM bit depth for this WAV: 16-bit (safe), 24-bit, or keep the source\u2019s format."},
      {"DXV ALPHA", &FileSettingsDialog::_dxv_ovr_card, v_dxv_alpha.get(), &DXV_ALPHA_CHOICE,
       "How an alpha DXV file is handled: re-target to HAP alpha, mark & skip for manual work, or make real "
       "DXV "
       "alpha via AME. Only affects files with alpha."},
      {"ALPHA FOLDER", &FileSettingsDialog::_alpha_route_card, v_alpha_route.get(), &ALPHA_ROUTE_CHOICE,
       "For this file with alpha: send it to the codec\u2019s separate alpha watch folder, or through the "
       "main "
       "folder. Only matters if an alpha folder is set."},
  };
  for (const CondCard& cc : cond) {
    auto [body, c] = k.section(cc.title);
    // _upd_codec_sections dereferences these four members without a check, so they have to be set
    // before it first runs.
    this->*cc.slot = c;
    k.radios(k.row(body), *cc.var, *cc.choice);
    k.hint(body, cc.text, true);
  }
  // Installed after the four cards exist, because the handler shows and hides them. The rotated
  // size is refreshed too, since the rounding of the frame depends on the codec.
  v_codec->trace_write([this] {
    _update_codec_pick_lbl();
    _upd_codec_sections();
    _update_rotate_preview_lbl();
  });
  v_no_prores->trace_write([this] { _apply_xform_lock(); });
  // The DXV alpha choice can send a file through AME, which changes the set of cards that apply.
  // The choice above it affects just the lock on the transform cards.
  v_dxv_alpha->trace_write([this] { _upd_codec_sections(); });
  _update_codec_pick_lbl();
  // The builders that follow append their cards to this list, so it has to be emptied before them
  // and not after.
  _xform_cards.clear();
}

// Adds the cards for alpha, key, copy or convert, resolution, output name and timing. Those that
// change the picture or its timing are also put into _xform_cards.
void FileSettingsDialog::_build_output_cards(const FormKit& k) {
  const std::string& card = k.card;
  {
    auto [body, c] = k.section("ALPHA");
    _xform_cards.push_back(c);
    k.radios(k.row(body), *v_alpha, ALPHA_FORCE_CHOICE);
  }
  {
    auto [body, c] = k.section("KEY (matte)");
    _xform_cards.push_back(c);
    k.radios(k.row(body), *v_key, KEY_MODE_CHOICE);
    k.hint(body, "Alpha files only: transparent becomes black, the rest white (luma key).", false);
  }
  {
    // This card is not added to _xform_cards, unlike the ones around it: it selects between
    // copying and converting and does not transform the picture.
    auto [body, c] = k.section("COPY / CONVERT");
    k.radios(k.row(body), *v_action, RECORD_ACTION_CHOICE);
    k.hint(
        body,
        "Auto: copy when the codec already matches, otherwise re-encode. Copy = always copy the file as-is. "
        "Convert = always re-encode.",
        true);
  }
  {
    auto [body, c] = k.section("RESOLUTION");
    _xform_cards.push_back(c);
    const std::string r = k.row(body);
    k.radios(r, *v_scale, SCALE_CHOICE);
    _dlg_custom_frame = child(body, "custom");
    interp.call({"frame", *_dlg_custom_frame, "-bg", card});
    interp.call({"pack", *_dlg_custom_frame, "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
    const std::string wl = k.lbl(*_dlg_custom_frame, "W:");
    interp.call({"pack", wl, "-side", "left"});
    auto ew = k.ent(*_dlg_custom_frame, *v_cw, 6);
    interp.call({"pack", ew->path(), "-side", "left", "-padx", tk::Obj::list({2, 10})});
    const std::string hl = k.lbl(*_dlg_custom_frame, "H:");
    interp.call({"pack", hl, "-side", "left"});
    auto eh = k.ent(*_dlg_custom_frame, *v_ch, 6);
    interp.call({"pack", eh->path(), "-side", "left", "-padx", 2});
    // The scale decides whether the custom W and H fields apply and which frame size the rotation
    // text starts from, so both are refreshed.
    v_scale->trace_write([this] {
      _on_scale_change();
      _update_rotate_preview_lbl();
    });
    // A trace fires on later writes only. This direct call brings the custom fields in line with
    // the value the form started with.
    _on_scale_change();
  }
  _build_output_name_card(k);
  {
    auto [body, c] = k.section("TIMING");
    _xform_cards.push_back(c);
    const std::string g = child(body, "grid");
    interp.call({"frame", g, "-bg", card});
    interp.call({"pack", g, "-anchor", "w"});
    struct TimingRow {
      const char* label;
      tk::Var* var;
      std::string_view ph;
    };
    // The loop below recognises the two trim rows by their index, 1 and 2, so a change in this
    // order has to be carried over to those tests.
    const TimingRow rows[] = {{"FPS", v_fps.get(), dialog::PH_FPS},
                              {"Trim start", v_trim_start.get(), dialog::PH_TRIM},
                              {"Trim end", v_trim_end.get(), dialog::PH_TRIM},
                              {"Speed", v_speed.get(), dialog::PH_SPEED}};
    for (int i = 0; i < 4; ++i) {
      const std::string l = k.lbl(g, rows[i].label);
      interp.call(
          {"grid", l, "-row", i, "-column", 0, "-sticky", "w", "-padx", tk::Obj::list({0, 12}), "-pady", 3});
      auto e = k.ent(g, *rows[i].var, 16, std::string(rows[i].ph));
      interp.call({"grid", e->path(), "-row", i, "-column", 1, "-sticky", "w", "-pady", 3});
      if (i == 1) {
        // The inner entry's path is kept for the trim fields, and the trace reports which end was
        // edited.
        _e_trim_start = e->entry();
        v_trim_start->trace_write([this] { _on_trim_entry_change("start"); });
      } else if (i == 2) {
        _e_trim_end = e->entry();
        v_trim_end->trace_write([this] { _on_trim_entry_change("end"); });
      }
    }
  }
}

// Builds the name, suffix and folder rows with a live preview of the resulting file name below
// them. The preview label is created before the traces, since they write to it.
void FileSettingsDialog::_build_output_name_card(const FormKit& k) {
  const std::string& card = k.card;
  const std::string body = k.section("OUTPUT NAME").first;
  // One typed name cannot serve several files, so a multi-file dialog offers only the suffix and
  // the folder.
  if (k.n == 1) {
    const std::string r = child(body, "name");
    interp.call({"frame", r, "-bg", card});
    interp.call({"pack", r, "-anchor", "w", "-fill", "x"});
    const std::string l = k.lbl(r, "Name:");
    interp.call({"pack", l, "-side", "left", "-padx", tk::Obj::list({0, 6})});
    auto e = make_entry(r, *v_out_stem, 0, "", false);
    interp.call({"pack", e->path(), "-side", "left", "-fill", "x", "-expand", 1});
  }
  const std::string sr = child(body, "suffix");
  interp.call({"frame", sr, "-bg", card});
  interp.call({"pack", sr, "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
  const std::string sl = k.lbl(sr, "Add to end:");
  interp.call({"pack", sl, "-side", "left", "-padx", tk::Obj::list({0, 6})});
  auto se = make_entry(sr, *v_out_suffix, 110, "");
  interp.call({"pack", se->path(), "-side", "left"});
  // The captured pointer refers to a string literal, which lives as long as the program, so the
  // handler can use it long after the loop has ended.
  for (const char* s : {"_v2", "_v3", "_v4"})
    k.small_button(sr, s, [this, s] { v_out_suffix->set(s); });
  k.small_button(sr, "clear", [this] { v_out_suffix->set(""); });
  const std::string fr = child(body, "folder");
  interp.call({"frame", fr, "-bg", card});
  interp.call({"pack", fr, "-anchor", "w", "-fill", "x", "-pady", tk::Obj::list({8, 0})});
  const std::string fl = k.lbl(fr, "Folder:");
  interp.call({"pack", fl, "-side", "left", "-padx", tk::Obj::list({0, 6})});
  auto fe = make_entry(fr, *v_out_dir, 0, "", false);
  // The buttons are packed before the field, so the field gives up room and they stay whole.
  auto browse = k.small_button(fr, "Browse", [this] { _browse_out_dir(); });
  auto dflt = k.small_button(fr, "default", [this] { v_out_dir->set(""); });
  // small_button has already packed both buttons to the left. They are unpacked and placed again
  // from the right, where the first one packed stands outermost: "default" at the edge, "Browse"
  // beside it, and the field in the remaining space.
  interp.call({"pack", "forget", browse->path(), dflt->path()});
  interp.call({"pack", dflt->path(), "-side", "right", "-padx", tk::Obj::list({6, 0})});
  interp.call({"pack", browse->path(), "-side", "right", "-padx", tk::Obj::list({6, 0})});
  interp.call({"pack", fe->path(), "-side", "left", "-fill", "x", "-expand", 1});
  const std::string note = k.lbl(body, "Leave empty to use the normal output folder");
  interp.call({"pack", note, "-anchor", "w", "-pady", tk::Obj::list({4, 0})});
  _name_preview = child(body, "namepv");
  interp.call({"label", *_name_preview, "-text", "", "-font", tk::Obj::list({FONT, 8}), "-fg",
               std::string(ACCENT), "-bg", card, "-anchor", "w", "-justify", "left", "-wraplength", px(620)});
  interp.call({"pack", *_name_preview, "-anchor", "w", "-fill", "x", "-pady", tk::Obj::list({6, 0})});
  k.follow_width(*_name_preview);
  // The codec is among the watched variables because the extension in the preview comes from the
  // codec's container.
  for (tk::Var* v : {v_out_stem.get(), v_out_suffix.get(), v_out_dir.get(), v_codec.get()})
    v->trace_write([this] { _update_name_preview(); });
  // The traces have not fired yet at this point, so the first text is written directly.
  _update_name_preview();
}

// Adds the mask, crop, audio, flip, rotate and playback cards, and each of them joins
// _xform_cards. The mask and crop fields write straight to their variables, so no handler is
// attached to them here.
void FileSettingsDialog::_build_transform_cards(const FormKit& k) {
  const std::string& w = k.w;
  {
    auto [body, c] = k.section("MASK  (paint black from edge, keeps resolution)");
    _xform_cards.push_back(c);
    const std::string r = k.row(body);
    // The label and its variable stand in one pair, so a field cannot end up writing to another
    // edge when the order changes.
    const std::pair<const char*, tk::Var*> edges[] = {{"Left", v_mask_l.get()},
                                                      {"Top", v_mask_t.get()},
                                                      {"Right", v_mask_r.get()},
                                                      {"Bottom", v_mask_b.get()}};
    for (const auto& [name, var] : edges) {
      interp.call(
          {"pack", k.lbl(r, std::string(name) + ":"), "-side", "left", "-padx", tk::Obj::list({0, 2})});
      interp.call({"pack", k.ent(r, *var, 5, "0")->path(), "-side", "left", "-padx", tk::Obj::list({0, 12})});
    }
  }
  {
    auto [body, c] = k.section("CROP  (cut region, reduces resolution)");
    _xform_cards.push_back(c);
    const std::string r = k.row(body);
    const std::pair<const char*, tk::Var*> parts[] = {
        {"W", v_crop_w.get()}, {"H", v_crop_h.get()}, {"X", v_crop_x.get()}, {"Y", v_crop_y.get()}};
    for (const auto& [name, var] : parts) {
      interp.call(
          {"pack", k.lbl(r, std::string(name) + ":"), "-side", "left", "-padx", tk::Obj::list({0, 2})});
      interp.call({"pack", k.ent(r, *var, 6)->path(), "-side", "left", "-padx", tk::Obj::list({0, 12})});
    }
    interp.call({"pack", k.lbl(body, "Leave all empty to disable crop"), "-anchor", "w", "-pady",
                 tk::Obj::list({2, 0})});
  }
  {
    auto [body, c] = k.section("AUDIO");
    _xform_cards.push_back(c);
    k.radios(k.row(body), *v_audio, AUDIO_CHOICE, 12);
    interp.call({"pack", k.lbl(body, "Reverse / ping pong always drops audio"), "-anchor", "w", "-pady",
                 tk::Obj::list({4, 0})});
  }
  {
    auto [body, c] = k.section("FLIP");
    _xform_cards.push_back(c);
    const std::string r = k.row(body);
    const std::string h = child(r, "hflip"), v = child(r, "vflip");
    // The command runs when the user clicks, after the variable has changed. A value set from code
    // does not trigger it, so such code has to ask for a new preview itself.
    interp.call({"ttk::checkbutton", h, "-text", "Mirror horizontal", "-variable", v_hflip->name(), "-style",
                 "Card.TCheckbutton", "-command", interp.command(w, [this] { _schedule_preview(); })});
    interp.call({"pack", h, "-side", "left", "-padx", tk::Obj::list({0, 16})});
    interp.call({"ttk::checkbutton", v, "-text", "Flip vertical", "-variable", v_vflip->name(), "-style",
                 "Card.TCheckbutton", "-command", interp.command(w, [this] { _schedule_preview(); })});
    interp.call({"pack", v, "-side", "left"});
  }
  _build_rotate_card(k);
  {
    auto [body, c] = k.section("PLAYBACK");
    _xform_cards.push_back(c);
    const std::string r = k.row(body);
    const std::string rv = child(r, "rev"), pp = child(r, "pp");
    // Reverse and ping pong both report to the same handler, which reads the two variables after
    // the click has been stored.
    interp.call({"ttk::checkbutton", rv, "-text", "Reverse", "-variable", v_reverse->name(), "-style",
                 "Card.TCheckbutton", "-cursor", "hand2", "-command",
                 interp.command(w, [this] { _on_playdir_change(); })});
    interp.call({"pack", rv, "-side", "left", "-padx", tk::Obj::list({0, 20})});
    interp.call({"ttk::checkbutton", pp, "-text", "Ping pong  (forward \u2192 backward)", "-variable",
                 v_pingpong->name(), "-style", "Card.TCheckbutton", "-cursor", "hand2", "-command",
                 interp.command(w, [this] { _on_playdir_change(); })});
    interp.call({"pack", pp, "-side", "left"});
  }
}

// The buttons, the angle field and Reset all write v_rotate, and the trace on it does the
// refreshing. A new way to change the angle therefore needs only to set the variable.
void FileSettingsDialog::_build_rotate_card(const FormKit& k) {
  const std::string &card = k.card, &dim = k.dim;
  auto [body, c] = k.section("ROTATE");
  _xform_cards.push_back(c);
  const std::string r = k.row(body);
  // The last argument is the gap to the right of the button, which separates the two turning
  // buttons from the angle field.
  auto rot_button = [&](const std::string& text, std::function<void()> cmd, int right) {
    auto b = make_button(r, text, std::move(cmd), card, std::string(CARD2), "#2e2e38", dim,
                         tk::Obj::list({FONT, 8}), 10, 5, 8);
    interp.call({"pack", b->path(), "-side", "left", "-padx", tk::Obj::list({0, right})});
  };
  rot_button(
      "\u27f2 90\u00b0 left", [this] { _nudge_rotate(-90); }, 6);
  rot_button(
      "\u27f3 90\u00b0 right", [this] { _nudge_rotate(90); }, 14);
  interp.call({"pack", k.lbl(r, "Custom angle (\u00b0):"), "-side", "left", "-padx", tk::Obj::list({0, 4})});
  interp.call({"pack", k.ent(r, *v_rotate, 7, "0")->path(), "-side", "left", "-padx", tk::Obj::list({0, 8})});
  rot_button(
      "Reset", [this] { v_rotate->set("0"); }, 0);
  const std::string r2 = child(body, "fill");
  interp.call({"frame", r2, "-bg", card});
  interp.call({"pack", r2, "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
  interp.call(
      {"pack", k.lbl(r2, "Fill for a custom angle:"), "-side", "left", "-padx", tk::Obj::list({0, 8})});
  // The fill always has a value: black unless the file's record says transparent.
  k.radios(r2, *v_rotate_fill, RECORD_ROTATE_FILL_CHOICE, 10, false);
  _rotate_out_lbl = child(body, "rotout");
  interp.call({"ttk::label", *_rotate_out_lbl, "-text", "", "-style", "CardDim.TLabel", "-justify", "left"});
  interp.call({"pack", *_rotate_out_lbl, "-anchor", "w", "-pady", tk::Obj::list({4, 0})});
  k.hint(body,
         "90\u00b0/180\u00b0/270\u00b0 are lossless and just swap width/height \u2014 a 1920\u00d71080 clip "
         "rotated "
         "90\u00b0 becomes 1080\u00d71920, same idea at any resolution. Any other angle keeps the whole "
         "tilted "
         "picture (the frame grows to fit it); the empty corners that creates use the fill above. "
         "\"Transparent\" "
         "only shows up in an output codec that supports alpha (HAP Alpha, DXV alpha, ProRes 4444, \u2026) "
         "\u2014 "
         "otherwise it still renders as black.",
         true);
  // A new angle changes both the size text and the picture. The fill colour below changes the
  // picture alone, so its trace leaves the text as it is.
  v_rotate->trace_write([this] {
    _update_rotate_preview_lbl();
    _schedule_preview();
  });
  v_rotate_fill->trace_write([this] { _schedule_preview(); });
  // The crop's width and height set the size that gets rotated. Its X and Y only move the region,
  // so they need no trace for this text.
  v_crop_w->trace_write([this] { _update_rotate_preview_lbl(); });
  v_crop_h->trace_write([this] { _update_rotate_preview_lbl(); });
  _update_rotate_preview_lbl();
}

// Brings the finished form into its starting state: it hides the cards that do not fit the codec,
// then builds the preview or narrows its pane. It has to run after the card builders, because the
// lock applied along the way works on cards they created.
void FileSettingsDialog::_settle_form(const FormKit& k) {
  const std::string& w = k.w;
  _upd_codec_sections();
  if (k.n == 1) {
    // Set before the preview can be built, since _ensure_settings_preview_built reads it, now or
    // when the checkbox is ticked later.
    _pad = k.pad;
    if (v_show_preview->get_bool_or(false)) {
      _ensure_settings_preview_built();
    } else {
      // With the preview hidden, the pane holds little more than its checkbox. Without expansion
      // it leaves the width to the form.
      interp.call({"pack", *_left_pane, "-side", "left", "-fill", "y", "-expand", 0});
    }
    // A binding on the toplevel also gets the events of every widget inside it, so the handler
    // first separates the window's own resize from those of its parts.
    interp.bind(
        w, "<Configure>", [this, w](tk::Event& e) {
          if (e.widget == w) {
            _schedule_fit_panes();
            return;
          }
          // Stacked, the pane's height follows what its parts and the buttons ask for, which they
          // may ask for only once laid out: a part of a new size brings the fit back.
          if (!_stacked || !_left_pane || !_preview_box) return;
          // Direct children of the pane or the preview box count, and so does the button bar.
          // Changes deeper inside or in the form's cards are ignored, which keeps the fit from
          // running for every label that wraps.
          const std::string parent = interp.call({"winfo", "parent", e.widget});
          if (parent == *_left_pane || parent == *_preview_box || (_btn_bar && e.widget == *_btn_bar))
            _schedule_fit_panes();
        },
        tk::BindMode::add, w);
  }
}

// Places the actions in the bar below the scrolling form, so they stay visible at any scroll
// position. Save is packed from the right before Cancel and therefore stands at the outer edge,
// with Cancel to its left.
void FileSettingsDialog::_build_button_row(const FormKit& k) {
  const std::string &bg = k.bg, &dim = k.dim;
  const int pad = k.pad;
  const std::string btn_row = child(*_btn_bar, "row");
  interp.call({"frame", btn_row, "-bg", bg});
  interp.call({"pack", btn_row, "-fill", "x", "-padx", pad, "-pady", tk::Obj::list({6, pad})});
  auto clear = make_button(
      btn_row, "Clear all", [this] { _clear(); }, bg, "#1c1c22", "#27272f", dim, tk::Obj(), 14, 8, 11);
  interp.call({"pack", clear->path(), "-side", "left"});
  auto save = make_button(
      btn_row, "Save & Close", [this] { _apply(); }, bg, "#123a22", "#18512f", std::string(ACCENT),
      tk::Obj::list({FONT, 10, "bold"}), 20, 9, 12);
  interp.call({"pack", save->path(), "-side", "right"});
  auto cancel = make_button(
      btn_row, "Cancel", [this] { _cancel_close(); }, bg, "#1c1c22", "#27272f", dim, tk::Obj(), 14, 8, 11);
  interp.call({"pack", cancel->path(), "-side", "right", "-padx", tk::Obj::list({0, 8})});
}

// The codec that applies to the file: the dialog's own choice, or the app's when the dialog is on
// "default". The result is empty when neither gives one, so callers have to cope with an empty
// name.
std::string FileSettingsDialog::_eff_codec() {
  std::string c = v_codec->get();
  if (c.empty() && _app) {
    try {
      c = _app->codec_var.get();
    } catch (...) {
      c.clear();
    }
  }
  return c;
}

// Resolves the DXV alpha setting in the same two steps and tells whether it is "ame". An empty or
// unreadable setting counts as no.
bool FileSettingsDialog::_dxv_route_ame() {
  std::string m = v_dxv_alpha->get();
  if (m.empty() && _app) {
    try {
      m = _app->dxv_alpha_var.get();
    } catch (...) {
      m.clear();
    }
  }
  return m == "ame";
}

void FileSettingsDialog::_upd_codec_sections() {
  const std::string c = _eff_codec();
  // The DXV setting counts only while the codec is "dxv". A value left over from an earlier choice
  // must not bring up the AME card for another codec.
  const bool dxv_ame = c == "dxv" && _dxv_route_ame();
  const std::array<bool, 4> show = dialog::codec_cards(c, dxv_ame);
  // The order has to match the array from codec_cards: AME, WAV, DXV, alpha folder. Swapping two
  // entries would show the wrong card.
  const std::shared_ptr<RoundedCard> cards[] = {_ame_ovr_card, _wav_ovr_card, _dxv_ovr_card,
                                                _alpha_route_card};
  for (int i = 0; i < 4; ++i) {
    const std::string& p = cards[i]->path();
    if (show[i]) {
      // An empty manager means the card is not packed. One that is already visible is left alone,
      // so it does not jump to another place on every change.
      if (interp.call({"winfo", "manager", p}).empty()) {
        try {
          // Each card that reappears goes directly below the codec card. When two return in the
          // same pass, the later one therefore ends up above the earlier.
          interp.call({"pack", p, "-fill", "x", "-padx", 14, "-pady", tk::Obj::list({0, 8}), "-after",
                       _codec_card->path()});
        } catch (const tk::Error&) {
          // If the codec card cannot serve as an anchor, the card is still shown, at the end of
          // the form.
          interp.call({"pack", p, "-fill", "x", "-padx", 14, "-pady", tk::Obj::list({0, 8})});
        }
      }
    } else {
      // Forgetting a card that is not packed has no effect in Tk, so no check is needed here.
      interp.call({"pack", "forget", p});
    }
  }
  _apply_xform_lock();
}

// Puts together the output name as stem, still-image tail, stored dedup part, suffix and
// extension, in that order. A still "clip.png" with its own name, the image-extension option on, a
// suffix "_v2" and a ".mov" container shows as "clip_png_v2.mov".
void FileSettingsDialog::_update_name_preview() {
  if (_dead() || !_name_preview) return;
  auto clean = [&](const std::string& s) { return _app ? _safe_name(s) : s; };
  const std::string suffix = clean(v_out_suffix->get());
  const std::string typed(dialog::strip(v_out_stem->get()));
  std::string dedup;
  if (!infos.empty() && infos[0]->overrides.out_dedup) dedup = clean(*infos[0]->overrides.out_dedup);
  // The stored dedup part belongs to the unchanged name. With a stem "clip" and a stored "_2" the
  // text reads "clip_2"; once a suffix "_v2" is typed it becomes "clip_v2". A stem equal to the
  // default does not count as a change.
  if (!suffix.empty() || (!typed.empty() && typed != _def_stem)) dedup.clear();
  std::string tail;
  if (_app && !infos.empty()) {
    try {
      // The stills tail: only for a still that keeps its own name, when the option is on.
      const bool renamed = !typed.empty() && typed != _def_stem;
      const std::string ext = text::lower(std::filesystem::path(infos[0]->path).extension().string());
      // The extension carries its dot, so substr(1) turns ".png" into the tail "_png". Membership
      // in the set is tested first, so an empty extension does not get that far.
      if (_app->img_ext_var.get_bool_or(false) && IMAGE_EXTENSIONS.count(ext) && !renamed)
        tail = "_" + ext.substr(1);
    } catch (...) {
      tail.clear();
    }
  }
  // The extension the engine writes: the container of the codec in effect for this file.
  std::string ext = ".mov";
  // If the container cannot be looked up, the ".mov" set above stays in the text.
  try {
    ext = _codec_container(_eff_codec());
  } catch (...) {
  }
  std::string text;
  if (infos.size() == 1) {
    const std::string stem = clean(v_out_stem->get());
    // An emptied name field falls back to the source's own stem, so the preview never shows a name
    // made of the suffix alone.
    text = "\u2192  " + (stem.empty() ? _def_stem : stem) + tail + dedup + suffix + ext;
  } else {
    text = "\u2192  <name>" + tail + dedup + suffix + ext + "   \u00b7   applies to " +
           std::to_string(infos.size()) + " files";
  }
  const std::string dir(dialog::strip(v_out_dir->get()));
  if (!dir.empty()) text += "\n     in  " + dir;
  try {
    interp.call({*_name_preview, "configure", "-text", text});
  } catch (const tk::Error&) {
  }
}

void FileSettingsDialog::_update_rotate_preview_lbl() {
  if (_dead() || !_rotate_out_lbl) return;
  // Without a file the size is 0 by 0, and the text function has to handle that as unknown.
  const long long w = infos.empty() ? 0 : infos[0]->width, h = infos.empty() ? 0 : infos[0]->height;
  // The engine rounds a frame kept at its own size up to the codec's block before rotating it, and
  // pads a freely turned frame out to the sizes its encoder takes after.
  std::string scale = v_scale->get();
  // An empty choice in the dialog means the app's scale applies, so that one decides whether the
  // frame keeps its own size.
  if (scale.empty() && _app) scale = _app->scale_var.get();
  // A block of 1 means no rounding. It stays that way when a scale is chosen, and only a frame
  // kept at its original size gets the codec's blocks.
  long long block = 1;
  std::pair<long long, long long> turned_block = {1, 1};
  if (scale.empty() || scale == "original") {
    const std::string codec = _effective_codec(_eff_codec(), !infos.empty() && infos[0]->has_alpha);
    // A width of 1922 becomes 1924 with blocks of 4 and 1928 with blocks of 8. The codec is
    // resolved together with the file's alpha first, because that pair decides which encoder's
    // blocks count.
    block = codec == "hap_q" ? 8 : 4;
    turned_block = _encoder_block(codec);
  }
  const std::string text = dialog::rotate_preview_text(w, h, v_crop_w->get(), v_crop_h->get(),
                                                       _rotate_angle(), block, turned_block);
  interp.call({*_rotate_out_lbl, "configure", "-text", text});
}

// Turns relative to the current angle and keeps the result from 0 up to but not including 360: 0
// minus 90 gives 270, and 270 plus 90 gives 0. Setting the variable fires its trace, which
// refreshes the size text and the picture.
void FileSettingsDialog::_nudge_rotate(int delta) {
  const double a = _rotate_angle();
  double next = text::py_mod(a + delta, 360.0);
  // The modulo of a tiny negative number can round up to 360 itself, and a zero may carry a minus
  // sign. Both become a plain 0, so the field never reads "360" or "-0".
  if (next >= 360.0 || next == 0.0) next = 0.0;
  v_rotate->set(_fmt_angle(AngleArg(next)));
}

void FileSettingsDialog::_browse_out_dir() {
  std::vector<tk::Obj> words = {"tk_chooseDirectory", "-parent", win, "-title",
                                "Output folder for this file"};
  const std::string start(dialog::strip(v_out_dir->get()));
  // The chooser starts in the folder already entered. With an empty field the option is left out
  // and Tk picks the starting folder.
  if (!start.empty()) words.insert(words.end(), {"-initialdir", start});
  const std::string chosen = interp.call(words);
  // A cancelled chooser returns an empty string, and the folder typed before stays in place.
  if (!chosen.empty()) v_out_dir->set(chosen);
}

}  // namespace qorconvert
