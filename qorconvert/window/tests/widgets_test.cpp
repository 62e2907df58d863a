// The converter's drawn widgets on a display of the test's own: real pointer and key events from
// xdotool, the pixels read back from the X server with ImageMagick's import, item coordinates from
// the canvas.
#include "qorconvert/window/widgets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "testing/private_display.h"
#include "qorconvert/window/dpi.h"
#include "tk/tk.h"

namespace qorconvert {
namespace {

using qor::test::PrivateDisplay;
using qor::test::Rgb;
using qor::test::Shot;
using namespace std::chrono_literals;

// Takes the digits by fixed position, so "#3a3a3a" gives 58, 58, 58. The six-digit form is
// required: for a short one such as "#fff" the last substr starts past the end and throws.
Rgb hex(std::string_view c) {
  return {std::stoi(std::string(c.substr(1, 2)), nullptr, 16),
          std::stoi(std::string(c.substr(3, 2)), nullptr, 16),
          std::stoi(std::string(c.substr(5, 2)), nullptr, 16)};
}

Rgb grey(int v) {
  return {v, v, v};
}

class ConverterWidgets : public ::testing::Test {
 protected:
  void start(int dpi) {
    display_ = &PrivateDisplay::get(dpi);
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
    // DPI_SCALE is a global that outlives a test, so it goes back to 1.0 before apply_hidpi sets
    // the factor of this display. Without that, a test would begin with the factor the previous
    // one left behind.
    DPI_SCALE = 1.0;
    tk_ = std::make_unique<tk::Interp>();
    apply_hidpi(*tk_);
    tk_->call({"wm", "geometry", ".", "+0+0"});
    tk_->call({".", "configure", "-bg", BG});
    pointer_away();
  }
  // Called from SetUp and not from a constructor, so a derived fixture's override is already in
  // force when the display is chosen.
  virtual int dpi() const { return 96; }
  void SetUp() override { start(dpi()); }
  // Widgets local to a test body are gone before this runs. That order matters, because a widget's
  // destructor still calls the interpreter to destroy its window.
  void TearDown() override { tk_.reset(); }

  // Waits until `path` is on screen and everything pending is drawn.
  void shown(const std::string& path) {
    ASSERT_TRUE(tk_->run_until([&] { return tk_->call({"winfo", "viewable", path}) == "1"; }, 10s));
    tk_->update();
  }
  int winfo(const char* what, const std::string& path) { return std::stoi(tk_->call({"winfo", what, path})); }
  Shot shot(const std::string& path) {
    // Pending redraws are run first; otherwise the X server could still hold the picture from
    // before the last change.
    tk_->update();
    return display_->shot(tk_->call({"winfo", "id", path}), winfo("width", path), winfo("height", path));
  }
  // Moves the real pointer to (x, y) inside `path`, or far outside every window, and waits until the
  // server has it there (xdotool's --sync waits for a motion, so a move to where it is is skipped).
  void move_pointer(int x, int y) {
    // The newline is part of each search text, so a pointer at X=1400 is not taken for one at
    // X=14.
    const std::string here = display_->xdotool_output({"getmouselocation", "--shell"});
    if (here.find("X=" + std::to_string(x) + "\n") != std::string::npos &&
        here.find("Y=" + std::to_string(y) + "\n") != std::string::npos) {
      return;
    }
    ASSERT_TRUE(display_->xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}));
  }
  // The pointer is moved in screen coordinates, so the window's root position is added to the
  // offset within it.
  void pointer_to(const std::string& path, int x, int y) {
    move_pointer(winfo("rootx", path) + x, winfo("rooty", path) + y);
  }
  void pointer_away() { move_pointer(1400, 1400); }
  // Tk lists canvas items from the lowest to the topmost and this keeps that order, so callers can
  // take the first polygon for the one drawn underneath.
  std::vector<std::string> items(const std::string& canvas, const char* type) {
    std::vector<std::string> out;
    for (const std::string& id : tk_->call_list({canvas, "find", "all"}))
      if (tk_->call({canvas, "type", id}) == type) out.push_back(id);
    return out;
  }
  std::vector<double> coords(const std::string& canvas, const std::string& id) {
    std::vector<double> out;
    for (const std::string& c : tk_->call_list({canvas, "coords", id}))
      out.push_back(std::stod(c));
    return out;
  }
  // The fill of the lowest polygon, or an empty string when the canvas has none, so it can be
  // polled at any moment without a Tcl error.
  std::string shape_fill(const std::string& canvas) {
    const auto polys = items(canvas, "polygon");
    return polys.empty() ? std::string() : tk_->call({canvas, "itemcget", polys.front(), "-fill"});
  }

  // Borrowed from PrivateDisplay::get, while the interpreter below is owned here and built anew
  // for each test.
  PrivateDisplay* display_ = nullptr;
  std::unique_ptr<tk::Interp> tk_;
};

// The brightest pixel of a box: the solid middle of a label's strokes.
Rgb brightest(const Shot& s, int x1, int y1, int x2, int y2) {
  Rgb best;
  // The box is half-open and cut to the shot, so a box reaching over the edge reads no pixel
  // outside it.
  for (int y = std::max(0, y1); y < std::min(s.height, y2); ++y)
    for (int x = std::max(0, x1); x < std::min(s.width, x2); ++x) {
      const Rgb p = s.at(x, y);
      if (p.r + p.g + p.b > best.r + best.g + best.b) best = p;
    }
  return best;
}

TEST_F(ConverterWidgets, ButtonFadesInAndOutUnderTheRealPointerInFourSteps) {
  RoundButton b(*tk_, ".b", {.text = "Convert"});
  tk_->call({"pack", ".b", "-padx", 20, "-pady", 20});
  shown(".b");
  EXPECT_EQ(shape_fill(".b"), "#2a2a2a");
  EXPECT_EQ(tk_->call({".b", "cget", "-cursor"}), "hand2");

  // Every paint of the fade, as the event loop sees it between events.
  std::vector<std::string> seen;
  // Looks at the fill between events and notes it only when it differs from the last one noted, so
  // several looks during one step add a single entry. Reaching the last colour is not enough to
  // stop: the fade must also report that it has ended.
  const auto record_until = [&](const std::string& last) {
    return tk_->run_until(
        [&] {
          const std::string f = shape_fill(".b");
          if (seen.empty() || seen.back() != f) seen.push_back(f);
          return f == last && !b.fading();
        },
        10s);
  };
  pointer_to(".b", 8, 8);
  ASSERT_TRUE(record_until("#3a3a3a"));
  // From 0x2a (42) to 0x3a (58) is 16 levels, so four steps move 4 each: 46, 50, 54, 58. The
  // resting colour comes first because it is noted before the first step is seen.
  EXPECT_EQ(seen, (std::vector<std::string>{"#2a2a2a", "#2e2e2e", "#323232", "#363636", "#3a3a3a"}));
  const Shot hovered = shot(".b");
  // Six pixels in at mid-height lies on the face, past the edge and left of the label, so the
  // pixel is the plain fill: 58 is 0x3a.
  EXPECT_EQ(hovered.at(6, hovered.height / 2), grey(58));
  EXPECT_EQ(hovered.at(0, 0), hex(BG));  // outside the rounded corner

  // Only the way back is to be recorded. The list then opens with the hovered colour, seen before
  // the leave event has been handled.
  seen.clear();
  pointer_away();
  ASSERT_TRUE(record_until("#2a2a2a"));
  EXPECT_EQ(seen, (std::vector<std::string>{"#3a3a3a", "#363636", "#323232", "#2e2e2e", "#2a2a2a"}));
  const Shot rest = shot(".b");
  EXPECT_EQ(rest.at(6, rest.height / 2), grey(42));
}

TEST_F(ConverterWidgets, ButtonLooksAndPressesByState) {
  int presses = 0;
  RoundButtonOptions o;
  o.text = "W";
  o.command = [&] { ++presses; };
  // Large bold strokes have pixels that are fully covered by the label colour. With a small font,
  // antialiasing could blend them all with the face and brightest() would find no exact match.
  o.font = tk::Obj::list({"DejaVu Sans", 28, "bold"});
  RoundButton b(*tk_, ".b", o);
  tk_->call({"pack", ".b", "-padx", 20, "-pady", 20});
  shown(".b");

  struct Case {
    const char* state;
    int fill;
    std::string_view label;
    const char* cursor;
    int presses_after;
  };
  // The press counter runs on across the cases, so their order matters: the click on the disabled
  // button leaves it at 0, and the one on the enabled button then brings it to 1.
  const Case cases[] = {{"disabled", 27, MUTED, "arrow", 0}, {"normal", 42, FG, "hand2", 1}};
  bool pressed = false;
  tk_->bind(".b", "<Button-1>", [&](tk::Event&) { pressed = true; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    b.configure({.state = c.state});
    const Shot s = shot(".b");
    EXPECT_EQ(s.at(6, s.height / 2), grey(c.fill));
    EXPECT_EQ(brightest(s, s.width / 4, 0, s.width * 3 / 4, s.height), hex(c.label));
    EXPECT_EQ(tk_->call({".b", "cget", "-cursor"}), c.cursor);
    // A real click: the command runs on the press, once, and only while enabled. A binding added
    // after the button's own tells when the press has been handled.
    pressed = false;
    pointer_to(".b", 8, 8);
    ASSERT_TRUE(display_->xdotool({"click", "1"}));
    ASSERT_TRUE(tk_->run_until([&] { return pressed; }, 10s));
    EXPECT_EQ(presses, c.presses_after);
    pointer_away();
    // The fade back has to end before the next state is set and photographed, or its shot could
    // catch a colour in between.
    tk_->run_until([&] { return !b.fading(); }, 5s);
  }
  // Entering a disabled button paints nothing new.
  b.configure({.state = "disabled"});
  // A canvas never gives an item number out twice, so a repaint that deletes and redraws items
  // would change this list even if the picture looked the same.
  const std::string before = tk_->call({".b", "find", "all"});
  pointer_to(".b", 8, 8);
  tk_->update();
  EXPECT_EQ(tk_->call({".b", "find", "all"}), before);
  EXPECT_EQ(b.hover_level(), 0.0);
}

// The outline width is checked twice, as the canvas option and as the colour of a pixel one in
// from the left edge.
TEST_F(ConverterWidgets, ButtonWithAnOutlineDrawsItTwoPixelsWide) {
  RoundButton b(*tk_, ".b", {.text = "Go", .outline = "#ff0000"});
  tk_->call({"pack", ".b", "-padx", 20, "-pady", 20});
  shown(".b");
  const auto polys = items(".b", "polygon");
  ASSERT_EQ(polys.size(), 1u);
  EXPECT_EQ(tk_->call({".b", "itemcget", polys[0], "-width"}), "2.0");
  const Shot s = shot(".b");
  EXPECT_EQ(s.at(1, s.height / 2), hex("#ff0000"));
}

TEST_F(ConverterWidgets, FadeStepsOfADestroyedButtonNeverRun) {
  auto b = std::make_unique<RoundButton>(*tk_, ".b", RoundButtonOptions{.text = "Go"});
  tk_->call({"pack", ".b"});
  shown(".b");
  // The first step runs inside this call and the rest wait on timers, so the button is destroyed
  // with steps still pending.
  b->_fade(1.0);
  ASSERT_TRUE(b->fading());
  b.reset();
  // A marker due after every step of the fade would have run.
  bool marker = false;
  tk_->after(80, [&] { marker = true; });
  EXPECT_TRUE(tk_->run_until([&] { return marker; }, 5s));
  EXPECT_FALSE(tk_->window_exists(".b"));

  // The same when the window goes with its parent while the object stays.
  tk_->call({"frame", ".f"});
  tk_->call({"pack", ".f"});
  // Here the C++ object outlives its window: destroying .f takes .f.b along, and the steps still
  // pending must not touch the missing canvas. The hover level shows how many ran, since each of
  // the four adds 0.25.
  RoundButton c(*tk_, ".f.b", {.text = "Go"});
  tk_->call({"pack", ".f.b"});
  shown(".f.b");
  c._fade(1.0);
  tk_->call({"destroy", ".f"});
  marker = false;
  tk_->after(80, [&] { marker = true; });
  EXPECT_TRUE(tk_->run_until([&] { return marker; }, 5s));
  EXPECT_EQ(c.hover_level(), 0.25);  // the first step only, run at once before the window went
}

TEST_F(ConverterWidgets, CardPaintsOneShapeInsideAOnePixelMargin) {
  RoundedCard card(*tk_, ".card");
  tk_->call({"frame", card.inner() + ".content", "-height", 120, "-width", 300, "-bg", CARD});
  tk_->call({"pack", card.inner() + ".content"});
  tk_->call({"pack", ".card", "-fill", "x", "-padx", 10, "-pady", 10});
  tk_->call({"wm", "geometry", ".", "520x200+0+0"});
  shown(card.inner() + ".content");
  tk_->update();
  // Half of the card's radius of 14. It explains the numbers that follow: a height of 120 + 2 * 7
  // = 134, and an inner width of 500 - 2 * 7 = 486.
  EXPECT_EQ(card.pad(), 7);
  // Fit to content: the canvas asks for the content's height and twice the inset.
  EXPECT_EQ(tk_->call({card.canvas(), "cget", "-height"}), "134");
  const int w = winfo("width", card.canvas());
  const int h = winfo("height", card.canvas());
  // The window's 520 less the 10 of padding on either side.
  EXPECT_EQ(w, 500);
  const auto shapes = tk_->call_list({card.canvas(), "find", "withtag", "bg"});
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(tk_->call_list({card.canvas(), "find", "all"}).front(), shapes[0]);  // lowest
  const auto c = coords(card.canvas(), shapes[0]);
  // Twelve points of x and y. Indexes 0 and 1 are the first point, on the top edge just after the
  // corner; 10 and 11 are the sixth, the bottom right corner.
  ASSERT_EQ(c.size(), 24u);
  EXPECT_EQ(c[0], 1 + 14);  // (x1 + r, y1)
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[10], w - 2);  // (x2, y2)
  EXPECT_EQ(c[11], h - 2);
  EXPECT_EQ(winfo("width", card.inner()), 500 - 14);

  const Shot s = shot(card.canvas());
  EXPECT_EQ(s.at(0, h / 2), hex(BG));      // the margin
  EXPECT_EQ(s.at(1, h / 2), hex(BORDER));  // the outline
  EXPECT_EQ(s.at(3, h / 2), hex(CARD));    // the face
  EXPECT_EQ(s.at(2, 2), hex(BG));          // outside the rounded corner
}

TEST_F(ConverterWidgets, CardInsetFollowsTheRadius) {
  // The inset is half the radius with the fraction dropped, and at least 3: radius 7 gives 3.5 and
  // so 3, while 1 and 0 are raised to 3.
  const std::pair<double, long long> cases[] = {{14, 7}, {12, 6}, {8, 4}, {7, 3}, {1, 3}, {0, 3}};
  int n = 0;
  for (const auto& [radius, pad] : cases) {
    RoundedCard card(*tk_, ".c" + std::to_string(n++), {.radius = radius});
    EXPECT_EQ(card.pad(), pad) << radius;
  }
}

TEST_F(ConverterWidgets, ExpandedCardStretchesItsContentToItsOwnSize) {
  RoundedCard card(*tk_, ".card", {.radius = 12, .expand = true});
  tk_->call({"frame", card.inner() + ".content", "-height", 50, "-width", 50});
  tk_->call({"pack", card.inner() + ".content"});
  tk_->call({"place", ".card", "-x", 0, "-y", 0, "-width", 640, "-height", 360});
  tk_->call({"wm", "geometry", ".", "700x400+0+0"});
  shown(card.inner());
  tk_->update();
  // Radius 12 gives an inset of 6 on each side, so 640 - 12 = 628 and 360 - 12 = 348.
  EXPECT_EQ(winfo("width", card.inner()), 628);
  EXPECT_EQ(winfo("height", card.inner()), 348);
  const std::string option = tk_->call({card.canvas(), "cget", "-height"});
  // Content growing from 50 to 200 would change the requested height of a card that fits its
  // content. An expanded card takes its size from outside, so both the option and the inner height
  // must stay.
  tk_->call({card.inner() + ".content", "configure", "-height", 200});
  tk_->update();
  EXPECT_EQ(tk_->call({card.canvas(), "cget", "-height"}), option);  // never set in this mode
  EXPECT_EQ(winfo("height", card.inner()), 348);
}

TEST_F(ConverterWidgets, ProgressBarDrawsTheValueOfItsVariable) {
  tk::Var v(*tk_, "0");
  RoundProgress bar(*tk_, ".p", v, {.trough = "#1c1c22"});
  tk_->call({"place", ".p", "-x", 0, "-y", 0, "-width", 400});
  tk_->call({"wm", "geometry", ".", "420x40+0+0"});
  shown(".p");
  struct Case {
    const char* value;
    std::optional<double> fill_to;  // none: the track alone
  };
  // On a bar 400 wide, 25 fills to 100 and 3 to 12. A value of 0.5 comes to 2 pixels but is drawn
  // as 8, the bar's own height, while 0.4 draws no fill. Values over 100 stop at the full width;
  // negative, non-numeric and empty ones leave the track alone.
  const Case cases[] = {{"25", 100},       {"0.4", std::nullopt}, {"0.5", 8},           {"3", 12},
                        {"100", 400},      {"250", 400},          {"-5", std::nullopt}, {"abc", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    v.set(c.value);
    // Read straight after the set, with no turn of the event loop between, so the bar has to
    // redraw as part of the variable's change.
    const auto polys = items(".p", "polygon");
    ASSERT_EQ(polys.size(), c.fill_to ? 2u : 1u);
    const auto track = coords(".p", polys[0]);
    EXPECT_EQ(track[10], 400);  // (x2, y2) of the track
    EXPECT_EQ(track[11], 8);
    if (c.fill_to) {
      EXPECT_EQ(coords(".p", polys[1])[10], *c.fill_to);
    }
  }
  v.set("50");
  const Shot s = shot(".p");
  // At 50 the fill ends at 200, so x = 100 lies in it and x = 300 on the bare track.
  EXPECT_EQ(s.at(100, 4), hex(ACCENT));
  EXPECT_EQ(s.at(300, 4), hex("#1c1c22"));
  EXPECT_EQ(s.at(0, 0), hex(BG));
}

TEST_F(ConverterWidgets, EntryShowsItsPlaceholderAndFollowsTheRealFocus) {
  tk::Var value(*tk_, "");
  RoundEntry e(*tk_, ".e",
               {.textvariable = value.name(), .width = 240, .placeholder = "Filter by name or codec…"});
  RoundEntry other(*tk_, ".o", {.width = 240});
  tk_->call({"pack", ".e", "-padx", 10, "-pady", 10});
  tk_->call({"pack", ".o", "-padx", 10, "-pady", 10});
  shown(".o");
  EXPECT_EQ(tk_->call({e.entry(), "cget", "-fg"}), FG_DIM);
  // The placeholder is ordinary text of the entry, so the linked variable holds it too. Only get()
  // hides it, which is why code that reads the variable directly sees the prompt.
  EXPECT_EQ(value.get(), "Filter by name or codec…");
  EXPECT_EQ(e.get(), "");
  Shot s = shot(".e");
  EXPECT_EQ(s.at(1, s.height / 2), hex(BORDER));
  EXPECT_EQ(s.at(3, s.height / 2), hex(CARD2));

  // A real click gives the entry the focus: the placeholder goes and the outline turns ACCENT.
  pointer_to(e.entry(), 5, 5);
  ASSERT_TRUE(display_->xdotool({"click", "1"}));
  ASSERT_TRUE(tk_->run_until([&] { return e.focused(); }, 5s));
  EXPECT_EQ(tk_->call({e.entry(), "get"}), "");
  EXPECT_EQ(tk_->call({e.entry(), "cget", "-fg"}), FG);
  s = shot(".e");
  EXPECT_EQ(s.at(1, s.height / 2), hex(ACCENT));

  // Typed keys reach the entry; Tab moves the focus on to the next field.
  ASSERT_TRUE(display_->xdotool({"type", "--delay", "0", "hap q"}));
  ASSERT_TRUE(tk_->run_until([&] { return e.get() == "hap q"; }, 5s));
  EXPECT_EQ(value.get(), "hap q");
  ASSERT_TRUE(display_->xdotool({"key", "Tab"}));
  ASSERT_TRUE(tk_->run_until([&] { return !e.focused(); }, 5s));
  EXPECT_EQ(tk_->call({"focus"}), other.entry());
  s = shot(".e");
  EXPECT_EQ(s.at(1, s.height / 2), hex(BORDER));
  s = shot(".o");
  EXPECT_EQ(s.at(1, s.height / 2), hex(ACCENT));

  // Emptied and left: the placeholder comes back in the dim colour.
  e.set_text("");
  tk_->call({"focus", e.entry()});
  tk_->update();
  tk_->call({"focus", other.entry()});
  tk_->update();
  EXPECT_EQ(tk_->call({e.entry(), "get"}), "Filter by name or codec…");
  EXPECT_EQ(tk_->call({e.entry(), "cget", "-fg"}), FG_DIM);
}

TEST_F(ConverterWidgets, EntryPlaceholderCases) {
  struct Case {
    const char* name;
    std::optional<std::string> initial;  // none: no variable
    std::string placeholder;
    std::string shown;
    std::string_view colour;
    std::string get;
  };
  // The last case tells the two checks apart. A variable holding "Search" is not empty, so the
  // constructor shows it as a normal value in FG, yet get() compares by text alone and returns
  // nothing.
  const Case cases[] = {
      {"empty variable", "", "Search", "Search", FG_DIM, ""},
      {"variable with a value", "abc", "Search", "abc", FG, "abc"},
      {"no variable", std::nullopt, "Search", "Search", FG_DIM, ""},
      {"no placeholder", "", "", "", FG, ""},
      {"value equal to the placeholder", "Search", "Search", "Search", FG, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the entry and so destroyed after it, which keeps the linked variable alive
    // for as long as the entry uses it.
    std::unique_ptr<tk::Var> var;
    RoundEntryOptions o{.placeholder = c.placeholder};
    if (c.initial) {
      var = std::make_unique<tk::Var>(*tk_, *c.initial);
      o.textvariable = var->name();
    }
    RoundEntry e(*tk_, ".e" + std::to_string(n++), o);
    EXPECT_EQ(tk_->call({e.entry(), "get"}), c.shown);
    EXPECT_EQ(tk_->call({e.entry(), "cget", "-fg"}), c.colour);
    EXPECT_EQ(e.get(), c.get);
  }
}

TEST_F(ConverterWidgets, EntryTypedTextEqualToThePlaceholderReadsEmptyAndClearsOnFocus) {
  RoundEntry e(*tk_, ".e", {.placeholder = "Search"});
  tk_->call({"pack", ".e"});
  shown(".e");
  // The focus handlers are called directly, so no real focus is needed. Leaving keeps the typed
  // "Search" because the field is not empty, and entering again deletes it because it equals the
  // placeholder.
  e._on_focus_in();
  e.set_text("Search");
  EXPECT_EQ(e.get(), "");
  e._on_focus_out();
  e._on_focus_in();
  EXPECT_EQ(tk_->call({e.entry(), "get"}), "");
}

TEST_F(ConverterWidgets, EntryDisabledKeepsItsFillAndAWrongSizedCanvasKeepsItsOutline) {
  RoundEntry e(*tk_, ".e", {.width = 200});
  tk_->call({"pack", ".e"});
  shown(".e");
  tk_->call({e.entry(), "configure", "-state", "disabled"});
  const Shot s = shot(".e");
  // Just inside the left end of the empty entry, where its own disabled background shows and not
  // the canvas shape around it.
  EXPECT_EQ(s.at(winfo("x", e.entry()) + 3, s.height / 2), hex(CARD2));
  const auto before = e.shape();
  ASSERT_TRUE(before);
  // Either side below 6 makes _draw return before it deletes anything, so the item number must be
  // the same afterwards, not merely the look.
  e._draw(5, 30);
  e._draw(30, 5);
  EXPECT_EQ(e.shape(), before);
  EXPECT_EQ(tk_->call({".e", "type", std::to_string(*before)}), "polygon");
}

// At 96 and 144 DPI of the display itself: sizes built through px follow the display factor, those
// given unscaled do not.
class ConverterWidgetsDpi : public ConverterWidgets, public ::testing::WithParamInterface<int> {
 protected:
  int dpi() const override { return GetParam(); }
};

TEST_P(ConverterWidgetsDpi, SizesFollowTheDisplayFactor) {
  const double scale = GetParam() / 96.0;
  EXPECT_DOUBLE_EQ(DPI_SCALE, scale);
  // Tk's scaling is in pixels per point, with 72 points to the inch: 144 DPI gives 2.0.
  EXPECT_DOUBLE_EQ(std::stod(tk_->call({"tk", "scaling"})), GetParam() / 72.0);

  // With no text the button is padding alone in width, 32 pixels at 96 DPI and 48 at 144. Its
  // height still has room for one line of the font.
  RoundButton empty(*tk_, ".b");
  const int linespace = std::stoi(tk_->call({"font", "metrics", default_font(), "-linespace"}));
  EXPECT_EQ(tk_->call({".b", "cget", "-width"}), std::to_string(2 * px(16)));
  EXPECT_EQ(tk_->call({".b", "cget", "-height"}), std::to_string(linespace + 2 * px(7)));
  EXPECT_EQ(px(7), scale == 1.5 ? 10 : 7);  // 10.5 goes to the even 10

  RoundEntry e(*tk_, ".e", {.width = 200});
  tk_->call({"pack", ".e"});
  shown(".e");
  EXPECT_EQ(winfo("height", ".e"), scale == 1.5 ? 45 : 30);
  EXPECT_EQ(winfo("width", ".e"), scale == 1.5 ? 300 : 200);
  EXPECT_EQ(winfo("x", e.entry()), scale == 1.5 ? 15 : 10);
  EXPECT_EQ(winfo("width", e.entry()), winfo("width", ".e") - (scale == 1.5 ? 30 : 20));
  const auto c = coords(".e", std::to_string(*e.shape()));
  EXPECT_EQ(c[0], 1 + 9);  // the corner radius is not scaled
}

INSTANTIATE_TEST_SUITE_P(Dpi, ConverterWidgetsDpi, ::testing::Values(96, 144));

}  // namespace
}  // namespace qorconvert
