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
  ProgramWindow(const qor::test::PrivateDisplay& display, const fs::path& home)
      : w_(std::make_unique<qor::test::Walker>(display, "qorconvert", std::vector<std::string>{}, home)) {
    up_ = w_->wait_up("QOR Convert");
    if (up_) w_->settle();
  }
  bool up() const { return up_; }
  qor::test::Walker& walker() { return *w_; }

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
    const std::string list = cb + ".popdown.f.l";
    if (!qor::test::poll([&] { return !w_->ask({"::qorwalk::dropdown_list", cb}).empty(); }, 10s)) return "";
    const std::vector<std::string> values = w_->ask_list({cb, "cget", "-values"});
    std::size_t index = 0;
    while (index < values.size() && values[index] != value)
      ++index;
    if (index == values.size()) return "";
    w_->ask({list, "see", static_cast<int>(index)});
    const std::vector<std::string> box = w_->ask_list({list, "bbox", static_cast<int>(index)});
    if (box.size() != 4) return "";
    const int x = std::stoi(w_->ask({"winfo", "rootx", list})) + std::stoi(box[0]) + 10;
    const int y = std::stoi(w_->ask({"winfo", "rooty", list})) + std::stoi(box[1]) + std::stoi(box[3]) / 2;
    if (!w_->click(x, y)) return "";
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
  // Waits for a message box and answers it with its button `answer`; the box's title and text.
  std::optional<std::pair<std::string, std::string>> answer_box(const std::string& answer = "OK") {
    using namespace std::chrono_literals;
    std::optional<std::pair<std::string, std::string>> box;
    if (!qor::test::poll([&] { return (box = message_box()).has_value(); }, 20s)) return std::nullopt;
    if (!click(answer, ".__tk__messagebox") || !w_->wait_gone(".__tk__messagebox")) return std::nullopt;
    return box;
  }

  // Every file row of the list, folder rows left out, in the list's order.
  std::vector<ShownRow> rows() {
    const std::string tree = w_->ask({"::qorwalk::first_of", ".", "Treeview"});
    const std::string script =
        "set out {}; set todo [$t children {}]\n"
        "while {[llength $todo]} {\n"
        "  set todo [lassign $todo r]\n"
        "  set kids [$t children $r]\n"
        "  if {[llength $kids]} { set todo [concat $kids $todo]; continue }\n"
        "  lappend out [list [$t set $r file] [$t set $r status]]\n"
        "}\n"
        "return $out";
    std::vector<ShownRow> out;
    for (const std::string& r : w_->ask_list({"apply", tk::Obj::list({"t", script}), tree})) {
      const std::vector<std::string> f = words(r);
      if (f.size() == 2) out.push_back({f[0], f[1]});
    }
    return out;
  }
  // The text of the window "Files that need attention" once it shows ("" when it never came); the
  // window is then closed with its Close button.
  std::string attention_text() {
    using namespace std::chrono_literals;
    std::string top;
    qor::test::poll([&] {
      for (const qor::test::Toplevel& t : w_->toplevels())
        if (t.title == "Files that need attention") top = t.path;
      return !top.empty();
    }, 20s);
    if (top.empty()) return "";
    const std::string text = w_->ask({top + ".tf.text", "get", "1.0", "end"});
    if (click("Close", top)) w_->wait_gone(top);
    return text;
  }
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
  std::vector<std::string> words(const std::string& list) {
    return w_->ask_list({"lrange", list, 0, "end"});
  }

  std::unique_ptr<qor::test::Walker> w_;
  bool up_ = false;
};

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
  std::map<std::string, std::string> out;
  const std::string text = platform::run_process(spec).out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    const std::string l = text.substr(at, nl - at);
    at = nl + 1;
    if (const std::size_t tab = l.find('\t'); tab != std::string::npos) out[l.substr(0, tab)] = l.substr(tab + 1);
  }
  return out;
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
