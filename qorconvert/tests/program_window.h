// The converter's main window in the real program, started as its main starts it (testing/walker.h),
// driven with real clicks: its folder fields, its buttons found by the texts they show, its dropdown
// lists opened and chosen from, its message boxes answered; and what it shows read back (the status
// line, every row's status, the window that lists the files needing attention) through Tk's send.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "testing/walker.h"
#include "tk/tk.h"

namespace qorconvert::test {

namespace fs = std::filesystem;

// One row of the file list as it shows.
struct ShownRow {
  std::string name;    // the file's name column
  std::string status;  // the status column
};

class ProgramWindow {
 public:
  // The program started with `args` (files it is handed, as a drop hands them).
  ProgramWindow(const qor::test::PrivateDisplay& display, const fs::path& home, std::vector<std::string> args = {})
      : w_(std::make_unique<qor::test::Walker>(display, "qorconvert", std::move(args), home)) {
    up_ = w_->wait_up("QOR Convert");
    if (up_) w_->settle();
  }
  bool up() const { return up_; }
  qor::test::Walker& walker() { return *w_; }
  // Closes the window as a window manager asks it to and waits for the program to end (its settings
  // and its output record saved); false when it did not end.
  bool close() {
    using namespace std::chrono_literals;
    return w_->close(".") && qor::test::poll([&] { return !w_->running(); }, 30s);
  }

  // Sets the SOURCE and OUTPUT fields (the Entry of rows r0 and r1) as if typed.
  void set_folders(const fs::path& src, const fs::path& out) {
    for (const auto& [row, value] : {std::pair{"*.r0.ent*", src}, std::pair{"*.r1.ent*", out}})
      w_->ask({"set", "::" + variable_of(row), value.string()});
  }
  std::string line() {
    return w_->ask({"apply", tk::Obj::list({"", "foreach e [::qorwalk::all .] { if {[string match *.bot.status "
                                                "$e]} { return [$e cget -text] } }"})});
  }
  // A real click on the widget that shows `text`, once one shows it.
  bool click(const std::string& text, const std::string& top = ".", int count = 1) {
    std::vector<qor::test::Spot> b;
    using namespace std::chrono_literals;
    return qor::test::poll([&] { return !(b = w_->find(top, text)).empty(); }, 20s) &&
           w_->click(b.front(), 1, count);
  }
  bool scan() { return click("\u27f3  Scan"); }
  bool convert(int count = 1) { return click("\u25b6   Convert", ".", count); }
  bool scanned() { return line().starts_with("Scan complete"); }
  // The batch has ended: its summary stands in the status line.
  bool batch_ended() {
    const std::string l = line();
    return l.starts_with("Done") || l.starts_with("Stopped early") || l.starts_with("Cancelled");
  }

  // Opens the dropdown whose path ends in `suffix` with a click on its arrow and clicks `value` in
  // its list; the value it then holds.
  std::string choose(const std::string& suffix, const std::string& value) {
    using namespace std::chrono_literals;
    std::string cb;
    qor::test::Spot arrow;
    for (const std::string& d : w_->ask_list({"::qorwalk::dropdowns", "."})) {
      const std::vector<std::string> f = words(d);
      if (f.size() == 3 && f[0].ends_with(suffix)) cb = f[0], arrow = {f[0], std::stoi(f[1]), std::stoi(f[2])};
    }
    if (cb.empty() || !w_->click(arrow)) return "";
    const std::vector<std::string> values = w_->ask_list({cb, "cget", "-values"});
    std::size_t index = 0;
    while (index < values.size() && values[index] != value)
      ++index;
    if (index == values.size()) return "";
    // The row's place once the list is laid out: a list just opened still has all its rows at its top.
    std::vector<std::string> at;
    if (!qor::test::poll([&] {
          return (at = w_->ask_list({"::qorwalk::dropdown_row", cb, static_cast<int>(index)})).size() == 2;
        }, 10s))
      return "";
    if (!w_->click(std::stoi(at[0]), std::stoi(at[1]))) return "";
    qor::test::poll([&] { return w_->ask({"::qorwalk::dropdown_list", cb}).empty(); }, 10s);
    return w_->ask({"set", "::" + w_->ask({cb, "cget", "-textvariable"})});
  }

  // The message box that is open (Tk's own), as title and text; none when none shows.
  std::optional<std::pair<std::string, std::string>> message_box() {
    for (const qor::test::Toplevel& t : w_->toplevels())
      if (t.path == ".__tk__messagebox")
        return std::pair{t.title, w_->ask({".__tk__messagebox.msg", "cget", "-text"})};
    return std::nullopt;
  }
  // Waits for a message box and answers it with its button `answer`; the box's title and text. The
  // box is answered once it is gone or another one shows in its place (Tk gives each the same path).
  std::optional<std::pair<std::string, std::string>> answer_box(const std::string& answer = "OK") {
    using namespace std::chrono_literals;
    std::optional<std::pair<std::string, std::string>> box;
    if (!qor::test::poll([&] { return (box = message_box()).has_value(); }, 20s)) return std::nullopt;
    if (!click(answer, ".__tk__messagebox") || !qor::test::poll([&] { return message_box() != box; }, 20s))
      return std::nullopt;
    return box;
  }

  // Every file row of the list, folder rows left out, in the list's order.
  std::vector<ShownRow> rows() {
    const std::string tree = w_->ask({"::qorwalk::first_of", ".", "Treeview"});
    const std::string script =
        "set out {}\n" + each_file_row("  lappend out [list [$t set $r file] [$t set $r status]]\n") + "return $out";
    std::vector<ShownRow> out;
    for (const std::string& r : w_->ask_list({"apply", tk::Obj::list({"t", script}), tree})) {
      const std::vector<std::string> f = words(r);
      if (f.size() == 2) out.push_back({f[0], f[1]});
    }
    return out;
  }
  // The text of the result window titled `title` once it shows ("" when it never came); the window
  // is then closed with its Close button.
  std::string report_text(const std::string& title) {
    using namespace std::chrono_literals;
    std::string top;
    qor::test::poll([&] {
      for (const qor::test::Toplevel& t : w_->toplevels())
        if (t.title == title) top = t.path;
      return !top.empty();
    }, 20s);
    if (top.empty()) return "";
    const std::string text = w_->ask({top + ".tf.text", "get", "1.0", "end"});
    if (click("Close", top)) w_->wait_gone(top);
    return text;
  }
  // The window "Files that need attention" that a batch opens.
  std::string attention_text() { return report_text("Files that need attention"); }
  // Each file the attention window lists under ERRORS, with the reason it gives.
  std::map<std::string, std::string> attention_errors() {
    std::map<std::string, std::string> out;
    std::string section, name;
    const std::string text = attention_text();
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t nl = std::min(text.find('\n', at), text.size());
      const std::string l = text.substr(at, nl - at);
      at = nl + 1;
      if (!l.empty() && l[0] != ' ') section = l;
      else if (section == "ERRORS" && l.starts_with("    \u21b3 ")) out[name] = l.substr(std::string("    \u21b3 ").size());
      else if (section == "ERRORS" && l.starts_with("  ")) out[name = l.substr(2)];
    }
    return out;
  }
  // The point of the screen in the middle of the name of the row that shows `name`; none when no
  // row shows it.
  std::optional<qor::test::Spot> row(const std::string& name) {
    const std::string tree = w_->ask({"::qorwalk::first_of", ".", "Treeview"});
    const std::string script =
        each_file_row("  if {[$t set $r file] ne $name} continue\n"
                      "  $t see $r; update idletasks\n"
                      "  lassign [$t bbox $r] x y bw bh\n"
                      "  return [list [expr {[winfo rootx $t] + $x + min($bw / 3, 120)}] "
                      "[expr {[winfo rooty $t] + $y + $bh / 2}]]\n") +
        "return {}";
    const std::vector<std::string> at = w_->ask_list({"apply", tk::Obj::list({"t name", script}), tree, name});
    if (at.size() != 2) return std::nullopt;
    return qor::test::Spot{tree, std::stoi(at[0]), std::stoi(at[1])};
  }
  // Right-clicks the row that shows `name` and clicks the entry `entry` of the menu that comes up.
  bool context_menu(const std::string& name, const std::string& entry) {
    using namespace std::chrono_literals;
    const std::optional<qor::test::Spot> at = row(name);
    if (!at || !w_->click(*at) || !w_->click(*at, 3)) return false;
    std::vector<std::string> spot;
    const std::string script =
        "if {![winfo exists .filemenu] || ![winfo ismapped .filemenu]} { return {} }\n"
        "for {set i 0} {$i <= [.filemenu index last]} {incr i} {\n"
        "  if {[.filemenu type $i] ne \"command\" || [.filemenu entrycget $i -label] ne $label} continue\n"
        "  set top [.filemenu yposition $i]\n"
        "  set next [expr {$i < [.filemenu index last] ? [.filemenu yposition [expr {$i + 1}]] : [winfo height .filemenu]}]\n"
        "  return [list [expr {[winfo rootx .filemenu] + 30}] [expr {[winfo rooty .filemenu] + ($top + $next) / 2}]]\n"
        "}\n"
        "return {}";
    if (!qor::test::poll([&] { return (spot = w_->ask_list({"apply", tk::Obj::list({"label", script}), entry})).size() == 2; }, 10s))
      return false;
    return w_->click(std::stoi(spot[0]), std::stoi(spot[1]));
  }
  // The "Conversion errors" window that the "Errors…" button opens.
  std::string errors_text() { return click("Errors\u2026") ? report_text("Conversion errors") : ""; }
  std::map<std::string, int> status_counts() {
    std::map<std::string, int> n;
    for (const ShownRow& r : rows())
      ++n[r.status];
    return n;
  }

 private:
  std::string variable_of(const std::string& entry_pattern) {
    return w_->ask(
        {"apply", tk::Obj::list({"pattern", "foreach e [::qorwalk::all .] { if {[string match $pattern $e] && "
                                            "[winfo class $e] eq \"Entry\"} { return [$e cget -textvariable] } }"}),
         entry_pattern});
  }
  // A Tcl loop over every file row of the list `$t` (folder rows left out), running `body` with the
  // row in `$r`.
  static std::string each_file_row(const std::string& body) {
    return "set todo [$t children {}]\n"
           "while {[llength $todo]} {\n"
           "  set todo [lassign $todo r]\n"
           "  set kids [$t children $r]\n"
           "  if {[llength $kids]} { set todo [concat $kids $todo]; continue }\n" +
           body + "}\n";
  }
  std::vector<std::string> words(const std::string& list) {
    return w_->ask_list({"lrange", list, 0, "end"});
  }

  std::unique_ptr<qor::test::Walker> w_;
  bool up_ = false;
};

// Lines of "<key>\t<value>" as a map; lines without a tab are passed over.
inline std::map<std::string, std::string> tab_lines(const std::string& text) {
  std::map<std::string, std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string l = text.substr(at, nl - at);
    at = nl + 1;
    if (const std::size_t tab = l.find('\t'); tab != std::string::npos) out[l.substr(0, tab)] = l.substr(tab + 1);
  }
  return out;
}

// The output the record in `src` names for each file that has one, by the file's key (its relative
// path in lower case), as Python's json reads it.
inline std::map<std::string, std::string> recorded_outputs(const fs::path& src) {
  platform::ProcessSpec spec;
  spec.argv = {"python3", "-c", R"(
import json, os, sys
files = json.load(open(os.path.join(sys.argv[1], ".qorconvert.json"), encoding="utf-8"))["files"]
for k, e in files.items():
    if isinstance(e, dict) and e.get("output"):
        print(k + "\t" + e["output"])
)",
               src.string()};
  spec.timeout = std::chrono::seconds(60);
  return tab_lines(platform::run_process(spec).out);
}

// The outputs in `out` (hidden files left out) that the output record in `src` gives no entry for,
// then the entries whose output is not in `out`, then the hidden files left in `out`: three lines, as
// Python's json reads the record.
inline std::string record_against_disk(const fs::path& src, const fs::path& out) {
  platform::ProcessSpec spec;
  spec.argv = {"python3", "-c", R"(
import json, os, sys
src, out = sys.argv[1], sys.argv[2]
try:
    files = json.load(open(os.path.join(src, ".qorconvert.json"), encoding="utf-8"))["files"]
except FileNotFoundError:
    files = {}
named = {e["output"] for e in files.values() if isinstance(e, dict) and e.get("output")}
names = sorted(os.listdir(out)) if os.path.isdir(out) else []
shown = [n for n in names if not n.startswith(".")]
print(" ".join(n for n in shown if n not in named))
print(" ".join(sorted(n for n in named if n not in shown)))
print(" ".join(n for n in names if n.startswith(".")))
)",
               src.string(), out.string()};
  spec.timeout = std::chrono::seconds(60);
  return platform::run_process(spec).out;
}

}  // namespace qorconvert::test
