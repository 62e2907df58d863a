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
};

// `ttk::style configure name options...`.
void style_configure(tk::Interp& interp, const std::string& name, std::initializer_list<tk::Obj> options);
// `ttk::style map name option {states...}`.
void style_map(tk::Interp& interp, const std::string& name, const char* option,
               std::initializer_list<tk::Obj> states);

// Check or radio buttons of the style `name`: borderless on the background, the indicator
// `indicator_px` display pixels where the theme knows that option, the accent when selected.
void style_flat_choice(tk::Interp& interp, const std::string& name, const FlatColours& c,
                       long long indicator_px);

// A tree of the style `tree` with rows `row_px` display pixels high and a selection in blue, and its
// headings (the style `heading`) with a solid outline, `heading_padding` and `heading_font`.
void style_flat_tree(tk::Interp& interp, const std::string& tree, const std::string& heading,
                     const FlatColours& c, long long row_px, const tk::Obj& heading_padding,
                     const tk::Obj& heading_font);

// A dropdown of the style `name` whose read-only field keeps the look's colours.
void style_flat_combobox(tk::Interp& interp, const std::string& name, const FlatColours& c);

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
};
// Makes the button `path`.
void flat_button(tk::Interp& interp, const std::string& path, const FlatButton& b);

}  // namespace ui
