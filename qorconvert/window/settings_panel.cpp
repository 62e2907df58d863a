// The behaviour of the main window's settings panel.
#include "qorconvert/core/choices.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/widgets.h"

namespace qorconvert {

namespace {
// The scan runs in list order, so the first of two equal labels wins, and a label that is not in
// the list gives the fallback instead of an error.
std::string value_for(const std::vector<std::pair<std::string, std::string>>& map, const std::string& label,
                      std::string_view fallback) {
  for (const auto& [l, v] : map)
    if (l == label) return v;
  return std::string(fallback);
}
}  // namespace

// Does nothing until the DXV alpha frame exists. After that it hides every codec-specific column,
// shows at most one again, and brings the copy checkbox, the codec button and the transform lock
// in line with the codec.
void RaraViduzevApp::_on_codec_change() {
  if (!_dxv_alpha_frame) return;
  const std::string c = codec_var.get();
  // All columns go first, whichever was showing, so the previous codec's column cannot stay beside
  // the new one.
  for (const auto* w :
       {&_hap_chunks_frame, &_wav_fmt_frame, &_dxv_alpha_frame, &_alpha_route_frame, &_cond_sep})
    if (*w) root.call({"pack", "forget", **w});
  std::optional<std::string> column;
  if (c == "dxv")
    column = _dxv_alpha_frame;
  else if (c == "hap" || c == "hap_q")
    column = _hap_chunks_frame;
  else if (c == "wav")
    column = _wav_fmt_frame;
  else if (c == "notchlc" || c.starts_with("ame:"))
    column = _alpha_route_frame;
  // The separator is packed before the column because both go to the left side in packing order. A
  // codec without a column, such as "prores", leaves the separator hidden too.
  if (column && _cond_sep) {
    // Packed without a position, both go to the end of the card's packing order.
    root.call({"pack", *_cond_sep, "-side", "left", "-fill", "y", "-padx", px(12)});
    root.call({"pack", *column, "-side", "left", "-padx", tk::Obj::list({0, px(4)})});
  }
  if (_copy_chk) {
    if (c == "hap" || c == "hap_q" || c == "dxv" || c == "notchlc")
      root.call({"pack", *_copy_chk, "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
    else
      root.call({"pack", "forget", *_copy_chk});
  }
  _update_codec_btn();
  _apply_main_xform_lock();
}

// The combobox holds a display label, which is mapped back to the stored value; an unknown label
// gives the default scale. The custom-size frame is then shown or hidden from that stored value.
void RaraViduzevApp::_on_scale_combo() {
  const auto it = SCALE_LABELS_INV.find(scale_display_var.get());
  scale_var.set(it == SCALE_LABELS_INV.end() ? std::string(SCALE_CHOICE.default_value) : it->second);
  _on_scale_change();
}

std::string RaraViduzevApp::_codec_display_name(const std::string& value) const {
  // The id is what follows the four characters of "ame:", so "ame:x1" looks up "x1". An id that is
  // no longer found falls through and shows the raw value.
  if (value.starts_with("ame:"))
    if (const std::optional<CustomAmeCodec> c = _ame_custom_by_id(value.substr(4))) return "AME: " + c->name;
  return value;
}

// Each codec route keeps its own flag, and a flag counts only while its route is selected. DXV
// also needs its alpha route set to "ame". A codec that cannot be read counts as false, which
// leaves the controls enabled.
bool RaraViduzevApp::_main_send_original() const {
  std::string c;
  try {
    c = codec_var.get();
  } catch (const std::exception&) {
    return false;
  }
  if (c == "notchlc") return notchlc_no_prores_var.get_bool_or(false);
  if (c.starts_with("ame:")) {
    const std::optional<CustomAmeCodec> t = _ame_custom_by_id(c.substr(4));
    return t && t->no_prores;
  }
  return c == "dxv" && dxv_alpha_var.get() == "ame" && dxv_no_prores_var.get_bool_or(false);
}

// Walks the tree below `widget` depth first; `widget` itself is not changed. Classes outside the
// list, such as frames and labels, keep their state, but their children are still visited.
void RaraViduzevApp::_set_widget_state(const std::string& widget, const std::string& state) {
  for (const std::string& w : root.call_list({"winfo", "children", widget})) {
    try {
      const std::string cls = root.call({"winfo", "class", w});
      if (cls == "TCombobox") {
        // A combobox goes back to read-only, never to editable.
        root.call({w, "configure", "-state", state == "disabled" ? "disabled" : "readonly"});
      } else if (cls == "TRadiobutton" || cls == "TCheckbutton" || cls == "TButton" || cls == "Radiobutton" ||
                 cls == "Checkbutton" || cls == "Button" || cls == "Entry" || cls == "TEntry" ||
                 cls == "Scale" || cls == "TScale") {
        root.call({w, "configure", "-state", state});
      }
    } catch (const std::exception&) {
      // One widget that will not change leaves the others to change.
    }
    // A drawn entry is a canvas around a plain entry, which the walk reaches and sets as any entry.
    _set_widget_state(w, state);
  }
}

void RaraViduzevApp::_on_scale_change() {
  if (!_custom_frame) return;
  if (scale_var.get() == "custom") {
    root.call({"pack", *_custom_frame, "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
  } else {
    root.call({"pack", "forget", *_custom_frame});
  }
}

// Runs on every codec change and works in both directions: "notchlc" with its flag set disables
// the three frames' controls, and switching to "hap" enables them again.
void RaraViduzevApp::_apply_main_xform_lock() {
  const std::string state = _main_send_original() ? "disabled" : "normal";
  for (const auto* w : {&_scale_frame, &_audio_frame, &_alpha_key_frame}) {
    try {
      if (*w && root.window_exists(**w)) _set_widget_state(**w, state);
    } catch (const std::exception&) {
      // The next column is still locked or released.
    }
  }
}

void RaraViduzevApp::_on_alpha_disp() {
  alpha_force_var.set(value_for(_alpha_map, alpha_disp_var.get(), ALPHA_FORCE_CHOICE.default_value));
  _save_config();
}

void RaraViduzevApp::_on_key_disp() {
  key_mode_var.set(value_for(_key_map, key_disp_var.get(), KEY_MODE_CHOICE.default_value));
  _save_config();
}

// The three main codecs give the general "More codecs" text; any other choice is named on the
// button itself, so "wav" shows as "wav" behind the arrow.
void RaraViduzevApp::_update_codec_btn() {
  if (!_codec_btn || !_codec_button) return;
  const std::string c = codec_var.get();
  const bool main = c == "hap" || c == "hap_q" || c == "dxv";
  _codec_button->configure(
      {.text = main ? std::string("  More codecs\u2026  ") : "  \u25be " + _codec_display_name(c) + "  "});
}

}  // namespace qorconvert
