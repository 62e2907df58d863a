// Flat buttons under a real Tk window: a label that starts with the full-width plus keeps its size
// and look without the process ever mapping in a font for that one character.
#include "ui/flat_look.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/mapped_files.h"
#include "tk/tk.h"

namespace {

using qor::test::has_mapped;

TEST(FlatButton, WidePlusIsDrawnWithoutTheFallbackFontAtTheSameSize) {
  tk::Interp interp;
  interp.call({"tk", "scaling", 96.0 / 72.0});
  const std::string cmd = interp.command(".", [] {});
  const tk::Obj font = tk::Obj::list({"Noto Sans", 9});
  ui::flat_button(interp, ".plus", {"\uff0b  Add pair", cmd, "#1c2b21", "#8fd6a8", "#e6e6e6", 12, 6, font});
  interp.call({"pack", ".plus"});
  interp.update();
  EXPECT_FALSE(has_mapped("DroidSansFallback"));
  EXPECT_EQ(interp.call({".plus", "cget", "-text"}), "Add pair");
  const std::string image = interp.call({".plus", "cget", "-image"});
  ASSERT_FALSE(image.empty());

  // The bars of the plus in the button's colours on a clear ground (a bitmap draws only its set
  // bits, in its foreground): at rest, then under the pointer.
  EXPECT_EQ(interp.call({"image", "type", image}), "bitmap");
  EXPECT_EQ(interp.call({image, "cget", "-foreground"}), "#8fd6a8");
  EXPECT_EQ(interp.call({image, "cget", "-background"}), "");
  const std::string xbm = interp.call({image, "cget", "-data"});
  int inked = 0;
  for (std::size_t at = xbm.find("0x"); at != std::string::npos; at = xbm.find("0x", at + 2))
    inked += __builtin_popcount(std::stoul(xbm.substr(at + 2, 2), nullptr, 16));
  EXPECT_GT(inked, 8);
  interp.call({"event", "generate", ".plus", "<Enter>"});
  const std::string hover = interp.call({".plus", "cget", "-image"});
  EXPECT_NE(hover, image);
  EXPECT_EQ(interp.call({hover, "cget", "-foreground"}), "#e6e6e6");
  interp.call({"event", "generate", ".plus", "<Leave>"});
  EXPECT_EQ(interp.call({".plus", "cget", "-image"}), image);

  // A plain Tk button holding the character itself, with the same padding and font, is the size
  // to keep (it maps the fallback font in, so it comes last).
  interp.call({"button", ".ref", "-text", "\uff0b  Add pair", "-relief", "flat", "-borderwidth", 0, "-padx", 12,
               "-pady", 6, "-font", font});
  interp.call({"pack", ".ref"});
  interp.update();
  EXPECT_EQ(interp.call({"winfo", "reqwidth", ".plus"}), interp.call({"winfo", "reqwidth", ".ref"}));
  EXPECT_EQ(interp.call({"winfo", "reqheight", ".plus"}), interp.call({"winfo", "reqheight", ".ref"}));

  // The images go with their button.
  interp.call({"destroy", ".plus"});
  EXPECT_EQ(interp.call({"lsearch", "-exact", interp.call_obj({"image", "names"}), image}), "-1");
}

// The zoom buttons' lone full-width minus and plus: each an image of its sign in the button's colour,
// the button the size a plain Tk button holding the character has, and no fallback font mapped in.
TEST(FlatButton, LoneWideSignsAreDrawnAtTheSizeOfTheCharacter) {
  tk::Interp interp;
  interp.call({"tk", "scaling", 96.0 / 72.0});
  const std::string cmd = interp.command(".", [] {});
  const tk::Obj font = tk::Obj::list({"Noto Sans", 9});
  const char* signs[] = {"\uff0d", "\uff0b"};
  const bool mapped_before = has_mapped("DroidSansFallback");  // by an earlier test of this process
  for (int i = 0; i < 2; ++i)
    ui::flat_button(interp, ".s" + std::to_string(i), {signs[i], cmd, "#2a2a33", "#e6e6e6", "#ffffff", 10, 5, font});
  interp.call({"pack", ".s0", ".s1"});
  interp.update();
  if (!mapped_before) EXPECT_FALSE(has_mapped("DroidSansFallback"));
  std::vector<int> inked_rows(2, 0);
  for (int i = 0; i < 2; ++i) {
    const std::string b = ".s" + std::to_string(i);
    SCOPED_TRACE(b);
    EXPECT_EQ(interp.call({b, "cget", "-text"}), "");
    const std::string image = interp.call({b, "cget", "-image"});
    ASSERT_FALSE(image.empty());
    // A bitmap draws only its set bits, in its foreground: the sign in the button's colour.
    ASSERT_EQ(interp.call({"image", "type", image}), "bitmap");
    EXPECT_EQ(interp.call({image, "cget", "-foreground"}), "#e6e6e6");
    EXPECT_EQ(interp.call({image, "cget", "-background"}), "");
    const int w = std::stoi(interp.call({"image", "width", image}));
    const int h = std::stoi(interp.call({"image", "height", image}));
    const std::string xbm = interp.call({image, "cget", "-data"});
    std::vector<unsigned> bytes;
    for (std::size_t at = xbm.find("0x"); at != std::string::npos; at = xbm.find("0x", at + 2))
      bytes.push_back(static_cast<unsigned>(std::stoul(xbm.substr(at + 2, 2), nullptr, 16)));
    const int row_bytes = (w + 7) / 8;
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(row_bytes * h));
    int inked = 0;
    for (int y = 0; y < h; ++y) {
      bool row = false;
      for (int x = 0; x < w; ++x)
        if (bytes[static_cast<std::size_t>(y * row_bytes + x / 8)] >> (x % 8) & 1u) ++inked, row = true;
      inked_rows[i] += row;
    }
    EXPECT_GE(inked, 2);
  }
  // The minus is one low bar, the plus stands taller.
  EXPECT_GE(inked_rows[0], 1);
  EXPECT_GT(inked_rows[1], 3 * inked_rows[0]);
  for (int i = 0; i < 2; ++i) {
    const std::string ref = ".ref" + std::to_string(i);
    interp.call({"button", ref, "-text", signs[i], "-relief", "flat", "-borderwidth", 0, "-padx", 10, "-pady", 5,
                 "-font", font});
    interp.call({"pack", ref});
  }
  interp.update();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(signs[i]);
    const std::string b = ".s" + std::to_string(i), ref = ".ref" + std::to_string(i);
    EXPECT_EQ(interp.call({"winfo", "reqwidth", b}), interp.call({"winfo", "reqwidth", ref}));
    EXPECT_EQ(interp.call({"winfo", "reqheight", b}), interp.call({"winfo", "reqheight", ref}));
  }
}

TEST(FlatButton, OtherLabelsStandAsText) {
  tk::Interp interp;
  const std::string cmd = interp.command(".", [] {});
  ui::flat_button(interp, ".b", {"Compare \uff0b", cmd, "#123a55", "#9cc3ff", "#e6e6e6", 16, 5,
                                 tk::Obj::list({"Noto Sans", 9, "bold"})});
  EXPECT_EQ(interp.call({".b", "cget", "-text"}), "Compare \uff0b");
  EXPECT_EQ(interp.call({".b", "cget", "-image"}), "");
}

// The number of set pixels of the bitmap image `image`.
int inked_pixels(tk::Interp& interp, const std::string& image) {
  const std::string xbm = interp.call({image, "cget", "-data"});
  int inked = 0;
  for (std::size_t at = xbm.find("0x"); at != std::string::npos; at = xbm.find("0x", at + 2))
    inked += __builtin_popcount(std::stoul(xbm.substr(at + 2, 2), nullptr, 16));
  return inked;
}

// The arrows, the cross and the triangles that the interface font lacks, on flat buttons that ask
// for them and on classic labels and buttons: each drawn as a bitmap of its shape in the widget's
// colour, the widget the size a plain one holding the character has, the text shown still read
// whole, and no fallback font mapped in until the plain ones are made.
TEST(FlatSigns, AreDrawnAtTheSizeOfTheCharacterWithoutTheFallbackFont) {
  tk::Interp interp;
  interp.call({"tk", "scaling", 96.0 / 72.0});
  const std::string cmd = interp.command(".", [] {});
  struct Case {
    std::string text;
    tk::Obj font;
    int padx, pady;
    bool flat;  // a flat button, else a classic label
  };
  const tk::Obj regular = tk::Obj::list({"Noto Sans", 9}), bold = tk::Obj::list({"Noto Sans", 8, "bold"});
  const std::vector<Case> cases = {
      {"\u2192 to right", regular, 10, 5, true},
      {"\u2190 to left", regular, 10, 5, true},
      {"\u25b6  Synchronise", tk::Obj::list({"Noto Sans", 10, "bold"}), 20, 9, true},
      {"\u25bc  Collapse all", bold, 6, 2, false},
      {"\u25b6  Expand all", bold, 6, 2, false},
      {"\u2192", tk::Obj::list({"Noto Sans", 11}), 1, 1, false},
      {"\u2715", tk::Obj::list({"Noto Sans", 9}), 8, 1, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string w = ".w" + std::to_string(i);
    if (c.flat) {
      ui::FlatButton b{c.text, cmd, "#1c2b21", "#8fd6a8", "#e6e6e6", c.padx, c.pady, c.font, true};
      ui::flat_button(interp, w, b);
    } else {
      interp.call({"label", w, "-font", c.font, "-padx", c.padx, "-pady", c.pady, "-foreground", "#8a8a99"});
      ui::sign_label(interp, w, c.text, c.font, c.padx, c.pady, "#8a8a99");
    }
    interp.call({"pack", w});
  }
  interp.update();
  EXPECT_FALSE(has_mapped("DejaVuSans"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string w = ".w" + std::to_string(i);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ui::shown_text(interp, w), c.text);
    const std::string image = interp.call({w, "cget", "-image"});
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(interp.call({"image", "type", image}), "bitmap");
    EXPECT_EQ(interp.call({image, "cget", "-foreground"}), c.flat ? "#8fd6a8" : "#8a8a99");
    EXPECT_GT(inked_pixels(interp, image), 6);
  }
  // The same texts on plain widgets, which map the fallback fonts in.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string ref = ".ref" + std::to_string(i);
    if (c.flat) {
      interp.call({"button", ref, "-text", c.text, "-relief", "flat", "-borderwidth", 0, "-padx", c.padx, "-pady",
                   c.pady, "-font", c.font});
    } else {
      interp.call({"label", ref, "-text", c.text, "-font", c.font, "-padx", c.padx, "-pady", c.pady});
    }
    interp.call({"pack", ref});
  }
  interp.update();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    const std::string w = ".w" + std::to_string(i), ref = ".ref" + std::to_string(i);
    EXPECT_EQ(interp.call({"winfo", "reqwidth", w}), interp.call({"winfo", "reqwidth", ref}));
    EXPECT_EQ(interp.call({"winfo", "reqheight", w}), interp.call({"winfo", "reqheight", ref}));
  }
}

// A sign counts at the width Tk gives the character, at every size.
TEST(FlatSigns, MeasureAsTheFontSystemDoes) {
  tk::Interp interp;
  interp.call({"tk", "scaling", 96.0 / 72.0});
  for (const char* text : {"\u2192  copy to right", "\u2190  copy to left", "\u2715"})
    for (int size : {7, 8, 9, 10, 11, 12, 14, 18, 27}) {
      const tk::Obj font = tk::Obj::list({"Noto Sans", size});
      SCOPED_TRACE(std::string(text) + " at " + std::to_string(size));
      const int ours = ui::measure_label(interp, font, text);
      EXPECT_EQ(ours, std::stoi(interp.call({"font", "measure", font, text})));
    }
  for (const char* text : {"\u25b6  Synchronise", "\u25bc  Collapse all"})
    for (int size : {7, 8, 9, 10, 12, 16}) {
      const tk::Obj font = tk::Obj::list({"Noto Sans", size, "bold"});
      SCOPED_TRACE(std::string(text) + " at " + std::to_string(size));
      const int ours = ui::measure_label(interp, font, text);
      EXPECT_EQ(ours, std::stoi(interp.call({"font", "measure", font, text})));
    }
}

// A label set again takes its new sign, or plain text, and lets the old images go.
TEST(FlatSigns, ALabelSetAgainKeepsOnlyItsNewImage) {
  tk::Interp interp;
  const tk::Obj bold = tk::Obj::list({"Noto Sans", 8, "bold"});
  interp.call({"label", ".l", "-font", bold, "-padx", 6, "-pady", 2});
  ui::sign_label(interp, ".l", "\u25bc  Collapse all", bold, 6, 2, "#8a8a99");
  const std::string first = interp.call({".l", "cget", "-image"});
  ui::sign_label(interp, ".l", "\u25b6  Expand all", bold, 6, 2, "#8a8a99");
  EXPECT_EQ(ui::shown_text(interp, ".l"), "\u25b6  Expand all");
  EXPECT_EQ(interp.call({"lsearch", "-exact", interp.call_obj({"image", "names"}), first}), "-1");
  const std::string second = interp.call({".l", "cget", "-image"});
  ui::sign_label(interp, ".l", "No sign", bold, 6, 2, "#8a8a99");
  EXPECT_EQ(ui::shown_text(interp, ".l"), "No sign");
  EXPECT_EQ(interp.call({".l", "cget", "-image"}), "");
  EXPECT_EQ(interp.call({".l", "cget", "-padx"}), "6");
  EXPECT_EQ(interp.call({"lsearch", "-exact", interp.call_obj({"image", "names"}), second}), "-1");
}

}  // namespace
