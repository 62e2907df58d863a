// A companion looks the same on its own as the converter's header button opens it, on a 1920x1080
// screen at 96 and at 144 DPI: the program started from its own `main`, then the converter started
// from its own and the tool opened with a real click, each page shown with a real click on its tab,
// the list of its first dropdown opened with a click on the box's arrow, and each of its windows a
// user opens with a click. Every widget of those windows asks for and gets the same size and draws
// its text in the same font in both, and each style the tool's widgets take looks up the same layout
// and the same value of every option the theme draws them with, in every state: the converter's
// settings of its own default styles (fonts, paddings, layouts, sizes, state maps) reach none of the
// tool's. The message box a refused step brings up is the same picture in both, as Pillow compares
// them, in the tool's own background. And the converter's window is the same picture before the tool
// opens and after it has closed.
// The generator's file dialogs and preset boxes are opened the same way in both forms: the boxes
// come up over its own window, the dialogs are dark and alike, and the host's own dialog keeps its look.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/process.h"
#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "testing/walker.h"
#include "testing/window_look.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct CompanionCase {
  const char* name;     // the case, as ctest lists it
  const char* program;  // the tool's own program
  const char* title;    // the beginning of its window's title
  const char* button;   // the converter's header button that opens it
  // The widget that brings a box up (a refused step), as it shows now and as it may show.
  std::vector<std::string> refused;
  const char* bg;  // the tool's window background
  // The buttons of the start window that open a window of the tool's, each opened and closed in turn.
  std::vector<std::string> windows;
};
inline void PrintTo(const CompanionCase& c, std::ostream* out) {
  *out << c.name;
}

const CompanionCase kCases[] = {
    // Cancelling jobs with none selected; the button is on the last page, which the walk ends on.
    {"Generator", "qorgenerator", "QOR Generator", "\u23f1  Generator",
     {"\u2715  Cancel Selected", "Cancel Selected"}, "#0b0b0e", {}},
    // Synchronising before a comparison; the exclusion editor.
    {"Sync", "qorsync", "QOR Sync", "\u21c4  Sync", {"\u25b6  Synchronise", "Synchronise"}, "#141416",
     {"Exclude\u2026"}},
    // Deleting the one pixelmap of a canvas; the two export dialogs.
    {"Pixelmap", "qorpixelmap", "QOR Pixelmap", "\u25a6  Pixelmap", {"Delete"}, "#141416",
     {"Export Pixelmap\u2026", "Export Canvas\u2026"}},
};

// One window of the tool as one form shows it: each widget's size and font, in the order of the
// widget tree, and what its styles take from their own and their bases' settings, by style and
// option.
struct WindowSeen {
  std::string name;
  std::vector<std::string> widgets;
  std::map<std::string, std::string> styles;
};

// What one form of the tool shows: each window (the start window first, the message box last), and
// its box's picture.
struct Seen {
  std::vector<WindowSeen> windows;
  fs::path box;  // a PPM of the box ("" when none came)
  std::string box_size;
};

// Writes `shot` to `file` as a binary PPM when it is a picture of the whole `width` x `height` window.
bool save(const Shot& shot, int width, int height, const fs::path& file) {
  if (shot.width != width || shot.height != height) return false;
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(shot.rgb.data()), static_cast<std::streamsize>(shot.rgb.size()));
  return static_cast<bool>(out);
}

// Window `top` as it shows now.
WindowSeen seen_of(Walker& w, const std::string& name, const std::string& top) {
  WindowSeen seen{name, w.ask_list({"::qorwalk::sizes", top}), {}};
  const std::vector<std::string> pairs = w.ask_list({"::qorwalk::styles", top});
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2)
    seen.styles[pairs[i]] = pairs[i + 1];
  return seen;
}

class CompanionLook : public ::testing::TestWithParam<std::tuple<CompanionCase, int>> {
 protected:
  void SetUp() override {
    display_ = &PrivateDisplay::get(std::get<1>(GetParam()), "1920x1080x24");
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  }

  // The tool's window in a walk that has just started `program`: the root, or the window the
  // header button opens.
  std::optional<std::string> tool_window(Walker& w, bool hosted) {
    const CompanionCase& c = std::get<0>(GetParam());
    if (!hosted) return std::string(".");
    std::vector<Spot> found;
    if (!poll([&] { return !(found = w.find(".", c.button)).empty(); }, 20s)) {
      ADD_FAILURE() << "no " << c.button << " in the converter's window";
      return std::nullopt;
    }
    const std::vector<Toplevel> before = w.toplevels();
    w.click(found.front());
    const std::optional<Toplevel> t = w.wait_new(before);
    if (!t) ADD_FAILURE() << "clicking " << c.button << " opened no window";
    return t ? std::optional<std::string>(t->path) : std::nullopt;
  }

  Seen look_at(bool hosted) {
    const CompanionCase& c = std::get<0>(GetParam());
    const std::string form = hosted ? "hosted" : "alone";
    Seen seen;
    Walker w(*display_, hosted ? "qorconvert" : c.program, {}, dir_.path() / form);
    if (!w.wait_up(hosted ? "QOR Convert" : c.title)) {
      ADD_FAILURE() << form << ": no window came up: " << w.error();
      return seen;
    }
    const std::optional<std::string> top = tool_window(w, hosted);
    if (!top) return seen;
    // Each page, in the order of its tabs, as a user opens it.
    for (const std::string& nb : w.notebooks(*top)) {
      for (const auto& [text, spot] : w.tabs(nb)) {
        if (spot.x < 0) {
          ADD_FAILURE() << form << ": the tab \"" << text << "\" does not show";
          continue;
        }
        w.click(spot);
        const std::string tab = spot.widget;
        EXPECT_TRUE(poll([&] { return w.ask({nb, "select"}) == tab; }, 10s)) << form << ": " << text;
      }
    }
    w.settle();
    seen.windows.push_back(seen_of(w, "window", *top));
    // The list of its first dropdown, opened with a click on the box's arrow.
    const std::vector<std::string> boxes = w.ask_list({"::qorwalk::dropdowns", *top});
    if (boxes.empty()) {
      ADD_FAILURE() << form << ": no dropdown shows";
    } else {
      std::istringstream spot(boxes.front());
      std::string box;
      int x = 0, y = 0;
      spot >> box >> x >> y;
      const std::vector<Toplevel> before = w.toplevels();
      w.click(x, y);
      const std::optional<Toplevel> list = w.wait_new(before);
      if (!list) {
        ADD_FAILURE() << form << ": clicking the arrow of " << box << " opened no list";
      } else {
        w.settle();
        seen.windows.push_back(seen_of(w, "list of the dropdown " + box.substr(*top == "." ? 0 : top->size()), list->path));
        w.key("Escape");
        EXPECT_TRUE(w.wait_gone(list->path, 10s)) << form << ": the list of " << box << " stayed open";
      }
    }
    for (const std::string& text : c.windows) {
      std::vector<Spot> found;
      if (!poll([&] { return !(found = w.find(*top, text)).empty(); }, 20s)) {
        ADD_FAILURE() << form << ": no \"" << text << "\" shows";
        continue;
      }
      const std::vector<Toplevel> before = w.toplevels();
      w.click(found.front());
      const std::optional<Toplevel> opened = w.wait_new(before);
      if (!opened) {
        ADD_FAILURE() << form << ": clicking \"" << text << "\" opened no window";
        continue;
      }
      w.settle();
      seen.windows.push_back(seen_of(w, "\"" + text + "\" window", opened->path));
      w.close(opened->path);
      EXPECT_TRUE(w.wait_gone(opened->path, 10s)) << form << ": \"" << text << "\" window stayed open";
    }

    std::vector<Spot> refused;
    poll([&] {
      for (const std::string& text : c.refused)
        if (!(refused = w.find(*top, text)).empty()) return true;
      return false;
    }, 20s);
    if (refused.empty()) {
      ADD_FAILURE() << form << ": no \"" << c.refused.front() << "\" shows";
      return seen;
    }
    const std::vector<Toplevel> before = w.toplevels();
    w.click(refused.front());
    const std::optional<Toplevel> box = w.wait_new(before);
    if (!box || box->cls != "Dialog") {
      ADD_FAILURE() << form << ": clicking \"" << c.refused.front() << "\" brought up no message box";
      return seen;
    }
    w.settle();
    seen.windows.push_back(seen_of(w, "message box", box->path));
    w.ask({"update", "idletasks"});
    if (save(display_->shot(w.ask({"winfo", "id", box->path}), box->width, box->height), box->width, box->height,
             dir_.path() / (form + "-box.ppm"))) {
      seen.box = dir_.path() / (form + "-box.ppm");
      seen.box_size = std::to_string(box->width) + "x" + std::to_string(box->height);
    }
    const std::vector<std::string> buttons = w.ask_list({"::qorwalk::all_of", box->path, "TButton"});
    if (!buttons.empty()) {
      w.click(w.centre(buttons.back()));
      EXPECT_TRUE(w.wait_gone(box->path, 10s)) << form << ": the box's button did not close it";
    }
    return seen;
  }

  TempDir dir_;
  PrivateDisplay* display_ = nullptr;
};

TEST_P(CompanionLook, IsTheSameOnItsOwnAsHosted) {
  const CompanionCase& c = std::get<0>(GetParam());
  const Seen alone = look_at(false);
  const Seen hosted = look_at(true);
  ASSERT_EQ(alone.windows.size(), c.windows.size() + 3) << "a window of the tool on its own did not show";
  ASSERT_EQ(hosted.windows.size(), alone.windows.size()) << "a window of the hosted tool did not show";
  for (std::size_t n = 0; n < alone.windows.size(); ++n) {
    const WindowSeen &a = alone.windows[n], &h = hosted.windows[n];
    ASSERT_FALSE(a.widgets.empty()) << a.name;
    ASSERT_EQ(a.widgets.size(), h.widgets.size()) << "the two forms of the " << a.name << " hold different widgets";
    std::string differ;
    int count = 0;
    for (std::size_t i = 0; i < a.widgets.size(); ++i)
      if (a.widgets[i] != h.widgets[i] && count++ < 40)
        differ += "\n  alone:  " + a.widgets[i] + "\n  hosted: " + h.widgets[i];
    EXPECT_EQ(count, 0) << count << " widgets of the " << a.name
                        << " differ (path, class, size asked, size got, font):" << differ;
    // The host's settings of its default styles reach none of the tool's, in any state.
    std::map<std::string, std::pair<std::string, std::string>> both;
    for (const auto& [key, value] : a.styles)
      both[key] = {value, "(none)"};
    for (const auto& [key, value] : h.styles)
      both.try_emplace(key, "(none)", "").first->second.second = value;
    differ.clear();
    count = 0;
    for (const auto& [key, values] : both)
      if (values.first != values.second && count++ < 40)
        differ += "\n  " + key + "\n    alone:  " + values.first + "\n    hosted: " + values.second;
    EXPECT_EQ(count, 0) << count << " style settings of the " << a.name
                        << " differ (the layout, or an option in the states {} active pressed focus selected "
                        << "readonly disabled alternate {readonly focus} {active selected} {active pressed} "
                        << "{readonly active} {disabled selected}):" << differ;
  }

  ASSERT_FALSE(alone.box.empty()) << "no picture of the box on its own";
  ASSERT_FALSE(hosted.box.empty()) << "no picture of the box hosted";
  EXPECT_EQ(alone.box_size, hosted.box_size);
  const PixelCompare diff = differing_pixels(alone.box, hosted.box, 0);
  EXPECT_EQ(diff.changed, 0) << "of " << diff.pixels << " pixels";
  // Its ground is the tool's background, as Pillow finds the most common colour.
  const platform::ProcessResult common = run_tool(
      {"/usr/bin/python3", "-c",
       "import sys\nfrom PIL import Image\n"
       "im = Image.open(sys.argv[1]).convert('RGB')\n"
       "print('#%02x%02x%02x' % max(im.getcolors(1 << 24))[1])",
       alone.box.string()});
  ASSERT_EQ(common.exit_code, 0) << common.err_tail;
  EXPECT_EQ(common.out, std::string(c.bg) + "\n");
}

// The converter's window is the same picture, as Pillow compares them, before the tool opens from
// its header button and after the tool has been closed again: nothing of the tool's restyles it.
TEST_P(CompanionLook, LeavesTheConverterAsItWas) {
  Walker w(*display_, "qorconvert", {}, dir_.path());
  ASSERT_TRUE(w.wait_up("QOR Convert")) << w.error();
  // Each picture with the pointer in the screen's corner, off the window, where it lights nothing up.
  const auto picture = [&](const char* name) {
    EXPECT_TRUE(display_->xdotool({"mousemove", "--sync", "1919", "1079"}));
    w.settle();
    w.ask({"update", "idletasks"});
    const std::optional<Toplevel> main = w.toplevel(".");
    const fs::path file = dir_.path() / name;
    EXPECT_TRUE(main && save(display_->shot(w.ask({"winfo", "id", "."}), main->width, main->height), main->width,
                             main->height, file))
        << "no picture of the converter's window " << name;
    return file;
  };
  const fs::path before = picture("before.ppm");
  const std::optional<std::string> tool = tool_window(w, true);
  ASSERT_TRUE(tool);
  w.settle();
  w.close(*tool);
  ASSERT_TRUE(w.wait_gone(*tool, 10s)) << "the tool's window stayed open";
  const fs::path after = picture("after.ppm");
  const PixelCompare diff = differing_pixels(before, after, 0);
  EXPECT_GT(diff.pixels, 0);
  EXPECT_EQ(diff.changed, 0) << "of " << diff.pixels << " pixels";
}

// The generator's file dialogs and preset boxes, on its own and as the converter opens it, each
// opened with real clicks as a user does: the folder chooser of the LTC page's "Browse…", the save
// dialog of "Export to JSON…" (a preset saved first, through the boxes that refuse a nameless one
// and say it was saved) and the open dialog of the A/V page's import. Each box comes up over the
// generator's own window (its middle on the window's middle), hosted too; each dialog is dark in a
// picture of it, as Pillow counts its pixels (light greys no more than its texts make, most of it
// near black), and lays its widgets out alike in both forms; its Cancel closes it.
class GeneratorDialogs : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    display_ = &PrivateDisplay::get(GetParam(), "1920x1080x24");
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  }

  // What one dialog showed: its widgets' sizes and fonts, each widget's style (a canvas's
  // background), and its pixels as Pillow counts them.
  struct Dialog {
    std::string cls;
    std::vector<std::string> widgets, styles;
    long long light = -1, dark = -1, pixels = 0;
  };

  void select_tab(Walker& w, const std::string& top, const std::string& text) {
    EXPECT_FALSE(w.select_tab(top, text).empty()) << text;
  }

  // Clicks the widget below `top` that shows `text` and returns the window it brings up.
  std::optional<Toplevel> open(Walker& w, const std::string& top, const std::string& text) {
    std::vector<Spot> found;
    if (!poll([&] { return !(found = w.find(top, text)).empty(); }, 20s)) {
      ADD_FAILURE() << "no \"" << text << "\" shows in " << top;
      return std::nullopt;
    }
    const std::vector<Toplevel> before = w.toplevels();
    w.click(found.front());
    std::optional<Toplevel> t = w.wait_new(before);
    if (!t) ADD_FAILURE() << "clicking \"" << text << "\" brought up no window";
    if (t) w.settle();
    return t;
  }

  // The box a click on `text` brings up: over the middle of `top`, closed with its button.
  void box_over(Walker& w, const std::string& top, const std::string& text, const std::string& says) {
    const std::optional<Toplevel> box = open(w, top, text);
    if (!box) return;
    const std::optional<Toplevel> b = w.toplevel(box->path), t = w.toplevel(top);
    ASSERT_TRUE(b && t);
    EXPECT_EQ(b->cls, "Dialog");
    EXPECT_NE(w.ask({"::qorwalk::shown", box->path + ".msg"}).find(says), std::string::npos)
        << w.ask({"::qorwalk::shown", box->path + ".msg"});
    const int off_x = (b->x + b->width / 2) - (t->x + t->width / 2);
    const int off_y = (b->y + b->height / 2) - (t->y + t->height / 2);
    EXPECT_TRUE(std::abs(off_x) <= 2 && std::abs(off_y) <= 2)
        << "the box \"" << says << "\" (" << b->width << "x" << b->height << "+" << b->x << "+" << b->y
        << ") is not over the middle of " << top << " (" << t->width << "x" << t->height << "+" << t->x << "+"
        << t->y << ")";
    const std::vector<std::string> buttons = w.ask_list({"::qorwalk::all_of", box->path, "TButton"});
    ASSERT_FALSE(buttons.empty());
    w.click(w.centre(buttons.back()));
    EXPECT_TRUE(w.wait_gone(box->path, 10s));
  }

  // The file dialog a click on `text` brings up, pictured, then closed with its Cancel.
  Dialog dialog(Walker& w, const std::string& top, const std::string& text, const std::string& picture) {
    Dialog d;
    const std::optional<Toplevel> t = open(w, top, text);
    if (!t) return d;
    d.cls = t->cls;
    for (const std::string& line : w.ask_list({"::qorwalk::sizes", t->path}))
      d.widgets.push_back(line);
    for (const std::string& widget : w.ask_list({"::qorwalk::all", t->path}))
      d.styles.push_back(
          widget + " " + w.ask({"::qorwalk::opt", widget, "-style"}) + " " +
          (w.ask({"winfo", "class", widget}) == "Canvas" ? w.ask({widget, "cget", "-background"}) : ""));
    w.ask({"update", "idletasks"});
    const Shot shot = display_->shot(w.ask({"winfo", "id", t->path}), t->width, t->height);
    if (shot.width == t->width && shot.height == t->height) {
      const fs::path file = dir_.path() / (picture + ".ppm");
      std::ofstream out(file, std::ios::binary);
      out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
      out.write(reinterpret_cast<const char*>(shot.rgb.data()),
                static_cast<std::streamsize>(shot.rgb.size()));
      out.close();
      // Light greys and white (a theme's frame, bevels and white fields, or a text's ink), and what
      // is near black.
      const platform::ProcessResult r =
          run_tool({"/usr/bin/python3", "-c",
                    "import sys\nfrom PIL import Image\n"
                    "im = Image.open(sys.argv[1]).convert('RGB')\n"
                    "light = dark = 0\n"
                    "for p in im.getdata():\n"
                    "    light += max(p) >= 0xa0 and max(p) - min(p) <= 0x20\n"
                    "    dark += 2126 * p[0] + 7152 * p[1] + 722 * p[2] < 64 * 10000\n"
                    "print(light, dark, im.size[0] * im.size[1])",
                    file.string()});
      EXPECT_EQ(r.exit_code, 0) << r.err_tail;
      std::istringstream(r.out) >> d.light >> d.dark >> d.pixels;
    }
    std::vector<Spot> cancel = w.find(t->path, "Cancel");
    EXPECT_FALSE(cancel.empty()) << "no Cancel in " << t->path;
    if (!cancel.empty()) {
      w.click(cancel.front());
      EXPECT_TRUE(w.wait_gone(t->path, 10s)) << "its Cancel did not close " << t->path;
    }
    return d;
  }

  std::vector<Dialog> walk(bool hosted) {
    const std::string form = hosted ? "hosted" : "alone";
    std::vector<Dialog> out;
    // Both forms start in one folder, made anew, so the dialogs show the same folder.
    const fs::path home = dir_.path() / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    Walker w(*display_, hosted ? "qorconvert" : "qorgenerator", {}, home);
    if (!w.wait_up(hosted ? "QOR Convert" : "QOR Generator")) {
      ADD_FAILURE() << form << ": no window came up: " << w.error();
      return out;
    }
    std::string top = ".";
    if (hosted) {
      // The host's own folder chooser, as it is before the generator opens (its second showing: Tk
      // lays the list out a little otherwise the first time).
      dialog(w, ".", "Browse", "host-first");
      host_before_ = dialog(w, ".", "Browse", "host-before");
      const std::optional<Toplevel> t = open(w, ".", "\u23f1  Generator");
      if (!t) return out;
      top = t->path;
    }
    select_tab(w, top, "LTC");
    out.push_back(dialog(w, top, "Browse\u2026", form + "-folder"));
    select_tab(w, top, "Queue");
    const std::string save = "\U0001f4be  Save ticked tabs as preset";
    box_over(w, top, save, "Enter a preset name first.");
    std::vector<Spot> found = w.find(top, save);
    if (found.empty()) return out;
    const std::string field =
        w.ask({"::qorwalk::first_of", w.ask({"winfo", "parent", found.front().widget}), "Entry"});
    w.click(w.centre(field));
    w.type(top, "p1");
    box_over(w, top, save, "Preset \"p1\" saved");
    out.push_back(dialog(w, top, "\u21e9  Export to JSON\u2026", form + "-save"));
    select_tab(w, top, "A/V Sync");
    out.push_back(dialog(w, top, "\U0001f4c2  Import sync video\u2026", form + "-open"));
    if (hosted) {
      // Closed, the generator leaves the host's window in front.
      w.close(top);
      EXPECT_TRUE(w.wait_gone(top, 20s)) << "the generator's window did not close";
      host_after_ = dialog(w, ".", "Browse", "host-after");
    }
    return out;
  }

  TempDir dir_;
  PrivateDisplay* display_ = nullptr;
  Dialog host_before_, host_after_;
};

TEST_P(GeneratorDialogs, AreTheToolsOwnOnItsOwnAsHosted) {
  const std::vector<Dialog> alone = walk(false);
  const std::vector<Dialog> hosted = walk(true);
  ASSERT_EQ(alone.size(), 3u);
  ASSERT_EQ(hosted.size(), 3u);
  const char* kinds[] = {"TkChooseDir", "TkFDialog", "TkFDialog"};
  for (std::size_t i = 0; i < 3; ++i) {
    for (const Dialog* d : {&alone[i], &hosted[i]}) {
      const std::string form = d == &alone[i] ? "alone" : "hosted";
      SCOPED_TRACE(form + ", dialog " + std::to_string(i + 1));
      EXPECT_EQ(d->cls, kinds[i]);
      ASSERT_GT(d->pixels, 0) << "no picture of it";
      EXPECT_LT(d->light * 20, d->pixels) << d->light << " of its " << d->pixels << " pixels are light grey";
      EXPECT_GT(d->dark * 10, d->pixels * 8)
          << "only " << d->dark << " of its " << d->pixels << " pixels are dark";
    }
    ASSERT_EQ(alone[i].widgets.size(), hosted[i].widgets.size()) << "dialog " << i + 1;
    std::string differ;
    for (std::size_t k = 0; k < alone[i].widgets.size(); ++k)
      if (alone[i].widgets[k] != hosted[i].widgets[k])
        differ += "\n  alone:  " + alone[i].widgets[k] + "\n  hosted: " + hosted[i].widgets[k];
    EXPECT_TRUE(differ.empty()) << "dialog " << i + 1 << " is laid out otherwise hosted:" << differ;
  }
  // The host's own dialog looks as it did before the generator opened: its widgets the same sizes
  // in the same styles, its light and dark alike. (Tk's folder choosers share their state, so the
  // host's list may stand a pixel or two otherwise in its view after the generator's has shown.)
  ASSERT_GT(host_before_.pixels, 0);
  EXPECT_EQ(host_before_.widgets, host_after_.widgets);
  EXPECT_EQ(host_before_.styles, host_after_.styles);
  EXPECT_EQ(host_before_.pixels, host_after_.pixels);
  EXPECT_NEAR(host_before_.light, host_after_.light, host_before_.pixels / 100);
  EXPECT_NEAR(host_before_.dark, host_after_.dark, host_before_.pixels / 100);
}

INSTANTIATE_TEST_SUITE_P(Screens, GeneratorDialogs, ::testing::Values(96, 144),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

INSTANTIATE_TEST_SUITE_P(Companions, CompanionLook,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(96, 144)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "dpi";
                         });

}  // namespace
}  // namespace qor::test
