// The dark, flat look that the folder-sync and pixel-map tools give their classic Tk buttons and
// their ttk check and radio buttons, trees and dropdowns. Each tool passes its own palette and its
// own style names, so a tool hosted in another's interpreter styles only its own names.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "tk/tk.h"

namespace ui {

// The colours of the look, each "#rrggbb".
struct FlatColours {
  std::string bg;      // window background
  std::string card;    // tree and field background
  std::string card2;   // buttons, headings and dropdown fields
  std::string fg;      // text
  std::string fg_dim;  // dim text and arrows
  std::string accent;  // the selected indicator and the hovered choice's text
  std::string border;  // the outline of dropdown fields and trees
};

// The selected row of the flat trees and dropdown lists.
inline constexpr const char* FLAT_SELECTION = "#2b3b52";

// `ttk::style configure name options...`.
void style_configure(tk::Interp& interp, const std::string& name, std::initializer_list<tk::Obj> options);
// `ttk::style map name option {states...}`.
void style_map(tk::Interp& interp, const std::string& name, const char* option,
               std::initializer_list<tk::Obj> states);

// Check or radio buttons of the style `name`: borderless on the background, the indicator
// `indicator_px` display pixels where the theme knows that option, the accent when selected.
void style_flat_choice(tk::Interp& interp, const std::string& name, const FlatColours& c,
                       long long indicator_px);

// The box or circle of the check or radio buttons of the style `name` where the theme draws it in
// colours of its own rather than -indicatorcolor (clam: white with a black tick or dot, bevelled in
// light greys): "#484856", "#5f5f70" under the pointer and `accent` when selected, flat; a check
// box's tick in `ground` (the colour the buttons stand on), a radio button's dot in `accent` (a
// style whose name ends in "TRadiobutton"). Every other state (pressed, disabled, neither on nor
// off) keeps "#484856", so none falls back on the theme's light colours.
void style_flat_indicator(tk::Interp& interp, const std::string& name, const std::string& ground,
                          const std::string& accent);

// A tree of the style `tree` with rows `row_px` display pixels high and a selection in blue, outlined
// in the look's border colour, and its headings (the style `heading`) with a solid outline,
// `heading_padding` and `heading_font`.
void style_flat_tree(tk::Interp& interp, const std::string& tree, const std::string& heading,
                     const FlatColours& c, long long row_px, const tk::Obj& heading_padding,
                     const tk::Obj& heading_font);

// A dropdown of the style `name` whose read-only field keeps the look's colours, outlined in the
// look's border colour.
void style_flat_combobox(tk::Interp& interp, const std::string& name, const FlatColours& c);

// How a dropdown's list looks: Tk's list under a combobox, an outlined frame holding the list and
// its scroll bar. Tk gives that list the light defaults of a plain listbox and of the theme, which
// no style of the box reaches; the styles named here are the tool's own.
struct DropdownList {
  std::string frame_style;      // the outline, made with style_dropdown_frame
  std::string scrollbar_style;  // a vertical ttk scroll bar style
  std::string background;       // the list's rows
  std::string foreground;
  std::string select_background;  // the row under the pointer or keys
  std::string select_foreground;
};
// The style `name` of a dropdown list's frame: a one-pixel outline of `outline` round `background`.
// `name` ends in ".ComboboxPopdownFrame", so the frame keeps Tk's layout for it.
void style_dropdown_frame(tk::Interp& interp, const std::string& name, const std::string& background,
                          const std::string& outline);
// Gives the list of the dropdown `combo` the look `look` each time before it opens, the box's own
// -postcommand run after: only this box's list, so a tool hosted in another's interpreter colours
// only its own lists, and nothing is made before a list first opens. Call it after setting any
// -postcommand of the box's.
void dark_dropdown_list(tk::Interp& interp, const std::string& combo, const DropdownList& look);

// A classic Tk button: flat and borderless with a hand cursor, `fill` and `fg` at rest, a lighter
// fill and the look's text colour while pressed or hovered.
struct FlatButton {
  std::string text;
  std::string command;  // a Tcl command name the tool has made
  std::string fill;
  std::string fg;
  std::string active_fg;
  int padx = 10;
  int pady = 5;
  tk::Obj font;
  bool draw_signs = false;  // also draw the arrows, the cross and the triangles (below)
};
// Makes the button `path`. A label that starts with a sign the interface fonts lack (the full-width
// plus or minus; with `draw_signs`, an arrow "\u2192" "\u2190" or the cross "\u2715" in a regular font, a triangle
// "\u25bc" "\u25b6" in a bold one) gets that sign drawn as an image of its shape, at the size and place the character has, so
// that no fallback font is mapped in for it.
void flat_button(tk::Interp& interp, const std::string& path, const FlatButton& b);

// The width Tk gives `text` in `font`, a leading sign that flat_button draws counted at the advance
// the character has, so that measuring maps no fallback font in.
int measure_label(tk::Interp& interp, const tk::Obj& font, std::string_view text);

// Sets the text of the classic label or button `path`, made with the font `font`, the padding `padx`
// and `pady` and the colour `fg`, drawing a leading sign as flat_button does (a button's sign takes
// its -activeforeground under the pointer).
void sign_label(tk::Interp& interp, const std::string& path, const std::string& text, const tk::Obj& font, int padx,
                int pady, const std::string& fg);

// The text the classic label or button `path` shows: its -text, after the sign drawn in front of it
// by flat_button or sign_label (with the blanks that followed the sign).
std::string shown_text(tk::Interp& interp, const std::string& path);

}  // namespace ui
