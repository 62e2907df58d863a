// The dark, flat look that the folder-sync and pixel-map tools give their classic Tk buttons and
// their ttk check and radio buttons, trees and dropdowns. Each tool passes its own palette and its
// own style names, so a tool hosted in another's interpreter styles only its own names.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <initializer_list>
#include <string>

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

// What the theme (clam) draws a scroll bar with where its style sets nothing: bars and arrows 14
// pixels across at every display density, five grip lines on the thumb.
inline constexpr int THEME_SCROLLBAR_PX = 14;
inline constexpr int THEME_GRIPS = 5;

// The theme's layout of a tree: its rows in the field, whose edge is the tree's outline. A layout is
// looked up by the style's name, then its base's: a style of a tool's own sets it, since a host may
// lay its own trees out without the field.
inline constexpr const char* THEME_TREE_LAYOUT =
    "Treeview.field -sticky nswe -border 1 -children {Treeview.padding -sticky nswe -children "
    "{Treeview.treearea -sticky nswe}}";

// The selected row of the flat trees and dropdown lists.
inline constexpr const char* FLAT_SELECTION = "#2b3b52";

// `ttk::style configure name options...`.
void style_configure(tk::Interp& interp, const std::string& name, std::initializer_list<tk::Obj> options);
// `ttk::style map name option {states...}`.
void style_map(tk::Interp& interp, const std::string& name, const char* option,
               std::initializer_list<tk::Obj> states);

// The tool's own styles are children of the default styles of their classes ("Q.TCombobox" of
// "TCombobox"), which belong to the whole interpreter: what a host sets on those reaches a tool's
// widgets wherever the tool's style leaves an option unset, and a host's map of an option wherever
// the tool's style has no map of that option. So that a tool looks the same hosted as on its own,
// each style below sets every font, padding, size and layout its widgets are drawn with (the
// theme's own where the tool asks for nothing else) and maps each colour a host maps on its own.

// Check or radio buttons of the style `name`: borderless on the background, the label in `font`, the
// indicator `indicator_px` display pixels where the theme knows that option, the accent when selected.
void style_flat_choice(tk::Interp& interp, const std::string& name, const FlatColours& c,
                       long long indicator_px, const tk::Obj& font);

// The box or circle of the check or radio buttons of the style `name` where the theme draws it in
// colours of its own rather than -indicatorcolor (clam: white with a black tick or dot, bevelled in
// light greys): "#484856", "#5f5f70" under the pointer and `accent` when selected, flat; a check
// box's tick in `ground` (the colour the buttons stand on), a radio button's dot in `accent` (a
// style whose name ends in "TRadiobutton"). Every other state (pressed, disabled, neither on nor
// off) keeps "#484856", so none falls back on the theme's light colours.
void style_flat_indicator(tk::Interp& interp, const std::string& name, const std::string& ground,
                          const std::string& accent);

// A tree of the style `tree` with rows of `font` `row_px` display pixels high and a selection in
// blue, on the theme's field, outlined in the look's border colour, and its headings (the style
// `heading`) with a solid outline in that colour, `heading_padding` and `heading_font`, which keep
// their colour under the pointer.
void style_flat_tree(tk::Interp& interp, const std::string& tree, const std::string& heading,
                     const FlatColours& c, long long row_px, const tk::Obj& font, const tk::Obj& heading_padding,
                     const tk::Obj& heading_font);

// A dropdown of the style `name` whose read-only field keeps the look's colours, outlined in the
// look's border colour and with the theme's padding, in every state: a picked value's text, which
// the box selects, in FLAT_SELECTION.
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
  tk::Obj font;  // the rows' text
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
// fill and the look's text colour while pressed or hovered. Tk draws the whole label, a sign the
// font lacks from the face fontconfig falls back to.
struct FlatButton {
  std::string text;
  std::string command;  // a Tcl command name the tool has made
  std::string fill;
  std::string fg;
  std::string active_fg;
  int padx = 10;
  int pady = 5;
  tk::Obj font;
};
// Makes the button `path`.
void flat_button(tk::Interp& interp, const std::string& path, const FlatButton& b);

}  // namespace ui
