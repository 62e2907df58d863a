// A drawn button or a classic label whose text starts with a sign its font lacks draws that sign
// itself: the window shows the very pixels Tk draws for the whole text, and no fallback face is
// opened for it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "testing/mapped_files.h"
#include "testing/same_pixels.h"
#include "testing/temp_dir.h"
#include "tk/fallback_glyph.h"
#include "ui/flat_look.h"
#include "ui/widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Case {
  tk::Obj font;
  std::string text;
  double hover = 0;  // the hover level the button is brought to
  bool enabled = true;
  bool own_sign = true;  // whether the button draws the sign itself
};

tk::Obj font(std::string family, int size, bool bold = false) {
  return bold ? tk::Obj::list({family, size, "bold"}) : tk::Obj::list({family, size});
}

// The labels, sizes and weights the tools' buttons show, at rest, part-way and fully under the
// pointer, and disabled; a sign drawn from a face that thickens it for a bold label ("\u23f1"); a sign alone;
// one beyond the first plane; a sign hard against the next letter, which the button leaves to Tk.
std::vector<Case> cases() {
  const tk::Obj bold9 = font("Noto Sans", 9, true), bold10 = font("Noto Sans", 10, true);
  return {
      {bold9, "\u21c4  Sync"},
      {bold9, "\u25a6  Pixelmap", 0.5},
      {bold9, "\u23f1  Generator", 1.0},
      {bold10, "\u27f3  Scan"},
      {bold10, "\u25b6   Convert", 0.75},
      {bold10, "\u25b6   Convert", 0, false},
      {font("Noto Sans", 8), "\u2715"},
      {font("Noto Sans", 8), "\u2715", 0.25, false},
      {font("Noto Sans", 9), "\u25b6  Selected", 0.5},
      {font("Noto Sans", 12), "\u26a1 Accurate preview"},
      {font("Noto Sans", 11), "\u23f1  Timer", 1.0},
      {tk::Obj::list({"-family", "Noto Sans", "-size", 9, "-weight", "bold"}), "\u25a6  Generate Now"},
      {font("Noto Sans", 9), "\U0001f5a5  Screen", 0.5},
      // Left to Tk (made last, after the check of the opened faces).
      {bold9, "\u25b6Go", 0, true, false},
  };
}

// Shoots the window with ImageMagick.
void shoot(tk::Interp& interp, const fs::path& file) {
  interp.update();
  interp.call({"exec", "import", "-window", interp.call({"winfo", "id", "."}), file.string()});
}

// The fallback faces the labels need, as mapped files of this process (the test's text library maps
// the faces it opens).
bool fallback_faces_mapped() {
  return qor::test::has_mapped("DejaVuSans") || qor::test::has_mapped("NotoSansSymbols2");
}

// Pillow judges: the same size, every pixel the same, and smoothed text (more than `shades` shades).
void expect_same_pixels(const fs::path& ours, const fs::path& tks, int shades) {
  const std::string verdict = qor::test::same_pixels(ours, tks);
  ASSERT_EQ(verdict.substr(0, 10), "True None ") << verdict;
  EXPECT_GT(std::stoi(verdict.substr(10)), shades) << verdict;
}

// A window on a dark ground, and the two pictures taken of it.
class Shots : public ::testing::Test {
 protected:
  void SetUp() override {
    interp_ = std::make_unique<tk::Interp>();
    interp_->call({"wm", "geometry", ".", "+0+0"});
    interp_->call({".", "configure", "-background", "#16161c"});
  }
  void TearDown() override { interp_.reset(); }

  qor::test::TempDir dir_;
  const fs::path ours_ = dir_.path() / "ours.png", tks_ = dir_.path() / "tk.png";
  std::unique_ptr<tk::Interp> interp_;
};

using RoundButtonSign = Shots;
using ExactSignLabel = Shots;

TEST_F(RoundButtonSign, DrawsTheSignsPixelsWithoutOpeningTheirFace) {
  tk::Interp& t = *interp_;
  const fs::path& ours = ours_;
  const fs::path& tks = tks_;
  ui::WidgetLook look;
  look.bg = "#16161c";
  look.fg = "#e8e8f0";
  look.fg_disabled = "#6a6a78";
  look.font = font("Noto Sans", 9);
  look.px = [](double v) { return static_cast<long long>(v); };
  look.draw_signs = true;

  const std::vector<Case> all = cases();
  std::vector<std::unique_ptr<ui::RoundButton>> buttons;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    if (!c.own_sign && all[i - 1].own_sign) {
      // Measuring and drawing the labels so far opened none of the faces that hold their signs.
      t.update();
      EXPECT_FALSE(fallback_faces_mapped()) << qor::test::mapped_files();
    }
    const std::string path = ".b" + std::to_string(i);
    buttons.push_back(std::make_unique<ui::RoundButton>(
        t, path, ui::RoundButtonOptions{.text = c.text, .fill = i % 2 ? "#20202a" : "#3b5bdb",
                                        .hover = i % 2 ? "#2c2c38" : "#5c7cfa", .font = c.font},
        look));
    t.call({"grid", path, "-row", static_cast<long long>(i / 3), "-column", static_cast<long long>(i % 3), "-padx",
            6, "-pady", 6});
    if (!c.enabled) buttons.back()->set_enabled(false);
    if (c.hover > 0) buttons.back()->_fade(c.hover);
  }
  // The hover fade runs on timers.
  for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    bool fading = false;
    for (const auto& b : buttons)
      fading = fading || b->fading();
    if (!fading) break;
    t.update();
    std::this_thread::sleep_for(5ms);
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].text);
    const std::string path = ".b" + std::to_string(i);
    ASSERT_FALSE(buttons[i]->fading());
    EXPECT_EQ(buttons[i]->hover_level(), all[i].enabled ? all[i].hover : 0.0);
    EXPECT_EQ(t.call_list({path, "find", "withtag", "qor_sign"}).size(), all[i].own_sign ? 1u : 0u);
    EXPECT_EQ(ui::drawn_texts(t, path), std::vector<std::string>{all[i].text});
  }
  shoot(t, ours);

  // Tk opens those faces to draw each whole label as one text, where the button would have put it.
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string path = ".b" + std::to_string(i);
    const std::string ink = all[i].enabled ? look.fg : look.fg_disabled;
    t.call({path, "delete", "qor_sign"});
    for (const std::string& id : t.call_list({path, "find", "all"}))
      if (t.call({path, "type", id}) == "text") t.call({path, "delete", id});
    const long long w = std::stoll(t.call({path, "cget", "-width"})), h = std::stoll(t.call({path, "cget", "-height"}));
    t.call({path, "create", "text", w / 2, h / 2, "-text", all[i].text, "-fill", ink, "-font", all[i].font});
  }
  shoot(t, tks);
  EXPECT_TRUE(fallback_faces_mapped());

  expect_same_pixels(ours, tks, 100);
  buttons.clear();
}

// Classic labels holding a lone sign, with the padding Tk gives them by default and less: drawn as an
// image of the whole padded text. Other texts, and buttons, stand as text.
TEST_F(ExactSignLabel, ShowsThePixelsTkDrawsWithoutOpeningTheFace) {
  tk::Interp& t = *interp_;
  const fs::path& ours = ours_;
  const fs::path& tks = tks_;
  struct Case {
    std::string cls, text;
    tk::Obj font;
    int padx, pady;
    bool image;
  };
  const Case cases[] = {
      {"label", "\U0001f50d", font("Noto Sans", 9), 1, 1, true},
      {"label", "\u21c4", font("Noto Sans", 11, true), 4, 0, true},
      {"label", "\u23f1", font("Noto Sans", 10), 0, 1, true},
      {"label", "\u21c4  Sync folders", font("Noto Sans", 9), 6, 1, false},
      {"label", "\u2715", font("Noto Sans", 8), 6, 2, false},
      {"button", "\u2715", font("Noto Sans", 8), 4, 1, false},
  };
  const int n = static_cast<int>(std::size(cases));
  auto make = [&](int i, bool exact) {
    const Case& c = cases[i];
    const std::string w = ".w" + std::to_string(i);
    std::vector<tk::Obj> words = {c.cls, w, "-font", c.font, "-padx", c.padx, "-pady", c.pady, "-foreground",
                                  "#8a8a99", "-background", i % 2 ? "#1c1c24" : "#242432"};
    if (c.cls == "button")
      for (tk::Obj o : {tk::Obj("-activebackground"), tk::Obj("#313142"), tk::Obj("-activeforeground"),
                        tk::Obj("#e6e6e6"), tk::Obj("-relief"), tk::Obj("flat"), tk::Obj("-borderwidth"), tk::Obj(0)})
        words.push_back(o);
    if (!exact) {
      words.push_back("-text");
      words.push_back(c.text);
    }
    t.call(std::span<const tk::Obj>(words));
    if (exact) ui::sign_label(t, w, c.text, c.font, c.padx, c.pady, "#8a8a99", true);
    t.call({"grid", w, "-row", i, "-column", 0, "-padx", 6, "-pady", 6});
  };
  for (int i = 0; i < n; ++i) {
    if (i > 0 && cases[i - 1].image && !cases[i].image) {
      // The lone signs so far opened none of the faces that hold them.
      t.update();
      EXPECT_FALSE(fallback_faces_mapped()) << qor::test::mapped_files();
    }
    make(i, true);
  }
  t.update();
  for (int i = 0; i < n; ++i) {
    const std::string w = ".w" + std::to_string(i);
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(ui::shown_text(t, w), cases[i].text);
    const std::string image = t.call({w, "cget", "-image"});
    if (cases[i].image)
      EXPECT_EQ(t.call({"image", "type", image}), "qor_server_image");
    else
      EXPECT_EQ(image, "");
  }
  shoot(t, ours);
  std::vector<std::string> sizes;
  for (int i = 0; i < n; ++i) {
    const std::string w = ".w" + std::to_string(i);
    sizes.push_back(t.call({"winfo", "reqwidth", w}) + "x" + t.call({"winfo", "reqheight", w}));
    t.call({"destroy", w});
    make(i, false);
  }
  t.update();
  for (int i = 0; i < n; ++i) {
    const std::string w = ".w" + std::to_string(i);
    EXPECT_EQ(sizes[i], t.call({"winfo", "reqwidth", w}) + "x" + t.call({"winfo", "reqheight", w})) << cases[i].text;
  }
  shoot(t, tks);
  EXPECT_TRUE(fallback_faces_mapped());
  expect_same_pixels(ours, tks, 50);
}

}  // namespace
