// A properties tab of the pixel-map tool under a real Tk display of the test's own (96 DPI, so pixel
// sizes hold whatever the test display's DPI is): finding its widgets, typing and clicking from the
// X server (xdotool), and reading the saved project back with Python.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testing/private_display.h"
#include "testing/temp_dir.h"
#include "qorpixelmap/window/dpi.h"
#include "qorpixelmap/window/pixelmap_app.h"
#include "qorpixelmap/window/tests/window_support.h"
#include "raster/tests/pil_reference.h"

namespace qorpixelmap::testing {

class TabTest : public ::testing::Test {
 protected:
  // `page`: the notebook page shown at the start ("Canvas" 0, "Pixelmap" 1, "Pattern" 2, "Cabling" 3).
  explicit TabTest(int page) : page_(page) {}

  void SetUp() override {
    ASSERT_TRUE(qor::test::PrivateDisplay::get(96, "1920x1080x24").ok());
    settings_root();
    std::error_code ec;
    std::filesystem::remove(module_paths().STATE_FILE, ec);
    DPI_SCALE = 1.0;
    interp = std::make_unique<tk::Interp>(test_interp_options());
    a = open_test_tool(*interp, win, dialogs, answer);
    ASSERT_NE(a, nullptr);
    get({a->nb, "select", page_});
    interp->update();
  }

  static bool have_xdotool() { return std::system("command -v xdotool >/dev/null") == 0; }

  std::string get(std::initializer_list<tk::Obj> words) { return interp->call(words); }

  // The widgets under the shown page, depth first in stacking order.
  std::vector<std::string> widgets() {
    std::vector<std::string> out, todo = {interp->call_list({a->nb, "tabs"}).at(page_)};
    while (!todo.empty()) {
      const std::string w = todo.front();
      todo.erase(todo.begin());
      out.push_back(w);
      const auto kids = interp->call_list({"winfo", "children", w});
      todo.insert(todo.begin(), kids.begin(), kids.end());
    }
    return out;
  }

  // The texts of the page's labels, buttons and check boxes, in stacking order.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& w : widgets()) {
      const std::string cls = get({"winfo", "class", w});
      if (cls == "Label" || cls == "TLabel" || cls == "Button" || cls == "TCheckbutton")
        out.push_back(get({w, "cget", "-text"}));
    }
    return out;
  }

  // The first widget of the page of class `cls` whose `option` reads `value`.
  std::string widget_with(const std::string& cls, const std::string& option, const std::string& value) {
    for (const auto& w : widgets())
      if (get({"winfo", "class", w}) == cls && get({w, "cget", option}) == value) return w;
    ADD_FAILURE() << "no " << cls << " with " << option << " " << value;
    return {};
  }

  std::string entry_of(const tk::Var& v) { return widget_with("Entry", "-textvariable", v.name()); }
  std::string button(const std::string& text) { return widget_with("Button", "-text", text); }

  // Runs xdotool with `args` while this process keeps its event loop going, until `done`.
  bool xdo(const std::string& args, const std::function<bool()>& done) {
    return xdo_until(*interp, args, done);
  }

  // The widget's middle on the screen, scrolled into the page's view first.
  std::string centre(const std::string& w) {
    interp->update();
    const int x = std::stoi(get({"winfo", "rootx", w})) + std::stoi(get({"winfo", "width", w})) / 2;
    const int y = std::stoi(get({"winfo", "rooty", w})) + std::stoi(get({"winfo", "height", w})) / 2;
    return std::to_string(x) + " " + std::to_string(y);
  }

  // Types `text` into the entry on `v` from the X server and ends with `key`.
  bool type_into(const tk::Var& v, const std::string& text, const char* key,
                 const std::function<bool()>& done) {
    const std::string e = entry_of(v);
    get({e, "delete", 0, "end"});
    get({"focus", "-force", e});
    interp->update();
    return xdo("type --delay 5 -- '" + text + "' && xdotool key " + key, done);
  }

  // A click as Tk's own bindings see it, for widgets the pointer cannot reach in the scrolled page.
  void press(const std::string& w) {
    interp->update();
    get({"event", "generate", w, "<Enter>", "-x", 3, "-y", 3});
    get({"event", "generate", w, "<ButtonPress-1>", "-x", 3, "-y", 3});
    get({"event", "generate", w, "<ButtonRelease-1>", "-x", 3, "-y", 3});
    interp->update();
  }

  // Return in the entry on `v`, with the focus there, as a key press would give it.
  void commit(const tk::Var& v) {
    const std::string e = entry_of(v);
    get({"focus", "-force", e});
    interp->update();
    get({"event", "generate", e, "<Return>"});
    interp->update();
  }

  // Saves the project and returns what Python prints for `expr`, with `p` the first canvas's first
  // pixelmap and `c` that canvas.
  std::string saved(const std::string& expr) {
    const std::filesystem::path file = dir / "p.qorpixelmap.json";
    answer = file.string();
    a->_save_project();
    answer.clear();
    return raster::testing::run(
        std::string(raster::testing::kPython) + " -c 'import json; c=json.load(open(\"" + file.string() +
        "\"))[\"canvases\"][0]; p=(c[\"pixelmaps\"] or [None])[0]; print(" + expr + ")'");
  }

  qor::test::TempDir dir;
  std::unique_ptr<tk::Interp> interp;
  std::string win;
  PixelmapApp* a = nullptr;
  std::vector<std::vector<std::string>> dialogs;
  std::string answer;

 private:
  int page_;
};

}  // namespace qorpixelmap::testing
