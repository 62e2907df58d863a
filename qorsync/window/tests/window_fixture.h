// A folder-sync window under the test display, driven with real Tk events, with a private
// settings folder and helpers that answer the window's message boxes and dialogs as a user would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorsync/engine/tests/tree_fixture.h"
#include "qorsync/sync_tool.h"
#include "qorsync/window/sync_app.h"
#include "testing/private_display.h"
#include "text/json.h"

namespace qorsync::testing {

using namespace std::chrono_literals;

// Every test process gets a private settings folder before anything computes its paths.
inline const qor::test::TempDir& settings_root() {
  static qor::test::TempDir dir;
  static bool set = (::setenv("APPDATA", dir.str().c_str(), 1), true);
  (void)set;
  return dir;
}

inline fs::path settings_dir() {
  return settings_root().path() / "QOR Sync";
}

// A display of the test's own at `dpi`, 1920x1080 unless `screen` says otherwise (this process's
// DISPLAY now points at it), so the window's sizes follow that DPI whatever display the suite runs
// under. Called before the test's Tk interpreter is made.
inline bool own_display(int dpi = 96, const std::string& screen = "1920x1080x24") {
  return qor::test::PrivateDisplay::get(dpi, screen).ok();
}

// The widgets below `w` (depth first) whose -text is `text`.
inline std::vector<std::string> widgets_with_text(tk::Interp& interp, const std::string& w,
                                                  const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& c : interp.call_list({"winfo", "children", w})) {
    try {
      if (interp.call({c, "cget", "-text"}) == text) out.push_back(c);
    } catch (const tk::Error&) {
    }
    auto more = widgets_with_text(interp, c, text);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// What a message box showed and which button the test pressed.
struct SeenBox {
  std::string title, message, pressed;
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() = default;
  // On a display of the test's own at another DPI.
  explicit WindowTest(int dpi) : own_display_(own_display(dpi)) {}
  void SetUp() override {
    ASSERT_TRUE(own_display_) << "no display of the test's own";
    settings_root();
    fs::remove_all(settings_dir());
    DPI_SCALE = 1.0;
    AutoManager::ms_per_minute = 60000;
  }
  void TearDown() override {
    stop_answering_ = true;
    AutoManager::ms_per_minute = 60000;
  }

  // A tool window hosted by the test's root (so its manager outlives it), mapped on the display.
  SyncApp* open_hosted(const std::string& prefill = {}) {
    win = open_window(interp, std::string("."), SyncHost{prefill});
    app = sync_app_of(interp, win);
    interp.update();
    return app;
  }

  std::string get(std::initializer_list<tk::Obj> words) { return interp.call(words); }
  std::string text_of(const std::string& w) { return interp.call({w, "cget", "-text"}); }
  std::vector<std::string> list(std::initializer_list<tk::Obj> words) { return interp.call_list(words); }

  // Widgets below `w` whose -text is `text`.
  std::vector<std::string> find_text(const std::string& w, const std::string& text) {
    return widgets_with_text(interp, w, text);
  }

  // A press and release of mouse button 1 in the middle of a widget, as the pointer gives them.
  void click(const std::string& w) {
    interp.update();
    int cx = std::stoi(get({"winfo", "width", w})) / 2, cy = std::stoi(get({"winfo", "height", w})) / 2;
    get({"event", "generate", w, "<Enter>", "-x", cx, "-y", cy});
    get({"event", "generate", w, "<ButtonPress-1>", "-x", cx, "-y", cy});
    get({"event", "generate", w, "<ButtonRelease-1>", "-x", cx, "-y", cy});
    if (interp.window_exists(w)) get({"event", "generate", w, "<Leave>", "-x", cx, "-y", cy});
    interp.update();
  }
  // A dialog holding a local grab takes synthesized crossing events unreliably: its buttons are
  // pressed through their own command.
  void press_text(const std::string& under, const std::string& text) {
    std::vector<std::string> found = find_text(under, text);
    ASSERT_EQ(found.size(), 1u) << text;
    get({found[0], "invoke"});
    interp.update();
  }
  void click_text(const std::string& under, const std::string& text) {
    std::vector<std::string> found = find_text(under, text);
    ASSERT_EQ(found.size(), 1u) << text;
    click(found[0]);
  }

  // The centre of a tree row, in the tree's coordinates, scrolled into view first as a user would.
  std::pair<int, int> row_point(const std::string& iid, const char* column = "#0") {
    get({app->tree, "see", iid});
    interp.update();
    std::vector<std::string> box = list({app->tree, "bbox", iid, column});
    EXPECT_EQ(box.size(), 4u) << iid;
    if (box.size() != 4) return {0, 0};
    return {std::stoi(box[0]) + std::stoi(box[2]) / 2, std::stoi(box[1]) + std::stoi(box[3]) / 2};
  }
  // Events carry their own times, far apart unless `close` asks for the next one to follow at once,
  // so presses form a double-click only where a test means one.
  void tree_event(const char* sequence, int x, int y, bool close = false) {
    event_time_ += close ? 10 : 2000;
    get({"event", "generate", app->tree, sequence, "-x", x, "-y", y, "-rootx",
         std::stoi(get({"winfo", "rootx", app->tree})) + x, "-rooty",
         std::stoi(get({"winfo", "rooty", app->tree})) + y, "-time", event_time_});
  }
  long long event_time_ = 1000000;
  void click_row(const std::string& iid, const char* column = "#0") {
    auto [x, y] = row_point(iid, column);
    tree_event("<ButtonPress-1>", x, y);
    tree_event("<ButtonRelease-1>", x, y, true);
    interp.update();
  }
  void double_click_row(const std::string& iid) {
    auto [x, y] = row_point(iid);
    tree_event("<ButtonPress-1>", x, y);
    tree_event("<ButtonRelease-1>", x, y, true);
    tree_event("<ButtonPress-1>", x, y, true);  // the second press in quick succession is the double-click
    tree_event("<ButtonRelease-1>", x, y, true);
    interp.update();
  }
  // Right-click on a row (or below the rows when iid is empty); leaves the menu posted.
  void right_click_row(const std::string& iid, const char* column = "#0") {
    int x = 20, y = std::stoi(get({"winfo", "height", app->tree})) - 5;
    if (!iid.empty()) std::tie(x, y) = row_point(iid, column);
    tree_event("<ButtonPress-3>", x, y);
    tree_event("<ButtonRelease-3>", x, y);
    interp.update();
  }
  std::vector<std::string> menu_labels() {
    std::vector<std::string> out;
    std::string end = get({app->menu, "index", "end"});
    if (end == "none") return out;
    for (int i = 0; i <= std::stoi(end); ++i)
      out.push_back(get({app->menu, "type", i}) == "separator" ? "---"
                                                               : get({app->menu, "entrycget", i, "-label"}));
    return out;
  }
  void choose_menu(const std::string& label) {
    std::vector<std::string> labels = menu_labels();
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (labels[i] == label) {
        get({app->menu, "unpost"});
        get({app->menu, "invoke", static_cast<int>(i)});
        interp.update();
        return;
      }
    }
    ADD_FAILURE() << "no menu entry " << label;
  }

  // Answers the next message boxes of the window, in order, with these buttons ("yes", "no", "ok";
  // "ok|yes" presses the first of them that the box has).
  void answer_boxes(std::vector<std::string> buttons) {
    for (auto& b : buttons)
      answers_.push_back(std::move(b));
    if (!answering_) {
      answering_ = true;
      watch();
    }
  }
  std::vector<SeenBox> boxes;

  // Clicks the widget showing `text` below the window as soon as it appears (a dialog that a
  // handler is waiting in). `pressed` turns true then.
  void press_when_shown(const std::string& text, bool* pressed) {
    interp.after(10, [this, text, pressed] {
      if (stop_answering_) return;
      std::vector<std::string> found =
          interp.window_exists(win) ? find_text(win, text) : std::vector<std::string>{};
      if (found.size() == 1) {
        click(found[0]);
        *pressed = true;
        return;
      }
      press_when_shown(text, pressed);
    });
  }

  // Types `text` into the window's name dialog and presses OK (or Cancel with nullopt).
  void answer_name(std::optional<std::string> text, bool* done) {
    interp.after(10, [this, text, done] {
      std::vector<std::string> ok =
          interp.window_exists(win) ? find_text(win, "OK") : std::vector<std::string>{};
      if (ok.empty()) return answer_name(text, done);
      std::string dialog = get({"winfo", "toplevel", ok[0]});
      if (text) {
        for (const std::string& c : list({"winfo", "children", dialog})) {
          if (get({"winfo", "class", c}) == "Entry") get({c, "insert", "end", *text});
        }
        click(ok[0]);
      } else {
        click_text(dialog, "Cancel");
      }
      *done = true;
    });
  }

  // Runs the loop until `done` holds.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    return interp.run_until(done, limit);
  }
  // The tree's rows: top level, or the children of `parent`.
  std::vector<std::string> rows(const std::string& parent = "") {
    return list({app->tree, "children", parent});
  }
  std::string row_text(const std::string& iid) { return get({app->tree, "item", iid, "-text"}); }

  // Fills the window's pair rows.
  void set_pairs(const std::vector<std::pair<std::string, std::string>>& ps) {
    while (app->pairs.size() < ps.size())
      app->_add_pair();
    for (std::size_t i = 0; i < ps.size(); ++i) {
      app->pairs[i]->left->set(ps[i].first);
      app->pairs[i]->right->set(ps[i].second);
    }
  }
  void compare_and_wait() {
    click_text(win, "Compare");
    ASSERT_TRUE(wait_for([&] { return !app->busy; }));
  }
  // Runs the loop until the idle calls queued now have run (a closed window's object goes then).
  void flush() {
    bool reached = false;
    interp.after(1, [&] { interp.after_idle([&] { reached = true; }); });
    ASSERT_TRUE(interp.run_until([&] { return reached; }, 10s));
  }

  bool own_display_ = own_display();  // before the interpreter connects
  tk::Interp interp;
  std::string win;
  SyncApp* app = nullptr;

 private:
  void watch() {
    if (stop_answering_) return;
    interp.after(10, [this] {
      if (stop_answering_) return;
      std::string box = (win == "." ? std::string() : win) + ".__tk__messagebox";
      if (!answers_.empty() && interp.window_exists(box)) {
        try {
          std::string pressed = answers_.front();
          answers_.pop_front();
          // "ok|yes": the first of these buttons that the box has.
          for (std::size_t bar; (bar = pressed.find('|')) != std::string::npos;) {
            if (interp.window_exists(box + "." + pressed.substr(0, bar))) {
              pressed.resize(bar);
            } else {
              pressed.erase(0, bar + 1);
            }
          }
          boxes.push_back({get({"wm", "title", box}), get({box + ".msg", "cget", "-text"}), pressed});
          get({box + "." + pressed, "invoke"});
        } catch (const tk::Error& e) {
          ADD_FAILURE() << e.what();
        }
      }
      watch();
    });
  }
  std::deque<std::string> answers_;
  bool answering_ = false;
  bool stop_answering_ = false;
};

inline std::optional<nlohmann::ordered_json> read_settings(const char* name) {
  return text::json_loads(slurp(settings_dir() / name));
}

}  // namespace qorsync::testing
