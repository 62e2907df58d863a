/*
 * Starts a program on a private X display and drives it from outside: questions go as Tcl commands
 * through Tk's send from an interpreter held here, while mouse and keyboard input goes through
 * xdotool. The constructor launches the process, and wait_up must succeed before anything else,
 * since it finds the interpreter name that send needs and loads the script behind the ::qorwalk
 * commands. Answers come back as Tcl lists, which the local interpreter splits into fields. Nearly
 * every wait runs through poll, and failed sends leave their message in error_.
 */
#include "testing/walker.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "testing/free_port.h"
#include "testing/x11_windows.h"

namespace qor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The condition is tested before the clock, so even a zero timeout gets one test, and a condition
// that comes true during the last sleep still counts. The timeout cannot interrupt a slow done().
bool poll(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

namespace {

std::string walk_script() {
  std::ifstream in(QOR_WALK_TCL);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Text that is no number, or one too large for an int, gives -1. Trailing characters are ignored,
// so "12px" gives 12.
int to_int(const std::string& s) {
  try {
    return std::stoi(s);
  } catch (...) {
    return -1;
  }
}

}  // namespace

Walker::Walker(const PrivateDisplay& display, const std::string& program, const std::vector<std::string>& args,
               const fs::path& dir)
    : display_(display) {
  // The directories are made before the launch, because the child's working directory and
  // environment point into them.
  for (const char* sub : {"appdata", "xdg", "home/Desktop"})
    fs::create_directories(dir / sub);
  platform::ProcessSpec spec;
  // The binary sits in a sibling directory of the same name: for a program foo, ../foo/foo seen
  // from the running program's directory.
  spec.argv = {(platform::program_dir() / ".." / program / program).string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = dir;
  spec.env_set = {{"DISPLAY", display.name()},
                  {"APPDATA", (dir / "appdata").string()},
                  {"XDG_CONFIG_HOME", (dir / "xdg").string()},
                  {"HOME", (dir / "home").string()},
                  {"QORCONVERT_SI_PORT", std::to_string(free_port())}};
  spec.capture_stdout = false;
  child_ = std::make_unique<platform::ChildProcess>(spec);
  // A failed launch does not throw. It is kept in error_, and wait_up then returns false at once.
  if (!child_->started()) error_ = child_->error();
  tk::InterpOptions options;
  options.class_name = "QorWalk";
  interp_ = std::make_unique<tk::Interp>(options);
}

Walker::~Walker() {
  // Killing comes first; otherwise the wait would last until the program chose to end.
  child_->kill();
  child_->wait();
}

bool Walker::running() {
  // A program that has ended stays a zombie until it is reaped, and a zombie still takes a signal.
  char state = 0;
  // Signal 0 delivers nothing and only tests that the process exists. If its state cannot be read,
  // it counts as running.
  return child_->started() && ::kill(child_->pid(), 0) == 0 &&
         !(platform::process_start_time(child_->pid(), &state) && state == 'Z');
}

// A failure reads as an empty answer, so callers cannot tell it from a command that returned
// nothing except through error_, which a later success does not clear.
std::string Walker::send(const tk::Obj& script) {
  try {
    return interp_->call({"send", app_, script});
  } catch (const std::exception& e) {
    error_ = e.what();
    return "";
  }
}

// The timeout applies to each of the two waits, so the call may take about twice as long.
bool Walker::wait_up(const std::string& title, std::chrono::seconds timeout) {
  if (!child_->started()) return false;
  const std::string self = interp_->call({"tk", "appname"});
  // Any interpreter on the display other than our own is taken for the program. The poll also ends
  // when the process dies, hence the extra test of app_.
  if (!poll([&] {
        for (const std::string& n : interp_->call_list({"winfo", "interps"}))
          if (n != self) app_ = n;
        return !app_.empty() || !running();
      }, timeout) || app_.empty()) {
    error_ = "the program's interpreter never answered";
    return false;
  }
  // This must precede toplevels(), which calls a ::qorwalk command.
  send(tk::Obj(walk_script()));
  return poll([&] {
    for (const Toplevel& t : toplevels())
      if (t.title.rfind(title, 0) == 0) return true;
    return !running();
  }, timeout) && running();
}

// The words travel as one Tcl list, so a text such as "Save as" stays a single argument and its
// special characters are not evaluated.
std::string Walker::ask(std::initializer_list<tk::Obj> words) {
  return send(tk::Obj::list(words));
}

std::vector<std::string> Walker::ask_list(std::initializer_list<tk::Obj> words) {
  const std::string r = ask(words);
  try {
    return interp_->call_list({"lrange", r, "0", "end"});
  } catch (...) {
    return {};
  }
}

std::vector<Toplevel> Walker::toplevels() {
  std::vector<Toplevel> out;
  for (const std::string& t : ask_list({"::qorwalk::tops"})) {
    const std::vector<std::string> f = interp_->call_list({"lrange", t, "0", "end"});
    if (f.size() != 7) continue;
    out.push_back({f[0], f[1], f[2], to_int(f[3]), to_int(f[4]), to_int(f[5]), to_int(f[6])});
  }
  return out;
}

std::optional<Toplevel> Walker::toplevel(const std::string& path) {
  for (const Toplevel& t : toplevels())
    if (t.path == path) return t;
  return std::nullopt;
}

void Walker::settle() {
  // The geometry managers lay out in idle callbacks, which a program busy with events (a preview's
  // frames, a loaded machine) runs late: the geometry stays the same while a layout is still due. The
  // program's due idle work runs first, as it would as soon as the program caught up.
  const tk::Obj look("update idletasks; ::qorwalk::signature");
  std::string last = send(look);
  // Counts equal answers in a row: for A, B, B, B it goes 0, 1, 2 and the wait ends. Failed sends
  // all read as "", which also counts as unchanged.
  int same = 0;
  poll([&] {
    std::this_thread::sleep_for(60ms);
    const std::string now = send(look);
    same = now == last ? same + 1 : 0;
    last = now;
    return same >= 2;
  }, 10s);
}

std::vector<std::string> Walker::faults(const std::string& top) {
  settle();
  return ask_list({"::qorwalk::check", top});
}

std::vector<Spot> Walker::find(const std::string& top, const std::string& text) {
  std::vector<Spot> out;
  for (const std::string& s : ask_list({"::qorwalk::find", top, text})) {
    const std::vector<std::string> f = interp_->call_list({"lrange", s, "0", "end"});
    if (f.size() == 3) out.push_back({f[0], to_int(f[1]), to_int(f[2])});
  }
  return out;
}

std::vector<std::string> Walker::notebooks(const std::string& top) {
  return ask_list({"::qorwalk::notebooks", top});
}

std::vector<std::pair<std::string, Spot>> Walker::tabs(const std::string& notebook) {
  std::vector<std::pair<std::string, Spot>> out;
  const std::vector<std::string> pages = ask_list({notebook, "tabs"});
  const std::vector<std::string> spots = ask_list({"::qorwalk::tabs", notebook});
  // Page paths and spots are paired by index, so both lists must be in the same order. An empty
  // coordinate becomes -1, which select_tab takes as a tab it cannot click.
  for (std::size_t i = 0; i < spots.size() && i < pages.size(); ++i) {
    const std::vector<std::string> f = interp_->call_list({"lrange", spots[i], "0", "end"});
    if (f.size() != 3) continue;
    out.push_back({f[0], {pages[i], f[1].empty() ? -1 : to_int(f[1]), f[2].empty() ? -1 : to_int(f[2])}});
  }
  return out;
}

Spot Walker::centre(const std::string& widget) {
  const int x = to_int(ask({"winfo", "rootx", widget}));
  const int y = to_int(ask({"winfo", "rooty", widget}));
  const int w = to_int(ask({"winfo", "width", widget}));
  const int h = to_int(ask({"winfo", "height", widget}));
  return {widget, x + w / 2, y + h / 2};
}

Spot Walker::first_row(const std::string& top) {
  const std::vector<std::string> f = ask_list({"::qorwalk::first_row", top});
  if (f.size() != 3) return {};
  return {f[0], to_int(f[1]), to_int(f[2])};
}

bool Walker::click(int x, int y, int button, int count) {
  const std::string xs = std::to_string(x), ys = std::to_string(y);
  // The trailing space keeps y:20 from matching a pointer at y:200.
  const std::string there = "x:" + xs + " y:" + ys + " ";
  auto arrived = [&] { return display_.xdotool_output({"getmouselocation"}).rfind(there, 0) == 0; };
  // A synchronous move waits for the pointer to arrive, which never happens where it is already, and
  // a busy server can make it give up with the pointer on its way: the button is pressed once the
  // pointer is where it was sent, as the server itself says.
  if (!arrived()) {
    display_.xdotool({"mousemove", "--sync", xs, ys});
    if (!poll(arrived, std::chrono::seconds(5))) return false;
  }
  return display_.xdotool({"click", "--repeat", std::to_string(count), "--delay", "60", std::to_string(button)});
}

bool Walker::key(const std::string& keysym) {
  return display_.xdotool({"key", keysym});
}

bool Walker::type(const std::string& top, const std::string& text, int delay_ms) {
  const std::string frame = ask({"wm", "frame", top});
  if (frame.empty()) return false;
  // Tk gives the window id in hexadecimal; base 0 accepts the 0x prefix, and xdotool gets it in
  // decimal, 0x1a as 26. Focus is set before the empty-text test, so an empty text just moves the
  // focus.
  if (!display_.xdotool({"windowfocus", "--sync", std::to_string(std::stoul(frame, nullptr, 0))})) return false;
  if (text.empty()) return true;
  // Each character on a key of its own for as long as the display lives (see keys_typing).
  std::vector<std::string> args = {"key", "--delay", std::to_string(delay_ms)};
  const std::vector<std::string> keys = keys_typing(text);
  if (keys.empty()) return display_.xdotool({"type", "--delay", std::to_string(delay_ms), text});
  args.insert(args.end(), keys.begin(), keys.end());
  return display_.xdotool(args);
}

bool Walker::close(const std::string& top) {
  // Without a window manager the wrapper is the outermost window, and the one Tk watches for it.
  const std::string frame = ask({"wm", "frame", top});
  if (frame.empty()) return false;
  return send_close_request(std::stoul(frame, nullptr, 0));
}

// Picks the first clickable tab whose label contains the text and returns the full label, or "" if
// none matches or the page is not selected in time.
std::string Walker::select_tab(const std::string& top, const std::string& text) {
  for (const std::string& nb : notebooks(top))
    for (const auto& [t, spot] : tabs(nb)) {
      if (t.find(text) == std::string::npos || spot.x < 0) continue;
      click(spot);
      // A plain copy, because a C++17 lambda cannot capture a structured binding.
      const std::string page = spot.widget;
      if (!poll([&] { return ask({nb, "select"}) == page; }, std::chrono::seconds(10))) return "";
      settle();
      return t;
    }
  return "";
}

std::vector<Toplevel> Walker::close_all_but(const std::vector<std::string>& keep) {
  auto kept = [&](const Toplevel& t) { return std::find(keep.begin(), keep.end(), t.path) != keep.end(); };
  // Closing one window may bring up another, such as a question, so the list is read afresh each
  // round. The limit stops a window that refuses to close from looping forever.
  for (int round = 0; round < 4; ++round) {
    bool any = false;
    for (const Toplevel& t : toplevels()) {
      if (kept(t)) continue;
      any = true;
      if (t.cls == "Menu") {
        key("Escape");
      } else {
        close(t.path);
      }
      wait_gone(t.path, std::chrono::seconds(5));
    }
    if (!any) break;
  }
  std::vector<Toplevel> open;
  for (const Toplevel& t : toplevels())
    if (!kept(t)) open.push_back(t);
  return open;
}

// Windows are compared by path alone, so take the before list ahead of the action that opens one.
// A window reopened under a listed path is not new.
std::optional<Toplevel> Walker::wait_new(const std::vector<Toplevel>& before, std::chrono::milliseconds timeout) {
  std::optional<Toplevel> found;
  poll([&] {
    for (const Toplevel& t : toplevels()) {
      bool known = false;
      for (const Toplevel& b : before)
        known = known || b.path == t.path;
      if (!known) {
        found = t;
        return true;
      }
    }
    return !running();
  }, timeout);
  return found;
}

// A program that has ended lists no windows, so its windows count as gone.
bool Walker::wait_gone(const std::string& top, std::chrono::milliseconds timeout) {
  return poll([&] { return !toplevel(top).has_value(); }, timeout);
}

}  // namespace qor::test
