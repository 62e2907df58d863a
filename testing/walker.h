// A walk through a real program as a user makes it: the program started as its `main` starts it (its
// own settings folder in a fresh APPDATA), clicked with real pointer events (xdotool), and looked at
// from the X server's side through Tk's send, which only reads (and, before each look, lets the
// program finish the layout it has due): which windows are on screen, where a widget or a tab lies,
// and what each window shows wrong (testing/walk.tcl).
//
// One Walker per program on the process's display (PrivateDisplay::get before it); one thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/private_display.h"
#include "tk/tk.h"

namespace qor::test {

// A mapped top-level window (a menu included), as its program names it.
struct Toplevel {
  std::string path;
  std::string cls;
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
};

// A point of the screen, and the widget there.
struct Spot {
  std::string widget;
  int x = 0, y = 0;
};

class Walker {
 public:
  // Starts build/<program>/<program> with `args`, its working folder `dir`, APPDATA, XDG_CONFIG_HOME
  // and HOME in fresh folders below `dir`, the single-instance port moved off the default one.
  Walker(const PrivateDisplay& display, const std::string& program, const std::vector<std::string>& args,
         const std::filesystem::path& dir);
  ~Walker();
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Waits for the program's interpreter and a window titled as `title` begins; false when none
  // came within the time. Sends the walk's helpers into it.
  bool wait_up(const std::string& title, std::chrono::seconds timeout = std::chrono::seconds(60));
  // The program's process (whether it still runs).
  bool running();
  std::string error() const { return error_; }

  // A command in the program's interpreter, its words kept as they are; its result ("" and the
  // error kept in error() when it fails).
  std::string ask(std::initializer_list<tk::Obj> words);
  std::vector<std::string> ask_list(std::initializer_list<tk::Obj> words);

  std::vector<Toplevel> toplevels();
  std::optional<Toplevel> toplevel(const std::string& path);
  // The faults the window shows now (testing/walk.tcl's check), once its geometry has settled.
  std::vector<std::string> faults(const std::string& top);
  // Waits until nothing on screen moves between two looks a short while apart.
  void settle();

  // The widgets below `top` that show `text`, with their centres.
  std::vector<Spot> find(const std::string& top, const std::string& text);
  // The notebooks below `top` (on screen, outermost) and each tab's text and centre (x < 0: the tab
  // does not show).
  std::vector<std::string> notebooks(const std::string& top);
  std::vector<std::pair<std::string, Spot>> tabs(const std::string& notebook);
  Spot centre(const std::string& widget);
  // The first row of the first list on screen below `top` (widget "" when none shows a row).
  Spot first_row(const std::string& top);

  // Real input: moves the pointer there and presses the button (`count` times).
  bool click(int x, int y, int button = 1, int count = 1);
  bool click(const Spot& s, int button = 1, int count = 1) { return click(s.x, s.y, button, count); }
  bool key(const std::string& keysym);
  // Types `text` into window `top` as keys, `delay_ms` apart, each character on a key that types it
  // with no modifier (keys_typing): the window gets the keyboard focus first, as a window manager
  // gives it to the window a user clicks in (there is none on the test's display).
  bool type(const std::string& top, const std::string& text, int delay_ms = 5);
  // Asks the window to close, as a window manager does (WM_DELETE_WINDOW to its wrapper).
  bool close(const std::string& top);

  // Clicks the tab whose text holds `text` (of the notebooks on screen below `top`), waits for its page
  // to come up and for the window to settle (a page is laid out as it first shows); the tab's text, or
  // "" when no such tab shows or its page did not come up.
  std::string select_tab(const std::string& top, const std::string& text);
  // Closes every window not in `keep` (paths), as a window manager would (Escape for a menu), in a few
  // rounds; the windows still open.
  std::vector<Toplevel> close_all_but(const std::vector<std::string>& keep);

  // Polls for a mapped toplevel that is not among `before` (a path); the first found.
  std::optional<Toplevel> wait_new(const std::vector<Toplevel>& before,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool wait_gone(const std::string& top, std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::string send(const tk::Obj& script);

  const PrivateDisplay& display_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::unique_ptr<tk::Interp> interp_;
  std::string app_;
  std::string error_;
};

// Polls `done` every 20 ms until it holds or `timeout` passes; whether it held.
bool poll(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace qor::test
