// The generator's drawn widgets in real Tk windows (the test runs under Xvfb).
#include "qorgenerator/window/widgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/engine/audio_output.h"
#include "qorgenerator/window/dpi.h"
#include "ui/tests/canvas_probe.h"

namespace qorgenerator {
namespace {

using namespace std::chrono_literals;

// A font that exists here, so that measured sizes are known.
const tk::Obj& test_font() {
  // Allocated on the first call and never deleted, so the returned reference stays valid for the
  // whole process and no destructor runs for it at exit.
  static const tk::Obj* font = nullptr;
  if (font == nullptr) font = new tk::Obj(tk::Obj::list({"DejaVu Sans", 9}));
  return *font;
}

using ui::testing::numbers;

// Each test gets an interpreter of its own, so a path such as ".b" can be used again in every
// test. Widgets and variables are locals of the test body: they are destroyed when the body
// returns, before TearDown drops the interpreter they refer to.
class Widgets : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scale is shared by the whole process. Setting it here keeps a test that changed it and
    // stopped early from altering the sizes measured in the next one.
    DPI_SCALE = 1.0;
    interp_ = std::make_unique<tk::Interp>();
    tk().call({"wm", "geometry", ".", "400x300+0+0"});
  }
  void TearDown() override { interp_.reset(); }
  tk::Interp& tk() { return *interp_; }

  // Tk lists canvas items from the lowest to the topmost, so the first id is the one drawn beneath
  // the others. The progress test relies on this order.
  std::vector<std::string> items(const std::string& canvas) {
    return tk().call_list({canvas, "find", "all"});
  }
  std::string item_of_type(const std::string& canvas, const std::string& type) {
    return ui::testing::first_item(tk(), canvas, type);
  }
  // The polygon is looked up on every call, so the answer stays right when a redraw has replaced
  // the item and its id.
  std::string fill_of(const std::string& canvas) {
    return tk().call({canvas, "itemcget", item_of_type(canvas, "polygon"), "-fill"});
  }
  // Any font in the options is overwritten with the test font. The button is placed without a
  // size, so it takes the one it requests, and update() lets Tk finish the layout before the test
  // looks at it.
  std::unique_ptr<RoundButton> button(const std::string& path, ui::RoundButtonOptions options = {}) {
    options.font = test_font();
    auto b = std::make_unique<RoundButton>(tk(), path, std::move(options));
    tk().call({"place", path, "-x", 10, "-y", 10});
    tk().update();
    return b;
  }
  // Without a -when option Tk handles a generated event before the call returns. Whatever the
  // binding does at once, such as the first fade step, can therefore be checked on the next line.
  void enter(const std::string& path) { tk().call({"event", "generate", path, "<Enter>"}); }
  void leave(const std::string& path) { tk().call({"event", "generate", path, "<Leave>"}); }
  // Runs the loop until the fade ends, recording the fill of every level it passes.
  std::vector<std::string> follow_fade(RoundButton& b) {
    // The list opens with the fill at the time of the call. A step already taken inside enter() or
    // leave() is thus the first entry and not lost.
    std::vector<std::string> fills{fill_of(b.path())};
    double level = b.hover_level();
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. A fade that
    // never ends fails after five seconds and the fills seen so far are still returned.
    EXPECT_TRUE(tk().run_until(
        [&] {
          // The condition is also evaluated when no step has run, so a fill is added only when the
          // level has moved.
          if (b.hover_level() != level) {
            level = b.hover_level();
            fills.push_back(fill_of(b.path()));
          }
          // Tested after the recording above, so that the last level is in the list before the
          // loop stops.
          return !b.fading();
        },
        5s));
    return fills;
  }

  std::unique_ptr<tk::Interp> interp_;
};

// Both pages' spin boxes come out of one helper: the range, variable and width asked for, in
// the raised card colour, flat, with a one-pixel border; the arrows step the variable.
TEST_F(Widgets, ClassicSpinboxLookRangeAndVariable) {
  tk::Var v(tk(), "3");
  classic_spinbox(tk(), ".spin", v, -100, 100, 6);
  EXPECT_EQ(tk().call({"winfo", "class", ".spin"}), "Spinbox");
  // An empty manager means the helper only creates the widget; laying it out is left to the
  // caller.
  EXPECT_EQ(tk().call({"winfo", "manager", ".spin"}), "");
  const std::vector<std::pair<std::string, std::string>> want{
      {"-textvariable", v.name()}, {"-width", "6"},
      {"-background", std::string(CARD2)}, {"-foreground", std::string(FG)},
      {"-buttonbackground", std::string(CARD2)}, {"-relief", "flat"},
      {"-highlightthickness", "1"}, {"-highlightbackground", std::string(BORDER)}};
  for (const auto& [option, value] : want)
    EXPECT_EQ(tk().call({".spin", "cget", option}), value) << option;
  // Compared as numbers because Tk may write the limits with a decimal part, as in "-100.0".
  EXPECT_DOUBLE_EQ(std::stod(tk().call({".spin", "cget", "-from"})), -100.0);
  EXPECT_DOUBLE_EQ(std::stod(tk().call({".spin", "cget", "-to"})), 100.0);
  // One press goes up by Tk's default increment of 1, from 3 to 4. At the upper limit the next
  // press leaves 100 in place and does not wrap round to -100.
  tk().call({".spin", "invoke", "buttonup"});
  EXPECT_EQ(v.get(), "4");
  v.set("100");
  tk().call({".spin", "invoke", "buttonup"});
  EXPECT_EQ(v.get(), "100");
}

TEST_F(Widgets, RoundRectPointsAndOptions) {
  tk().call({"canvas", ".c"});
  const long long id = _round_rect(tk(), ".c", 0, 0, 50, 8, 4, {"-fill", "#123456", "-tags", "x"});
  // Twelve points run clockwise from the top edge: each corner itself with a point one radius away
  // on either side. With height 8 and radius 4 the two side points meet at y = 4, hence the
  // doubled pairs. For a box x1, y1, x2, y2 this order puts x1 + radius at index 0, y1 at 1, x2 at
  // 4 and y2 at 11, which the button, card and progress tests read.
  EXPECT_EQ(
      numbers(tk().call({".c", "coords", id})),
      (std::vector<double>{4, 0, 46, 0, 50, 0, 50, 4, 50, 4, 50, 8, 46, 8, 4, 8, 0, 8, 0, 4, 0, 4, 0, 0}));
  EXPECT_EQ(tk().call({".c", "type", id}), "polygon");
  EXPECT_EQ(tk().call({".c", "itemcget", id, "-fill"}), "#123456");
  EXPECT_EQ(tk().call({".c", "gettags", id}), "x");
  // Tk reports smoothing by the name of its method, so the check only rules out that it is off.
  EXPECT_NE(tk().call({".c", "itemcget", id, "-smooth"}), "0");

  // With the left edge at 0, the first x coordinate is the radius actually used.
  const auto radius = [&](double x2, double y2, double r) {
    const long long item = _round_rect(tk(), ".c", 0, 0, x2, y2, r);
    return numbers(tk().call({".c", "coords", item}))[0];
  };
  // The radius is limited to half the shorter side and is then at least 2. For 100 by 30 the limit
  // is 15, so 14 stays and 20 becomes 15; 15 wide gives 7.5. For 3 by 3 the half is 1.5, but the
  // minimum wins and the result is 2.
  EXPECT_EQ(radius(100, 30, 14), 14);
  EXPECT_EQ(radius(100, 30, 20), 15);
  EXPECT_EQ(radius(15, 30, 20), 7.5);
  EXPECT_EQ(radius(3, 3, 5), 2);
  EXPECT_EQ(radius(100, 40, 0), 2);
  // Smoothing belongs to the function, which refuses the option itself with invalid_argument. An
  // option it does not know goes on to Tk and comes back as tk::Error.
  EXPECT_THROW(_round_rect(tk(), ".c", 0, 0, 10, 10, 3, {"-smooth", 0}), std::invalid_argument);
  EXPECT_THROW(_round_rect(tk(), ".c", 0, 0, 10, 10, 3, {"-bogus", 1}), tk::Error);
}

TEST_F(Widgets, Mix) {
  // Each channel moves from the first colour towards the second by the given share and is cut
  // down, not rounded: 0x2a to 0xff at 0.35 is 42 + 74.55 = 116.55, so 0x74. The 0.29 case depends
  // on doubles: 100 * 0.29 falls just below 29 and gives 28, 0x1c. Output is in lower case, and
  // the first character and those after the seventh are not looked at.
  const std::tuple<const char*, const char*, double, const char*> cases[] = {
      {"#000000", "#ffffff", 0.5, "#7f7f7f"},  {"#ffffff", "#000000", 0.5, "#7f7f7f"},
      {"#2a2a2a", "#ffffff", 0.35, "#747474"}, {"#ABCDEF", "#000000", 0.0, "#abcdef"},
      {"#000000", "#FFAA00", 1.0, "#ffaa00"},  {"#000000", "#646464", 0.29, "#1c1c1c"},
      {"#2a2a2a", "#000000", 0.35, "#1b1b1b"}, {"x2a2a2aff", "#3a3a3a", 0.25, "#2e2e2e"},
  };
  for (auto [a, b, t, expected] : cases)
    EXPECT_EQ(_mix(a, b, t), expected) << a << " " << b << " " << t;
  EXPECT_THROW(_mix("white", "#000000", 0.5), std::invalid_argument);
  EXPECT_THROW(_mix("#fff", "#000000", 0.5), std::invalid_argument);
  EXPECT_THROW(_mix("", "#000000", 0.5), std::invalid_argument);
  // A sign inside a pair of digits is refused, although a lenient number parser would read "-1" as
  // a value.
  EXPECT_THROW(_mix("#-1ffff", "#000000", 0.5), std::invalid_argument);
}

TEST_F(Widgets, ButtonDefaults) {
  // The expected sizes are built from what Tk measures, so only the padding, 32 across and 14
  // down, is fixed here and not the metrics of the font.
  const long long label = std::stoll(tk().call({"font", "measure", test_font(), "Render"}));
  const long long line = std::stoll(tk().call({"font", "metrics", test_font(), "-linespace"}));
  auto b = button(".b", {.text = "Render"});
  EXPECT_EQ(std::stoll(tk().call({"winfo", "reqwidth", ".b"})), label + 32);
  EXPECT_EQ(std::stoll(tk().call({"winfo", "reqheight", ".b"})), line + 14);
  EXPECT_EQ(tk().call({".b", "cget", "-cursor"}), "hand2");
  EXPECT_EQ(tk().call({".b", "cget", "-bg"}), "#0b0b0e");
  EXPECT_EQ(tk().call({".b", "cget", "-highlightthickness"}), "0");
  ASSERT_EQ(items(".b").size(), 2u);
  const std::string shape = item_of_type(".b", "polygon");
  const std::vector<double> coords = numbers(tk().call({".b", "coords", shape}));
  const double w = static_cast<double>(label + 32);
  const double h = static_cast<double>(line + 14);
  // The shape is inset by one pixel on each side: its left edge is at 1 and its radius is 11, so
  // the first x is 12.
  EXPECT_EQ(coords[0], 1 + 11);
  EXPECT_EQ(coords[4], w - 1);
  EXPECT_EQ(coords[11], h - 1);
  EXPECT_EQ(tk().call({".b", "itemcget", shape, "-fill"}), "#2a2a2a");
  EXPECT_EQ(tk().call({".b", "itemcget", shape, "-outline"}), "");
  EXPECT_EQ(std::stod(tk().call({".b", "itemcget", shape, "-width"})), 1.0);
  const std::string text = item_of_type(".b", "text");
  // The label's centre is taken with integer division, so an odd size rounds down: a width of 71
  // would give 35.
  EXPECT_EQ(
      numbers(tk().call({".b", "coords", text})),
      (std::vector<double>{static_cast<double>((label + 32) / 2), static_cast<double>((line + 14) / 2)}));
  EXPECT_EQ(tk().call({".b", "itemcget", text, "-fill"}), std::string(FG));
  EXPECT_EQ(tk().call({".b", "itemcget", text, "-text"}), "Render");

  // Without a font the button asks for the generator's family at 9 points.
  RoundButton plain(tk(), ".plain", {.text = "x"});
  EXPECT_EQ(tk::split_list(tk().call({".plain", "itemcget", item_of_type(".plain", "text"), "-font"})),
            (std::vector<std::string>{ui_font_family(), "9"}));
}

TEST_F(Widgets, UiFontFallsBackToAnInstalledFamily) {
  const std::vector<std::string> installed = tk().call_list({"font", "families"});
  const auto has = [&](const char* family) {
    return std::find(installed.begin(), installed.end(), family) != installed.end();
  };
  // The choice is kept for the process, not for the interpreter: ui_font_family() and
  // widget_look() take no interpreter and must both show it.
  choose_ui_font(tk());
  // The first installed family in this order wins. With Noto Sans and DejaVu Sans but no Segoe UI
  // it is Noto Sans; with none of the three the name stays Segoe UI.
  const std::string expected = has("Segoe UI")      ? "Segoe UI"
                               : has("Noto Sans")   ? "Noto Sans"
                               : has("DejaVu Sans") ? "DejaVu Sans"
                                                    : "Segoe UI";
  EXPECT_EQ(ui_font_family(), expected);
  EXPECT_EQ(widget_look().font.str(), tk::Obj::list({expected, 9}).str());
}

TEST_F(Widgets, OptionalComponents) {
  // PortAudio is installed here (the build links against it), so its library loads.
  EXPECT_TRUE(AUDIO_OUTPUT_AVAILABLE());
  // These two are shared by the process, so the checks hold only as long as no earlier test in the
  // same run has changed them.
  EXPECT_FALSE(MPV_TRIED);
  EXPECT_EQ(MPV_MOD, nullptr);
  // A root of our own loads no drag-and-drop.
  EXPECT_FALSE(dnd_available(tk()));
  EXPECT_EQ(DND_FILES(tk()), "");
  try {
    tk().call({"package", "require", "tkdnd"});
  } catch (const tk::Error&) {
    GTEST_SKIP() << "tkdnd is not installed";
  }
  // The same interpreter answered false above, so the earlier answer must not be remembered:
  // loading the package later has to count.
  EXPECT_TRUE(dnd_available(tk()));
  EXPECT_EQ(DND_FILES(tk()), "DND_Files");
}

TEST_F(Widgets, ButtonScalesItsSpacing) {
  // Set before the button is made, because its spacing is worked out from the scale in force at
  // that time.
  DPI_SCALE = 1.5;
  auto b = button(".b", {.text = ""});
  EXPECT_EQ(std::stoll(tk().call({"winfo", "reqwidth", ".b"})), 48);  // 2 x px(16)
  const std::vector<double> coords = numbers(tk().call({".b", "coords", item_of_type(".b", "polygon")}));
  // 11 * 1.5 is 16.5 and comes out as 16. The inset of one pixel is not scaled.
  EXPECT_EQ(coords[0], 1 + 16);  // px(11) = 16
  DPI_SCALE = 1.0;
}

TEST_F(Widgets, HoverFadesInAndOutInFourSteps) {
  auto b = button(".b", {.text = "Go"});
  enter(".b");
  // The first step is taken inside the event, without waiting for a timer. Each step is a quarter
  // of the way from 0x2a to 0x3a, 16 apart, so the channels go 46, 50, 54, 58.
  EXPECT_EQ(fill_of(".b"), "#2e2e2e");
  EXPECT_TRUE(b->fading());
  EXPECT_EQ(follow_fade(*b), (std::vector<std::string>{"#2e2e2e", "#323232", "#363636", "#3a3a3a"}));
  EXPECT_EQ(b->hover_level(), 1.0);
  EXPECT_FALSE(b->fading());

  // Leaving half-way turns back from where the fade stands.
  leave(".b");
  follow_fade(*b);
  enter(".b");
  // Comparing for equality is reliable here since quarters are exact in binary. The loop stops as
  // soon as the level is reached, with the fade still under way.
  ASSERT_TRUE(tk().run_until([&] { return b->hover_level() == 0.5; }, 5s));
  leave(".b");
  // Leaving also takes its first step at once, from 0.5 down to 0.25, and not from the full level.
  EXPECT_EQ(b->hover_level(), 0.25);
  EXPECT_EQ(fill_of(".b"), "#2e2e2e");
  EXPECT_EQ(follow_fade(*b), (std::vector<std::string>{"#2e2e2e", "#2a2a2a"}));
}

TEST_F(Widgets, ClickRunsTheCommandOnlyWhenEnabled) {
  int clicks = 0;
  auto b = button(".b", {.text = "Go", .command = [&] { ++clicks; }});
  // The press is bound to the whole canvas and not to the drawn shape, so a corner outside the
  // curve counts as well.
  tk().call({"event", "generate", ".b", "<Button-1>", "-x", 0, "-y", 0});  // a corner outside the shape
  EXPECT_EQ(clicks, 1);
  // The command runs on the press; the release adds nothing.
  tk().call({"event", "generate", ".b", "<ButtonRelease-1>", "-x", 5, "-y", 5});
  EXPECT_EQ(clicks, 1);

  b->configure({.state = "disabled"});
  // This is the normal fill taken 35% towards black: 42 * 0.65 = 27.3, cut to 27, the same result
  // as in the Mix test.
  EXPECT_EQ(fill_of(".b"), "#1b1b1b");
  EXPECT_EQ(tk().call({".b", "itemcget", item_of_type(".b", "text"), "-fill"}), std::string(MUTED));
  EXPECT_EQ(tk().call({".b", "cget", "-cursor"}), "arrow");
  // A disabled button starts no fade, so its fill stays as it is under the pointer.
  enter(".b");
  EXPECT_FALSE(b->fading());
  EXPECT_EQ(fill_of(".b"), "#1b1b1b");
  tk().call({"event", "generate", ".b", "<Button-1>", "-x", 5, "-y", 5});
  EXPECT_EQ(clicks, 1);

  b->configure({.state = "normal"});
  tk().call({"event", "generate", ".b", "<Button-1>", "-x", 5, "-y", 5});
  EXPECT_EQ(clicks, 2);
}

TEST_F(Widgets, ConfigureTextCommandAndCanvasOptions) {
  int first = 0, second = 0;
  auto b = button(".b", {.text = "Go", .command = [&] { ++first; }});
  const long long w0 = std::stoll(tk().call({".b", "cget", "-width"}));
  const long long h0 = std::stoll(tk().call({".b", "cget", "-height"}));
  // Setting the same text again must give the same width: the size is worked out anew from the
  // label and does not add up over calls.
  b->configure({.text = "Go"});
  EXPECT_EQ(std::stoll(tk().call({".b", "cget", "-width"})), w0);
  b->configure({.text = "Go somewhere else"});
  const long long grow = std::stoll(tk().call({"font", "measure", test_font(), "Go somewhere else"})) -
                         std::stoll(tk().call({"font", "measure", test_font(), "Go"}));
  // Only the difference between the two measured labels is added; the padding stays the same, and
  // so does the height.
  EXPECT_EQ(std::stoll(tk().call({".b", "cget", "-width"})), w0 + grow);
  EXPECT_EQ(std::stoll(tk().call({".b", "cget", "-height"})), h0);
  EXPECT_EQ(tk().call({".b", "itemcget", item_of_type(".b", "text"), "-text"}), "Go somewhere else");

  b->configure({.command = std::function<void()>()});  // an absent command keeps the old one
  b->_on_click();
  EXPECT_EQ(first, 1);
  b->config({.command = [&] { ++second; }});
  b->_on_click();
  EXPECT_EQ(second, 1);

  b->configure({.canvas_options = {{"-bg", "#000000"}}});
  EXPECT_EQ(tk().call({".b", "cget", "-bg"}), "#000000");
  // Tk rejects the unknown option, but the text from the same call has been taken by then. A
  // caller that catches the error must not expect the old text.
  EXPECT_THROW(b->configure({.text = "Changed", .canvas_options = {{"-nosuch", 1}}}), tk::Error);
  EXPECT_EQ(b->text(), "Changed");
  // A call without options may redraw, yet shape and label must remain the only two items: old
  // ones are replaced, not piled up.
  b->configure();
  EXPECT_EQ(items(".b").size(), 2u);

  // Sizes in other units are read back from Tk in pixels and drawn at that size.
  b->configure({.canvas_options = {{"-width", "2c"}}});
  const double width = std::stod(tk().call({".b", "cget", "-width"}));
  EXPECT_EQ(numbers(tk().call({".b", "coords", item_of_type(".b", "polygon")}))[4], width - 1);
}

TEST_F(Widgets, StateChangesAndHoverLevel) {
  auto b = button(".b", {.text = "Go"});
  enter(".b");
  follow_fade(*b);
  // A state change through configure drops the hover at once.
  b->configure({.state = "normal"});
  // The state was normal already, so it is giving a state at all that resets the level, not a
  // change of its value.
  EXPECT_EQ(b->hover_level(), 0.0);
  EXPECT_EQ(fill_of(".b"), "#2a2a2a");

  enter(".b");
  follow_fade(*b);
  b->set_enabled(false);
  // While the button is disabled, leaving it starts no fade, so the level of 1.0 is still there
  // when it is enabled again below.
  leave(".b");
  EXPECT_EQ(fill_of(".b"), "#1b1b1b");
  b->set_enabled(true);
  EXPECT_EQ(fill_of(".b"), "#3a3a3a");  // set_enabled keeps the level
  enter(".b");
  // Entering when the level is already 1.0 first takes one step down to 0.75; the fade then climbs
  // back to the full level.
  EXPECT_EQ(b->hover_level(), 0.75);
  follow_fade(*b);
  EXPECT_EQ(b->hover_level(), 1.0);
  leave(".b");
  follow_fade(*b);
  EXPECT_EQ(b->hover_level(), 0.0);
}

TEST_F(Widgets, RestyleReplacesColoursAndOutline) {
  auto b = button(".b", {.text = "Go", .outline = "#00c853"});
  const std::string shape = item_of_type(".b", "polygon");
  EXPECT_EQ(tk().call({".b", "itemcget", shape, "-outline"}), "#00c853");
  EXPECT_EQ(std::stod(tk().call({".b", "itemcget", shape, "-width"})), 2.0);
  // No outline is passed, so the green one is dropped. The third colour is the label's. The shape
  // is looked up again afterwards because restyling may give it a new id.
  b->restyle("#10301d", "#20402d", "#00e676");
  const std::string redrawn = item_of_type(".b", "polygon");
  EXPECT_EQ(tk().call({".b", "itemcget", redrawn, "-fill"}), "#10301d");
  EXPECT_EQ(tk().call({".b", "itemcget", redrawn, "-outline"}), "");
  EXPECT_EQ(tk().call({".b", "itemcget", item_of_type(".b", "text"), "-fill"}), "#00e676");
}

TEST_F(Widgets, AFadeStepNeverOutlivesItsButton) {
  auto b = button(".b", {.text = "Go"});
  enter(".b");
  ASSERT_TRUE(b->fading());
  // The window goes while the object lives on and a fade step is still due.
  tk().call({"destroy", ".b"});
  bool later = false;
  // The timer keeps the loop running for 60 ms, so that a step left behind would have the chance
  // to run and show itself in the level.
  tk().after(60, [&] { later = true; });
  ASSERT_TRUE(tk().run_until([&] { return later; }, 5s));
  EXPECT_EQ(b->hover_level(), 0.25);  // no step ran after the window went
  b.reset();

  // And the object going first takes its window with it.
  auto c = button(".c", {.text = "Go"});
  enter(".c");
  // Here the object goes in the middle of a fade. Running the loop afterwards must not reach a
  // step that refers to the deleted button.
  c.reset();
  EXPECT_FALSE(tk().window_exists(".c"));
  later = false;
  tk().after(60, [&] { later = true; });
  EXPECT_TRUE(tk().run_until([&] { return later; }, 5s));
}

TEST_F(Widgets, CardFitsItsContent) {
  // The padding is half the radius, rounded down, and at least 3. The default radius of 14 gives 7
  // and 21 gives 10, while 3 and 5 would give 1 and 2 and are raised to 3.
  EXPECT_EQ(RoundedCard(tk(), ".p1").pad(), 7);
  EXPECT_EQ(RoundedCard(tk(), ".p2", {.radius = 3}).pad(), 3);
  EXPECT_EQ(RoundedCard(tk(), ".p3", {.radius = 5}).pad(), 3);
  EXPECT_EQ(RoundedCard(tk(), ".p4", {.radius = 21}).pad(), 10);

  RoundedCard card(tk(), ".card");
  tk().call({"frame", card.inner() + ".content", "-width", 50, "-height", 100});
  tk().call({"pack", card.inner() + ".content"});
  // No height is given, so the card has to ask for its own: 100 for the content plus 7 above and
  // below makes 114.
  tk().call({"place", ".card", "-x", 0, "-y", 0, "-width", 300});
  const std::string& cv = card.canvas();
  ASSERT_TRUE(tk().run_until(
      [&] {
        // Size and shape settle over several passes of the loop, so all of them are awaited
        // together. The search for "bg" comes before reading its coordinates, which would be an
        // empty list until the shape exists.
        return tk().call({"winfo", "height", cv}) == "114" && tk().call({"winfo", "width", cv}) == "300" &&
               !tk().call_list({cv, "find", "withtag", "bg"}).empty() &&
               numbers(tk().call({cv, "coords", "bg"}))[4] == 298;
      },
      5s));
  EXPECT_EQ(tk().call({cv, "cget", "-height"}), "114");
  EXPECT_EQ(tk().call({"winfo", "width", card.inner()}), "286");
  const std::vector<double> coords = numbers(tk().call({cv, "coords", "bg"}));
  EXPECT_EQ(coords[0], 1 + 14);
  EXPECT_EQ(coords[1], 1);
  // The shape ends two pixels short of the canvas size: 300 - 2 across and 114 - 2 down.
  EXPECT_EQ(coords[4], 298);
  EXPECT_EQ(coords[11], 112);
  EXPECT_EQ(tk().call({cv, "itemcget", "bg", "-fill"}), std::string(CARD));
  EXPECT_EQ(tk().call({cv, "itemcget", "bg", "-outline"}), std::string(BORDER));
  EXPECT_EQ(tk().call({"winfo", "rootx", card.inner()}),
            std::to_string(std::stoll(tk().call({"winfo", "rootx", cv})) + 7));
  // The shape is the only "bg" item and lies below everything.
  card._redraw();
  EXPECT_EQ(tk().call_list({cv, "find", "withtag", "bg"}).size(), 1u);
  // Tk returns items from the lowest up, so the front of the full list is the bottom item.
  EXPECT_EQ(tk().call_list({cv, "find", "all"}).front(),
            tk().call_list({cv, "find", "withtag", "bg"}).front());
}

TEST_F(Widgets, ExpandCardStretchesItsContent) {
  RoundedCard card(tk(), ".card", {.expand = true});
  tk().call({"frame", card.inner() + ".content", "-width", 20, "-height", 20});
  tk().call({"pack", card.inner() + ".content"});
  tk().call({"place", ".card", "-x", 0, "-y", 0, "-width", 300, "-height", 200});
  ASSERT_TRUE(tk().run_until(
      [&] {
        // With expand the content frame takes the given height too, less the padding on both
        // sides: 200 - 14 = 186.
        return tk().call({"winfo", "width", card.inner()}) == "286" &&
               tk().call({"winfo", "height", card.inner()}) == "186";
      },
      5s));
  EXPECT_EQ(std::stoll(tk().call({"winfo", "x", card.inner()})), 7);
  EXPECT_EQ(std::stoll(tk().call({"winfo", "y", card.inner()})), 7);
  tk().call({"place", ".card", "-x", 0, "-y", 0, "-width", 10, "-height", 200});
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "width", card.canvas()}) == "10"; }, 5s));
  tk().update();
  // 10 - 14 would be negative, so the width is held at 1, while the shape still follows the canvas
  // to 10 - 2 = 8.
  EXPECT_EQ(tk().call({"winfo", "width", card.inner()}), "1");
  EXPECT_EQ(numbers(tk().call({card.canvas(), "coords", "bg"}))[4], 8);
  // Below 8 pixels the last shape stays.
  tk().call({"place", ".card", "-x", 0, "-y", 0, "-width", 6, "-height", 200});
  ASSERT_TRUE(tk().run_until([&] { return tk().call({"winfo", "width", card.canvas()}) == "6"; }, 5s));
  tk().update();
  // A redraw at this width would have put the right edge at 4.
  EXPECT_EQ(numbers(tk().call({card.canvas(), "coords", "bg"}))[4], 8);
}

TEST_F(Widgets, ProgressFollowsItsVariable) {
  tk::Var value(tk(), "0");
  RoundProgress bar(tk(), ".bar", value);
  EXPECT_TRUE(items(".bar").empty());  // nothing before the first layout
  tk().call({"place", ".bar", "-x", 0, "-y", 0, "-width", 200});
  ASSERT_TRUE(tk().run_until([&] { return !items(".bar").empty(); }, 5s));
  EXPECT_EQ(tk().call({".bar", "cget", "-height"}), "8");
  // Each value is a percentage of the 200 pixels and is paired with the right end of the filled
  // part. "50" gives 100 and "99.5" gives 199; values outside 0 to 100 are clamped, and text that
  // is no number counts as 0. A sliver of 1 pixel ("0.5") is not drawn, but 2 or 6 pixels ("1",
  // "3") are widened to 8, the height of the bar.
  const std::pair<const char*, double> cases[] = {
      {"50", 100}, {"0.5", 0}, {"1", 8}, {"3", 8},      {"150", 200},
      {"-5", 0},   {"abc", 0}, {"", 0},  {"99.5", 199},
  };
  for (auto [text, end] : cases) {
    value.set(text);  // each write redraws at once
    // Read again after each write, since a redraw may give the items new ids. The trough is the
    // lower item, the filled part the upper one.
    const std::vector<std::string> drawn = items(".bar");
    ASSERT_FALSE(drawn.empty());
    const std::vector<double> trough = numbers(tk().call({".bar", "coords", drawn[0]}));
    EXPECT_EQ(trough[4], 200) << text;
    EXPECT_EQ(tk().call({".bar", "itemcget", drawn[0], "-fill"}), "#242424");
    // An end of 0 stands for no filled part at all: the trough is then the only item, so there is
    // no second one to read.
    if (end == 0) {
      EXPECT_EQ(drawn.size(), 1u) << text;
      continue;
    }
    ASSERT_EQ(drawn.size(), 2u) << text;
    EXPECT_EQ(numbers(tk().call({".bar", "coords", drawn[1]}))[4], end) << text;
    EXPECT_EQ(tk().call({".bar", "itemcget", drawn[1], "-fill"}), std::string(ACCENT));
  }
}

TEST_F(Widgets, ProgressOutlivedByNothing) {
  // Declared before the bar and so destroyed after it; the variable may outlive both the window
  // and the object that follow it.
  tk::Var value(tk(), "10");
  auto bar = std::make_unique<RoundProgress>(tk(), ".bar", value);
  tk().call({"destroy", ".bar"});
  EXPECT_NO_THROW(value.set("20"));  // the destroyed bar draws nothing
  bar.reset();
  // By now the object itself is gone, so a write must no longer call into it.
  EXPECT_NO_THROW(value.set("30"));
}

}  // namespace
}  // namespace qorgenerator

namespace qorgenerator {
namespace {

// No window is needed, so this is a plain test without the fixture. Each letter becomes a pair
// with the lower case first, whichever case it came in: "MTS" gives [mM][tT][sS]. Digits, dots and
// stars pass unchanged. Patterns are split at runs of spaces and joined by one, which also drops
// spaces at either end.
TEST(CaseBlindPatterns, EachLetterMatchesBothCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"*.png", "*.[pP][nN][gG]"},
      {"*.png *.svg", "*.[pP][nN][gG] *.[sS][vV][gG]"},
      {"  *.m2ts   *.MTS ", "*.[mM]2[tT][sS] *.[mM][tT][sS]"},
      {"*", "*"},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(case_blind_patterns(in), out) << in;
}

}  // namespace
}  // namespace qorgenerator
